// The infinite tee in a graph: its growing pin list, samples shared by reference across branches,
// a stalled branch that is capped while the others flow, and end-of-stream ahead of the queues.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "filters/inf_tee.h"
#include "gated_sink.h"
#include "graph/graph_manager.h"
#include "graph/test_filters.h"

namespace {

using graph_test::CountingPin;
using graph_test::TestFilter;
using graph_test::TestInputPin;
using graph_test::TestOutputPin;
using kaze::com_ptr;
using kaze::DS::MediaType;

using BranchSink = filters_test::GatedSink;

// A branch pin that, while the tee connects to it, announces the call and waits (up to a deadline)
// for another thread to give back a sample; it notes whether that happened inside the call.
class WaitingPin final : public TestInputPin {
public:
    using TestInputPin::TestInputPin;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override {
        entered.set_value();
        given_back_inside = given_back.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        return TestInputPin::ReceiveConnection(connector, mt);
    }
    std::promise<void> entered;
    std::shared_future<void> given_back;
    bool given_back_inside = false;
};

struct TeeTest : ::testing::Test {
    long modules = 0;
    com_ptr<IGraphBuilder> graph;
    com_ptr<IBaseFilter> tee;
    TestFilter* up = new TestFilter(nullptr, L"Up");
    TestOutputPin* upOut = up->add_output(L"Out");
    std::vector<BranchSink*> sinks;

