// kaze::DS::receive_multiple: IMemInputPin::ReceiveMultiple for a pin whose Receive takes one
// sample at a time.
//
// Contract: runs on the delivering thread and blocks as the pin's Receive does; no state.
#pragma once

#include "graph/check.h"
#include "graph/interfaces.h"

namespace kaze::DS {

// Null count: E_POINTER. Each sample in order until one answers other than S_OK, whose answer is
// returned; `done` counts the samples that answered S_OK.
inline HRESULT receive_multiple(IMemInputPin& pin, IMediaSample** samples, LONG n, LONG* done) {
    if (!done) return E_POINTER;
    *done = 0;
    KAZE_CHECK_TEXT(samples || n <= 0, "pSamples");
    if (!samples) return n <= 0 ? S_OK : E_POINTER;
    for (LONG i = 0; i < n; ++i) {
        const HRESULT hr = pin.Receive(samples[i]);
        if (hr != S_OK) return hr;
        ++*done;
    }
    return S_OK;
}

}  // namespace kaze::DS
