// The capture source filter in a graph over the synthetic devices: paced RGB32 samples with the
// camera's times and frame numbers, PCM in the negotiated format with the probed capabilities, a lost sound device as
// a graph event, and the configuration interfaces' rules.
#include "capture/video_source_filter.h"

#include "capture/capture_pin_base.h"

#include <gtest/gtest.h>

#include "common/sample_pool.h"
#include "common/scoped_env.h"

#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include "graph/graph_manager.h"
#include "graph/media_type.h"
#include "graph/published_ids.h"
#include "graph/result_codes.h"
#include "graph/test_filters.h"
#include "platform/capture_devices/synthetic_devices.h"
#include "platform/capture_devices/test_pattern.h"

namespace {

using graph_test::Journal;
using graph_test::Sink;
using kaze::com_ptr;

using test_support::ScopedEnv;

struct Graph {
    Journal journal;
    com_ptr<IGraphBuilder> graph;
    com_ptr<IMediaControl> control;
    com_ptr<IMediaEvent> events;
    CVideoSourceFilter* source;
    Sink* sink = new Sink(&journal, L"Sink");
    // The clock the camera stamps its frames on, when the test moves it (pattern_on_test_clock).
    std::shared_ptr<capdev::ManualCaptureClock> clock = std::make_shared<capdev::ManualCaptureClock>();
    TimeBaseRecord soundClock{clock};

    explicit Graph(eSourceType type) : source(new CVideoSourceFilter(type)) {
        CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out()));
        graph.QueryInterface(control);
        graph.QueryInterface(events);
    }
    ~Graph() {
        if (control) control->Stop();
        control.reset();
        events.reset();
        graph.reset();
        sink->Release();
        source->Release();
    }
    // The test pattern in RGB32 at this size and frame time (100 ns), stamped on `clock`.
    bool pattern_on_test_clock(int width, int height, REFERENCE_TIME frameTime) {
        kaze::DS::MediaType type(MEDIASUBTYPE_RGB32, width, height, frameTime);
        return source->SetSourceName(capdev::kTestPatternName) == S_OK && source->VideoPin() &&
               source->SetSoundTimeBase(&soundClock) == S_OK && source->VideoPin()->SetFormat(&type) == S_OK;
    }
    IPin* source_pin() {
        return source->VideoPin() ? static_cast<IPin*>(source->VideoPin()) : static_cast<IPin*>(source->AudioPin());
    }
    void connect(const wchar_t* name) {
        ASSERT_EQ(graph->AddFilter(source, name), S_OK);
        ASSERT_EQ(graph->AddFilter(sink, L"Sink"), S_OK);
        ASSERT_EQ(graph->ConnectDirect(source_pin(), sink->in, nullptr), S_OK);
    }
    bool event_arrives(LONG wanted) {
        for (int i = 0; i < 500; ++i) {  // up to 10 s: a loaded two-core machine is slow
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
                events->FreeEventParams(code, p1, p2);
                if (code == wanted) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// On a clock the test moves one frame at a time, each frame falling due once the one before has
// arrived.
TEST(CaptureSource, VideoSamplesCarryTheCameraTimes) {
    Graph g(eSourceVideo);
    ASSERT_TRUE(g.pattern_on_test_clock(64, 48, 333333));  // 30 frames per second
    auto& clock = g.clock;
    auto frames_arrive = [&](size_t count) {
        for (size_t n = g.sink->got().size() + 1; n <= count; ++n) {
            if (!g.sink->wait_for(n)) return false;
            clock->Advance(33334);  // the next frame falls due
        }
        return true;
    };
    g.connect(L"SOURCE");
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(g.source->VideoPin()->TimerPeriod(), 33u);
    EXPECT_EQ(g.source->VideoPin()->PacingLimit(), 30u);
    ASSERT_EQ(g.source->StartRecord(), S_OK);
    ASSERT_TRUE(frames_arrive(6));
    g.control->Stop();
    // Every frame went straight into the sample waiting for it: none was copied a second time.
    EXPECT_EQ(g.source->VideoPin()->QueuedEver(), 0u);
    const auto got = g.sink->got();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start, got[i].stop);
        EXPECT_EQ(got[i].start % 10000, 0) << i;  // whole milliseconds from the camera
        EXPECT_GE(got[i].media, 0) << i;          // the device's frame number
        if (i) {
            EXPECT_GT(got[i].start, got[i - 1].start) << i;
            EXPECT_GT(got[i].media, got[i - 1].media) << i;
        }
    }
    EXPECT_FALSE(g.source->Camera().IsCapturing());  // stopping the graph stopped the device

    // Restart after stop keeps delivering.
    const size_t before = g.sink->got().size();
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.source->StartRecord(), S_OK);
    EXPECT_TRUE(frames_arrive(before + 3));
}

