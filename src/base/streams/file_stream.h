// BrixFlvSDK::CFileStream: an IStream over a file of the platform file layer (the FLV file
// writer's output).
//
// Contract: owned by whoever creates it (a member or a base class); the reference count exists
// for the interface's sake, starts at 0 and never frees the stream. FOpen with a mode that starts
// with "r" opens an existing file and keeps its contents ("r" read-only, "r+" read and write);
// any other mode creates the file anew, emptying an existing one. The owner calls FClose; the
// destructor closes a file still open. One thread at a time; calls block on file I/O only.
#pragma once

#include "base/com/com_base.h"

class ITWFileReadOnly;
class ITWFileReadWrite;

namespace BrixFlvSDK {

class CFileStream : public IStream {
public:
    CFileStream() = default;
    virtual ~CFileStream();
    CFileStream(const CFileStream&) = delete;
    CFileStream& operator=(const CFileStream&) = delete;

    HRESULT FOpen(const wchar_t* path, const wchar_t* mode);
    HRESULT FClose();
    bool FIsOpen() const { return m_pFile || m_pReadOnly; }

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream** stream) override;

private:
    ITWFileReadOnly* reader() const;

    ITWFileReadWrite* m_pFile = nullptr;      // owned; open for reading and writing
    ITWFileReadOnly* m_pReadOnly = nullptr;   // owned; open with mode "r"
    int32_t m_RefCount = 0;
};

}  // namespace BrixFlvSDK