    TeeTest() {
        EXPECT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        EXPECT_EQ(brixds::CreateInstanceInfTee(&modules, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(tee.out())), S_OK);
        upOut->m_offered.emplace_back(MEDIASUBTYPE_RGB32, 4, 2, CountingPin::kFrame);
        graph->AddFilter(up, L"Up");
        graph->AddFilter(tee, L"Tee");
    }
    ~TeeTest() override {
        stop();
        tee.reset();
        graph.reset();
        for (BranchSink* s : sinks) s->Release();
        up->Release();
    }
    brixds::FilterInfTee& impl() { return *static_cast<brixds::FilterInfTee*>(tee.get()); }
    com_ptr<IPin> find(const wchar_t* id) {
        com_ptr<IPin> p;
        tee->FindPin(id, p.out());
        return p;
    }
    HRESULT connect_input() { return graph->ConnectDirect(upOut, find(L"Input"), nullptr); }
    BranchSink* branch(const wchar_t* output) {
        auto* s = new BranchSink;
        sinks.push_back(s);
        graph->AddFilter(s, (L"Sink" + std::to_wstring(sinks.size())).c_str());
        EXPECT_EQ(graph->ConnectDirect(find(output), s->in, nullptr), S_OK);
        return s;
    }
    void run() {
        for (BranchSink* s : sinks) s->Pause();
        up->Pause();
        tee->Pause();
    }
    void stop() {
        for (BranchSink* s : sinks) s->set_open(true);
        if (tee) tee->Stop();
        for (BranchSink* s : sinks) s->Stop();
        up->Stop();
    }
    // A numbered sample from the pool the upstream pin negotiated with the tee's input.
    com_ptr<IMediaSample> sample(std::uint32_t n) {
        com_ptr<IMediaSample> s;
        EXPECT_EQ(upOut->allocator()->GetBuffer(s.out(), nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, &n, sizeof n);
        s->SetActualDataLength(sizeof n);
        return s;
    }
    static ULONG refs(IMediaSample* s) {
        s->AddRef();
        return s->Release();
    }
};

// Catches a list that does not grow by one free pin per connection, reuses a name, or lets a
// connection through while the filter runs or before the input has a type.
TEST_F(TeeTest, PinListGrowsAndNamesAreNeverReused) {
    EXPECT_EQ(impl().pins(), 2);
    BranchSink* spare = new BranchSink;
    EXPECT_EQ(find(L"Output1")->Connect(spare->in, nullptr), E_UNEXPECTED);
    ASSERT_EQ(connect_input(), S_OK);
    BranchSink* a = branch(L"Output1");
    EXPECT_EQ(impl().pins(), 3);
    ASSERT_TRUE(find(L"Output2"));
    EXPECT_EQ(graph->Disconnect(find(L"Output1")), S_OK);
    EXPECT_EQ(graph->Disconnect(a->in), S_OK);
    EXPECT_EQ(impl().pins(), 3);
    EXPECT_EQ(graph->ConnectDirect(find(L"Output1"), a->in, nullptr), S_OK);
    EXPECT_EQ(impl().pins(), 4);

    std::vector<std::wstring> names;
    for (int i = 0; i < impl().pins(); ++i) {
        PIN_INFO info{};
        impl().pin(i)->QueryPinInfo(&info);
        names.emplace_back(info.achName);
        info.pFilter->Release();
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Input", L"Output1", L"Output2", L"Output3"}));

    // The branch was offered the input's type exactly and no allocator of the tee's.
    EXPECT_EQ(a->in->m_mt, upOut->m_offered.front());
    EXPECT_FALSE(a->in->m_allocator);

    tee->Pause();
    EXPECT_EQ(find(L"Output2")->Connect(spare->in, nullptr), VFW_E_NOT_STOPPED);
    tee->Stop();
    spare->Release();
    EXPECT_EQ(impl().GetPages(nullptr), E_NOTIMPL);
    EXPECT_EQ(impl().Load(nullptr), E_NOTIMPL);
}

// Catches a copy per branch, a reference kept after delivery, or a sample handed to a free pin.
TEST_F(TeeTest, OneSampleReachesEveryBranchAsTheSameObject) {
    ASSERT_EQ(connect_input(), S_OK);
    BranchSink* a = branch(L"Output1");
    BranchSink* b = branch(L"Output2");
    run();
    com_ptr<IMediaSample> s = sample(7);
    const ULONG before = refs(s);
    EXPECT_EQ(upOut->Deliver(s), S_OK);
    ASSERT_TRUE(a->wait_count(1));
    ASSERT_TRUE(b->wait_count(1));
    EXPECT_EQ(a->objects.front(), s.get());
    EXPECT_EQ(b->objects.front(), s.get());
    EXPECT_TRUE(CountingPin::eventually([&] { return refs(s) == before; }));
    EXPECT_EQ(impl().output(2)->queued(), 0u);
}

// Catches: a tee that tells its upstream nobody wants pictures while one branch still does, or that
// claims them when every branch says it shows nothing. A branch that does not say wants them all.
TEST_F(TeeTest, WantsPicturesWhileAnyBranchDoes) {
    ASSERT_EQ(connect_input(), S_OK);
    com_ptr<kaze::DS::IPictureDemand> demand;
    ASSERT_EQ(find(L"Input").QueryInterface(demand), S_OK);
    EXPECT_EQ(demand->PicturesWanted(), S_FALSE);  // no branch at all
    BranchSink* a = branch(L"Output1");
    BranchSink* b = branch(L"Output2");
    const struct {
        int a, b;  // -1: the branch does not say
        HRESULT wanted;
    } rows[] = {{0, 0, S_FALSE}, {1, 0, S_OK}, {0, 1, S_OK}, {-1, 0, S_OK}};
    for (const auto& row : rows) {
        a->in->m_demand = row.a;
        b->in->m_demand = row.b;
        EXPECT_EQ(demand->PicturesWanted(), row.wanted) << row.a << row.b;
    }
}

// Catches an unbounded queue behind a stalled branch, a stall that holds up the other branches, and
// samples that stay referenced after Stop.
TEST_F(TeeTest, StalledBranchIsCappedWhileOthersFlow) {
    ASSERT_EQ(connect_input(), S_OK);
    BranchSink* stalled = branch(L"Output1");
    BranchSink* flowing = branch(L"Output2");
    run();
    stalled->set_open(false);
    upOut->Deliver(sample(0));
    ASSERT_TRUE(stalled->wait([&] { return stalled->inside == 1; }));
    constexpr std::uint32_t kTotal = 100;
    // Paced by the flowing branch, which must see every sample although its sibling takes none.
    for (std::uint32_t n = 1; n < kTotal; ++n) {
        EXPECT_EQ(upOut->Deliver(sample(n)), S_OK);
        ASSERT_TRUE(flowing->wait_count(n + 1));
    }

    brixds::PinOutputInfTee* out = impl().output(0);
    const std::size_t cap = brixds::PinOutputInfTee::kMaxQueuedSamples;
    EXPECT_EQ(out->queued(), cap);
    EXPECT_EQ(out->dropped(), kTotal - 1 - cap);

    // The oldest were pushed out: the branch sees the first sample, then the newest ones.
    stalled->set_open(true);
    ASSERT_TRUE(stalled->wait_count(1 + cap));
    const std::vector<std::string> seen = stalled->seen();
    EXPECT_EQ(seen.front(), "0");
    EXPECT_EQ(seen[1], std::to_string(kTotal - cap));
    EXPECT_EQ(seen.back(), std::to_string(kTotal - 1));
}

// Catches end-of-stream waiting behind queued samples, and a refused sample that stays referenced.
TEST_F(TeeTest, EndOfStreamOvertakesQueuedSamples) {
    ASSERT_EQ(connect_input(), S_OK);
    EXPECT_EQ(find(L"Input")->EndOfStream(), S_OK);  // no branch yet
    BranchSink* a = branch(L"Output1");
    run();
    a->set_open(false);
    upOut->Deliver(sample(0));
    ASSERT_TRUE(a->wait([&] { return a->inside == 1; }));
    upOut->Deliver(sample(1));
    EXPECT_EQ(find(L"Input")->EndOfStream(), S_OK);
    a->set_open(true);
    ASSERT_TRUE(a->wait_count(2));
    EXPECT_EQ(a->seen(), (std::vector<std::string>{"eos", "0", "1"}));

    a->refuse = VFW_E_WRONG_STATE;
    com_ptr<IMediaSample> s = sample(2);
    const ULONG before = refs(s);
    upOut->Deliver(s);
    EXPECT_TRUE(CountingPin::eventually([&] { return refs(s) == before; }));
}

// Catches samples taken while stopped, and samples left queued (still referenced) by a Stop.
TEST_F(TeeTest, StopReleasesQueuedSamplesAndRefusesNewOnes) {
    ASSERT_EQ(connect_input(), S_OK);
    BranchSink* a = branch(L"Output1");
    com_ptr<IMemInputPin> input;
    find(L"Input")->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.out()));
    up->Pause();  // commits the pool
    EXPECT_EQ(input->Receive(sample(0)), VFW_E_WRONG_STATE);

