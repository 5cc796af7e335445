// A real graph around one audio filter: a PCM source the test pushes from its own thread, the
// filter, and a sink that keeps every sample's bytes, times and flags.
#pragma once

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "audio_encoders/resampler.h"
#include "graph/graph_manager.h"
#include "graph/media_type.h"
#include "graph/test_filters.h"

namespace audio_test {

using graph_test::TestFilter;
using graph_test::TestInputPin;
using graph_test::TestOutputPin;
using kaze::com_ptr;
using kaze::DS::MediaType;

// 16-bit PCM of the given shape; the format block is the plain 18-byte one other filters hand over.
inline MediaType pcm(int rate, int channels, int bits = 16) {
    MediaType mt(rate, channels, bits);
    mt.cbFormat = 18;
    return mt;
}

// Pushes samples on the caller's thread through whatever allocator the connection agreed on.
class PcmSource : public TestFilter {
public:
    PcmSource(int rate, int channels) : TestFilter(nullptr, L"source"), m_rate(rate), m_channels(channels) {
        out = add_output(L"Out");
        out->m_offered.push_back(pcm(rate, channels));
    }
    // Frames of a sine at `hz` (continuing its phase) stamped start..stop.
    HRESULT push_tone(int frames, REFERENCE_TIME start, REFERENCE_TIME stop, double hz = 1000.0,
                      bool discontinuity = false) {
        std::vector<short> data(size_t(frames) * size_t(m_channels));
        for (int f = 0; f < frames; ++f, ++m_phase) {
            const short v = short(std::lround(10000.0 * std::sin(2.0 * M_PI * hz * double(m_phase) / m_rate)));
            for (int c = 0; c < m_channels; ++c) data[size_t(f) * size_t(m_channels) + size_t(c)] = v;
        }
        return push(data, start, stop, discontinuity);
    }
    HRESULT push(const std::vector<short>& data, REFERENCE_TIME start, REFERENCE_TIME stop, bool discontinuity = false,
                 IMemAllocator* alloc = nullptr) {
        IMediaSample* s = nullptr;
        HRESULT hr = (alloc ? alloc : out->allocator())->GetBuffer(&s, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        const LONG bytes = LONG(data.size() * sizeof(short));
        EXPECT_LE(bytes, s->GetSize());
        std::memcpy(p, data.data(), size_t(std::min<LONG>(bytes, s->GetSize())));
        s->SetActualDataLength(std::min<LONG>(bytes, s->GetSize()));
        s->SetTime(&start, &stop);
        s->SetDiscontinuity(discontinuity);
        hr = out->Deliver(s);
        s->Release();
        return hr;
    }
    TestOutputPin* out;
    int m_rate, m_channels;
    long long m_phase = 0;
};

class PcmSink : public TestFilter {
public:
    struct Got {
        REFERENCE_TIME start = 0, stop = 0;
        LONG bytes = 0;
        bool sync = false, discontinuity = false, preroll = false;
    };
    PcmSink() : TestFilter(nullptr, L"sink") { in = add_input(L"In"); }
    HRESULT on_receive(TestInputPin*, IMediaSample* s) override {
        Got g;
        s->GetTime(&g.start, &g.stop);
        g.bytes = s->GetActualDataLength();
        g.sync = s->IsSyncPoint() == S_OK;
        g.discontinuity = s->IsDiscontinuity() == S_OK;
        g.preroll = s->IsPreroll() == S_OK;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        const short* v = reinterpret_cast<const short*>(p);
        pcm.insert(pcm.end(), v, v + g.bytes / 2);
        got.push_back(g);
        return S_OK;
    }
    TestInputPin* in;
    std::vector<Got> got;
    std::vector<short> pcm;
};

// source -> "Audio Resampler" -> sink in a graph manager, the output format set first as the
// engine does.
struct ResamplerGraph {
    ResamplerGraph(int inRate, int inChannels, int outRate, int outChannels)
        : source(new PcmSource(inRate, inChannels)), sink(new PcmSink) {
        EXPECT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        EXPECT_EQ(BrixFlvSDK::CreateInstance_AudioResampler(nullptr, IID_IBaseFilter,
                                                            reinterpret_cast<void**>(filter.out())),
                  S_OK);
        resampler = static_cast<BrixReTrans::Filter*>(filter.get());
        EXPECT_EQ(graph->AddFilter(source, L"Source"), S_OK);
        EXPECT_EQ(graph->AddFilter(filter, L"Audio Resampler"), S_OK);
        EXPECT_EQ(graph->AddFilter(sink, L"Sink"), S_OK);
        source->Release();
        sink->Release();
        EXPECT_EQ(filter->FindPin(L"Input", in.out()), S_OK);
        EXPECT_EQ(filter->FindPin(L"Output", out.out()), S_OK);
        EXPECT_EQ(out.QueryInterface(config), S_OK);
        MediaType fmt = pcm(outRate, outChannels);
        EXPECT_EQ(config->SetFormat(&fmt), S_OK);
        EXPECT_EQ(graph->ConnectDirect(source->out, in, nullptr), S_OK);
        EXPECT_EQ(graph->ConnectDirect(out, sink->in, nullptr), S_OK);
        com_ptr<BrixReTrans::IRetrans> retrans;
        EXPECT_EQ(filter.QueryInterface(retrans), S_OK);
        retrans->SetCallbackToCore([this](bool b) { calls.push_back(b); });
        EXPECT_EQ(graph.QueryInterface(control), S_OK);
    }
    ~ResamplerGraph() {
        control->Stop();
        graph->Disconnect(source->out);
        graph->Disconnect(in);
        graph->Disconnect(out);
        graph->Disconnect(sink->in);
    }
    com_ptr<IGraphBuilder> graph;
    com_ptr<IMediaControl> control;
    com_ptr<IBaseFilter> filter;
    BrixReTrans::Filter* resampler = nullptr;
    PcmSource* source;  // owned by the graph
    PcmSink* sink;      // owned by the graph
    com_ptr<IPin> in, out;
    com_ptr<IAMStreamConfig> config;
    std::vector<bool> calls;
};

}  // namespace audio_test
