// The Nellymoser converters' time-stamp arithmetic in a graph. The stamps do not depend on what
// the kit writes, so this file runs twice: over the real kit and over a fake one.
#include <gtest/gtest.h>

#include <cstring>

#include "audio_encoders/nellymoser_filter.h"
#include "pcm_graph.h"

namespace {

using audio_test::AudioGraph;
using audio_test::FilterCase;
using audio_test::pcm;
using kaze::com_ptr;
using kaze::DS::MediaType;

// Input first with PCM, as the engine connects it (no SetFormat: the output follows the input).


BrixNMTrans::Inpin::convert_pcm& encoder_of(AudioGraph& g) {
    auto* f = static_cast<BrixNMTrans::Filter*>(g.filter.get());
    return *static_cast<BrixNMTrans::Inpin::convert_pcm*>(f->in().converter());
}

std::vector<short> samples(int n) { return std::vector<short>(static_cast<size_t>(n), 1000); }

struct Stamp {
    REFERENCE_TIME start, stop;
};

std::vector<Stamp> stamps(const audio_test::PcmSink& sink, size_t from = 0) {
    std::vector<Stamp> out;
    for (size_t i = from; i < sink.got.size(); ++i) out.push_back({sink.got[i].start, sink.got[i].stop});
    return out;
}

bool operator==(const Stamp& a, const Stamp& b) { return a.start == b.start && a.stop == b.stop; }
std::ostream& operator<<(std::ostream& os, const Stamp& s) { return os << "[" << s.start << ", " << s.stop << "]"; }

// One input of 1024 samples at 44100 Hz: four packets sharing the span evenly, the last ending at
// the input's stop, nothing carried; only the first carries the discontinuity flag.
TEST(NellymoserTimes, OneInputOfFourPackets) {
    AudioGraph g(audio_test::nellymoser_case(44100));
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.source->push(samples(1024), 0, 232199, true), S_OK);
    EXPECT_EQ(stamps(*g.sink),
              (std::vector<Stamp>{{0, 58049}, {58049, 116099}, {116099, 174149}, {174149, 232199}}));
    for (size_t i = 0; i < g.sink->got.size(); ++i) {
        EXPECT_EQ(g.sink->got[i].bytes, 64);
        EXPECT_EQ(g.sink->got[i].discontinuity, i == 0);
        EXPECT_TRUE(g.sink->got[i].sync);
    }
    EXPECT_EQ(encoder_of(g).carried(), 0);
}

// Inputs of 300 samples: the first makes one packet and carries 44 from its stop; the second
// completes the carried frame, ends it 88 samples before its own stop, and carries 88.
TEST(NellymoserTimes, CarriedSamplesAcrossInputs) {
    AudioGraph g(audio_test::nellymoser_case(44100));
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.source->push(samples(300), 0, 68027), S_OK);
    EXPECT_EQ(stamps(*g.sink), (std::vector<Stamp>{{0, 58049}}));
    EXPECT_EQ(encoder_of(g).carried(), 44);
    EXPECT_EQ(encoder_of(g).carried_start(), 58049);
    ASSERT_EQ(g.source->push(samples(300), 68027, 136054), S_OK);
    EXPECT_EQ(stamps(*g.sink, 1), (std::vector<Stamp>{{58049, 136054 - 88 * 10000000LL / 44100}}));
    EXPECT_EQ(encoder_of(g).carried(), 88);
    EXPECT_EQ(encoder_of(g).carried_start(), 136054 - 88 * 10000000LL / 44100);

    // 100 more: too few for a packet, kept; a Stop and Run forget them.
    ASSERT_EQ(g.source->push(samples(100), 136054, 158730), S_OK);
    EXPECT_EQ(g.sink->got.size(), 2u);
    EXPECT_EQ(encoder_of(g).carried(), 188);
    ASSERT_EQ(g.control->Stop(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(encoder_of(g).carried(), 0);
    ASSERT_EQ(g.source->push(samples(100), 5000000, 5022675), S_OK);
    EXPECT_EQ(encoder_of(g).carried(), 100);
    EXPECT_EQ(encoder_of(g).carried_start(), 5000000);  // its own start, not the old run's
}

// Sound before time 0 is dropped: ceil(0.005 x 44100) = 221 samples of an input from -50,000;
// the rest is stamped from 0. An input wholly before 0 is dropped whole.
TEST(NellymoserTimes, SoundBeforeZeroIsDropped) {
    AudioGraph g(audio_test::nellymoser_case(44100));
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.source->push(samples(100), -300000, -277324), S_OK);
    EXPECT_TRUE(g.sink->got.empty());
    EXPECT_EQ(encoder_of(g).carried(), 0);
    ASSERT_EQ(g.source->push(samples(1024), -50000, 182199), S_OK);
    ASSERT_EQ(g.sink->got.size(), 3u);  // 803 samples: three packets, 35 carried
    EXPECT_EQ(g.sink->got[0].start, 0);
    EXPECT_EQ(g.sink->got[2].stop, REFERENCE_TIME(3 * 256 * (182199.0 / 803)));
    EXPECT_EQ(encoder_of(g).carried(), 803 - 768);
}

