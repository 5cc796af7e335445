// A graph around one video transform for the filter tests: a push source offering one chosen type,
// the filter under test and a recording sink; frames are fed to the filter's transform by hand.
#pragma once

#include <gtest/gtest.h>

#include "graph/graph_manager.h"
#include "graph/test_filters.h"
#include "test_transform.h"

namespace filters_test {

using graph_test::CountingSource;
using graph_test::Journal;
using graph_test::Sink;
using kaze::com_ptr;

// Bytes that differ from their neighbours, so a copy from the wrong place shows.
inline BYTE pattern(std::size_t i) { return BYTE((i * 7 + i / 251 + 3) & 0xFF); }

class VideoRig {
public:
    explicit VideoRig(com_ptr<IBaseFilter> filter) : filter(std::move(filter)) {
        EXPECT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        graph->AddFilter(src, L"Source");
        graph->AddFilter(this->filter, L"Filter");
        graph->AddFilter(sink, L"Sink");
        this->filter->FindPin(L"Input", in.out());
        this->filter->FindPin(L"Output", out.out());
    }
    ~VideoRig() {
        filter->Stop();
        in.reset();
        out.reset();
        filter.reset();
        graph.reset();
        src->Release();
        sink->Release();
    }

    // Source offers `type`; connects source -> filter and, unless told otherwise, filter -> sink.
    HRESULT connect(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE* proposal = nullptr) {
        src->out()->set_types({kaze::DS::MediaType(type)});
        HRESULT hr = graph->ConnectDirect(src->out(), in, nullptr);
        if (FAILED(hr)) return hr;
        return graph->ConnectDirect(out, sink->in, proposal);
    }
    kaze::DS::MediaType output_type() {
        AM_MEDIA_TYPE mt{};
        out->ConnectionMediaType(&mt);
        kaze::DS::MediaType result(mt);
        kaze::ds_delete(mt);
        return result;
    }
    brixds::TransformFilter& impl() { return *static_cast<brixds::TransformFilter*>(filter.get()); }

    // Runs one frame through the transform: `input` in a buffer of its own size, the output in a
    // buffer of `outCapacity` bytes (the output frame's size when 0) first filled with 0xEE.
    HRESULT run(const std::vector<BYTE>& input, std::vector<BYTE>& output, LONG outCapacity = 0) {
        if (outCapacity == 0) outCapacity = LONG(kaze::ds_sample_size(output_type()));
        LoosePool inPool(LONG(std::max<std::size_t>(input.size(), 1))), outPool(outCapacity);
        com_ptr<IMediaSample> s = inPool.take(), o = outPool.take();
        BYTE *p = nullptr, *q = nullptr;
        s->GetPointer(&p);
        o->GetPointer(&q);
        std::copy(input.begin(), input.end(), p);
        std::fill(q, q + outCapacity, BYTE(0xEE));
        REFERENCE_TIME t0 = 10, t1 = 20;
        s->SetTime(&t0, &t1);
        s->SetSyncPoint(sync_in);
        if (impl().state() == State_Stopped) filter->Pause();
        const HRESULT hr = impl().transform(s, o);
        output.assign(q, q + outCapacity);
        sync_out = o->IsSyncPoint() == S_OK;
        preroll_out = o->IsPreroll() == S_OK;
        return hr;
    }

    com_ptr<IBaseFilter> filter;
    com_ptr<IGraphBuilder> graph;
    Journal journal;
    CountingSource* src = new CountingSource(&journal, L"Src");
    Sink* sink = new Sink(&journal, L"Sink");
    com_ptr<IPin> in, out;
    BOOL sync_in = TRUE;
    bool sync_out = false, preroll_out = false;
};

// A video type with a hand-set target rectangle or header, for the hostile-size cases.
inline kaze::DS::MediaType video_type(const GUID& sub, int w, int h, RECT target = {0, 0, 0, 0}) {
    kaze::DS::MediaType mt(sub, w, h, 400000);
    reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->rcTarget = target;
    return mt;
}

}  // namespace filters_test
