// CFileStream: IStream reads, writes and seeks on a platform file.
#include "base/streams/file_stream.h"

#include <string>

#include "base/files/file_system.h"
#include "base/streams/stream_common.h"

namespace BrixFlvSDK {

CFileStream::~CFileStream() { FClose(); }

// FOpen sets at most one of the two pointers, so this finds the open file for Read and Seek; null
// means closed.
ITWFileReadOnly* CFileStream::reader() const {
    if (m_pFile) return m_pFile;
    return m_pReadOnly;
}

HRESULT CFileStream::FOpen(const wchar_t* path, const wchar_t* mode) {
    if (!path) return E_FAIL;
    // Reopening is reported, then goes on with the old file closed first. Otherwise its object
    // would leak, or both pointers could be set and reader() would keep choosing m_pFile.
    if (FIsOpen()) {
        HALVANE_ASSERT_TEXT("!m_pFile");
        FClose();
    }
    // Only a writing mode may empty the file: a stream opened to read an existing file must
    // find it as it was.
    const bool keep = mode && mode[0] == L'r';
    // Testing keep first also keeps a null mode out of the wstring constructor. "r+b" and "rb+"
    // both count as updates; "w+" does not and takes the branch that creates the file.
    const bool update = keep && std::wstring(mode).find(L'+') != std::wstring::npos;
    if (!keep) {
        m_pFile = PlatformFileManager::FileOpenNew(path);
    } else if (update) {
        const int fd = PlatformFileManager::FileOpen(path, 3);
        if (fd >= 0) m_pFile = new HandleWrapper(fd);
    } else {
        m_pReadOnly = PlatformFileManager::FileOpenReadOnly(path);
    }
    return FIsOpen() ? S_OK : E_FAIL;
}

HRESULT CFileStream::FClose() {
    delete m_pFile;
    m_pFile = nullptr;
    delete m_pReadOnly;
    m_pReadOnly = nullptr;
    return S_OK;
}

HRESULT CFileStream::QueryInterface(REFIID iid, void** ppv) {
    return detail::streamQueryInterface(this, iid, ppv);
}

ULONG CFileStream::AddRef() { return static_cast<ULONG>(++m_RefCount); }

ULONG CFileStream::Release() {
    if (m_RefCount <= 0) {
        HALVANE_ASSERT_TEXT("m_RefCount > 0");
        return 0;
    }
    return static_cast<ULONG>(--m_RefCount);
}

HRESULT CFileStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    ITWFileReadOnly* file = reader();
    if (!file) return E_FAIL;
    if (!pv) return STG_E_INVALIDFUNCTION;
    unsigned long got = 0;
    const bool ok = file->Read(pv, cb, got);
    if (pcbRead) *pcbRead = static_cast<ULONG>(got);
    return ok ? S_OK : S_FALSE;
}

HRESULT CFileStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (!m_pFile) return E_FAIL;  // closed, or opened read-only
    if (!pv) return STG_E_INVALIDFUNCTION;
    if (!m_pFile->Write(pv, cb)) return S_FALSE;
    // The file layer reports only success or failure, so success counts as all cb bytes and a
    // failure leaves pcbWritten untouched.
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
}

HRESULT CFileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    ITWFileReadOnly* file = reader();
    if (!file) return E_FAIL;
    ETWFileSeek from;
    switch (origin) {
        case STREAM_SEEK_SET:
            // Offsets pointing before the start or, below, past the end are refused; a move from
            // the current position goes to the file layer with either sign.
            if (move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
            from = eSeekFromStart;
            break;
        case STREAM_SEEK_CUR: from = eSeekFromCurrent; break;
        case STREAM_SEEK_END:
            if (move.QuadPart > 0) return STG_E_INVALIDFUNCTION;
            from = eSeekFromEnd;
            break;
        default: return STG_E_INVALIDFUNCTION;
    }
    long long at = 0;
    if (!file->Seek(move.QuadPart, from, at)) return STG_E_INVALIDFUNCTION;
    if (newPosition) {
        // The move is already done, so a failing Tell is only reported: newPosition keeps its old
        // value and the result stays S_OK.
        if (file->Tell(at)) newPosition->QuadPart = static_cast<uint64_t>(at);
        else HALVANE_ASSERT_TEXT("false");
    }
    return S_OK;
}

HRESULT CFileStream::Clone(IStream** stream) {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    return E_NOTIMPL;
}

}  // namespace BrixFlvSDK