    run();
    a->set_open(false);
    upOut->Deliver(sample(1));
    ASSERT_TRUE(a->wait([&] { return a->inside == 1; }));
    com_ptr<IMediaSample> queued = sample(2);
    const ULONG before = refs(queued);
    upOut->Deliver(queued);
    EXPECT_EQ(refs(queued), before + 1);
    stop();
    EXPECT_EQ(refs(queued), before);
    EXPECT_EQ(impl().output(0)->queued(), 0u);

    // A second run starts the branch's thread again.
    run();
    upOut->Deliver(sample(3));
    EXPECT_TRUE(a->wait_count(2));
}

// Catches a branch's transport kept after the branch was disconnected: the old downstream filter
// would live as long as the tee.
TEST_F(TeeTest, DisconnectedBranchIsLetGo) {
    ASSERT_EQ(connect_input(), S_OK);
    BranchSink* a = branch(L"Output1");
    const auto held = [&] {
        a->AddRef();
        return a->Release();
    };
    run();
    upOut->Deliver(sample(0));
    ASSERT_TRUE(a->wait_count(1));
    stop();
    graph->RemoveFilter(a);  // disconnects the branch
    EXPECT_FALSE(a->in->m_peer);
    EXPECT_EQ(held(), 1u);  // the test's own reference alone
}

// Catches an input pool that shares the filter lock: the tee holds that lock while it connects a
// branch, and a thread downstream that gives a pool sample back meanwhile (under a lock of its own,
// as the multiplexer does) must not wait for it, or the two lock orders deadlock.
TEST_F(TeeTest, PoolSampleComesBackWhileABranchConnects) {
    ASSERT_EQ(connect_input(), S_OK);
    up->Pause();  // commits the pool
    IMediaSample* held = sample(1).detach();
    auto* sink = new TestFilter(nullptr, L"Waiting");
    auto* pin = new WaitingPin(sink, L"In");
    sink->m_pins.push_back(pin);
    std::promise<void> released;
    pin->given_back = released.get_future().share();
    std::thread giver([&] {
        pin->entered.get_future().wait();
        held->Release();
        released.set_value();
    });
    EXPECT_EQ(find(L"Output1")->Connect(pin, nullptr), S_OK);
    giver.join();
    EXPECT_TRUE(pin->given_back_inside);
    EXPECT_EQ(find(L"Output1")->Disconnect(), S_OK);
    pin->Disconnect();
    sink->Release();
}

// Catches a filter kept alive by its own pins' references, or one freed while outside references
// remain.
TEST_F(TeeTest, LastOutsideReleaseFreesFilterAndPins) {
    ASSERT_EQ(connect_input(), S_OK);
    BranchSink* a = branch(L"Output1");
    branch(L"Output2");
    EXPECT_EQ(impl().pins(), 4);
    graph->RemoveFilter(tee);  // disconnects every pin
    EXPECT_FALSE(a->in->m_peer);
    EXPECT_EQ(modules, 1);
    tee.reset();
    EXPECT_EQ(modules, 0);
}

}  // namespace
