// The frame-rate controller in a graph: the first-second queue limits, a stalled consumer holding
// the queue with one drop per arrival, multi-size carriers passed on by reference and given back
// once, the first-frame callback once per start, and frames refused while the output is unconnected.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "filters/fps_controller.h"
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

// Catches: a pool that takes a second of frames at the start whatever is in flight, and one that
// cannot grow with the queue of a stalled consumer (the upstream thread would wait for a buffer).
TEST(FpsController, PoolGrowsWithTheQueue) {
    FpsRig rig(1000000);  // 10 frames a second: the first second's floor of 15 is the larger bound
    rig.run();
    auto buffers = [&] {
        ALLOCATOR_PROPERTIES p{};
        rig.impl().output().allocator_in_use()->GetProperties(&p);
        return p.cBuffers;
    };
    EXPECT_EQ(buffers(), kaze::DS::pool_limits::kFpsStartFrames);
    rig.stall();
    for (std::uint32_t n = 1; n <= 40; ++n) EXPECT_EQ(rig.upOut->Deliver(rig.frame(n, 0)), S_OK);
    EXPECT_EQ(rig.impl().queued(), 15u);
    EXPECT_EQ(buffers(), 16);  // the queue and the frame the consumer holds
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
