// The MP3 encoder filter: the time-stamp queue, the frame walk's header arithmetic, the capability
// table, its type rules, and whole runs through LAME in a graph (one frame per sample, stamps from
// the input's time line, flags, restarts, failures downstream).
#include "audio_encoders/mp3_filter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "audio_encoders/mp3_capabilities.h"
#include "common/av_audio_decoder.h"
#include "pcm_graph.h"
#include "platform/mp3_kit/mpeg_audio_header.h"

namespace {

using audio_test::AudioGraph;
using audio_test::FilterCase;
using audio_test::pcm;
using kaze::com_ptr;
using kaze::DS::MediaType;

constexpr REFERENCE_TIME kFrame44100 = 261224;  // 1152 / 44100 s, truncated

// Where frame k of a run begins on the input's own time line. Each frame is stamped from the
// sample it began in, so the stamps follow this line (within the inputs' own rounding) rather than
// drifting by the truncated duration.
REFERENCE_TIME frame_start(REFERENCE_TIME origin, size_t k) { return origin + REFERENCE_TIME(k) * 1152 * 10000000 / 44100; }


MP3Trans::Filter& filter_of(AudioGraph& g) { return *static_cast<MP3Trans::Filter*>(g.filter.get()); }

// Start time of input sample i of `frames` frames each, on an exact time line from `origin`.
REFERENCE_TIME at(REFERENCE_TIME origin, long long i, int frames, int rate) {
    return origin + i * frames * 10000000LL / rate;
}

// Faults caught: a wrong completion count for the frame begun in the previous sample, a start time
// that ignores the values completing it, an item kept after its frames went out.
TEST(Mp3TimestampList, TwoMonoInputsAt44100) {
    CIOStream closed;
    MP3Trans::CTimestampList q(closed);
    q.Init(44100, 1152, 1);
    q.Enque(0, 226757, 1000, 0);
    q.Enque(226757, 453514, 1000, 152);
    ASSERT_EQ(q.m_ItemsList.size(), 2u);
    const MP3Trans::CListItem& a = q.m_ItemsList.front();
    const MP3Trans::CListItem& b = q.m_ItemsList.back();
    const struct {
        const MP3Trans::CListItem& item;
        long previous, next, frames;
        REFERENCE_TIME start;
    } rows[] = {{a, 0, 152, 1, 0}, {b, 152, 304, 1, 226757 + 34467}};
    for (const auto& r : rows) {
        EXPECT_EQ(r.item.m_SamplesPrevious, r.previous);
        EXPECT_EQ(r.item.m_SampleNext, r.next);
        EXPECT_EQ(r.item.m_Mp3Frames, r.frames);
        EXPECT_EQ(r.item.m_Mp3StartTime, r.start);
        EXPECT_EQ(r.item.m_Samples, 1000);
        EXPECT_EQ(r.item.m_Mp3FramesOutput, 0);
    }
    // A sample that completes the open frame and then holds exactly two more ends on a boundary.
    q.Enque(453514, 680271, 2608, 304);
    EXPECT_EQ(q.m_ItemsList.back().m_SampleNext, 0);
    EXPECT_EQ(q.m_ItemsList.back().m_Mp3Frames, 2);

    REFERENCE_TIME t = -1;
    ASSERT_TRUE(q.GetTimestamp(t));
    EXPECT_EQ(t, 0);
    ASSERT_TRUE(q.SetTimestamp(t + kFrame44100));
    q.IncrementMp3FrameCount(1);  // the first item's only frame: it leaves
    ASSERT_EQ(q.m_ItemsList.size(), 2u);
    ASSERT_TRUE(q.GetTimestamp(t));
    EXPECT_EQ(t, 226757 + 34467);
    q.ReduceSamples(1000);
    EXPECT_EQ(q.m_ItemsList.back().m_SamplesLeft, 2608 - 1000);
    q.Clear();
    EXPECT_FALSE(q.GetTimestamp(t));
    EXPECT_FALSE(q.SetTimestamp(5));
}

// Faults caught: the MPEG-1 and MPEG-2 factors swapped, padding ignored, a truncation off by one,
// a division by zero or a length from a reserved or free-format index.
TEST(Mp3FrameWalk, LengthsAndDurationsFromHeaders) {
    com_ptr<IBaseFilter> f;
    ASSERT_EQ(MP3Trans::CreateInstance(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    const MP3Trans::Filter& mp3 = *static_cast<MP3Trans::Filter*>(f.get());
    const struct {
        const char* what;
        BYTE b1, b2;
        int length;
        REFERENCE_TIME duration;
    } rows[] = {
        {"MPEG-1 128k 44100", 0xFB, 0x90, 417, 261224},
        {"MPEG-1 128k 44100 padded", 0xFB, 0x92, 418, 261224},
        {"MPEG-1 320k 32000 padded", 0xFB, 0xEA, 1441, 360000},
        {"MPEG-2 64k 22050", 0xF3, 0x80, 208, 261224},
        {"MPEG-2 160k 24000 with CRC", 0xF2, 0xE4, 480, 240000},
        {"MPEG-2.5 8k 8000", 0xE3, 0x18, 72, 720000},
        {"MPEG-2.5 32k 11025 padded", 0xE3, 0x42, 209, 522448},
        {"reserved bit rate", 0xFB, 0xF0, 0, 261224},
        {"free format", 0xFB, 0x00, 0, 261224},
        {"reserved sample rate", 0xFB, 0x9C, 0, 0},
        {"reserved version", 0xEB, 0x90, 0, 0},
    };
    std::vector<BYTE> frame(2000, 0);
    frame[0] = 0xFF;
    for (const auto& r : rows) {
        frame[1] = r.b1;
        frame[2] = r.b2;
        EXPECT_EQ(mp3.GetFrameLength(frame.data(), int(frame.size())), r.length) << r.what;
        REFERENCE_TIME d = -1;
        EXPECT_EQ(mp3.GetMP3FrameDuration(d, frame.data(), int(frame.size())), r.duration > 0) << r.what;
        EXPECT_EQ(d, r.duration) << r.what;
    }
    frame[1] = 0xFB;
    frame[2] = 0x90;
    EXPECT_EQ(mp3.GetFrameLength(frame.data(), 4), 0);
    REFERENCE_TIME d = -1;
    EXPECT_FALSE(mp3.GetMP3FrameDuration(d, frame.data(), 4));
    EXPECT_EQ(d, 0);
}

// Faults caught: a table row out of place, the wrong byte rate or format block, an index past the
// table answered, and the rows the engine cannot find.
TEST(Mp3Capabilities, TableAndStreamCaps) {
    const auto& rows = MP3Trans::capabilities();
    const struct {
        int index, channels, rate, bitRate;
    } spots[] = {{0, 1, 8000, 8000},    {1, 1, 11025, 8000},   {5, 1, 11025, 18000},  {22, 1, 32000, 48000},
                 {23, 1, 32000, 56000}, {55, 1, 48000, 320000}, {56, 2, 8000, 16000},  {81, 2, 22050, 80000},
                 {83, 2, 32000, 80000}, {85, 2, 44100, 96000},  {106, 2, 48000, 320000}};
    for (const auto& s : spots) {
        EXPECT_EQ(rows[size_t(s.index)].channels, s.channels) << s.index;
        EXPECT_EQ(rows[size_t(s.index)].sample_rate, s.rate) << s.index;
        EXPECT_EQ(rows[size_t(s.index)].bit_rate, s.bitRate) << s.index;
    }
    for (const auto& r : rows) EXPECT_FALSE(r.channels == 1 && r.sample_rate == 44100 && r.bit_rate == 48000);

    com_ptr<IBaseFilter> f;
    ASSERT_EQ(MP3Trans::CreateInstance(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    com_ptr<IPin> out;
    f->FindPin(L"Output", out.out());
    com_ptr<IAMStreamConfig> config;
    ASSERT_EQ(out.QueryInterface(config), S_OK);
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 107);
    EXPECT_EQ(size, 52);
    AM_MEDIA_TYPE* mt = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    EXPECT_EQ(config->GetStreamCaps(107, &mt, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);
    for (int index : {0, 85}) {
        ASSERT_EQ(config->GetStreamCaps(index, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
        EXPECT_EQ(mt->subtype, MP3Trans::MEDIASUBTYPE_MP3);
        EXPECT_EQ(mt->lSampleSize, 1);
        ASSERT_EQ(mt->cbFormat, 36u);
        MP3Trans::MPEGLAYER3WAVEFORMAT m;
        std::memcpy(&m, mt->pbFormat, sizeof m);
        EXPECT_EQ(m.wfx.wFormatTag, 0x55);
        EXPECT_EQ(m.wfx.nChannels, index == 0 ? 1 : 2);
        EXPECT_EQ(m.wfx.nSamplesPerSec, index == 0 ? 8000u : 44100u);
        EXPECT_EQ(m.wfx.nAvgBytesPerSec, index == 0 ? 1000u : 12000u);
        EXPECT_EQ(m.wfx.nBlockAlign, 1);
        EXPECT_EQ(m.wfx.cbSize, 12);
        EXPECT_EQ(m.wID, 1);
        EXPECT_EQ(m.fdwFlags, 2u);
        EXPECT_EQ(m.nCodecDelay, 1201);
        EXPECT_EQ(caps.MinimumChannels, 1u);
        EXPECT_EQ(caps.MaximumChannels, 2u);
        EXPECT_EQ(caps.MinimumBitsPerSample, 16u);
        EXPECT_EQ(caps.MinimumSampleFrequency, 8000u);
        EXPECT_EQ(caps.MaximumSampleFrequency, 48000u);
        kaze::ds_delete(mt);
    }
}

// The engine's bit-rate choice: found for the rows that exist, E_FAIL otherwise, and a row whose
// bit rate is not a Layer III rate keeps its stated byte rate while the stream carries the
// nearest legal one.
TEST(Mp3Filter, BitRateSelectionLikeTheEngine) {
    const struct {
        int rate, channels, kbps;
        HRESULT expected;
    } rows[] = {{44100, 2, 96, S_OK},  {44100, 1, 48, E_FAIL}, {5512, 1, 8, E_FAIL},
                {22050, 1, 32, S_OK},  {11025, 2, 18, S_OK},   {48000, 2, 320, S_OK}};
    for (const auto& r : rows) {
        FilterCase c = audio_test::mp3_case(r.rate, r.channels, r.kbps);
        com_ptr<IGraphBuilder> graph;
        ASSERT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        com_ptr<IBaseFilter> f;
        ASSERT_EQ(c.create(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
        auto* source = new audio_test::PcmSource(r.rate, r.channels);
        graph->AddFilter(source, L"Source");
        graph->AddFilter(f, L"Audio Encoder");
        source->Release();
        com_ptr<IPin> in, out;
        f->FindPin(L"Input", in.out());
        f->FindPin(L"Output", out.out());
        ASSERT_EQ(graph->ConnectDirect(source->out, in, nullptr), S_OK);
        com_ptr<IAMStreamConfig> config;
        ASSERT_EQ(out.QueryInterface(config), S_OK);
        EXPECT_EQ(audio_test::select_bitrate(config, r.kbps, r.channels), r.expected) << r.rate << " " << r.kbps;
        if (r.expected == S_OK) {
            AM_MEDIA_TYPE* fmt = nullptr;
            ASSERT_EQ(config->GetFormat(&fmt), S_OK);
            EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(fmt->pbFormat)->nAvgBytesPerSec, DWORD(r.kbps * 125));
            EXPECT_EQ(fmt->cbFormat, 32u);
            kaze::ds_delete(fmt);
        }
        graph->Disconnect(source->out);
        graph->Disconnect(in);
    }

    AudioGraph g(audio_test::mp3_case(11025, 2, 18));
    ASSERT_EQ(g.control->Run(), S_OK);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(g.source->push_tone(1024, at(0, i, 1024, 11025), at(0, i + 1, 1024, 11025)), S_OK);
    ASSERT_FALSE(g.sink->got.empty());
    for (const auto& s : g.sink->got) {
        mpeg_audio::Header h;
        ASSERT_TRUE(mpeg_audio::read_header(s.data.data(), s.data.size(), h));
        EXPECT_EQ(h.bitrate_kbps, 16);
        EXPECT_EQ(h.sample_rate, 11025);
    }
}

// Faults caught: types the kit cannot take let in, the output type not derived from the input,
// format sizes other than the stated ones, SetFormat checks too loose, a caller's type taken over
// by Connect.
TEST(Mp3Filter, TypeRules) {
    com_ptr<IBaseFilter> f;
    ASSERT_EQ(MP3Trans::CreateInstance(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    com_ptr<IPin> in, out;
    f->FindPin(L"Input", in.out());
    f->FindPin(L"Output", out.out());
    com_ptr<IAMStreamConfig> config;
    ASSERT_EQ(out.QueryInterface(config), S_OK);
    graph_test::TestFilter upstream(nullptr, L"up");
    upstream.AddRef();
    auto* up = upstream.add_output(L"Out");

    MediaType mp3Offer = pcm(44100, 1);
    mp3Offer.subtype = MP3Trans::MEDIASUBTYPE_MP3;
    reinterpret_cast<WAVEFORMATEX*>(mp3Offer.pbFormat)->wFormatTag = 0x55;
    // Unconnected, QueryAccept is wider than connection: it takes MP3 too.
    EXPECT_EQ(in->QueryAccept(&mp3Offer), S_OK);
    EXPECT_EQ(in->ReceiveConnection(up, &mp3Offer), VFW_E_TYPE_NOT_ACCEPTED);
    MediaType rate32000 = pcm(32000, 2);
    EXPECT_EQ(in->QueryAccept(&rate32000), S_FALSE);

    const struct {
        const char* what;
        MediaType mt;
        HRESULT expected;
    } inputs[] = {
        {"32000 Hz", pcm(32000, 2), VFW_E_TYPE_NOT_ACCEPTED},  {"8-bit", pcm(44100, 2, 8), VFW_E_TYPE_NOT_ACCEPTED},
        {"3 channels", pcm(44100, 3), VFW_E_TYPE_NOT_ACCEPTED}, {"16000 Hz", pcm(16000, 1), VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const auto& c : inputs) EXPECT_EQ(in->ReceiveConnection(up, &c.mt), c.expected) << c.what;
    MediaType badAlign = pcm(44100, 2);
    reinterpret_cast<WAVEFORMATEX*>(badAlign.pbFormat)->nBlockAlign = 2;
    EXPECT_EQ(in->ReceiveConnection(up, &badAlign), VFW_E_TYPE_NOT_ACCEPTED);

    MediaType offered = pcm(22050, 2);
    ASSERT_EQ(in->ReceiveConnection(up, &offered), S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.cbFormat, 20u);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
    kaze::ds_delete(mt);
    ASSERT_EQ(out->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MP3Trans::MEDIASUBTYPE_MP3);
    ASSERT_EQ(mt.cbFormat, 32u);
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    EXPECT_EQ(w->wFormatTag, 0x55);
    EXPECT_EQ(w->nSamplesPerSec, 22050u);
    EXPECT_EQ(w->nChannels, 2);
    EXPECT_EQ(w->nAvgBytesPerSec, 0u);
    kaze::ds_delete(mt);

    // SetFormat checks, each on the row the engine would pick (stereo 22050 Hz, 64 kbit/s).
    AM_MEDIA_TYPE* row = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(79, &row, reinterpret_cast<BYTE*>(&caps)), S_OK);
    const MediaType good(*row);
    kaze::ds_delete(row);
    const struct {
        const char* what;
        void (*change)(MediaType&);
        HRESULT expected;
    } formats[] = {
        {"cbSize 11", [](MediaType& m) { reinterpret_cast<WAVEFORMATEX*>(m.pbFormat)->cbSize = 11; },
         VFW_E_INVALIDMEDIATYPE},
        {"29-byte block", [](MediaType& m) { m.cbFormat = 29; }, VFW_E_INVALIDMEDIATYPE},
        {"tag 0x50", [](MediaType& m) { reinterpret_cast<WAVEFORMATEX*>(m.pbFormat)->wFormatTag = 0x50; },
         VFW_E_INVALIDMEDIATYPE},
        {"32000 Hz", [](MediaType& m) { reinterpret_cast<WAVEFORMATEX*>(m.pbFormat)->nSamplesPerSec = 32000; },
         VFW_E_INVALIDMEDIATYPE},
        {"3 channels", [](MediaType& m) { reinterpret_cast<WAVEFORMATEX*>(m.pbFormat)->nChannels = 3; },
         VFW_E_INVALIDMEDIATYPE},
        {"PCM subtype", [](MediaType& m) { m.subtype = MEDIASUBTYPE_PCM; }, VFW_E_INVALIDMEDIATYPE},
        {"the row", [](MediaType&) {}, S_OK},
    };
    for (const auto& c : formats) {
        MediaType m = good;
        c.change(m);
        EXPECT_EQ(config->SetFormat(&m), c.expected) << c.what;
    }
    AM_MEDIA_TYPE* fmt = nullptr;
    ASSERT_EQ(config->GetFormat(&fmt), S_OK);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(fmt->pbFormat)->nAvgBytesPerSec, 8000u);
    kaze::ds_delete(fmt);

    // Fixed by the other side: QueryAccept wants the pin's own kind and rate.
    MediaType sameRate = pcm(22050, 1), otherRate = pcm(44100, 2);
    EXPECT_EQ(in->QueryAccept(&sameRate), S_OK);
    EXPECT_EQ(in->QueryAccept(&otherRate), S_FALSE);
    EXPECT_EQ(in->QueryAccept(&mp3Offer), S_FALSE);

    // Connect: a caller's type only gates; the filter's own type is what goes downstream.
    audio_test::PcmSink sink;
    sink.AddRef();
    MediaType wrongRate = good;
    reinterpret_cast<WAVEFORMATEX*>(wrongRate.pbFormat)->nSamplesPerSec = 44100;
    EXPECT_EQ(out->Connect(sink.in, &wrongRate), VFW_E_TYPE_NOT_ACCEPTED);
    MediaType pcmOffer = pcm(22050, 2);
    EXPECT_EQ(out->Connect(sink.in, &pcmOffer), VFW_E_TYPE_NOT_ACCEPTED);
    MediaType gate = good;
    reinterpret_cast<WAVEFORMATEX*>(gate.pbFormat)->nAvgBytesPerSec = 1;
    ASSERT_EQ(out->Connect(sink.in, &gate), S_OK);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(sink.in->m_mt.pbFormat)->nAvgBytesPerSec, 8000u);
    EXPECT_EQ(sink.in->m_mt.cbFormat, 32u);
    EXPECT_EQ(out->Disconnect(), S_OK);
    EXPECT_EQ(sink.in->Disconnect(), S_OK);
    EXPECT_EQ(in->Disconnect(), S_OK);
}

struct Pushed {
    std::vector<size_t> framesPerPush;  // sink samples delivered by each push
};

// Pushes `count` samples of `frames` frames on an exact time line from `origin`.
Pushed push_tone(AudioGraph& g, int count, int frames, int rate, REFERENCE_TIME origin, int discontinuityAt = -1) {
    Pushed r;
    for (int i = 0; i < count; ++i) {
        const size_t before = g.sink->got.size();
        EXPECT_EQ(g.source->push_tone(frames, at(origin, i, frames, rate), at(origin, i + 1, frames, rate), 1000.0,
                                      i == discontinuityAt),
                  S_OK);
        r.framesPerPush.push_back(g.sink->got.size() - before);
    }
    return r;
}

// One second of stereo 44100 Hz sine in 1024-frame samples: one whole frame per output sample,
// 261224 long, stamped from the first input's start on, flags as the input's, and the frames
// decode back to the tone.
TEST(Mp3Filter, OneSecondThroughLame) {
    AudioGraph g(audio_test::mp3_case(44100, 2, 128));
    ASSERT_EQ(g.control->Run(), S_OK);
    constexpr REFERENCE_TIME kOrigin = 5000000;
    const Pushed run = push_tone(g, 44, 1024, 44100, kOrigin, 20);
    const auto& got = g.sink->got;
    ASSERT_GE(got.size(), 35u);
    ASSERT_LE(got.size(), 40u);
    EXPECT_EQ(got[0].start, kOrigin);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t k = 0; k < got.size(); ++k) {
        mpeg_audio::Header h;
        ASSERT_TRUE(mpeg_audio::read_header(got[k].data.data(), got[k].data.size(), h)) << k;
        EXPECT_EQ(mpeg_audio::frame_length(h), got[k].bytes) << "sample " << k << " is not one whole frame";
        EXPECT_EQ(h.bitrate_kbps, 128);
        EXPECT_NEAR(double(got[k].start), double(frame_start(kOrigin, k)), 1.0) << k;
        EXPECT_EQ(got[k].stop, got[k].start + kFrame44100) << k;
        EXPECT_TRUE(got[k].sync);
        EXPECT_FALSE(got[k].preroll);
        frames.emplace_back(got[k].data.begin(), got[k].data.end());
    }
    // The flag rides on the first frame delivered while its sample was encoded, and no other.
    size_t first = 0;
    for (int i = 0; i < 20; ++i) first += run.framesPerPush[size_t(i)];
    ASSERT_GT(run.framesPerPush[20], 0u);
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].discontinuity, k == first) << k;

    av_test::DecodedAudio decoded;
    std::string error;
    ASSERT_TRUE(av_test::decode(av_test::Codec::mp3, frames, decoded, error)) << error;
    EXPECT_EQ(decoded.sample_rate, 44100);
    ASSERT_EQ(decoded.channels, 2);
    for (int c = 0; c < 2; ++c)
        EXPECT_GT(av_test::sine_correlation(decoded.samples, 2, c, 44100, 1000.0, 4410, 30000), 0.98) << c;
}

// A stop frees the kit and forgets the queue; the next run opens a new kit whose frames start at
// the new run's first input.
TEST(Mp3Filter, KitReopenedAfterStopAndRun) {
    AudioGraph g(audio_test::mp3_case(44100, 2, 128));
    MP3Trans::Filter& f = filter_of(g);
    ASSERT_EQ(g.control->Run(), S_OK);
    push_tone(g, 10, 1024, 44100, 0);
    EXPECT_TRUE(f.kit_open());
    ASSERT_EQ(g.control->Stop(), S_OK);
    EXPECT_FALSE(f.kit_open());
    const size_t before = g.sink->got.size();
    ASSERT_GT(before, 0u);

    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_TRUE(f.queue().IsEmpty());
    constexpr REFERENCE_TIME kSecondRun = 300000000;
    push_tone(g, 10, 1024, 44100, kSecondRun);
    EXPECT_TRUE(f.kit_open());
    ASSERT_GT(g.sink->got.size(), before);
    for (size_t k = before; k < g.sink->got.size(); ++k)
        EXPECT_NEAR(double(g.sink->got[k].start), double(frame_start(kSecondRun, k - before)), 1.0) << k;
}

// Which samples begin a frame: a sample that only completes the frame begun before it is not
// queued; neither is an empty one; an odd byte is ignored.
TEST(Mp3Filter, QueueFollowsFrameBoundaries) {
    AudioGraph g(audio_test::mp3_case(44100, 1, 64));
    MP3Trans::Filter& f = filter_of(g);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(g.source->push(std::vector<short>{}, 0, 1), S_OK);
    EXPECT_TRUE(f.queue().IsEmpty());
    EXPECT_EQ(g.source->push(std::vector<short>(1000, 100), 1, 226758), S_OK);
    ASSERT_EQ(f.queue().m_ItemsList.size(), 1u);
    EXPECT_EQ(f.queue().m_ItemsList.back().m_SampleNext, 152);
    EXPECT_EQ(g.source->push(std::vector<short>(100, 100), 226758, 249434), S_OK);
    EXPECT_EQ(f.queue().m_ItemsList.size(), 1u);
    EXPECT_EQ(g.source->push(std::vector<short>(1000, 100), 249434, 476191), S_OK);
    ASSERT_EQ(f.queue().m_ItemsList.size(), 2u);
    EXPECT_EQ(f.queue().m_ItemsList.back().m_SamplesPrevious, 52);
    EXPECT_EQ(f.queue().m_ItemsList.back().m_Mp3StartTime, 249434 + 52 * 10000000LL / 44100);

    // 2001 bytes: 1000 values.
    IMemAllocator* alloc = g.source->out->allocator();
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME t0 = 476191, t1 = 702948;
    s->SetTime(&t0, &t1);
    s->SetActualDataLength(2001);
    ASSERT_EQ(g.source->out->Deliver(s), S_OK);
    s->Release();
    EXPECT_EQ(f.queue().m_ItemsList.back().m_Samples, 1000);
}

// Failures: samples while stopped are refused, a downstream refusal comes back, a missing
// downstream pin swallows the frames.
TEST(Mp3Filter, FailuresOnTheSamplePath) {
    AudioGraph g(audio_test::mp3_case(44100, 2, 128));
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
    s->Release();

    ASSERT_EQ(g.control->Run(), S_OK);
    g.sink->answer = E_FAIL;
    HRESULT last = S_OK;
    for (int i = 0; i < 10 && last == S_OK; ++i)
        last = g.source->push_tone(1024, at(0, i, 1024, 44100), at(0, i + 1, 1024, 44100));
    EXPECT_EQ(last, E_FAIL);
    EXPECT_EQ(g.sink->got.size(), 1u);

    ASSERT_EQ(g.control->Stop(), S_OK);
    ASSERT_EQ(g.graph->Disconnect(g.out), S_OK);
    ASSERT_EQ(g.graph->Disconnect(g.sink->in), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(g.source->push_tone(1024, at(0, i, 1024, 44100), at(0, i + 1, 1024, 44100)), S_OK);
    EXPECT_EQ(g.sink->got.size(), 1u);
}

}  // namespace
