// The frame-rate controller in a graph: the first-second queue limits, a stalled consumer holding
// the queue with one drop per arrival without starving the source, frames passed on uncopied as a
// copy would read, multi-size carriers passed on by reference and given back once, the first-frame
// callback once per start, frames refused while the output is unconnected, and a resize upstream
// stopped as the first frame arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/finishes_within.h"
#include "filters/fps_controller.h"
#include "filters/resize.h"
#include "gated_sink.h"
#include "graph/graph_manager.h"
#include "graph/multi_media_sample.h"
#include "graph/pool_limits.h"
#include "graph/test_filters.h"
#include "test_transform.h"

namespace {

using filters_test::GatedSink;
using filters_test::LoosePool;
using graph_test::CountingPin;
using graph_test::TestFilter;
using graph_test::TestOutputPin;
using kaze::com_ptr;
using kaze::DS::MediaType;

constexpr REFERENCE_TIME k15fps = 666667;

struct FpsRig {
    com_ptr<IGraphBuilder> graph;
    com_ptr<IBaseFilter> filter;
    TestFilter* up = new TestFilter(nullptr, L"Up");
    TestOutputPin* upOut = up->add_output(L"Out");
    GatedSink* sink = new GatedSink;

    explicit FpsRig(REFERENCE_TIME frameTime, bool connectOutput = true) {
        EXPECT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        EXPECT_EQ(brixds::CreateInstanceFpsController(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.out())),
                  S_OK);
        upOut->m_offered.emplace_back(MEDIASUBTYPE_RGB32, 4, 2, frameTime);
        graph->AddFilter(up, L"Up");
        graph->AddFilter(filter, L"FPS Controller Encoder");
        graph->AddFilter(sink, L"Sink");
        EXPECT_EQ(graph->ConnectDirect(upOut, pin(L"Input"), nullptr), S_OK);
        // Room for a carrier record in every upstream sample.
        ALLOCATOR_PROPERTIES want{4, 256, 1, 1}, got{};
        upOut->allocator()->SetProperties(&want, &got);
        if (connectOutput) {
            EXPECT_EQ(graph->ConnectDirect(pin(L"Output"), sink->in, nullptr), S_OK);
        }
    }
    ~FpsRig() {
        stop();
        filter.reset();
        graph.reset();
        sink->Release();
        up->Release();
    }
    com_ptr<IPin> pin(const wchar_t* id) {
        com_ptr<IPin> p;
        filter->FindPin(id, p.out());
        return p;
    }
    brixds::FilterFpsController& impl() { return *static_cast<brixds::FilterFpsController*>(filter.get()); }
    brixds::IFpsController& control() { return impl(); }
    void run() {
        sink->Pause();
        up->Pause();
        filter->Pause();
    }
    void stop() {
        sink->set_open(true);
        if (filter) filter->Stop();
        sink->Stop();
        up->Stop();
    }
    com_ptr<IMediaSample> frame(std::uint32_t n, REFERENCE_TIME start) {
        com_ptr<IMediaSample> s;
        EXPECT_EQ(upOut->allocator()->GetBuffer(s.out(), nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, &n, sizeof n);
        s->SetActualDataLength(sizeof n);
        REFERENCE_TIME stop = start + 1;
        s->SetTime(&start, &stop);
        return s;
    }
    // Frame 0 goes to a consumer that then holds it and takes nothing more.
    void stall() {
        sink->set_open(false);
        EXPECT_EQ(upOut->Deliver(frame(0, 0)), S_OK);
        ASSERT_TRUE(sink->wait([&] { return sink->inside == 1; }));
    }
    double dropped_total() {
        double v = -1;
        control().get_SourceDroppedFrameAvg(v);
        return v;
    }
};

ULONG refs(IUnknown* u) {
    u->AddRef();
    return u->Release();
}

// Catches a first-second limit read from the wrong rate, rounded instead of truncated, or not
// raised to 15 for a slow source.
TEST(FpsController, FirstSecondLimitFollowsTheSourceRate) {
    const struct {
        REFERENCE_TIME frameTime;
        std::size_t limit;
    } cases[] = {{333667, 29}, {1000000, 15}, {0, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameTime);
        FpsRig rig(c.frameTime);
        rig.run();
        rig.stall();
        for (std::uint32_t n = 1; n <= 40; ++n) EXPECT_EQ(rig.upOut->Deliver(rig.frame(n, 0)), S_OK);
        EXPECT_EQ(rig.impl().queued(), c.limit);
        EXPECT_EQ(rig.dropped_total(), double(40 - c.limit));
    }
}

// Catches a queue that grows past the delivered rate once the first second is over, a drop that
// loses more or fewer than one frame per arrival, and a drop choice that is not the injected one.
TEST(FpsController, StalledConsumerHoldsTheQueueWithOneDropPerArrival) {
    FpsRig rig(k15fps);
    rig.impl().set_drop_chooser([](std::size_t) { return std::size_t(0); });  // always the oldest
    rig.run();
    rig.stall();
    for (std::uint32_t n = 1; n <= 40; ++n) {
        EXPECT_EQ(rig.upOut->Deliver(rig.frame(n, (n - 1) * k15fps)), S_OK);
        EXPECT_EQ(rig.impl().queued(), std::min<std::size_t>(n, 15));
        EXPECT_EQ(rig.dropped_total(), double(n > 15 ? n - 15 : 0));
    }
    double rate = 0;
    rig.control().get_SourceFramerateCurr(rate);
    EXPECT_EQ(rate, 15.0);  // frames whose start lies in the last second

    // The oldest went each time: the consumer gets the frame it held, then the newest fifteen.
    rig.sink->set_open(true);
    ASSERT_TRUE(rig.sink->wait_count(16));
    const std::vector<std::string> seen = rig.sink->seen();
    EXPECT_EQ(seen.front(), "0");
    EXPECT_EQ(seen[1], "26");
    EXPECT_EQ(seen.back(), "40");
}

// Catches a queue that keeps the source's samples out of their pool with nothing reserved for it:
// a source whose pool may not grow on its own still gets a buffer for every frame while the
// consumer holds one and the queue a second's worth (it would wait for ever), the queue drops as it
// did, and the controller's own pool is never drawn from. Stopped, the controller gives the
// reservation back.
TEST(FpsController, StalledConsumerNeverStarvesTheSource) {
    FpsRig rig(1000000);  // 10 frames a second: the first second's floor of 15 is the larger bound
    auto* upstream = dynamic_cast<BrixFlvSDK::Allocator*>(rig.upOut->allocator());  // the input pin's own
    ASSERT_TRUE(upstream);
    rig.run();
    ALLOCATOR_PROPERTIES committed{};
    upstream->GetProperties(&committed);
    // No growth of its own: not one sample more, nor the bytes of one.
    upstream->SetAutoGrowLimit(0, (long long)committed.cBuffers * (committed.cbAlign + committed.cbPrefix + committed.cbBuffer - 1));
    rig.stall();
    // A source that waits is ended by a stop of the source (its pool's decommit).
    auto feeding = std::async(std::launch::async, [&] {
        for (std::uint32_t n = 1; n <= 40; ++n)
            if (rig.upOut->Deliver(rig.frame(n, 0)) != S_OK) return false;
        return true;
    });
    const bool fed = feeding.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!fed) rig.up->Stop();
    ASSERT_TRUE(fed) << "the source waited for a buffer";
    EXPECT_TRUE(feeding.get());
    EXPECT_EQ(rig.impl().queued(), 15u);
    EXPECT_EQ(rig.dropped_total(), 25.0);
    ALLOCATOR_PROPERTIES own{};
    rig.impl().output().allocator_in_use()->GetProperties(&own);
    EXPECT_EQ(own.cBuffers, kaze::DS::pool_limits::kFpsStartFrames);

