// Looking at a built graph by name: a filter's name, the filter on the other side of a pin, the
// filters a filter's output pins feed, every filter's name; and a filter with no pins, which is
// added but never connects.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "graph/com_ptr.h"
#include "graph/interfaces.h"
#include "graph/test_filters.h"

namespace engine_test {

inline std::wstring NameOf(IBaseFilter* filter) {
    FILTER_INFO info{};
    if (!filter || FAILED(filter->QueryFilterInfo(&info))) return L"<none>";
    if (info.pGraph) info.pGraph->Release();
    return info.achName;
}

inline std::wstring PeerFilterOf(IPin* pin) {
    kaze::com_ptr<IPin> peer;
    if (!pin || FAILED(pin->ConnectedTo(peer.out())) || !peer) return L"<unconnected>";
    PIN_INFO info{};
    peer->QueryPinInfo(&info);
    kaze::com_ptr<IBaseFilter> owner;
    owner.attach(info.pFilter);
    return NameOf(owner);
}

// The filters that the pins of `filter` in direction `dir` connect to, in pin order.
inline std::vector<std::wstring> PeersOf(IBaseFilter* filter, PIN_DIRECTION dir) {
    std::vector<std::wstring> out;
    kaze::com_ptr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(pins.out()))) return out;
    IPin* p = nullptr;
    while (pins->Next(1, &p, nullptr) == S_OK) {
        kaze::com_ptr<IPin> pin;
        pin.attach(p);
        PIN_DIRECTION d{};
        pin->QueryDirection(&d);
        if (d == dir) out.push_back(PeerFilterOf(pin));
    }
    return out;
}

// Every filter's name, sorted.
inline std::vector<std::wstring> FilterNames(IGraphBuilder* graph) {
    std::vector<std::wstring> out;
    kaze::com_ptr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.out()))) return out;
    IBaseFilter* f = nullptr;
    while (filters->Next(1, &f, nullptr) == S_OK) {
        kaze::com_ptr<IBaseFilter> held;
        held.attach(f);
        out.push_back(NameOf(held));
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline HRESULT MakePinless(void** out) {
    kaze::com_ptr<graph_test::TestFilter> f;
    f.attach(new graph_test::TestFilter(nullptr, L"pinless"));
    return f->QueryInterface(IID_IBaseFilter, out);
}

}  // namespace engine_test