// The whole process paused for three seconds (a stopped terminal job, a paused virtual machine):
// the camera then holds the last four frames that fell due. The first of them goes out before the
// others are drawn, and each of the others goes straight into the sample the pin asks for next, at
// its own time. Caught before: all four were drawn before the first went on its way, the three
// others copied into the pin's queue meanwhile.
TEST(CaptureSource, AfterAPauseTheFirstFrameDueGoesOutBeforeTheOthersAreDrawn) {
    Graph g(eSourceVideo);
    ASSERT_TRUE(g.pattern_on_test_clock(64, 48, 333333));
    g.connect(L"SOURCE");
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.source->StartRecord(), S_OK);
    ASSERT_TRUE(g.sink->wait_for(1));  // frame 0, due at the start
    g.clock->Advance(3000000);         // frames 1 to 90 fall due meanwhile
    ASSERT_TRUE(g.sink->wait_for(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing more is due
    g.control->Stop();
    EXPECT_EQ(g.source->VideoPin()->QueuedEver(), 0u) << "frames drawn before the one in delivery went out";
    const auto got = g.sink->got();
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 1; i < got.size(); ++i) {
        const LONGLONG number = 86 + LONGLONG(i);  // the four the camera's buffers hold
        EXPECT_EQ(got[i].media, number) << i;
        EXPECT_NEAR(double(got[i].start), double(number * 333333), 10000.0) << i;
    }
}

// A sink that checks every picture against the pattern drawn whole for the frame's number while it
// has the sample, and keeps the last few so the pool's samples take turns.
class PatternSink final : public Sink {
public:
    PatternSink(Journal* j, int width, int height) : Sink(j, L"Pictures"), m_width(width), m_height(height) { m_hold = 3; }
    HRESULT on_receive(graph_test::TestInputPin* pin, IMediaSample* s) override {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        LONGLONG number = -1, next = 0;
        s->GetMediaTime(&number, &next);
        std::vector<uint8_t> drawn(size_t(m_width) * m_height * 4);
        capdev::DrawTestPattern(drawn.data(), m_width, m_height, static_cast<uint32_t>(number));
        const bool same = number >= 0 && s->GetActualDataLength() == LONG(drawn.size()) &&
                          std::equal(drawn.begin(), drawn.end(), p);
        {
            std::lock_guard<std::mutex> lock(m_checked);
            (same ? m_whole : m_wrong).push_back(number);
            m_buffers.insert(p);
        }
        return Sink::on_receive(pin, s);
    }
    std::vector<LONGLONG> wrong() {
        std::lock_guard<std::mutex> lock(m_checked);
        return m_wrong;
    }
    size_t buffers() {
        std::lock_guard<std::mutex> lock(m_checked);
        return m_buffers.size();
    }

private:
    const int m_width, m_height;
    std::mutex m_checked;
    std::vector<LONGLONG> m_whole, m_wrong;
    std::set<BYTE*> m_buffers;
};

// The pattern drawn straight into the samples, each brought up to date from the frame it held
// before: every picture is the whole pattern of its frame, in samples that take turns, through a
// restart. Catches a sample painted from another sample's picture, or from the device's own.
TEST(CaptureSource, PatternDrawnIntoTheSamplesIsWhole) {
    Journal journal;
    Graph g(eSourceVideo);
    g.sink->Release();
    auto* sink = new PatternSink(&journal, 96, 64);
    g.sink = sink;
    ASSERT_EQ(g.source->SetSourceName(capdev::kTestPatternName), S_OK);
    kaze::DS::MediaType type(MEDIASUBTYPE_RGB32, 96, 64, 333333);
    ASSERT_EQ(g.source->VideoPin()->SetFormat(&type), S_OK);
    g.connect(L"SOURCE");
    for (size_t frames : {30u, 45u}) {
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_EQ(g.source->StartRecord(), S_OK);
        ASSERT_TRUE(sink->wait_for(frames));
        g.control->Stop();
        sink->release_held();
    }
    EXPECT_TRUE(sink->wrong().empty()) << "frame " << sink->wrong().front() << " is not the whole pattern";
    EXPECT_GE(sink->buffers(), 4u);  // the kept three and the one being filled took turns
}

