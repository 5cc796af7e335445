// The IPin plumbing shared by every pin of a filter: identity, peer, connection-type query, pin
// information and reference forwarding.
#include "graph/connected_pin.h"

#include <algorithm>
#include <cwchar>
#include <new>

#include "graph/check.h"
#include "graph/enumerators.h"
#include "graph/media_type.h"

namespace kaze::DS {

using kaze::OS::kInfinite;
using Hold = kaze::OS::Lock;

// m_name starts as a copy of m_id, so m_id must be declared before it in the class. m_allocator
// receives a pin still under construction.
ConnectedPin::ConnectedPin(IBaseFilter* filter, kaze::OS::Mutex& lock, const wchar_t* id, PIN_DIRECTION dir)
    : m_owner(filter), m_lock(lock), m_id(id ? id : L""), m_dir(dir), m_name(m_id), m_allocator(this) {
    KAZE_CHECK(m_owner);
}

ConnectedPin::~ConnectedPin() = default;

// A pin has no count of its own: holding a pin holds its filter.
ULONG ConnectedPin::AddRef() { return m_owner->AddRef(); }
ULONG ConnectedPin::Release() { return m_owner->Release(); }

HRESULT ConnectedPin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    Hold hold(m_lock, kInfinite);
    *pin = m_connected.get();
    // An unconnected pin has already stored null in the caller's pointer here.
    if (!*pin) return VFW_E_NOT_CONNECTED;
    (*pin)->AddRef();
    return S_OK;
}

HRESULT ConnectedPin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    *mt = AM_MEDIA_TYPE{};
    Hold hold(m_lock, kInfinite);
    const AM_MEDIA_TYPE* type = reported_type();
    if (!type) return VFW_E_NOT_CONNECTED;
    kaze::ds_copy_mediatype(*type, *mt, false);
    // Detects a failed format copy by its outcome: a source with cbFormat 40 and a copy without
    // pbFormat means no memory, while cbFormat 0 passes. The partial copy is then freed and
    // cleared, so the caller gets an empty record.
    if (type->pbFormat && type->cbFormat && !mt->pbFormat) {
        kaze::ds_delete(*mt);
        *mt = AM_MEDIA_TYPE{};
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ConnectedPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    Hold hold(m_lock, kInfinite);
    info->pFilter = m_owner;
    // The caller owns this reference and must release info->pFilter.
    m_owner->AddRef();
    info->dir = m_dir;
    const std::size_t n = std::min<std::size_t>(m_name.size(), MAX_PIN_NAME - 1);
    std::wmemcpy(info->achName, m_name.data(), n);
    info->achName[n] = 0;
    return S_OK;
}

HRESULT ConnectedPin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = m_dir;
    return S_OK;
}

HRESULT ConnectedPin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    // Counts the terminator too: the identifier "In" needs 3 wide characters. The caller frees the
    // string with CoTaskMemFree, as CommonFilter::FindPin does.
    const std::size_t n = m_id.size() + 1;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(ULONG(n * sizeof(wchar_t))));
    if (!*id) return E_OUTOFMEMORY;
    std::wmemcpy(*id, m_id.c_str(), n);
    return S_OK;
}

// The class name is written in full below because inside this method the plain name means the
// method.
HRESULT ConnectedPin::EnumMediaTypes(IEnumMediaTypes** e) {
    if (!e) return E_POINTER;
    *e = new (std::nothrow) kaze::DS::EnumMediaTypes(this);
    return *e ? S_OK : E_OUTOFMEMORY;
}

}  // namespace kaze::DS
