// Preview renderer: samples handed to the display callback by state and switch, the stop callback
// once per stop and outside the filter lock, connections while running, and its fixed answers.
#include "filters/renderer.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "graph/graph_manager.h"
#include "graph/test_filters.h"
#include "test_transform.h"

namespace {

using filters_test::LoosePool;
using graph_test::Journal;
using graph_test::TestFilter;
using graph_test::TestOutputPin;
using kaze::com_ptr;

struct RendererFixture : ::testing::Test {
    RendererFixture() {
        EXPECT_EQ(brixds::CreateInstanceRenderer(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.out())),
                  S_OK);
        EXPECT_EQ(filter->FindPin(L"Input", in.out()), S_OK);
        EXPECT_EQ(in.QueryInterface(input), S_OK);
        EXPECT_EQ(filter.QueryInterface(window), S_OK);
    }
    ~RendererFixture() override { filter->Stop(); }

    // Counts frames and stops; the frame callback keeps the last sample's first byte.
    void watch(bool enable) {
        window->SetDisplayCallback(
            enable, [this] { ++stops; },
            [this](IMediaSample* s) {
                BYTE* p = nullptr;
                s->GetPointer(&p);
                last = p[0];
                ++frames;
            });
    }
    HRESULT deliver(BYTE first) {
        com_ptr<IMediaSample> s = pool.take();
        BYTE* p = nullptr;
        s->GetPointer(&p);
        p[0] = first;
        REFERENCE_TIME t0 = 0, t1 = 333333;
        s->SetTime(&t0, &t1);
        return input->Receive(s);
    }

    com_ptr<IBaseFilter> filter;
    com_ptr<IPin> in;
    com_ptr<IMemInputPin> input;
    com_ptr<IVideoWindow> window;
    LoosePool pool{16};
    int frames = 0, stops = 0;
    BYTE last = 0;
};

// Catches: samples rendered while stopped or while display is off, or a refusal of an accepted sample.
TEST_F(RendererFixture, SamplesReachTheCallbackOnlyWhenRunningAndEnabled) {
    watch(true);
    EXPECT_EQ(deliver(1), VFW_E_WRONG_STATE);
    EXPECT_EQ(frames, 0);

    ASSERT_EQ(filter->Run(0), S_OK);
    EXPECT_EQ(deliver(2), S_OK);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(last, 2);

    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(deliver(3), S_OK);
    EXPECT_EQ(frames, 2);

    watch(false);
    EXPECT_EQ(deliver(4), S_OK);
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(last, 3);

    // Emptied callbacks are allowed and simply not called.
    ASSERT_EQ(window->SetDisplayCallback(true, {}, {}), S_OK);
    EXPECT_EQ(deliver(5), S_OK);
    EXPECT_EQ(input->Receive(nullptr), E_POINTER);

    ASSERT_EQ(filter->Stop(), S_OK);
    watch(true);
    EXPECT_EQ(deliver(6), VFW_E_WRONG_STATE);
    EXPECT_EQ(frames, 2);
}