// 30 frames a second offered to a 15 frames-a-second pin: the clock grants one frame per frame
// period, however many ticks come; and a device silent for a while has no more than a second's
// worth taken at once when it comes back.
TEST(CaptureSource, PacingAcceptsOneFramePerPeriod) {
    Graph g(eSourceVideo);
    ASSERT_TRUE(g.pattern_on_test_clock(32, 32, 666666));
    auto& clock = g.clock;
    CVideoOutputPin* pin = g.source->VideoPin();
    ASSERT_EQ(pin->OnFilterRun(), S_OK);
    EXPECT_EQ(pin->PacingLimit(), 15u);
    std::vector<uint8_t> pixels(32 * 32 * 4);
    tCameraFrame frame{reinterpret_cast<const char*>(pixels.data()), long(pixels.size()), 32, 32, 128, 0, pin};
    int64_t offered = 0, now = 0;
    auto offer_second = [&] {  // 30 frames at their times, three ticks after each
        const size_t before = pin->Queued();
        for (int i = 0; i < 30; ++i, ++offered) {
            const int64_t due = (offered * 100000 + 2) / 3;  // microseconds, rounded up
            clock->Advance(due - now);
            now = due;
            CVideoOutputPin::GetVideoFrame(frame);
            for (int tick = 0; tick < 3; ++tick) pin->OnTimer(1);
        }
        return pin->Queued() - before;
    };
    EXPECT_EQ(offer_second(), 15u);
    EXPECT_EQ(offer_second(), 15u);
    clock->Advance(5000000);  // five silent seconds, then a burst
    const size_t before = pin->Queued();
    for (int i = 0; i < 40; ++i) CVideoOutputPin::GetVideoFrame(frame);
    EXPECT_EQ(pin->Queued() - before, 15u);
    EXPECT_EQ(pin->QueuedEver(), pin->Queued());  // no sample waited for them: all queued
    pin->OnFilterStop();
}

// Timer passes that run late, as on a busy machine: each pass comes the timer's period plus the
// lateness after the one before (the timer counts ticks, not time), and the camera runs after each,
// as the pin's thread does. The clock the camera stamps its frames on, the sound clock it is slaved
// to, is moved to every pass. The frames come from the test pattern, or from a camera that hands
// over at each pass every frame it captured since the pass before, as a driver's buffers hold them.
enum class FrameSource { Pattern, Camera };
struct LatePasses {
    FrameSource source;
    int lateMicros;
    REFERENCE_TIME frameTime;  // 100-ns units
};
struct Delivered {
    std::vector<LONGLONG> numbers;  // the frames' own numbers, in delivery order
    std::vector<REFERENCE_TIME> times;
};

Delivered TenSecondsOfLatePasses(const LatePasses& row) {
    Delivered out;
    Graph g(eSourceVideo);
    if (!g.pattern_on_test_clock(32, 32, row.frameTime)) {
        ADD_FAILURE() << "no test pattern at 32x32";
        return out;
    }
    auto& clock = g.clock;
    CVideoOutputPin* pin = g.source->VideoPin();
    EXPECT_EQ(pin->OnFilterRun(), S_OK);
    EXPECT_EQ(pin->OnThreadStartPlay(), S_OK);
    if (row.source == FrameSource::Pattern) {
        EXPECT_EQ(g.source->StartRecord(), S_OK);
    }

    std::vector<uint8_t> pixels(32 * 32 * 4);
    int64_t captured = 0;  // the camera's frames so far
    auto camera_hands_over = [&](int64_t nowMicros) {
        for (; captured * row.frameTime <= nowMicros * 10; ++captured) {
            tCameraFrame frame{reinterpret_cast<const char*>(pixels.data()), long(pixels.size()), 32, 32, 128,
                               captured * row.frameTime / 10000, pin, captured};
            CVideoOutputPin::GetVideoFrame(frame);
        }
    };

    test_support::LoosePool pool(32 * 32 * 4);
    const int64_t pass = int64_t(pin->TimerPeriod()) * 1000 + row.lateMicros;
    const int64_t end = 10'000'000 + row.frameTime / 10;  // ten seconds of frames and one more
    for (int64_t now = 0; now < end;) {
        now += pass;
        clock->Advance(pass);
        pin->OnTimer(1);
        if (row.source == FrameSource::Pattern)
            g.source->Camera().Idle();
        else
            camera_hands_over(now);
        while (pin->Queued()) {  // FillBuffer hands over a queued frame without waiting
            auto sample = pool.take();
            if (!sample || pin->FillBuffer(sample.get()) != S_OK) {
                ADD_FAILURE() << "no sample delivered";
                return out;
            }
            LONGLONG number = -1, next = 0;
            REFERENCE_TIME start = 0, stop = 0;
            sample->GetMediaTime(&number, &next);
            sample->GetTime(&start, &stop);
            out.numbers.push_back(number);
            out.times.push_back(start);
        }
    }
    pin->OnFilterStop();
    return out;
}

