// The one road from the engine to a multiplexer's configuration, statistics, metadata, AAC header
// and notifications: the multiplexer by name, its "stream" pin, and an interface of that pin.
//
// Contract: plain functions over a graph the caller keeps alive; any thread the graph allows; no
// lock. A step that answers success without an object fails with 0x80000008. `failed`, when
// given, names the step that stopped the look-up (kNone after success), so callers that log each
// step or treat an absent multiplexer apart can tell them from one result.
#pragma once

#include "graph/com_ptr.h"
#include "graph/interfaces.h"

namespace TWCore {

enum class eMuxStep { kNone, kFilter, kPin, kInterface };

// Interface I of `mux`'s "stream" pin.
template <class I>
HRESULT MuxStreamInterface(IBaseFilter* mux, kaze::com_ptr<I>& face, eMuxStep* failed = nullptr) {
    eMuxStep step = eMuxStep::kPin;
    kaze::com_ptr<IPin> pin;
    HRESULT hr = mux->FindPin(L"stream", pin.out());
    if (SUCCEEDED(hr) && pin) {
        step = eMuxStep::kInterface;
        hr = pin.QueryInterface(face);
    }
    if (SUCCEEDED(hr) && face) step = eMuxStep::kNone;
    else if (SUCCEEDED(hr)) hr = E_FAIL;
    if (failed) *failed = step;
    return hr;
}

// The same for the multiplexer named `name` in `graph`; a null graph fails at the first step.
template <class I>
HRESULT MuxStreamInterface(IGraphBuilder* graph, const wchar_t* name, kaze::com_ptr<I>& face,
                           eMuxStep* failed = nullptr) {
    kaze::com_ptr<IBaseFilter> mux;
    HRESULT hr = graph ? graph->FindFilterByName(name, mux.out()) : E_FAIL;
    if (SUCCEEDED(hr) && mux) return MuxStreamInterface(mux.get(), face, failed);
    if (failed) *failed = eMuxStep::kFilter;
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace TWCore
