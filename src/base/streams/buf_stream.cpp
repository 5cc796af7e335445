// CBufStream: reading and writing a fixed memory block through IStream.
#include "base/streams/buf_stream.h"

#include <algorithm>
#include <cstring>

#include "base/streams/stream_common.h"

namespace BrixFlvSDK {

CBufStream::CBufStream(void* block, uint32_t size)
    : m_start(static_cast<unsigned char*>(block)), m_end(m_start + size), m_pos(m_start) {}

HRESULT CBufStream::QueryInterface(REFIID iid, void** ppv) {
    return detail::streamQueryInterface(this, iid, ppv);
}

ULONG CBufStream::AddRef() { return static_cast<ULONG>(++m_refcount); }

ULONG CBufStream::Release() {
    if (m_refcount < 2) HALVANE_ASSERT_TEXT("m_refcount > 1");
    return static_cast<ULONG>(--m_refcount);
}

HRESULT CBufStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(cb, static_cast<size_t>(m_end - m_pos)));
    if (n) std::memcpy(pv, m_pos, n);
    m_pos += n;
    if (pcbRead) *pcbRead = n;
    return n < cb ? S_FALSE : S_OK;
}

HRESULT CBufStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(cb, static_cast<size_t>(m_end - m_pos)));
    if (n) std::memcpy(m_pos, pv, n);
    m_pos += n;
    if (pcbWritten) *pcbWritten = n;
    return n < cb ? S_FALSE : S_OK;
}

HRESULT CBufStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    const int64_t size = m_end - m_start;
    const int64_t at = m_pos - m_start;
    switch (origin) {
        case STREAM_SEEK_SET:
            if (move.QuadPart < 0 || move.QuadPart > size) return STG_E_INVALIDFUNCTION;
            m_pos = m_start + move.QuadPart;
            break;
        case STREAM_SEEK_CUR: {
            // Compared as offsets, so a huge move can neither overflow nor form a wild pointer.
            if (move.QuadPart > size - at || move.QuadPart < -at) return STG_E_INVALIDFUNCTION;
            m_pos += move.QuadPart;
            break;
        }
        case STREAM_SEEK_END:
            // Nobody seeks a block from its end; the position stays where it is.
            if (move.QuadPart > 0) return STG_E_INVALIDFUNCTION;
            break;
        default:
            return STG_E_INVALIDFUNCTION;
    }
    if (newPosition) newPosition->QuadPart = static_cast<uint64_t>(m_pos - m_start);
    return S_OK;
}

HRESULT CBufStream::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (!target) return E_POINTER;
    if (target == static_cast<IStream*>(this)) return STG_E_INVALIDPOINTER;
    ULONG n = static_cast<ULONG>(m_end - m_pos);
    if ((cb.QuadPart >> 32) == 0 && static_cast<ULONG>(cb.QuadPart) < n) n = static_cast<ULONG>(cb.QuadPart);
    ULONG written = 0;
    const HRESULT hr = target->Write(m_pos, n, &written);
    written = std::min(written, n);  // a target that over-reports must not move us past the end
    m_pos += written;
    if (pcbRead) pcbRead->QuadPart = written;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return hr;
}

HRESULT CBufStream::Clone(IStream** stream) {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    return E_NOTIMPL;
}

}  // namespace BrixFlvSDK
