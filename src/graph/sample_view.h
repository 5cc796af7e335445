// kaze::DS::SampleView: a sample that shows another sample's buffer under properties of its own
// (times, flags, data length; no media times, no media type), holding one reference on it. A
// filter passes a frame on this way instead of copying it, and still stamps what it delivers as a
// copy would be stamped.
//
// Contract
// - Made by make(), which hands out the only reference; reference-counted (atomic), any thread. The
//   last Release gives back the reference on the source and frees the view.
// - The buffer is the source's: the source's holders and every view of it read the same bytes, so
//   nobody writes into the buffer of a sample it was handed (the rule every filter here keeps).
//   Properties are the view's own; stamping a view never touches its source.
// - A view has no buffer prefix (Allocator::prefix_of answers 0), so it never passes for a
//   multi-size carrier.
#pragma once

#include "graph/allocator.h"

namespace kaze::DS {

class SampleView final : public BrixFlvSDK::SampleProperties {
public:
    // A view of `source` with the properties a copy of it gets: its times (a start without a stop
    // as the pair GetTime answers), data length, discontinuity, preroll and sync point.
    static HRESULT make(IMediaSample* source, IMediaSample** out);
    // The sample whose buffer `sample` shows: through any views, the first sample that is none.
    static IMediaSample* underlying(IMediaSample* sample);

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetPointer(BYTE** ppBuffer) override;
    LONG GetSize() override;

private:
    explicit SampleView(IMediaSample* source);
    ~SampleView();

    IMediaSample* const m_source;  // one reference
    LONG m_refcount = 1;
};

}  // namespace kaze::DS