// While the lateness stays under a frame time, every frame of ten seconds arrives, once, in order
// and at its own time. Catches a frame lost because two fell due between passes, or because frames
// came faster than the passes.
TEST(CapturePacing, LatePassesLoseNoFrame) {
    std::vector<LatePasses> rows;
    for (FrameSource source : {FrameSource::Pattern, FrameSource::Camera})
        for (int late : {0, 500, 2000, 10000})
            for (REFERENCE_TIME frameTime : {333333, 333667})  // 30 and 29.97 frames per second
                rows.push_back({source, late, frameTime});
    for (const LatePasses& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.source == FrameSource::Pattern ? "test pattern" : "camera") << ", "
                                        << row.lateMicros << " us late per pass, " << row.frameTime
                                        << " per frame");
        const Delivered got = TenSecondsOfLatePasses(row);
        EXPECT_GE(got.numbers.size(), size_t(100'000'000 / row.frameTime));  // ten seconds' worth
        for (size_t i = 0; i < got.numbers.size(); ++i) {
            if (got.numbers[i] != LONGLONG(i)) {
                ADD_FAILURE() << "frame " << i << " lost: frame " << got.numbers[i] << " came in its place";
                break;
            }
            // Stamped with its own time (in whole milliseconds), after the frame before.
            EXPECT_NEAR(double(got.times[i]), double(LONGLONG(i) * row.frameTime), 20000.0) << i;
            if (i) {
                EXPECT_GT(got.times[i], got.times[i - 1]) << i;
            }
        }
    }
}

