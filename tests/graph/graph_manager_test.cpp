// Graph manager: factory and faces, unique names, downstream-first state changes, the polled event
// queue, filter enumeration and teardown.
#include <gtest/gtest.h>

#include "graph/graph_manager.h"
#include "test_filters.h"

namespace {

using namespace graph_test;

// Drives the filter graph manager through its interfaces, using test filters that write their
// Pause, Run and Stop calls to a journal. The Chain fixture joins a source, a fan-out and two
// sinks, and its tests compare the order of the journal lines, which take() also removes so that
// the next check starts empty. The graph holds its own reference on each filter, while the tests
// keep the creation reference and can inspect a filter after it was removed or the graph is gone.
// The event test needs no filters and works on the queue alone.
com_ptr<IGraphBuilder> make_graph() {
    com_ptr<IGraphBuilder> g;
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(g.out())), S_OK);
    return g;
}

TEST(GraphManager, FactoryAndFaces) {
    void* p = reinterpret_cast<void*>(0x1);
    // The factory refuses this interface although the finished object answers for it in the table
    // below. The refusal also clears the output.
    EXPECT_EQ(CreateInstanceFilterGraphManager(IID_IMediaControl, &p), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    IGraphBuilder* g = nullptr;
    ASSERT_EQ(BrixFlvSDK::CreateInstance_FilterGraphManager(GUID_NULL, nullptr, 0, IID_IGraphBuilder,
                                                            reinterpret_cast<void**>(&g)),
              S_OK);
    struct Row {
        GUID iid;
        HRESULT hr;
    } rows[] = {{IID_IUnknown, S_OK},           {IID_IGraphBuilder, S_OK},   {IID_IMediaControl, S_OK},
                {IID_IAMGraphStreams, S_OK},    {IID_IMediaEventSink, S_OK}, {IID_IMediaEvent, S_OK},
                {IID_IFilterGraph, E_NOINTERFACE}, {IID_IMediaEventEx, E_NOINTERFACE}, {IID_IBaseFilter, E_NOINTERFACE}};
    for (const auto& r : rows) {
        IUnknown* face = nullptr;
        EXPECT_EQ(g->QueryInterface(r.iid, reinterpret_cast<void**>(&face)), r.hr);
        // A refused interface leaves face null. Each granted one must be given back, or the final
        // Release would not return 0.
        if (face) face->Release();
    }
    IUnknown* unk = nullptr;
    g->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk));
    // The identity pointer and the IGraphBuilder pointer must be the same address.
    EXPECT_EQ(static_cast<void*>(unk), static_cast<void*>(g));
    unk->Release();
    EXPECT_EQ(g->Release(), 0u);  // the caller held the only reference
}

