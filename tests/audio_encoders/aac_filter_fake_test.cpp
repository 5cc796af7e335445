// The AAC filter's own arithmetic over a fake converter (one packet per call, no look-ahead, each
// packet carrying the first values of its PCM): how PCM is cut into packets and stamped, what is
// held, what the converter is given, and the set-up failures.
#include "audio_encoders/aac_filter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fake_aac_converter.h"
#include "pcm_graph.h"

namespace {

using audio_test::AudioGraph;
using audio_test::FilterCase;
using audio_test::pcm;
using kaze::com_ptr;

constexpr REFERENCE_TIME kPacket44100 = 232199;  // 1024 / 44100 s, truncated


class AacFake : public ::testing::Test {
protected:
    void SetUp() override { fake_aac::record() = fake_aac::Record{}; }
};

// Values 0, 1, 2, ... continuing across pushes, so a packet's first value names its place.
struct Counter {
    short next = 0;
    std::vector<short> take(int n) {
        std::vector<short> v(static_cast<size_t>(n));
        for (short& x : v) x = next++;
        return v;
    }
};

short first_value(const audio_test::PcmSink::Got& g) {
    short v = -1;
    std::memcpy(&v, g.data.data(), sizeof v);
    return v;
}

// Mono 44100 Hz: 1000 values give nothing; 1000 more one packet, stamped from its first (held)
// value; after a restart, 3000 values with nothing held give two packets and hold 952.
TEST_F(AacFake, PacketsAndStampsFromHeldAndFreshPcm) {
    AudioGraph g(audio_test::aac_case(44100, 1, 64));
    auto* f = static_cast<AACTrans::Filter*>(g.filter.get());
    Counter values;
    ASSERT_EQ(g.control->Run(), S_OK);
    constexpr REFERENCE_TIME kStart = 1000000;
    ASSERT_EQ(g.source->push(values.take(1000), kStart, kStart + 226757), S_OK);
    EXPECT_TRUE(g.sink->got.empty());
    EXPECT_EQ(f->held(), 1000);
    ASSERT_EQ(g.source->push(values.take(1000), kStart + 226757, kStart + 453514), S_OK);
    ASSERT_EQ(g.sink->got.size(), 1u);
    EXPECT_EQ(g.sink->got[0].start, kStart);  // the held PCM's own time, not 0 + one packet
    EXPECT_EQ(g.sink->got[0].stop, kStart + kPacket44100);
    EXPECT_EQ(first_value(g.sink->got[0]), 0);
    EXPECT_EQ(f->held(), 976);

    // The next packet completes from the 976 held values: it starts at value 1024.
    ASSERT_EQ(g.source->push(values.take(100), kStart + 453514, kStart + 476190), S_OK);
    ASSERT_EQ(g.source->push(values.take(48), kStart + 476190, kStart + 487074), S_OK);
    ASSERT_EQ(g.sink->got.size(), 2u);
    EXPECT_EQ(first_value(g.sink->got[1]), 1024);
    EXPECT_EQ(g.sink->got[1].start, kStart + 1024 * 10000000LL / 44100);

    ASSERT_EQ(g.control->Stop(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(f->held(), 0);
    g.sink->got.clear();
    Counter fresh;
    constexpr REFERENCE_TIME kSecond = 50000000;
    ASSERT_EQ(g.source->push(fresh.take(3000), kSecond, kSecond + 680272), S_OK);
    ASSERT_EQ(g.sink->got.size(), 2u);
    EXPECT_EQ(g.sink->got[0].start, kSecond);
    EXPECT_EQ(g.sink->got[1].start, kSecond + kPacket44100);
    EXPECT_EQ(first_value(g.sink->got[0]), 0);
    EXPECT_EQ(first_value(g.sink->got[1]), 1024);
    EXPECT_EQ(f->held(), 952);
    // One input procedure call per packet, one packet per call.
    EXPECT_EQ(fake_aac::record().procs, fake_aac::record().fills);
}

// A call that yields no packet sends nothing (no empty sample); the discontinuity flag goes to the
// first packet delivered; the converter's buffer is never larger than the largest packet; a
// downstream refusal does not stop the next packet.
TEST_F(AacFake, EmptyCallsFlagsBufferSizeAndRefusals) {
    AudioGraph g(audio_test::aac_case(44100, 2, 128));
    Counter values;
    ASSERT_EQ(g.control->Run(), S_OK);
    fake_aac::record().silent_fills = 1;
    g.sink->answer = E_FAIL;
    ASSERT_EQ(g.source->push(values.take(3 * 2048), 0, 696598, true), S_OK);
    ASSERT_EQ(g.sink->got.size(), 2u);
    EXPECT_EQ(fake_aac::record().fills, 3);
    EXPECT_TRUE(g.sink->got[0].discontinuity);
    EXPECT_FALSE(g.sink->got[1].discontinuity);
    EXPECT_EQ(g.sink->got[0].start, kPacket44100);  // the second packet's PCM
    EXPECT_EQ(first_value(g.sink->got[0]), 2048);
    for (const auto& s : g.sink->got) EXPECT_GT(s.bytes, 0);
    EXPECT_EQ(fake_aac::record().last_capacity, 1536u);  // min(sample size, 768 x 2)
}

// The bit rate asked for is clamped to the converter's ranges, while the output type keeps the
// byte rate that was set.
TEST_F(AacFake, ClampedRateGoesToTheConverterOnly) {
    AudioGraph g(audio_test::aac_case(44100, 2, 320));
    EXPECT_EQ(fake_aac::record().bit_rate, 256000u);
    AM_MEDIA_TYPE* fmt = nullptr;
    ASSERT_EQ(g.config->GetFormat(&fmt), S_OK);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(fmt->pbFormat)->nAvgBytesPerSec, 40000u);
    EXPECT_EQ(fmt->cbFormat, 20u);
    kaze::ds_delete(fmt);
}

// HE-AAC when the platform lists it: 66 rows and its own rates.
TEST_F(AacFake, HeProfileTableAndRates) {
    fake_aac::record().list_he = true;
    com_ptr<IBaseFilter> f;
    ASSERT_EQ(AACTrans::CreateInstance(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    com_ptr<AACTrans::IAACparams> p;
    ASSERT_EQ(f->QueryInterface(IID_IAACParams, reinterpret_cast<void**>(p.out())), S_OK);
    ASSERT_EQ(p->SetAACParams(1, 2), S_OK);
    com_ptr<IPin> in, out;
    f->FindPin(L"Input", in.out());
    f->FindPin(L"Output", out.out());
    com_ptr<IAMStreamConfig> config;
    ASSERT_EQ(out.QueryInterface(config), S_OK);
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 66);
    graph_test::TestFilter upstream(nullptr, L"up");
    upstream.AddRef();
    auto* up = upstream.add_output(L"Out");
    for (int rate : {8000, 11025}) {
        kaze::DS::MediaType mt = pcm(rate, 1);
        EXPECT_EQ(in->ReceiveConnection(up, &mt), VFW_E_TYPE_NOT_ACCEPTED) << rate;
    }
    kaze::DS::MediaType ok = pcm(22050, 1);
    EXPECT_EQ(in->ReceiveConnection(up, &ok), S_OK);
    EXPECT_EQ(in->Disconnect(), S_OK);
}

// Set-up failures: no converter means E_FAIL from SetFormat (the format stays), no configuration,
// and samples dropped with S_OK; a cookie without decoder-specific information leaves a converter
// but no configuration.
TEST_F(AacFake, SetUpFailures) {
    fake_aac::record().fail_new = true;
    FilterCase c = audio_test::aac_case(44100, 2, 128);
    com_ptr<IGraphBuilder> graph;
    ASSERT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
    com_ptr<IBaseFilter> f;
    ASSERT_EQ(c.create(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    c.configure(f);
    auto* source = new audio_test::PcmSource(44100, 2);
    auto* sink = new audio_test::PcmSink;
    graph->AddFilter(source, L"Source");
    graph->AddFilter(f, L"Audio Encoder");
    graph->AddFilter(sink, L"Sink");
    source->Release();
    sink->Release();
    com_ptr<IPin> in, out;
    f->FindPin(L"Input", in.out());
    f->FindPin(L"Output", out.out());
    ASSERT_EQ(graph->ConnectDirect(source->out, in, nullptr), S_OK);
    source->enlarge(44100 * 4);
    com_ptr<IAMStreamConfig> config;
    ASSERT_EQ(out.QueryInterface(config), S_OK);
    EXPECT_EQ(audio_test::select_bitrate(config, 128, 2), E_FAIL);
    auto* filter = static_cast<AACTrans::Filter*>(f.get());
    EXPECT_FALSE(filter->has_converter());
    AM_MEDIA_TYPE* fmt = nullptr;
    ASSERT_EQ(config->GetFormat(&fmt), S_OK);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(fmt->pbFormat)->nAvgBytesPerSec, 16000u);
    kaze::ds_delete(fmt);
    com_ptr<AACTrans::IAACparams> p;
    ASSERT_EQ(f->QueryInterface(IID_IAACParams, reinterpret_cast<void**>(p.out())), S_OK);
    int length = 0;
    char* bytes = nullptr;
    EXPECT_EQ(p->GetAACConfig(length, bytes), E_FAIL);
    ASSERT_EQ(graph->ConnectDirect(out, sink->in, nullptr), S_OK);
    com_ptr<IMediaControl> control;
    ASSERT_EQ(graph.QueryInterface(control), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(source->push_tone(4096, 0, 928798), S_OK);
    EXPECT_TRUE(sink->got.empty());
    ASSERT_EQ(control->Stop(), S_OK);

    // The next SetFormat tries again; this time the cookie carries no configuration.
    fake_aac::record().fail_new = false;
    fake_aac::record().empty_cookie_info = true;
    ASSERT_EQ(graph->Disconnect(out), S_OK);
    ASSERT_EQ(graph->Disconnect(sink->in), S_OK);
    EXPECT_EQ(audio_test::select_bitrate(config, 128, 2), S_OK);
    EXPECT_TRUE(filter->has_converter());
    EXPECT_EQ(p->GetAACConfig(length, bytes), E_FAIL);
    graph->Disconnect(source->out);
    graph->Disconnect(in);
}

}  // namespace
