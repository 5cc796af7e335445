// The multiplexer's pin base: name, connection type, and the media-type and connection-point
// enumerators.
#include "mux/flv_mux_pin.h"

#include <cstring>

#include "base/system/assertion.h"
#include "graph/media_type.h"
#include "mux/flv_mux_filter.h"

namespace BrixFlvMux {

// Supplies the state and the enumerators that the derived pins share. The enumerators ask the pin
// for a count and then for the entry at an index through the two fetch functions. What fetch hands
// out belongs to the caller: a task-memory copy of a media type, or a connection point with a
// reference added.
Pin::Pin(Filter* filter, const wchar_t* id, const wchar_t* name, PIN_DIRECTION dir)
    : ConnectedPin(static_cast<IBaseFilter*>(filter), filter->lock(), id, dir), m_filter(filter) {
    set_name(name);
    clear_connection_mt();
}

Pin::~Pin() = default;

void Pin::check(bool cond, const char* file, int line, const char* text) {
    if (!cond) WriteToLog(file, line, text);
}

void Pin::clear_connection_mt() {
    m_connection_mt = AM_MEDIA_TYPE{};
    // AM_MEDIA_TYPE{} leaves the size at 0, so the mark of an unconnected pin has to be set after
    // it.
    m_connection_mt.cbFormat = 0xFFFFFFFF;
    m_connection_mt.pbFormat = nullptr;
}

HRESULT Pin::one_page(CAUUID* pages, const GUID& page) {
    if (!pages) return E_POINTER;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->cElems = 1;
    pages->pElems[0] = page;
    return S_OK;
}

HRESULT Pin::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) enummediatypes_t(this, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT Pin::EnumConnectionPoints(IEnumConnectionPoints** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CEnumConnectionPoints(this, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT Pin::mediatype(int index, kaze::DS::MediaType& mt) {
    // The range test must come first: preferred_mt answers entry 0 for a bad index, so a caller
    // counting up would never see the end.
    if (index < 0 || index >= preferred_mt_count()) return S_FALSE;
    mt = preferred_mt(index);
    return S_OK;
}

bool MediaTypesList::fetch(Pin& p, ULONG index, AM_MEDIA_TYPE*& out) {
    const AM_MEDIA_TYPE& src = p.preferred_mt(int(index));
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt) return false;
    *mt = src;
    // The struct copy brought over the source's pointers. Both are cleared so that the copy never
    // shares the pin's format block or an uncounted pUnk.
    mt->pUnk = nullptr;
    mt->pbFormat = nullptr;
    if (src.cbFormat == 0 || src.cbFormat == 0xFFFFFFFF || !src.pbFormat) {
        mt->cbFormat = 0;
    } else {
        mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src.cbFormat));
        if (!mt->pbFormat) {
            // pbFormat is null here, so the struct is all there is to free.
            CoTaskMemFree(mt);
            return false;
        }
        std::memcpy(mt->pbFormat, src.pbFormat, src.cbFormat);
    }
    out = mt;
    return true;
}

bool ConnectionPointsList::fetch(Pin& p, ULONG index, IConnectionPoint*& out) {
    IConnectionPoint* point = p.connection_point(index);
    if (!point) return false;
    point->AddRef();
    out = point;
    return true;
}

}  // namespace BrixFlvMux