// A downstream failure on the second of four packets is the answer; the last two are neither
// delivered nor carried.
TEST(NellymoserTimes, DownstreamFailureEndsTheInput) {
    AudioGraph g(audio_test::nellymoser_case(44100));
    ASSERT_EQ(g.control->Run(), S_OK);
    g.sink->fail_at = 2;
    EXPECT_EQ(g.source->push(samples(1024 + 100), 0, 257142), E_FAIL);
    EXPECT_EQ(g.sink->got.size(), 2u);
    EXPECT_EQ(encoder_of(g).carried(), 0);
    g.sink->fail_at = 0;
    ASSERT_EQ(g.source->push(samples(256), 300000, 358049), S_OK);
    ASSERT_EQ(g.sink->got.size(), 3u);
    EXPECT_EQ(g.sink->got[2].start, 300000);  // nothing of the failed input came along
}

// The decoder: three packets over 0 to 960,000 give three PCM samples ending at 320,000, 640,000
// and 960,000; less than a packet gives nothing; a span that does not run forward still gives
// rising stamps.
TEST(NellymoserTimes, DecoderStamps) {
    FilterCase c = audio_test::nellymoser_case(8000);
    c.in_name = L"Nellymoser";
    c.out_name = L"PCM";
    c.source_type = audio_test::nm_offer(8000);
    AudioGraph g(c);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.source->push(std::vector<short>(3 * 32, 0), 0, 960000, true), S_OK);
    EXPECT_EQ(stamps(*g.sink), (std::vector<Stamp>{{0, 320000}, {320000, 640000}, {640000, 960000}}));
    for (size_t i = 0; i < g.sink->got.size(); ++i) {
        EXPECT_EQ(g.sink->got[i].bytes, 512);
        EXPECT_EQ(g.sink->got[i].discontinuity, i == 0);
    }
    ASSERT_EQ(g.source->push(std::vector<short>(20, 0), 960000, 1000000), S_OK);
    EXPECT_EQ(g.sink->got.size(), 3u);
    ASSERT_EQ(g.source->push(std::vector<short>(2 * 32, 0), 1000000, 1000000), S_OK);
    ASSERT_EQ(g.sink->got.size(), 5u);
    EXPECT_EQ(g.sink->got[3].start, 1000000);
    EXPECT_GT(g.sink->got[3].stop, g.sink->got[3].start);
    EXPECT_GT(g.sink->got[4].stop, g.sink->got[4].start);
    EXPECT_EQ(g.sink->got[4].start, g.sink->got[3].stop);
}

// Receive before the input pin ever connected has no converter to run.
TEST(NellymoserTimes, ReceiveBeforeAnyConnection) {
    com_ptr<IBaseFilter> f;
    ASSERT_EQ(BrixNMTrans::CreateInstance(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    com_ptr<IPin> in;
    f->FindPin(L"Input", in.out());
    com_ptr<IMemInputPin> input;
    ASSERT_EQ(in.QueryInterface(input), S_OK);
    BrixFlvSDK::Allocator* alloc = nullptr;
    ASSERT_EQ(input->GetAllocator(reinterpret_cast<IMemAllocator**>(&alloc)), S_OK);
    ALLOCATOR_PROPERTIES props{1, 1024, 2, 0}, actual{};
    ASSERT_EQ(alloc->SetProperties(&props, &actual), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    s->SetActualDataLength(512);
    EXPECT_EQ(input->Receive(s), VFW_E_NOT_CONNECTED);
    s->Release();
    alloc->Decommit();
    alloc->Release();
}

}  // namespace
