// A real graph around one audio filter: a PCM source the test pushes from its own thread, the
// filter, and a sink that keeps every sample's bytes, times and flags. AudioGraph connects any
// audio filter in the engine's order (output format first for the resampler, input first for the
// encoders); ResamplerGraph is the resampler's.
#pragma once

#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "audio_encoders/aac_filter.h"
#include "audio_encoders/audio_types.h"
#include "audio_encoders/mp3_filter.h"
#include "audio_encoders/nellymoser_filter.h"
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

// Nellymoser in the published 40-byte extensible record, as another filter states it.
inline MediaType nm_offer(int rate) {
    namespace AF = BrixFlvSDK::AudioFilter;
    const AF::PackedExtensible w = AF::packed_extensible(AF::nm_extensible_format(DWORD(rate), MEDIASUBTYPE_NM_VALUE));
    MediaType mt(MEDIATYPE_Audio, MEDIASUBTYPE_NM_VALUE, FORMAT_WaveFormatEx, 40, true);
    std::memcpy(mt.pbFormat, w.bytes, sizeof w.bytes);
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 64;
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
        if (bytes > 0) std::memcpy(p, data.data(), size_t(std::min<LONG>(bytes, s->GetSize())));
        s->SetActualDataLength(std::min<LONG>(bytes, s->GetSize()));
        s->SetTime(&start, &stop);
        s->SetDiscontinuity(discontinuity);
        hr = out->Deliver(s);
        s->Release();
        return hr;
    }
    // An upstream filter may hand over more than the filter asked for: buffers of at least
    // `bytes`, set on the agreed allocator while stopped.
    void enlarge(LONG bytes) {
        ALLOCATOR_PROPERTIES props{}, actual{};
        IMemAllocator* a = out->allocator();
        if (!a || FAILED(a->GetProperties(&props)) || props.cbBuffer >= bytes) return;
        props.cBuffers = std::max<LONG>(props.cBuffers, 2);
        props.cbBuffer = bytes;
        EXPECT_EQ(a->SetProperties(&props, &actual), S_OK);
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
        std::vector<BYTE> data;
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
        g.data.assign(p, p + g.bytes);
        got.push_back(g);
        return int(got.size()) == fail_at ? E_FAIL : answer;
    }
    TestInputPin* in;
    std::vector<Got> got;
    std::vector<short> pcm;
    HRESULT answer = S_OK;  // what Receive answers (after keeping the sample)
    int fail_at = 0;        // the 1-based sample that is answered E_FAIL instead (0: none)
};

// How the engine builds one audio filter into its graph.
struct FilterCase {
    const char* name;
    // The library's own factory, with a module lock counter.
    HRESULT (*create)(unsigned long* lockCount, IUnknown* outer, REFIID iid, void** out);
    CLSID clsid;
    const GUID* control_iid;  // the filter's control interface, or null
    bool output_first;        // SetFormat before the input connects
    int in_rate, in_channels;
    // Fixes the output format as the engine does; called before or after the input connects.
    std::function<HRESULT(IAMStreamConfig*)> set_format;
    int capabilities;  // GetNumberOfCapabilities once connected
    LONG min_buffer;   // the smallest output buffer the filter asks for once connected
    const wchar_t* in_name;
    const wchar_t* out_name;
    // What the engine sets on the filter right after making it (nothing when empty).
    std::function<void(IBaseFilter*)> configure = {};
    // The type the source offers, when not PCM of in_rate and in_channels.
    MediaType source_type = {};
};

inline std::ostream& operator<<(std::ostream& os, const FilterCase& c) { return os << c.name; }

// source -> filter -> sink in a graph manager, connected in the engine's order.
struct AudioGraph {
    explicit AudioGraph(const FilterCase& c) : source(new PcmSource(c.in_rate, c.in_channels)), sink(new PcmSink) {
        if (c.source_type.majortype != GUID_NULL) source->out->m_offered = {c.source_type};
        EXPECT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        EXPECT_EQ(c.create(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.out())), S_OK);
        if (c.configure) c.configure(filter);
        EXPECT_EQ(graph->AddFilter(source, L"Source"), S_OK);
        EXPECT_EQ(graph->AddFilter(filter, L"Audio Filter"), S_OK);
        EXPECT_EQ(graph->AddFilter(sink, L"Sink"), S_OK);
        source->Release();
        sink->Release();
        EXPECT_EQ(filter->FindPin(L"Input", in.out()), S_OK);
        EXPECT_EQ(filter->FindPin(L"Output", out.out()), S_OK);
        EXPECT_EQ(out.QueryInterface(config), S_OK);
        if (c.output_first) {
            EXPECT_EQ(c.set_format(config), S_OK);
        }
        EXPECT_EQ(graph->ConnectDirect(source->out, in, nullptr), S_OK);
        source->enlarge(LONG(c.in_rate) * c.in_channels * 2);
        if (!c.output_first) {
            EXPECT_EQ(c.set_format(config), S_OK);
        }
        EXPECT_EQ(graph->ConnectDirect(out, sink->in, nullptr), S_OK);
        EXPECT_EQ(graph.QueryInterface(control), S_OK);
    }
    ~AudioGraph() {
        control->Stop();
        graph->Disconnect(source->out);
        graph->Disconnect(in);
        graph->Disconnect(out);
        graph->Disconnect(sink->in);
    }
    com_ptr<IGraphBuilder> graph;
    com_ptr<IMediaControl> control;
    com_ptr<IBaseFilter> filter;
    PcmSource* source;  // owned by the graph
    PcmSink* sink;      // owned by the graph
    com_ptr<IPin> in, out;
    com_ptr<IAMStreamConfig> config;
};

