// An in-memory IStream for persistence tests: reads back what was written, at most `limit` bytes
// per Read, and can be told to refuse writes.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "graph/interfaces.h"

namespace test_support {

// Write appends to the end of one byte vector while Read advances its own cursor through it, so
// the two can alternate without a Seek. Seeking and the other stream operations answer E_NOTIMPL;
// a test rewinds by setting the cursor itself.
class MemoryStream final : public IStream {
public:
    std::vector<BYTE> bytes;
    std::size_t position = 0;
    // The default never lowers the count in Read; with 3, ten stored bytes come back to 8-byte
    // requests as 3, 3, 3 and 1.
    std::size_t limit = ~std::size_t(0);
    HRESULT fail_write = S_OK;

    HRESULT QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is constant and Release never deletes, so whoever declares the object must keep it
    // alive while it is in use.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void* pv, ULONG cb, ULONG* got) override {
        // The subtraction is unsigned, so position must not exceed bytes.size(). At the end n is 0
        // and the result is still S_OK: only `got` shows it.
        const std::size_t n = std::min({std::size_t(cb), bytes.size() - position, limit});
        std::memcpy(pv, bytes.data() + position, n);
        position += n;
        if (got) *got = ULONG(n);
        return S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* done) override {
        // Tested before anything is stored, so a refused write leaves bytes and *done unchanged.
        if (FAILED(fail_write)) return fail_write;
        const BYTE* p = static_cast<const BYTE*>(pv);
        bytes.insert(bytes.end(), p, p + cb);
        if (done) *done = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

}  // namespace test_support