    rig.sink->set_open(true);
    rig.filter->Stop();
    ALLOCATOR_PROPERTIES grown{};
    upstream->GetProperties(&grown);
    std::vector<com_ptr<IMediaSample>> all(std::size_t(grown.cBuffers));
    for (auto& s : all) ASSERT_EQ(upstream->GetBuffer(s.out(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    auto more = std::async(std::launch::async, [&] {
        com_ptr<IMediaSample> s;
        return upstream->GetBuffer(s.out(), nullptr, nullptr, 0);
    });
    EXPECT_EQ(more.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "the pool grew again";
    rig.up->Stop();
    EXPECT_EQ(more.get(), VFW_E_NOT_COMMITTED);
}

// Catches a frame queued as a copy, or one that reads other than a copy would: each frame reaches
// the consumer in the source's own buffer, with the source's bytes, length, times (a start alone
// given its stop, none when none) and flags, and without the number a source gives its frames.
TEST(FpsController, FramesPassOnAsACopyWouldReadWithoutACopy) {
    const struct {
        const char* what;
        bool start, stop;
        bool sync, preroll, discontinuity;
        LONGLONG number;
    } cases[] = {
        {"times", true, true, false, false, false, -1},
        {"start alone", true, false, true, false, false, -1},
        {"no times", false, false, false, false, true, -1},
        {"flags and a number", true, true, true, true, true, 7},
    };
    FpsRig rig(k15fps);
    rig.run();
    std::vector<BYTE*> buffers;
    std::uint32_t n = 0;
    for (const auto& c : cases) {
        com_ptr<IMediaSample> s = rig.frame(n, 0);
        REFERENCE_TIME start = 1000 + n, stop = 5000 + n;
        s->SetTime(c.start ? &start : nullptr, c.stop ? &stop : nullptr);
        s->SetSyncPoint(c.sync);
        s->SetPreroll(c.preroll);
        s->SetDiscontinuity(c.discontinuity);
        LONGLONG next = c.number + 1;
        if (c.number >= 0) s->SetMediaTime(const_cast<LONGLONG*>(&c.number), &next);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        buffers.push_back(p);
        EXPECT_EQ(rig.upOut->Deliver(s), S_OK);
        ++n;
    }
    ASSERT_TRUE(rig.sink->wait_count(std::size(cases)));
    const std::vector<std::string> seen = rig.sink->seen();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const filters_test::Stamp& got = rig.sink->stamps[i];
        EXPECT_EQ(seen[i], std::to_string(i));
        EXPECT_EQ(got.data, buffers[i]);
        EXPECT_EQ(got.length, LONG(sizeof(std::uint32_t)));
        if (c.start) {
            EXPECT_EQ(got.time, S_OK);
            EXPECT_EQ(got.start, REFERENCE_TIME(1000 + i));
            EXPECT_EQ(got.stop, c.stop ? REFERENCE_TIME(5000 + i) : REFERENCE_TIME(1000 + i + 1));
        } else {
            EXPECT_EQ(got.time, VFW_E_SAMPLE_TIME_NOT_SET);
        }
        EXPECT_EQ(got.mediaTime, VFW_E_MEDIA_TIME_NOT_SET);
        EXPECT_EQ(got.sync, c.sync);
        EXPECT_EQ(got.preroll, c.preroll);
        EXPECT_EQ(got.discontinuity, c.discontinuity);
    }
}

// Catches a carrier copied instead of passed on, or one whose carried samples are released twice
// or never when it is dropped or left queued at Stop.
TEST(FpsController, CarriersAreHeldByReferenceAndGivenBackOnce) {
    FpsRig rig(k15fps);
    rig.run();
    rig.stall();
    rig.control().set_MultiMediaSampleSupport(true);  // from the next frame on
    LoosePool frames(16, 4);
    com_ptr<IMediaSample> a = frames.take(), b = frames.take();
    const ULONG baseA = refs(a), baseB = refs(b);
    std::vector<com_ptr<IMediaSample>> carriers;
    for (std::uint32_t n = 1; n <= 20; ++n) {
        com_ptr<IMediaSample> carrier = rig.frame(n, 0);
        CMultiMediaSample record;
        record.count = 2;
        record.samples[0] = a;
        record.samples[1] = b;
        ASSERT_EQ(record.write_to(carrier), S_OK);
        EXPECT_EQ(rig.upOut->Deliver(carrier), S_OK);
        carriers.push_back(carrier);
    }
    // Fifteen carriers wait, five were dropped: each waiting one holds one reference per entry.
    EXPECT_EQ(rig.impl().queued(), 15u);
    EXPECT_EQ(refs(a), baseA + 15);
    EXPECT_EQ(refs(b), baseB + 15);
    std::size_t held = 0;
    for (const auto& c : carriers) held += refs(c) - 1;
    EXPECT_EQ(held, 15u);

    rig.stop();
    EXPECT_EQ(refs(a), baseA);
    EXPECT_EQ(refs(b), baseB);
    for (const auto& c : carriers) EXPECT_EQ(refs(c), 1u);
}

// Catches a callback made per frame instead of once per start, or skipped for a frame that the
// stopped filter refuses.
TEST(FpsController, FirstFrameCallbackOncePerStart) {
    FpsRig rig(k15fps);
    std::atomic<int> calls{0};
    rig.control().SetCallbackToCore([&](bool first) {
        EXPECT_FALSE(first);
        ++calls;
    });
    rig.up->Pause();  // the pool only
    com_ptr<IMemInputPin> input;
    rig.pin(L"Input")->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.out()));
    EXPECT_EQ(input->Receive(rig.frame(0, 0)), VFW_E_WRONG_STATE);
    EXPECT_EQ(calls, 1);
    for (int run = 0; run < 2; ++run) {
        rig.run();
        for (std::uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(rig.upOut->Deliver(rig.frame(n, n * k15fps)), S_OK);
        EXPECT_EQ(calls, 2 + run);
        rig.stop();
    }
}

// Catches frames the source skipped going uncounted: a jump in the media-time numbers a capture
// source gives its frames counts as that many dropped frames; frames without numbers, and numbers
// that start again (a device restarted), count nothing.
TEST(FpsController, FramesTheSourceSkippedCountAsDropped) {
    FpsRig rig(k15fps);
    rig.run();
    const struct {
        std::uint32_t n;
        LONGLONG number;  // -1: none
    } frames[] = {{0, 0}, {1, 1}, {2, 2}, {3, 5}, {4, 6}, {5, -1}, {6, 9}, {7, 0}, {8, 1}};
    for (const auto& f : frames) {
        com_ptr<IMediaSample> s = rig.frame(f.n, REFERENCE_TIME(f.n) * k15fps);
        LONGLONG number = f.number, next = f.number + 1;
        if (number >= 0) s->SetMediaTime(&number, &next);
        EXPECT_EQ(rig.upOut->Deliver(s), S_OK);
    }
    ASSERT_TRUE(rig.sink->wait_count(std::size(frames)));
    EXPECT_EQ(rig.dropped_total(), 4.0);  // 3, 4, 7 and 8
    double window = 0;
    rig.control().get_SourceDroppedFrameCurr(window);
    EXPECT_EQ(window, 4.0);  // all within the last second of stream time
}

// Catches a copy of more bytes than the arriving sample holds: a length its sender set beyond its
// buffer is refused, not read past the buffer's end.
TEST(FpsController, LengthBeyondTheSampleIsRefused) {
    FpsRig rig(k15fps);
    rig.run();
    LoosePool small(16);
    com_ptr<IMediaSample> s = small.take();
    s->SetActualDataLength(32);  // the size of one frame downstream
    REFERENCE_TIME start = 0, stop = 1;
    s->SetTime(&start, &stop);
    com_ptr<IMemInputPin> input;
    rig.pin(L"Input")->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.out()));
    EXPECT_TRUE(FAILED(input->Receive(s)));
    EXPECT_EQ(rig.impl().queued(), 0u);
    EXPECT_TRUE(rig.sink->seen().empty());
}

