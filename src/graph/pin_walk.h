// Small helpers shared by the graph manager and the capture graph builder to walk a filter's pins
// and the filters on the other side of its connections.
//
// Contract: every reference taken here is released before the helper returns, except the one the
// caller receives. Caller's thread; no locks of their own.
#pragma once

#include "graph/com_ptr.h"
#include "graph/interfaces.h"

namespace kaze::graph_detail {

// Calls fn(IPin*) for every pin in enumeration order until fn returns false. False when the pins
// cannot be enumerated.
template <class Fn>
bool for_each_pin(IBaseFilter* filter, Fn&& fn) {
    com_ptr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(pins.out())) || !pins) return false;
    for (;;) {
        com_ptr<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, pin.out(), &fetched) != S_OK || !pin) return true;
        if (!fn(pin.get())) return true;
    }
}

// QueryInternalConnections of a pin of a one-input, one-output filter: the pin on the other side.
inline HRESULT single_internal_connection(IPin* other, IPin** pins, ULONG* n) {
    if (!n) return E_POINTER;
    if (*n == 0) return S_FALSE;
    if (!pins) {
        *n = 0;
        return E_POINTER;
    }
    pins[0] = other;
    other->AddRef();
    *n = 1;
    return S_OK;
}

inline bool has_direction(IPin* pin, PIN_DIRECTION dir) {
    PIN_DIRECTION d = PINDIR_INPUT;
    return SUCCEEDED(pin->QueryDirection(&d)) && d == dir;
}

inline com_ptr<IPin> peer_of(IPin* pin) {
    com_ptr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.out()))) peer.reset();
    return peer;
}

// The filter that owns pin, with a reference (empty when the pin does not say).
inline com_ptr<IBaseFilter> filter_of(IPin* pin) {
    com_ptr<IBaseFilter> filter;
    PIN_INFO info{};
    if (SUCCEEDED(pin->QueryPinInfo(&info))) filter.attach(info.pFilter);
    return filter;
}

}  // namespace kaze::graph_detail