TEST(GraphManager, NotImplementedOperations) {
    auto g = make_graph();
    com_ptr<IMediaControl> control;
    ASSERT_EQ(g.QueryInterface(control), S_OK);
    OAFilterState s = 0;
    EXPECT_EQ(control->GetState(0, &s), E_NOTIMPL);
    EXPECT_EQ(g->Connect(nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(g->Render(nullptr), E_NOTIMPL);
    // With null pins this reports a bad pointer, whereas Connect above reports that it is not
    // implemented at all.
    EXPECT_EQ(g->ConnectDirect(nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(g->Disconnect(nullptr), E_POINTER);
    EXPECT_EQ(g->Reconnect(nullptr), S_OK);
}

// The engine adds filters under one fixed name in several places: every one must get its own name.
TEST(GraphManager, SameNameThreeTimes) {
    auto g = make_graph();
    TestFilter* f[3];
    for (auto& x : f) {
        x = new TestFilter(nullptr, L"x");
        ASSERT_EQ(g->AddFilter(x, L"YV12"), S_OK);
    }
    // The first filter keeps the requested name; later ones get a number appended to it, so the
    // second YV12 becomes YV121 and the third YV122.
    const wchar_t* names[] = {L"YV12", L"YV121", L"YV122"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f[i]->m_joinedName, names[i]);
        com_ptr<IBaseFilter> found;
        ASSERT_EQ(g->FindFilterByName(names[i], found.out()), S_OK);
        EXPECT_EQ(found.get(), static_cast<IBaseFilter*>(f[i]));
    }
    com_ptr<IBaseFilter> none;
    EXPECT_EQ(g->FindFilterByName(L"YV123", none.out()), E_FAIL);

    // Never added to this graph, so removing it must fail.
    auto* stranger = new TestFilter(nullptr, L"s");
    EXPECT_EQ(g->RemoveFilter(stranger), E_FAIL);
    stranger->Release();
    EXPECT_EQ(g->RemoveFilter(f[1]), S_OK);
    // Still readable after removal because the test holds the creation reference until the loop
    // below.
    EXPECT_EQ(f[1]->m_graph, nullptr);
    EXPECT_EQ(g->FindFilterByName(L"YV121", none.out()), E_FAIL);
    for (auto* x : f) x->Release();
}

// Source -> fan-out -> two renderers, all plain filters.
struct Chain : ::testing::Test {
    // Declared first because the filters are handed its address while the later members are
    // initialised, and they go on writing to it until they are released.
    Journal journal;
    com_ptr<IGraphBuilder> g = make_graph();
    com_ptr<IMediaControl> control;
    TestFilter* src = new TestFilter(&journal, L"Src");
    FanOut* tee = new FanOut(&journal, L"Tee");
    Sink* a = new Sink(&journal, L"A");
    Sink* b = new Sink(&journal, L"B");

    void SetUp() override {
        TestOutputPin* out = src->add_output(L"Out");
        ASSERT_EQ(g->AddFilter(src, L"Src"), S_OK);
        ASSERT_EQ(g->AddFilter(tee, L"Tee"), S_OK);
        ASSERT_EQ(g->AddFilter(a, L"A"), S_OK);
        ASSERT_EQ(g->AddFilter(b, L"B"), S_OK);
        ASSERT_EQ(g->ConnectDirect(out, tee->in, nullptr), S_OK);
        ASSERT_EQ(g->ConnectDirect(tee->a, a->in, nullptr), S_OK);
        ASSERT_EQ(g->ConnectDirect(tee->b, b->in, nullptr), S_OK);
        ASSERT_EQ(g.QueryInterface(control), S_OK);
    }
    void TearDown() override {
        // The graph goes first, while the creation references still keep the filters alive for it
        // to disconnect. Both resets are harmless when a test has already emptied the pointers.
        control.reset();
        g.reset();
        // The elements are cast to a common type because a braced list in a range for needs one
        // element type.
        for (TestFilter* f : {src, static_cast<TestFilter*>(tee), static_cast<TestFilter*>(a), static_cast<TestFilter*>(b)})
            f->Release();
    }
    static std::vector<std::wstring> lines(std::initializer_list<const wchar_t*> l) { return {l.begin(), l.end()}; }
};

TEST_F(Chain, RunPauseStopGoDownstreamFirst) {
    ASSERT_EQ(control->Run(), S_OK);
    // Starting from stopped, Run first pauses the whole graph and only then runs it. Both passes
    // go from the sinks to the source.
    EXPECT_EQ(journal.take(), lines({L"A:Pause", L"B:Pause", L"Tee:Pause", L"Src:Pause", L"A:Run", L"B:Run",
                                     L"Tee:Run", L"Src:Run"}));
    EXPECT_EQ(src->state(), State_Running);
    ASSERT_EQ(control->Stop(), S_OK);
    // Stopping a running graph also passes through a full round of Pause before the first Stop.
    EXPECT_EQ(journal.take(), lines({L"A:Pause", L"B:Pause", L"Tee:Pause", L"Src:Pause", L"A:Stop", L"B:Stop",
                                     L"Tee:Stop", L"Src:Stop"}));
    ASSERT_EQ(control->Pause(), S_OK);
    EXPECT_EQ(journal.take(), lines({L"A:Pause", L"B:Pause", L"Tee:Pause", L"Src:Pause"}));
    ASSERT_EQ(control->Run(), S_OK);  // from paused: straight to running
    EXPECT_EQ(journal.take(), lines({L"A:Run", L"B:Run", L"Tee:Run", L"Src:Run"}));
    control->Stop();
}

// A renderer that cannot run must not leave the caller believing the graph runs.
TEST_F(Chain, FailingRendererMakesRunFail) {
    a->m_runResult = E_FAIL;
    EXPECT_EQ(control->Run(), E_FAIL);
    // The first four lines are the Pause round, which the check below steps over. A logs its Run
    // even though it fails, and neither B nor Tee gets one.
    auto got = journal.take();
    // The renderer's direct upstream filter is not started; filters above it still are.
    EXPECT_EQ(std::vector<std::wstring>(got.begin() + 4, got.end()), lines({L"A:Run", L"Src:Run"}));
    a->m_runResult = S_OK;
    control->Stop();
}

// A lone filter is its own source and renderer: its failing Pause ends Run before anything runs.
TEST(GraphManager, FailingPauseEndsRun) {
    Journal journal;
    auto g = make_graph();
    auto* solo = new TestFilter(&journal, L"Solo");
    solo->m_pauseResult = VFW_E_WRONG_STATE;
    ASSERT_EQ(g->AddFilter(solo, L"Solo"), S_OK);
    com_ptr<IMediaControl> control;
    ASSERT_EQ(g.QueryInterface(control), S_OK);
    EXPECT_EQ(control->Run(), VFW_E_WRONG_STATE);
    // The single line shows that no Run was sent after the Pause failed.
    EXPECT_EQ(journal.take(), std::vector<std::wstring>{L"Solo:Pause"});
    solo->Release();
}

TEST_F(Chain, EnumFiltersFollowsAddAndRemove) {
    // The snapshot counts four filters, read in name order: A, B, Src, Tee.
    com_ptr<IEnumFilters> before;
    ASSERT_EQ(g->EnumFilters(before.out()), S_OK);
    ASSERT_EQ(g->RemoveFilter(b), S_OK);  // no version change: still in sync, one fewer in name order
    IBaseFilter* f[4] = {};
    ULONG fetched = 0;
    // Without B, indices 0 to 2 are stored and index 3 is missing. The three stored references are
    // released by a fixed count because an error return does not promise a usable fetched.
    EXPECT_EQ(before->Next(4, f, &fetched), VFW_E_ENUM_OUT_OF_SYNC);  // the snapshot said four
    for (int i = 0; i < 3; ++i) f[i]->Release();
    // Only the addresses are compared, so it does not matter that the references were just
    // released.
    EXPECT_EQ(f[0], static_cast<IBaseFilter*>(a));  // "A", "Src", "Tee"
    EXPECT_EQ(f[1], static_cast<IBaseFilter*>(src));

    ASSERT_EQ(g->AddFilter(b, L"B"), S_OK);
    // Adding B back changed the version. This Reset brings the enumerator in sync again, so the
    // error below can only come from adding C.
    before->Reset();
    // No variable keeps the new filter, so its creation reference has to be recovered through the
    // lookup by name further down.
    ASSERT_EQ(g->AddFilter(new Sink(nullptr, L"C"), L"C"), S_OK);
    EXPECT_EQ(before->Next(1, f, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(before->Reset(), S_OK);
    // Five filters are present now, so a request for four is filled completely.
    EXPECT_EQ(before->Next(4, f, &fetched), S_OK);
    for (int i = 0; i < 4; ++i) f[i]->Release();
    com_ptr<IBaseFilter> c;
    g->FindFilterByName(L"C", c.out());
    c->Release();  // the creation reference; the graph keeps its own
}

TEST_F(Chain, TeardownDisconnectsAndReleases) {
    // This interface also holds a reference on the graph, so both pointers must be emptied before
    // the graph is destroyed.
    control.reset();
    g.reset();
    IPin* peer = nullptr;
    EXPECT_EQ(tee->a->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(a->in->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(src->m_graph, nullptr);
}

TEST(GraphEvents, PolledQueue) {
    auto g = make_graph();
    com_ptr<IMediaEvent> events;
    com_ptr<IMediaEventSink> sink;
    ASSERT_EQ(g.QueryInterface(events), S_OK);
    ASSERT_EQ(g.QueryInterface(sink), S_OK);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Waiting is not supported: a timeout other than zero is refused, and zero polls once, failing
    // when there is nothing to read.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 100), E_NOTIMPL);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_FAIL);
    sink->Notify(EC_DEVICE_LOST, 10, 11);
    sink->Notify(EC_ERRORABORT, LONG_PTR(E_FAIL), 0);

    // Reading does not remove an event. After the two events the end is reported once with E_FAIL,
    // and the following read starts over at the oldest, which is why EC_DEVICE_LOST appears twice.
    struct Step {
        HRESULT hr;
        LONG code;
    } drain[] = {{S_OK, EC_DEVICE_LOST}, {S_OK, EC_ERRORABORT}, {E_FAIL, 0}, {S_OK, EC_DEVICE_LOST}};
    for (const auto& s : drain) {
        // Cleared so that a code left from the previous step cannot satisfy the check.
        code = 0;
        EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), s.hr);
        if (s.hr == S_OK) {
            EXPECT_EQ(code, s.code);
        }
    }
    // No queued event has this code, so there is nothing to free.
    EXPECT_EQ(events->FreeEventParams(0x77, 0, 0), E_FAIL);
    // This is what takes an event out of the queue; only EC_ERRORABORT stays behind.
    EXPECT_EQ(events->FreeEventParams(EC_DEVICE_LOST, 0, 0), S_OK);
    sink->Notify(EC_COMPLETE, 0, 0);  // and the next drain starts from the oldest again
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    // The parameter comes back as it was sent, with the negative result code intact at pointer
    // width.
    EXPECT_EQ(p1, LONG_PTR(E_FAIL));
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_FAIL);
}

}  // namespace