// Catches a controller that calls into a pool upstream under its own lock. Behind resize, the frame
// of the input's size arrives as a view of a sample of resize's input pool, which resize's filter
// lock guards: the first frame of a start reserves growth in that pool, while a stop of resize holds
// that lock and decommits the controller's input pool. Each round stops resize as the first frame
// reaches the controller, and every round ends.
TEST(FpsController, ResizeStoppedAsTheFirstFrameArrivesEndsEveryRound) {
    constexpr int kWidth = 64, kHeight = 48, kRounds = 20;
    com_ptr<IGraphBuilder> graph;
    ASSERT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
    com_ptr<IBaseFilter> resize, pace;
    ASSERT_EQ(brixds::CreateInstanceResize(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(resize.out())), S_OK);
    ASSERT_EQ(brixds::CreateInstanceFpsController(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(pace.out())),
              S_OK);
    TestFilter* up = new TestFilter(nullptr, L"Up");
    TestOutputPin* upOut = up->add_output(L"Out");
    upOut->m_offered.emplace_back(MEDIASUBTYPE_YV12, kWidth, kHeight, k15fps);
    GatedSink* sink = new GatedSink;
    graph->AddFilter(up, L"Up");
    graph->AddFilter(resize, L"Resize");
    graph->AddFilter(pace, L"FPS Controller Encoder");
    graph->AddFilter(sink, L"Sink");
    com_ptr<brixds::IResize> sizer;
    ASSERT_EQ(resize.QueryInterface(sizer), S_OK);
    const brixds::IResize::tSize sizes[] = {{kWidth, kHeight}, {kWidth / 2, kHeight / 2}};
    ASSERT_EQ(sizer->set_size(2, sizes), S_OK);
    ASSERT_EQ(sizer->set_OutputStreams(2), S_OK);
    auto& controller = *static_cast<brixds::FilterFpsController*>(pace.get());
    ASSERT_EQ(controller.set_MultiMediaSampleSupport(true), S_OK);
    auto find = [](IBaseFilter* f, const wchar_t* id) {
        com_ptr<IPin> p;
        EXPECT_EQ(f->FindPin(id, p.out()), S_OK);
        return p;
    };
    ASSERT_EQ(graph->ConnectDirect(upOut, find(resize, L"Input"), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(find(resize, L"Output"), find(pace, L"Input"), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(find(pace, L"Output"), sink->in, nullptr), S_OK);
    // Resize's input pool, with room for one frame.
    ALLOCATOR_PROPERTIES want{4, kWidth * kHeight * 3 / 2, 1, 0}, got{};
    ASSERT_EQ(upOut->allocator()->SetProperties(&want, &got), S_OK);

    // The first frame of each start tells the stopper to go, and goes on once the stop holds
    // resize's lock (or after a second): resize is then stopping while the controller takes the
    // frame.
    auto& resizeLock = static_cast<brixds::TransformFilter*>(resize.get())->lock().rep();
    std::atomic<bool> go{false};
    controller.SetCallbackToCore([&](bool) {
        go = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until && resizeLock.try_lock()) resizeLock.unlock();
    });
    test_support::FinishesWithin(std::chrono::seconds(60), "a stop of resize as the first frame arrives", [&] {
        for (int round = 0; round < kRounds; ++round) {
            go = false;
            sink->Pause();
            pace->Pause();
            resize->Pause();
            up->Pause();
            std::thread stopper([&] {
                while (!go) std::this_thread::yield();
                resize->Stop();
            });
            com_ptr<IMediaSample> frame;
            EXPECT_EQ(upOut->allocator()->GetBuffer(frame.out(), nullptr, nullptr, 0), S_OK);
            frame->SetActualDataLength(kWidth * kHeight * 3 / 2);
            REFERENCE_TIME start = REFERENCE_TIME(round) * k15fps, stop = start + k15fps;
            frame->SetTime(&start, &stop);
            EXPECT_EQ(upOut->Deliver(frame), S_OK) << "round " << round;
            go = true;  // in case the frame never reached the controller
            stopper.join();
            frame.reset();
            up->Stop();
            pace->Stop();
            sink->Stop();
        }
    });
    controller.SetCallbackToCore(nullptr);
    graph.reset();
    pace.reset();
    resize.reset();
    sink->Release();
    up->Release();
}

// Catches frames taken (and a missing pool used) while nothing is downstream, and the faces the
// controller must not offer.
TEST(FpsController, UnconnectedOutputRefusesFramesAndOffersNoSeeking) {
    FpsRig rig(k15fps, false);
    rig.run();
    EXPECT_EQ(rig.upOut->Deliver(rig.frame(1, 0)), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(rig.impl().queued(), 0u);

    com_ptr<IMediaSeeking> seeking;
    EXPECT_EQ(rig.pin(L"Output")->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.out())), E_NOINTERFACE);
    com_ptr<ISpecifyPropertyPages> pages;
    EXPECT_EQ(rig.filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(pages.out())), E_NOINTERFACE);
    com_ptr<IMemInputPin> input;
    rig.pin(L"Input")->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.out()));
    ALLOCATOR_PROPERTIES props{};
    EXPECT_EQ(input->GetAllocatorRequirements(&props), S_OK);
    EXPECT_EQ(props.cbPrefix, 1);
}

}  // namespace