TEST(CaptureSource, VideoFormatRules) {
    Graph g(eSourceVideo);
    ASSERT_EQ(g.source->SetSourceName(capdev::kTestPatternName), S_OK);
    CVideoOutputPin* pin = g.source->VideoPin();
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(pin->GetFormat(&mt), S_OK);
    EXPECT_EQ(kaze::ds_width(*mt), 320);
    EXPECT_EQ(kaze::ds_videoinfoheader(*mt)->AvgTimePerFrame, 666666);
    kaze::ds_delete(mt);

    VIDEO_STREAM_CONFIG_CAPS caps;
    ASSERT_EQ(pin->GetStreamCaps(0, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_EQ(caps.MinOutputSize.cx, 32);
    EXPECT_EQ(caps.MaxOutputSize.cy, 1200);
    EXPECT_EQ(caps.OutputGranularityX, 16);
    kaze::ds_delete(mt);
    EXPECT_EQ(pin->GetStreamCaps(1, &mt, reinterpret_cast<BYTE*>(&caps)), VFW_S_NO_MORE_ITEMS);

    kaze::DS::MediaType yuy2(MEDIASUBTYPE_YUY2, 320, 240, 0);
    EXPECT_EQ(pin->SetFormat(&yuy2), E_FAIL);
    kaze::DS::MediaType big(MEDIASUBTYPE_RGB32, 4000, 240, 0);  // the device refuses it
    EXPECT_EQ(pin->SetFormat(&big), VFW_E_INVALIDMEDIATYPE);
    kaze::DS::MediaType ok(MEDIASUBTYPE_RGB32, 320, 240, 333667);  // 29.97 frames per second
    ASSERT_EQ(pin->SetFormat(&ok), S_OK);
    Fixed rate = 0;
    ASSERT_EQ(g.source->Camera().GetFramerate(&rate), 0);
    EXPECT_NEAR(rate / 65536.0, 29.97, 0.001);  // not truncated to 29
    ASSERT_EQ(pin->GetFormat(&mt), S_OK);
    EXPECT_EQ(kaze::ds_bitmapinfoheader(*mt)->biHeight, 240);  // stored top-down, reported positive
    kaze::ds_delete(mt);

    GUID category{};
    DWORD returned = 0;
    EXPECT_EQ(pin->Get(AMPROPSETID_Pin, 0, nullptr, 0, &category, 16, &returned), S_OK);
    EXPECT_TRUE(IsEqualGUID(category, PIN_CATEGORY_CAPTURE));
    EXPECT_EQ(pin->Get(AMPROPSETID_Pin, 0, nullptr, 0, &category, 15, &returned), E_INVALIDARG);
    EXPECT_EQ(pin->Get(AMPROPSETID_Pin, 1, nullptr, 0, &category, 16, &returned), E_PROP_ID_UNSUPPORTED);

    // A non-DV device: the restart chain is neither handed out nor taken; timecode comes from the source.
    CameraRestartFunction fn;
    EXPECT_EQ(g.source->GetGrabberRestartCallback(fn), S_OK);
    EXPECT_FALSE(fn);
    IBaseFilter* out = nullptr;
    EXPECT_EQ(g.source->PrepareTCGraph(nullptr, g.source, &out), S_OK);
    EXPECT_EQ(out, static_cast<IBaseFilter*>(g.source));
    TimeBaseRecord* tb = nullptr;
    EXPECT_EQ(g.source->GetSoundTimeBase(tb), S_OK);
    EXPECT_EQ(tb, nullptr);
}

TEST(CaptureSource, WrongKindOfDeviceHasNoPin) {
    CVideoSourceFilter* f = new CVideoSourceFilter(eSourceVideo);
    EXPECT_EQ(f->SetSourceName(capdev::kTestToneName), E_FAIL);
    EXPECT_EQ(f->VideoPin(), nullptr);
    f->Release();
}

TEST(CaptureSource, SoundCapabilitiesAndNegotiatedPackets) {
    Graph g(eSourceAudio);
    ASSERT_EQ(g.source->SetSourceName(capdev::kTestToneName), S_OK);
    CAudioFromCameraOutputPin* pin = g.source->AudioPin();
    ASSERT_NE(pin, nullptr);
    int count = 0, size = 0;
    ASSERT_EQ(pin->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 12);
    AM_MEDIA_TYPE* mt = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps;
    EXPECT_EQ(pin->GetStreamCaps(12, &mt, reinterpret_cast<BYTE*>(&caps)), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(pin->GetStreamCaps(11, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_EQ(kaze::ds_waveformatex(*mt)->nSamplesPerSec, 48000u);
    EXPECT_EQ(caps.MaximumSampleFrequency, 44100u);
    kaze::ds_delete(mt);
    ASSERT_EQ(pin->GetFormat(&mt), S_OK);
    EXPECT_EQ(kaze::ds_waveformatex(*mt)->nSamplesPerSec, 44100u);
    EXPECT_EQ(kaze::ds_waveformatex(*mt)->nChannels, 2);
    kaze::ds_delete(mt);

    ALLOCATOR_PROPERTIES props{-1, 88200, 0, 0};
    ASSERT_EQ(pin->SuggestAllocatorProperties(&props), S_OK);
    ALLOCATOR_PROPERTIES back{};
    pin->GetAllocatorProperties(&back);
    EXPECT_EQ(back.cBuffers, 0);
    EXPECT_EQ(back.cbBuffer, 88200);
    kaze::DS::MediaType pcm(44100, 2, 16);
    ASSERT_EQ(pin->SetFormat(&pcm), S_OK);

    g.connect(L"AUDIO SOURCE");
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.source->StartRecord(), S_OK);
    ASSERT_TRUE(g.sink->wait_for(2));
    g.control->Stop();
    const auto got = g.sink->got();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].stop - got[i].start, 5000000) << i;  // 88,200 bytes: half a second
        if (i) {
            EXPECT_EQ(got[i].start, got[i - 1].stop) << i;
        }
    }
}

TEST(CaptureSource, NarrowDeviceOffersOnlyWhatItKeeps) {
    ScopedEnv formats("HALVANE_TEST_SOUND_FORMATS", "44100x2");
    CVideoSourceFilter* f = new CVideoSourceFilter(eSourceAudio);
    ASSERT_EQ(f->SetSourceName(capdev::kTestToneName), S_OK);
    ASSERT_EQ(f->AudioPin()->Capabilities().size(), 1u);
    EXPECT_EQ(f->AudioPin()->Capabilities()[0].sampleRate, 44100);
    kaze::DS::MediaType mono(22050, 1, 16);
    EXPECT_EQ(f->AudioPin()->SetFormat(&mono), VFW_E_INVALIDMEDIATYPE);
    f->Release();
}

TEST(CaptureSource, LostSoundDeviceReachesTheGraph) {
    ScopedEnv lose("HALVANE_TEST_LOSE_AFTER_MS", "200");
    Graph g(eSourceAudio);
    ASSERT_EQ(g.source->SetSourceName(capdev::kTestToneName), S_OK);
    kaze::DS::MediaType pcm(44100, 2, 16);
    ASSERT_EQ(g.source->AudioPin()->SetFormat(&pcm), S_OK);
    g.connect(L"AUDIO SOURCE");
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.source->StartRecord(), S_OK);
    EXPECT_TRUE(g.event_arrives(EC_DEVICE_LOST));
    g.control->Stop();
    EXPECT_EQ(g.source->StartRecord(), E_FAIL);  // a lost device never starts again
}

}  // namespace