// Catches: a stop callback skipped, repeated, or made by a Stop that stopped nothing.
TEST_F(RendererFixture, StopCallbackRunsOncePerStop) {
    watch(true);
    EXPECT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(stops, 0);
    ASSERT_EQ(filter->Pause(), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    EXPECT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(stops, 1);
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(stops, 2);
    FILTER_STATE state = State_Running;
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

// Catches: a stop callback called under the filter lock, which deadlocks an owner that waits for a
// thread needing that lock (the UI thread asking the graph something while the graph stops).
TEST_F(RendererFixture, StopCallbackMayWaitForAThreadThatTakesTheFilterLock) {
    bool answered = false;
    window->SetDisplayCallback(
        true,
        [&] {
            auto other = std::async(std::launch::async, [&] {
                FILTER_INFO info{};
                const HRESULT hr = filter->QueryFilterInfo(&info);
                if (info.pGraph) info.pGraph->Release();
                return hr;
            });
            answered = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
            if (!answered) std::abort();  // the filter lock is held: the test could not end
        },
        {});
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_TRUE(answered);
}

// Catches: a renderer that refuses connections while running (the encoder's preview pin reconnects
// at a new size mid-run), or whose Disconnect ignores the state.
TEST_F(RendererFixture, ConnectsWhileRunningAndDisconnectsOnlyDynamically) {
    Journal journal;
    auto* source = new TestFilter(&journal, L"Source");
    TestOutputPin* out = source->add_output(L"Out");
    out->m_offered.emplace_back(MEDIASUBTYPE_RGB32, 320, 240, 333333);
    com_ptr<IPinConnection> dynamic;
    ASSERT_EQ(in->QueryInterface(kaze::guid_from_string("4A9A62D3-27D4-403D-91E9-89F540E55534"),
                                 reinterpret_cast<void**>(dynamic.out())),
              S_OK);

    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(kaze::ds_width(mt), 320);
    kaze::ds_delete(mt);
    EXPECT_EQ(in->ReceiveConnection(out, &out->m_offered[0]), E_NOTIMPL);
    EXPECT_EQ(in->ReceiveConnection(nullptr, &out->m_offered[0]), E_POINTER);

    EXPECT_EQ(in->Disconnect(), VFW_E_NOT_STOPPED);
    com_ptr<IPin> peer;
    EXPECT_EQ(in->ConnectedTo(peer.out()), S_OK);
    EXPECT_EQ(dynamic->DynamicDisconnect(), S_OK);
    EXPECT_EQ(in->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(dynamic->DynamicDisconnect(), S_FALSE);

    // A new size on the same running renderer.
    out->Disconnect();
    out->m_offered[0] = kaze::DS::MediaType(MEDIASUBTYPE_RGB32, 640, 480, 333333);
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(kaze::ds_width(mt), 640);
    kaze::ds_delete(mt);

    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(in->Disconnect(), S_OK);
    EXPECT_EQ(in->Disconnect(), S_FALSE);
    out->Disconnect();
    source->Release();
}

// Catches: a renderer that filters types, forwards what it cannot, or claims faces it lacks.
TEST_F(RendererFixture, FixedAnswers) {
    kaze::DS::MediaType audio(44100, 2, 16);
    kaze::DS::MediaType empty;
    EXPECT_EQ(in->QueryAccept(&audio), S_OK);
    EXPECT_EQ(in->QueryAccept(&empty), S_OK);
    EXPECT_EQ(in->QueryAccept(nullptr), E_POINTER);
    EXPECT_EQ(in->NewSegment(0, 10, 1.0), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(in->EndOfStream(), S_OK);
    EXPECT_EQ(in->BeginFlush(), S_OK);
    EXPECT_EQ(in->EndFlush(), S_OK);
    ULONG n = 1;
    EXPECT_EQ(in->QueryInternalConnections(nullptr, &n), E_NOTIMPL);
    EXPECT_EQ(in->QueryInternalConnections(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(input->ReceiveCanBlock(), S_OK);
    com_ptr<IPinConnection> dynamic;
    ASSERT_EQ(in.QueryInterface(dynamic), S_OK);
    EXPECT_EQ(dynamic->IsEndPin(), S_OK);
    EXPECT_EQ(dynamic->DynamicQueryAccept(&audio), S_OK);
    EXPECT_EQ(dynamic->NotifyEndOfStream(nullptr), S_OK);

    com_ptr<IPersistStream> persist;
    com_ptr<ISpecifyPropertyPages> pages;
    EXPECT_EQ(filter.QueryInterface(persist), E_NOINTERFACE);
    EXPECT_EQ(filter.QueryInterface(pages), E_NOINTERFACE);
    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), E_NOTIMPL);
    com_ptr<IPin> none;
    EXPECT_EQ(filter->FindPin(L"Output", none.out()), VFW_E_NOT_FOUND);
    EXPECT_EQ(none.get(), nullptr);

    // Unconnected, the pin offers the empty type, which matches anything.
    com_ptr<IEnumMediaTypes> types;
    ASSERT_EQ(in->EnumMediaTypes(types.out()), S_OK);
    AM_MEDIA_TYPE* t = nullptr;
    ULONG got = 0;
    ASSERT_EQ(types->Next(1, &t, &got), S_OK);
    EXPECT_EQ(t->majortype, GUID_NULL);
    EXPECT_EQ(t->formattype, FORMAT_None);
    kaze::ds_delete(t);
    EXPECT_EQ(types->Next(1, &t, &got), S_FALSE);
}

// Catches: a renderer that claims pictures while nothing shows them (so every conversion before it
// runs for nobody), or one that refuses them while a consumer watches.
TEST_F(RendererFixture, WantsPicturesOnlyWhileAConsumerWatches) {
    com_ptr<kaze::DS::IPictureDemand> demand;
    ASSERT_EQ(in.QueryInterface(demand), S_OK);
    EXPECT_EQ(demand->PicturesWanted(), S_FALSE);  // nobody set a callback yet
    const struct {
        bool enable, frame;
        HRESULT wanted;
    } rows[] = {{true, true, S_OK}, {false, true, S_FALSE}, {true, false, S_FALSE}, {false, false, S_FALSE}};
    for (const auto& row : rows) {
        std::function<void(IMediaSample*)> frame;
        if (row.frame) frame = [](IMediaSample*) {};
        window->SetDisplayCallback(row.enable, [] {}, frame);
        EXPECT_EQ(demand->PicturesWanted(), row.wanted) << row.enable << row.frame;
        EXPECT_EQ(kaze::DS::pictures_wanted(in), row.wanted == S_OK);
    }
}

// Catches: a frame lost or held on the way from a running graph's source to the callback, and
// samples from the renderer's own allocator that do not return to it.
TEST(RendererGraph, FramesOfARunningGraphReachTheCallback) {
    com_ptr<IGraphBuilder> graph;
    ASSERT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
    Journal journal;
    auto* source = new graph_test::CountingSource(&journal, L"Src");
    source->out()->limit = 5;
    com_ptr<IBaseFilter> renderer;
    ASSERT_EQ(brixds::CreateInstanceRenderer(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(renderer.out())),
              S_OK);
    graph->AddFilter(source, L"Source");
    graph->AddFilter(renderer, L"Input Video Renderer");
    com_ptr<IPin> in;
    renderer->FindPin(L"Input", in.out());
    ASSERT_EQ(graph->ConnectDirect(source->out(), in, nullptr), S_OK);

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uint32_t> numbers;
    com_ptr<IVideoWindow> window;
    ASSERT_EQ(renderer.QueryInterface(window), S_OK);
    window->SetDisplayCallback(true, {}, [&](IMediaSample* s) {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::uint32_t number;
        std::memcpy(&number, p, 4);
        std::lock_guard<std::mutex> hold(m);
        numbers.push_back(number);
        cv.notify_all();
    });
    com_ptr<IMediaControl> control;
    ASSERT_EQ(graph.QueryInterface(control), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    {
        std::unique_lock<std::mutex> hold(m);
        ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(20), [&] { return numbers.size() >= 5; }));
    }
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    in.reset();
    renderer.reset();
    graph.reset();
    source->Release();
}

}  // namespace
