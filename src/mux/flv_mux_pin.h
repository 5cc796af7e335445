// BrixFlvMux::Pin: the base of the FLV multiplexer's three pins, over the graph's connected-pin
// plumbing: the pin's display name, its connection media type, the media-type and
// connection-point enumerators, and the IConnectionPointContainer face.
//
// Contract
// - Lifetime: the pins are members of BrixFlvMux::Filter; AddRef and Release of every face go to
//   the filter (kaze::DS::ConnectedPin). Enumerators hold a reference on the pin, and so on the
//   filter.
// - Lock: the pin has none of its own; mutex() is the filter lock. Everything that reads or
//   changes pin state takes it (through ConnectedPin or the derived pins). The preferred media
//   types and the connection points never change during the pin's life, so their enumerators take
//   no lock.
// - m_connection_mt, guarded by the filter lock: while unconnected its format size is 0xFFFFFFFF
//   and its format pointer null; while connected the format pointer points at a record the pin
//   holds itself (never separately allocated).
// - Hooks for the derived pins (all required): preferred_mt_count(), preferred_mt(i),
//   connection_point_count(), connection_point(i), FindConnectionPoint, and the direction's IPin
//   operations.
#pragma once

#include "graph/connected_pin.h"
#include "graph/interfaces.h"
#include "mux/list_enumerator.h"

namespace BrixFlvMux {

class Filter;

class Pin : public kaze::DS::ConnectedPin, public IConnectionPointContainer {
public:
    template <class T>
    class CConnectionPoint;
    class CConnectionPointBase;
    class CEnumConnections;

    Pin(Filter* filter, const wchar_t* id, const wchar_t* name, PIN_DIRECTION dir);
    ~Pin() override;

    // Both faces count on the filter.
    ULONG AddRef() override { return ConnectedPin::AddRef(); }
    ULONG Release() override { return ConnectedPin::Release(); }

    HRESULT EnumMediaTypes(IEnumMediaTypes** out) override;
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;

    virtual int preferred_mt_count() const = 0;
    // Out of range is reported ("i >= 0", "i < kPreferredMediaTypeCount") and answers entry 0.
    virtual const AM_MEDIA_TYPE& preferred_mt(int i) const = 0;
    virtual unsigned connection_point_count() const = 0;
    // No added reference; null out of range.
    virtual IConnectionPoint* connection_point(unsigned i) = 0;

    // kaze::DS::BasePin, for the framework's own enumerators.
    int mediatypes() const override { return preferred_mt_count(); }
    HRESULT mediatype(int index, kaze::DS::MediaType& mt) override;

    Filter* filter() const { return m_filter; }
    // Under the filter lock.
    const AM_MEDIA_TYPE& connection_mt() const { return m_connection_mt; }

    using enummediatypes_t = ListEnumerator<struct MediaTypesList>;
    using CEnumConnectionPoints = ListEnumerator<struct ConnectionPointsList>;

protected:
    const AM_MEDIA_TYPE* reported_type() const override { return connected() ? &m_connection_mt : nullptr; }
    // Forgets the connection type: format size 0xFFFFFFFF, no format.
    void clear_connection_mt();
    // Reports a broken invariant to the assertion sink.
    static void check(bool cond, const char* file, int line, const char* text);

public:
    // One property page, `page`, in a CoTaskMemAlloc block; nothing allocated when that fails.
    static HRESULT one_page(CAUUID* pages, const GUID& page);

protected:

    Filter* const m_filter;          // not counted: the pin lives inside it
    AM_MEDIA_TYPE m_connection_mt{};  // guarded by the filter lock
};

struct MediaTypesList {
    using Interface = IEnumMediaTypes;
    using Owner = Pin;
    using Element = AM_MEDIA_TYPE*;
    static constexpr const GUID& iid = IID_IEnumMediaTypes;
    static kaze::OS::SyncObject* lock(Pin&) { return nullptr; }
    static ULONG count(Pin& p) { return ULONG(p.preferred_mt_count()); }
    // A CoTaskMemAlloc copy with its own format block (none for a format size of 0 or 0xFFFFFFFF).
    static bool fetch(Pin& p, ULONG index, AM_MEDIA_TYPE*& out);
};

struct ConnectionPointsList {
    using Interface = IEnumConnectionPoints;
    using Owner = Pin;
    using Element = IConnectionPoint*;
    static constexpr const GUID& iid = IID_IEnumConnectionPoints;
    static kaze::OS::SyncObject* lock(Pin&) { return nullptr; }
    static ULONG count(Pin& p) { return p.connection_point_count(); }
    static bool fetch(Pin& p, ULONG index, IConnectionPoint*& out);
};

}  // namespace BrixFlvMux
