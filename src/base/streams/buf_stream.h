// BrixFlvSDK::CBufStream: an IStream over a caller's fixed memory block.
//
// Contract: the block belongs to the caller and must outlive the stream; the stream never grows
// it, so writes past the end are cut short (S_FALSE). The creator owns the stream (a member or a
// local); the count starts at 1 and the creator's reference is never given back through Release,
// which therefore never frees the stream. One thread at a time; nothing blocks.
#pragma once

#include "base/com/com_base.h"

namespace BrixFlvSDK {

class CBufStream : public IStream {
public:
    CBufStream(void* block, uint32_t size);
    virtual ~CBufStream() = default;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream** stream) override;

private:
    unsigned char* m_start;
    unsigned char* m_end;
    unsigned char* m_pos;  // between m_start and m_end
    int32_t m_refcount = 1;
};

}  // namespace BrixFlvSDK