// The engine's bit-rate choice for the MP3 and AAC filters: the current rate from GetFormat, then
// the first capability row of that rate, byte rate and channel count. E_FAIL when none matches.
inline HRESULT select_bitrate(IAMStreamConfig* config, int kbps, int channels) {
    AM_MEDIA_TYPE* current = nullptr;
    HRESULT hr = config->GetFormat(&current);
    if (FAILED(hr)) return hr;
    const DWORD rate = reinterpret_cast<const WAVEFORMATEX*>(current->pbFormat)->nSamplesPerSec;
    kaze::ds_delete(current);
    int count = 0, size = 0;
    config->GetNumberOfCapabilities(&count, &size);
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        AUDIO_STREAM_CONFIG_CAPS caps{};
        if (config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)) != S_OK) continue;
        const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
        if (w->nSamplesPerSec == rate && w->nAvgBytesPerSec == DWORD(kbps * 125) && w->nChannels == channels) {
            hr = config->SetFormat(mt);
            kaze::ds_delete(mt);
            return hr;
        }
        kaze::ds_delete(mt);
    }
    return E_FAIL;
}

// The engine's first call on the AAC filter: AAC-LC.
inline void aac_lc(IBaseFilter* f) {
    com_ptr<AACTrans::IAACparams> params;
    EXPECT_EQ(f->QueryInterface(IID_IAACParams, reinterpret_cast<void**>(params.out())), S_OK);
    if (params) {
        EXPECT_EQ(params->SetAACParams(1, 1), S_OK);
    }
}

inline FilterCase resampler_case(int inRate, int inChannels, int outRate, int outChannels) {
    return FilterCase{"resampler",
                      BrixReTrans::CreateInstance,
                      BrixReTrans::CLSID_ReTrans,
                      &BrixReTrans::IID_IRetrans,
                      true,
                      inRate,
                      inChannels,
                      [=](IAMStreamConfig* c) {
                          MediaType fmt = pcm(outRate, outChannels);
                          return c->SetFormat(&fmt);
                      },
                      2,
                      LONG(outRate) * outChannels * 2 * 2,
                      L"In",
                      L"PCM"};
}

// The encoders as the engine builds them: input first, then the bit rate from the capability
// rows (MP3, AAC-LC), or nothing at all (Nellymoser).
inline FilterCase mp3_case(int rate, int channels, int kbps) {
    return FilterCase{"mp3", MP3Trans::CreateInstance, MP3Trans::CLSID_MP3Trans, nullptr, false, rate, channels,
                      [=](IAMStreamConfig* c) { return select_bitrate(c, kbps, channels); }, 107, 2048, L"PCM", L"MP3"};
}

inline FilterCase aac_case(int rate, int channels, int kbps) {
    return FilterCase{"aac",
                      AACTrans::CreateInstance,
                      AACTrans::CLSID_AACTrans,
                      &IID_IAACParams,
                      false,
                      rate,
                      channels,
                      [=](IAMStreamConfig* c) { return select_bitrate(c, kbps, channels); },
                      216,
                      2048,
                      L"PCM",
                      L"AAC",
                      aac_lc};
}

inline FilterCase nellymoser_case(int rate) {
    return FilterCase{"nellymoser", BrixNMTrans::CreateInstance, BrixNMTrans::CLSID_NMTrans, nullptr, false, rate, 1,
                      [](IAMStreamConfig*) { return S_OK; }, 2, 1024, L"PCM", L"Nellymoser"};
}

// source -> "Audio Resampler" -> sink, with the core callback recorded.
struct ResamplerGraph : AudioGraph {
    ResamplerGraph(int inRate, int inChannels, int outRate, int outChannels)
        : AudioGraph(resampler_case(inRate, inChannels, outRate, outChannels)) {
        resampler = static_cast<BrixReTrans::Filter*>(filter.get());
        com_ptr<BrixReTrans::IRetrans> retrans;
        EXPECT_EQ(filter.QueryInterface(retrans), S_OK);
        retrans->SetCallbackToCore([this](bool b) { calls.push_back(b); });
    }
    BrixReTrans::Filter* resampler = nullptr;
    std::vector<bool> calls;
};

}  // namespace audio_test
