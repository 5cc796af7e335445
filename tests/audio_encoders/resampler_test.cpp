// The resampler in a graph: rates, lengths and times, a tone kept in pitch and phase across
// samples, the once-per-run callback, refused samples and formats.
#include "audio_encoders/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <complex>
#include <thread>

#include "pcm_graph.h"

namespace {

using audio_test::pcm;
using audio_test::ResamplerGraph;
using kaze::com_ptr;
using kaze::DS::MediaType;

constexpr REFERENCE_TIME k100ms = 1000000;

struct RatePair {
    int inRate, inChannels, outRate, outChannels;
};

// Amplitude of the best 1 kHz fit and the RMS left after taking it away, over v[from, to) of the
// first channel. A wrong pitch, a phase jump or a gap between samples leaves a large residue.
void fit_tone(const std::vector<short>& v, int channels, int rate, size_t from, size_t to, double& amplitude,
              double& residue) {
    std::complex<double> acc = 0;
    const size_t n = to - from;
    for (size_t i = from; i < to; ++i)
        acc += double(v[i * size_t(channels)]) * std::polar(1.0, -2.0 * M_PI * 1000.0 * double(i) / rate);
    acc *= 2.0 / double(n);
    amplitude = std::abs(acc);
    double sum = 0;
    for (size_t i = from; i < to; ++i) {
        const double fitted = std::real(acc * std::polar(1.0, 2.0 * M_PI * 1000.0 * double(i) / rate));
        const double e = double(v[i * size_t(channels)]) - fitted;
        sum += e * e;
    }
    residue = std::sqrt(sum / double(n));
}

class RatePairs : public ::testing::TestWithParam<RatePair> {};

// Catches wrong output rates, lengths that drift from the rate ratio, times that are not the
// input's, a resampler restarted per sample (phase jumps) and a tone that changes pitch.
TEST_P(RatePairs, OutputRateLengthTimesAndToneHold) {
    const RatePair p = GetParam();
    ResamplerGraph g(p.inRate, p.inChannels, p.outRate, p.outChannels);
    ASSERT_EQ(g.control->Run(), S_OK);
    const int framesIn = p.inRate / 10;  // 100 ms per sample
    constexpr int kSamples = 10;
    for (int i = 0; i < kSamples; ++i)
        ASSERT_EQ(g.source->push_tone(framesIn, i * k100ms, (i + 1) * k100ms), S_OK);

    ASSERT_EQ(g.sink->got.size(), size_t(kSamples));
    const double perSample = double(framesIn) * p.outRate / p.inRate;
    size_t totalFrames = 0;
    for (int i = 0; i < kSamples; ++i) {
        const auto& s = g.sink->got[size_t(i)];
        EXPECT_EQ(s.start, i * k100ms);
        EXPECT_EQ(s.stop, (i + 1) * k100ms);
        EXPECT_TRUE(s.sync);
        EXPECT_FALSE(s.preroll);
        EXPECT_EQ(s.bytes % (2 * p.outChannels), 0);
        const size_t frames = size_t(s.bytes / (2 * p.outChannels));
        totalFrames += frames;
        // The first sample is short by the resampler's delay; later ones follow the ratio.
        if (i > 0) {
            EXPECT_NEAR(double(frames), perSample, 2.0) << "sample " << i;
        }
    }
    EXPECT_NEAR(double(totalFrames), perSample * kSamples, 80.0);
    EXPECT_LT(double(totalFrames), perSample * kSamples + 2.0);

    // Skip the first 100 ms (the resampler's start-up), then fit the tone over the rest.
    double amplitude = 0, residue = 0;
    fit_tone(g.sink->pcm, p.outChannels, p.outRate, size_t(perSample), totalFrames, amplitude, residue);
    EXPECT_NEAR(amplitude, 10000.0, 200.0);
    EXPECT_LT(residue, 100.0);
    // Every output channel carries the tone.
    if (p.outChannels == 2) {
        for (size_t f = size_t(perSample); f < totalFrames; f += 97)
            EXPECT_NEAR(g.sink->pcm[2 * f], g.sink->pcm[2 * f + 1], 1) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(EngineRates, RatePairs,
                         ::testing::Values(RatePair{44100, 2, 22050, 2}, RatePair{22050, 2, 44100, 2},
                                           RatePair{48000, 2, 44100, 2}, RatePair{8000, 1, 11025, 1},
                                           RatePair{44100, 1, 44100, 1}, RatePair{44100, 2, 22050, 1},
                                           RatePair{11025, 1, 44100, 2}),
                         [](const ::testing::TestParamInfo<RatePair>& i) {
                             const RatePair& p = i.param;
                             return std::to_string(p.inRate) + "x" + std::to_string(p.inChannels) + "_to_" +
                                    std::to_string(p.outRate) + "x" + std::to_string(p.outChannels);
                         });

// The callback marks the first sound of every run, once, even when that sample is refused.
TEST(Resampler, CallbackOncePerRunAndFirstSampleMayBeRefused) {
    ResamplerGraph g(44100, 2, 22050, 2);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(g.source->push_tone(441, 0, 0), VFW_E_START_TIME_AFTER_END);
    EXPECT_EQ(g.source->push_tone(441, 0, 100000), S_OK);
    EXPECT_EQ(g.source->push_tone(441, 100000, 200000), S_OK);
    EXPECT_EQ(g.calls, std::vector<bool>({true}));
    EXPECT_EQ(g.sink->got.size(), 2u);

    ASSERT_EQ(g.control->Stop(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(g.source->push_tone(441, 0, 100000), S_OK);
    EXPECT_EQ(g.calls, std::vector<bool>({true, true}));
    EXPECT_EQ(g.sink->got.size(), 3u);
}

// A sample while stopped is refused; with no downstream pin it is swallowed without output.
TEST(Resampler, RefusesWhileStoppedAndSwallowsWithoutDownstream) {
    ResamplerGraph g(44100, 2, 22050, 2);
    com_ptr<IMemInputPin> input;
    ASSERT_EQ(g.in.QueryInterface(input), S_OK);
    IMemAllocator* alloc = g.source->out->allocator();
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME t0 = 0, t1 = 100000;
    s->SetTime(&t0, &t1);
    s->SetActualDataLength(400);
    EXPECT_EQ(input->Receive(s), VFW_E_WRONG_STATE);
    EXPECT_EQ(input->Receive(nullptr), E_POINTER);
    EXPECT_EQ(input->ReceiveMultiple(&s, 1, nullptr), E_NOTIMPL);
    s->Release();
    EXPECT_TRUE(g.calls.empty());

    ASSERT_EQ(g.graph->Disconnect(g.out), S_OK);
    ASSERT_EQ(g.graph->Disconnect(g.sink->in), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(g.source->push_tone(441, 0, 100000), S_FALSE);
    EXPECT_EQ(g.calls, std::vector<bool>({true}));
    EXPECT_TRUE(g.sink->got.empty());
}

// The discontinuity flag of the input rides on the output; media times and types are cleared.
TEST(Resampler, CarriesDiscontinuity) {
    ResamplerGraph g(48000, 2, 44100, 2);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.source->push_tone(480, 0, 100000, 1000.0, true), S_OK);
    ASSERT_EQ(g.source->push_tone(480, 100000, 200000), S_OK);
    ASSERT_EQ(g.sink->got.size(), 2u);
    EXPECT_TRUE(g.sink->got[0].discontinuity);
    EXPECT_FALSE(g.sink->got[1].discontinuity);
}

// More input than one output buffer holds: nothing is cut, and the pieces share the input's span
// in order without overlap.
TEST(Resampler, InputLargerThanOneOutputBufferIsSplitNotCut) {
    ResamplerGraph g(8000, 1, 44100, 1);
    ASSERT_EQ(g.control->Run(), S_OK);
    // The source's own, larger buffers stand in for an upstream allocator that ignored ours.
    BrixFlvSDK::Allocator& own = g.source->out->own_allocator();
    ALLOCATOR_PROPERTIES props{1, 8000 * 2 * 4, 2, 0}, actual{};
    ASSERT_EQ(own.SetProperties(&props, &actual), S_OK);
    ASSERT_EQ(own.Commit(), S_OK);
    std::vector<short> fourSeconds(8000 * 4);
    for (size_t i = 0; i < fourSeconds.size(); ++i)
        fourSeconds[i] = short(std::lround(10000.0 * std::sin(2.0 * M_PI * 1000.0 * double(i) / 8000.0)));
    ASSERT_EQ(g.source->push(fourSeconds, 0, 40000000, false, &own), S_OK);
    ASSERT_GE(g.sink->got.size(), 2u);
    size_t frames = 0;
    REFERENCE_TIME expectStart = 0;
    for (const auto& s : g.sink->got) {
        EXPECT_EQ(s.start, expectStart);
        EXPECT_LT(s.start, s.stop);
        expectStart = s.stop;
        frames += size_t(s.bytes / 2);
    }
    EXPECT_EQ(expectStart, 40000000);
    EXPECT_NEAR(double(frames), 44100.0 * 4, 80.0);
    own.Decommit();
}

// Format checks of SetFormat, with the shape the engine uses accepted.
TEST(Resampler, SetFormatRefusals) {
    struct Case {
        const char* what;
        void (*change)(MediaType&);
        HRESULT expected;
    };
    const Case cases[] = {
        {"engine's PCM", [](MediaType&) {}, S_OK},
        {"cbSize 2", [](MediaType& m) { reinterpret_cast<WAVEFORMATEX*>(m.pbFormat)->cbSize = 2; },
         VFW_E_INVALIDMEDIATYPE},
        {"tag 3", [](MediaType& m) { reinterpret_cast<WAVEFORMATEX*>(m.pbFormat)->wFormatTag = 3; },
         VFW_E_INVALIDMEDIATYPE},
        {"video", [](MediaType& m) { m.majortype = MEDIATYPE_Video; }, VFW_E_INVALIDMEDIATYPE},
        {"17-byte format", [](MediaType& m) { m.cbFormat = 17; }, VFW_E_INVALIDMEDIATYPE},
        {"not PCM subtype", [](MediaType& m) { m.subtype = MEDIASUBTYPE_MPEGLayer3; }, VFW_E_INVALIDMEDIATYPE},
    };
    for (const Case& c : cases) {
        com_ptr<IBaseFilter> f;
        ASSERT_EQ(BrixReTrans::CreateInstance(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())),
                  S_OK);
        com_ptr<IPin> out;
        ASSERT_EQ(f->FindPin(L"Output", out.out()), S_OK);
        com_ptr<IAMStreamConfig> config;
        ASSERT_EQ(out.QueryInterface(config), S_OK);
        MediaType mt = pcm(22050, 1);
        c.change(mt);
        EXPECT_EQ(config->SetFormat(&mt), c.expected) << c.what;
        AM_MEDIA_TYPE* got = nullptr;
        EXPECT_EQ(config->GetFormat(&got), c.expected == S_OK ? S_OK : VFW_E_NOT_CONNECTED) << c.what;
        if (got) {
            const auto* w = reinterpret_cast<const WAVEFORMATEX*>(got->pbFormat);
            EXPECT_EQ(got->cbFormat, 44u);
            EXPECT_EQ(w->nSamplesPerSec, 22050u);
            EXPECT_EQ(w->nChannels, 1);
            BrixFlvSDK::AudioFilter::free_media_type(got);
        }
    }
}

// With the output fixed, the input offers and checks PCM of the output's shape; a connection
// takes any 16-bit PCM, but not other widths, which the resampler cannot read.
TEST(Resampler, InputTypesAfterSetFormat) {
    com_ptr<IBaseFilter> f;
    ASSERT_EQ(BrixReTrans::CreateInstance(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    com_ptr<IPin> in, out;
    f->FindPin(L"Input", in.out());
    f->FindPin(L"Output", out.out());
    com_ptr<IAMStreamConfig> config;
    ASSERT_EQ(out.QueryInterface(config), S_OK);
    MediaType fmt = pcm(22050, 1);
    ASSERT_EQ(config->SetFormat(&fmt), S_OK);

    com_ptr<IEnumMediaTypes> types;
    ASSERT_EQ(in->EnumMediaTypes(types.out()), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(types->Next(1, &mt, &fetched), S_OK);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(mt->subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(mt->formattype, FORMAT_WaveFormatEx);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat)->nSamplesPerSec, 22050u);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat)->nChannels, 1);
    BrixFlvSDK::AudioFilter::free_media_type(mt);
    EXPECT_EQ(types->Next(1, &mt, &fetched), S_FALSE);

    MediaType mono = pcm(22050, 1), stereo = pcm(22050, 2), otherRate = pcm(44100, 1);
    EXPECT_EQ(in->QueryAccept(&mono), S_OK);
    EXPECT_EQ(in->QueryAccept(&stereo), S_FALSE);
    EXPECT_EQ(in->QueryAccept(&otherRate), S_FALSE);

    graph_test::TestFilter upstream(nullptr, L"up");
    upstream.AddRef();
    auto* up = upstream.add_output(L"Out");
    MediaType eightBit = pcm(44100, 2, 8);
    EXPECT_EQ(in->ReceiveConnection(up, &eightBit), VFW_E_TYPE_NOT_ACCEPTED);
    MediaType any = pcm(48000, 2);
    EXPECT_EQ(in->ReceiveConnection(up, &any), S_OK);
    PIN_INFO info{};
    in->QueryPinInfo(&info);
    info.pFilter->Release();
    EXPECT_STREQ(info.achName, L"In");
    EXPECT_EQ(config->SetFormat(&fmt), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(in->Disconnect(), S_OK);
}

// Samples pushed on a streaming thread while the graph's thread reads formats, state and pin
// answers: every shared member goes through the filter lock (run under ThreadSanitizer).
TEST(Resampler, StreamingThreadAgainstControlCalls) {
    ResamplerGraph g(48000, 2, 44100, 2);
    ASSERT_EQ(g.control->Run(), S_OK);
    std::atomic<bool> done{false};
    std::thread streaming([&] {
        for (int i = 0; i < 20; ++i) EXPECT_EQ(g.source->push_tone(4800, i * k100ms, (i + 1) * k100ms), S_OK);
        done = true;
    });
    com_ptr<IMemInputPin> input;
    ASSERT_EQ(g.in.QueryInterface(input), S_OK);
    int rounds = 0;
    while (!done || rounds == 0) {
        AM_MEDIA_TYPE* fmt = nullptr;
        EXPECT_EQ(g.config->GetFormat(&fmt), S_OK);
        BrixFlvSDK::AudioFilter::free_media_type(fmt);
        FILTER_STATE st;
        EXPECT_EQ(g.filter->GetState(0, &st), S_OK);
        EXPECT_EQ(st, State_Running);
        MediaType mono = pcm(48000, 1);
        g.in->QueryAccept(&mono);
        input->ReceiveCanBlock();
        ++rounds;
    }
    streaming.join();
    ASSERT_EQ(g.control->Stop(), S_OK);
    EXPECT_EQ(g.sink->got.size(), 20u);
    EXPECT_EQ(g.calls.size(), 1u);
}

// Output connected first without a format: the offered PCM becomes the output type and the input
// derives its type from it; a downstream refusal leaves no type behind.
TEST(Resampler, OutputFirstWithoutFormat) {
    com_ptr<IBaseFilter> f;
    ASSERT_EQ(BrixReTrans::CreateInstance(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    com_ptr<IPin> in, out;
    f->FindPin(L"Input", in.out());
    f->FindPin(L"Output", out.out());
    audio_test::PcmSink sink;
    sink.AddRef();
    EXPECT_EQ(out->Connect(sink.in, nullptr), E_POINTER);
    MediaType eightBit = pcm(22050, 1, 8);
    eightBit.subtype = MEDIASUBTYPE_MPEGLayer3;
    EXPECT_EQ(out->Connect(sink.in, &eightBit), VFW_E_TYPE_NOT_ACCEPTED);

    sink.in->m_accept = MediaType(MEDIATYPE_Video, GUID_NULL, GUID_NULL, 0, true);
    MediaType offer = pcm(22050, 1);
    EXPECT_EQ(out->Connect(sink.in, &offer), VFW_E_TYPE_NOT_ACCEPTED);
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(out->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);

    sink.in->m_accept = MediaType();
    ASSERT_EQ(out->Connect(sink.in, &offer), S_OK);
    PIN_INFO info{};
    out->QueryPinInfo(&info);
    info.pFilter->Release();
    EXPECT_STREQ(info.achName, L"PCM");
    ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat)->nSamplesPerSec, 22050u);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat)->nChannels, 1);
    kaze::ds_delete(mt);
    EXPECT_EQ(out->Disconnect(), S_OK);
    EXPECT_EQ(sink.in->Disconnect(), S_OK);
    EXPECT_EQ(in->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
}

TEST(Resampler, FillerDuration) {
    com_ptr<IBaseFilter> f;
    ASSERT_EQ(BrixReTrans::CreateInstance(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    com_ptr<BrixReTrans::IRetrans> r;
    ASSERT_EQ(f.QueryInterface(r), S_OK);
    EXPECT_EQ(r->SetFillerDuration(0), S_FALSE);
    EXPECT_EQ(r->SetFillerDuration(-1), S_FALSE);
    EXPECT_EQ(r->SetFillerDuration(0.2), S_OK);
}

}  // namespace
