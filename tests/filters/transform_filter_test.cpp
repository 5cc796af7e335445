// The transform skeleton through a small test transform: factory and identity, pins, connection
// rules, a running graph (push source -> transform -> sink), the sample frame and persistence.
#include <gtest/gtest.h>

#include "graph/graph_manager.h"
#include "graph/test_filters.h"
#include "test_transform.h"

namespace {

using namespace filters_test;
using graph_test::CountingPin;
using graph_test::CountingSource;
using graph_test::Journal;
using graph_test::Sink;
using kaze::com_ptr;

// The returned pointer owns the only reference the test holds. EXPECT is used because ASSERT
// cannot return from a function with a result. A null counter suits tests that do not watch the
// filter's lifetime.
com_ptr<IBaseFilter> make(long* counter = nullptr) {
    com_ptr<IBaseFilter> f;
    EXPECT_EQ(brixds::create_transform<AddThousand>(counter, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    return f;
}

// Steps down through TransformFilter to the concrete class, unchecked, so it is valid only for
// filters that make() created. It borrows the pointer and adds no reference.
AddThousand* impl(IBaseFilter* f) { return static_cast<AddThousand*>(static_cast<brixds::TransformFilter*>(f)); }

TEST(TransformFactory, AnswersItsFacesAndRefusesOthers) {
    long counter = 0;
    struct Case {
        const GUID* iid;
        IUnknown* outer;
        HRESULT expected;
    };
    IUnknown* someOuter = reinterpret_cast<IUnknown*>(&counter);  // never called: refused before use
    for (const Case& c : {Case{&IID_IUnknown, nullptr, S_OK}, Case{&IID_IBaseFilter, nullptr, S_OK},
                          Case{&IID_IMediaFilter, nullptr, S_OK}, Case{&IID_IPersist, nullptr, S_OK},
                          Case{&IID_IPersistStream, nullptr, S_OK}, Case{&IID_ISpecifyPropertyPages, nullptr, S_OK},
                          Case{&IID_ITestSetting, nullptr, S_OK}, Case{&IID_IPin, nullptr, E_NOINTERFACE},
                          Case{&IID_IBaseFilter, someOuter, E_INVALIDARG}}) {
        // Starts as a non-null marker, so the null check in the failing cases proves that the
        // factory clears the result itself.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(brixds::create_transform<AddThousand>(&counter, c.outer, *c.iid, &out), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(counter, 1);  // alive, counted once
            // Any COM interface starts with the IUnknown methods, so this cast works for whichever
            // identifier was asked. It drops the only reference, which must bring the counter back
            // to 0.
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
        EXPECT_EQ(counter, 0);  // a refused identifier destroys the new filter at once
    }
}

// An aggregating object: counts the references its inner filter's faces pass to it.
struct Outer final : IUnknown {
    // Starts at 1 for the test's own hold. Release never deletes, because the object lives on the
    // test's stack.
    LONG refs = 1;
    HRESULT QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
};

TEST(TransformFactory, AggregatedFacesCountOnTheOuterObject) {
    long counter = 0;
    Outer outer;
    IUnknown* inner = nullptr;
    // With an outer object the request must be for IID_IUnknown; the table above shows
    // IID_IBaseFilter refused with E_INVALIDARG. The pointer returned here is the inner unknown,
    // which keeps its own count.
    ASSERT_EQ(brixds::create_transform<AddThousand>(&counter, &outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    IBaseFilter* face = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&face)), S_OK);
    // One for the test and one for the face just obtained; holding the inner unknown adds nothing
    // here. The pin below makes it 3, so pins count on the outer object as well.
    EXPECT_EQ(outer.refs, 2);
    IPin* pin = nullptr;
    ASSERT_EQ(face->FindPin(L"Output", &pin), S_OK);
    EXPECT_EQ(outer.refs, 3);
    void* none = nullptr;
    // The filter does implement IBaseFilter, so this refusal can only come from
    // Outer::QueryInterface, which turns down everything.
    EXPECT_EQ(face->QueryInterface(IID_IBaseFilter, &none), E_NOINTERFACE);  // asked of the outer object
    // The pin and the face go before the inner unknown, since releasing that one destroys the
    // filter and would leave them dangling. The counter is still 1 once the outer count is back at
    // 1, as the inner reference alone keeps the filter alive.
    pin->Release();
    face->Release();
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(counter, 1);
    inner->Release();
    EXPECT_EQ(counter, 0);
}

TEST(TransformFactory, PinsAndFacesShareOneLifetime) {
    long counter = 0;
    com_ptr<IBaseFilter> f = make(&counter);
    com_ptr<IPin> in, out;
    ASSERT_EQ(f->FindPin(L"Input", in.out()), S_OK);
    ASSERT_EQ(f->FindPin(L"Output", out.out()), S_OK);
    // Pin names are matched by case, so "input" is not found, and the marker value must be
    // replaced by null.
    IPin* none = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(f->FindPin(L"input", &none), VFW_E_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    com_ptr<IEnumMediaTypes> types;
    ASSERT_EQ(out->EnumMediaTypes(types.out()), S_OK);
    AM_MEDIA_TYPE* list[3] = {};
    ULONG fetched = 0;
    // Three are requested and two exist, hence S_FALSE with fetched set to 2. RGB32 comes first
    // because output_types starts from the input's list and appends RGB24.
    EXPECT_EQ(types->Next(3, list, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);  // the filter's own output list
    EXPECT_EQ(list[0]->subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(list[1]->subtype, MEDIASUBTYPE_RGB24);
    // The enumerator hands out allocated media types, which the caller must free.
    for (ULONG i = 0; i < fetched; ++i) kaze::ds_delete(list[i]);
    types.reset();
    com_ptr<IPersistStream> persist;
    ASSERT_EQ(f.QueryInterface(persist), S_OK);
    EXPECT_TRUE(persist == f.get());
    // Drops both filter interfaces while the two pins stay held. The pin calls below then have to
    // work on a filter that nothing else references, and releasing the last pin destroys it.
    f.reset();
    persist.reset();
    EXPECT_EQ(counter, 1);  // the pins still hold the filter
    PIN_DIRECTION d;
    EXPECT_EQ(out->QueryDirection(&d), S_OK);
    EXPECT_EQ(d, PINDIR_OUTPUT);
    LPWSTR id = nullptr;
    ASSERT_EQ(in->QueryId(&id), S_OK);
    EXPECT_STREQ(id, L"Input");
    // QueryId allocates the string and the caller frees it.
    CoTaskMemFree(id);
    in.reset();
    out.reset();
    EXPECT_EQ(counter, 0);
}

TEST(TransformFilter, StateChangesAndInfo) {
    com_ptr<IBaseFilter> f = make();
    FILTER_STATE s;
    struct Step {
        int op;  // 0 stop, 1 pause, 2 run
        FILTER_STATE after;
    };
    // Covers each state and also repeats each request, which must succeed and change nothing. The
    // run goes up through pause and comes back down the same way.
    for (const Step& st : {Step{0, State_Stopped}, Step{1, State_Paused}, Step{1, State_Paused}, Step{2, State_Running},
                           Step{2, State_Running}, Step{1, State_Paused}, Step{0, State_Stopped}, Step{0, State_Stopped}}) {
        EXPECT_EQ(st.op == 0 ? f->Stop() : st.op == 1 ? f->Pause() : f->Run(5), S_OK);
        ASSERT_EQ(f->GetState(0, &s), S_OK);
        EXPECT_EQ(s, st.after);
    }
    // FILTER_INFO holds 128 characters including the terminator, so a name of 300 is cut to 127.
    // The graph passed is null, which leaves no graph reference in the info to release.
    const std::wstring longName(300, L'x');
    ASSERT_EQ(f->JoinFilterGraph(nullptr, longName.c_str()), S_OK);
    FILTER_INFO info{};
    ASSERT_EQ(f->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), longName.substr(0, 127));
    com_ptr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(f.QueryInterface(pages), S_OK);
    CAUUID ids{};
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    ASSERT_EQ(ids.cElems, 1u);
    EXPECT_EQ(ids.pElems[0], CLSID_TestTransformPage);
    // The page list is allocated by the callee and belongs to the caller.
    CoTaskMemFree(ids.pElems);
    CLSID clsid{};
    EXPECT_EQ(f->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestTransform);
}

TEST(TransformFilter, PersistenceKeepsTheBlockAndTheDirtyFlag) {
    com_ptr<IBaseFilter> f = make();
    com_ptr<IPersistStream> persist;
    com_ptr<ITestSetting> setting;
    ASSERT_EQ(f.QueryInterface(persist), S_OK);
    ASSERT_EQ(f.QueryInterface(setting), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    ASSERT_EQ(setting->set_value(0x01020304), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);

    MemoryStream stream;
    // Saving with FALSE writes the block but leaves the dirty flag set; only the second save, with
    // TRUE, clears it.
    ASSERT_EQ(persist->Save(&stream, FALSE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ASSERT_EQ(persist->Save(&stream, TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    // Two saves append two blocks of four bytes, each with the lowest byte first.
    EXPECT_EQ(stream.bytes, (std::vector<BYTE>{4, 3, 2, 1, 4, 3, 2, 1}));
    ULARGE_INTEGER max{};
    ASSERT_EQ(persist->GetSizeMax(&max), S_OK);
    EXPECT_EQ(max.QuadPart, 4u);

    com_ptr<IBaseFilter> g = make();
    com_ptr<IPersistStream> persist2;
    com_ptr<ITestSetting> setting2;
    ASSERT_EQ(g.QueryInterface(persist2), S_OK);
    ASSERT_EQ(g.QueryInterface(setting2), S_OK);
    // The stream holds the same block twice, and one load takes four bytes of it.
    ASSERT_EQ(persist2->Load(&stream), S_OK);
    int v = 0;
    EXPECT_EQ(setting2->get_value(&v), S_OK);
    EXPECT_EQ(v, 0x01020304);
    // A filter whose settings were just loaded reports itself as dirty.
    EXPECT_EQ(persist2->IsDirty(), S_OK);

    // A short read fails and leaves the settings as they were.
    MemoryStream shortStream;
    shortStream.bytes = {9, 9, 9, 9};
    // Only two of the four bytes can be read. Any use of them would put a 9 into the value, so the
    // unchanged 0x01020304 shows that nothing was applied.
    shortStream.limit = 2;
    EXPECT_TRUE(FAILED(persist2->Load(&shortStream)));
    EXPECT_EQ(setting2->get_value(&v), S_OK);
    EXPECT_EQ(v, 0x01020304);
    MemoryStream broken;
    // The save asks for the flag to be cleared, but a failed write must leave it set or the change
    // would be lost unnoticed.
    broken.fail_write = E_FAIL;
    ASSERT_EQ(persist2->Save(&broken, TRUE), E_FAIL);
    EXPECT_EQ(persist2->IsDirty(), S_OK);
    EXPECT_EQ(persist2->Load(nullptr), E_POINTER);
}

// source -> transform -> sink in a graph manager.
struct TransformGraph : ::testing::Test {
    // Declared before the filters that receive its address, so it is built first and destroyed
    // last.
    Journal journal;
    com_ptr<IGraphBuilder> graph;
    com_ptr<IMediaControl> control;
    // The source and both sinks are raw pointers that own the reference from new. The graph takes
    // its own when they are added, and TearDown releases these.
    CountingSource* src = new CountingSource(&journal, L"Src");
    com_ptr<IBaseFilter> xform = make();
    Sink* sink = new Sink(&journal, L"Sink");
    // A second sink that connect() leaves alone, so tests can offer it as a competing peer.
    Sink* other = new Sink(&journal, L"Other");
    com_ptr<IPin> in, out;

    void SetUp() override {
        ASSERT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        ASSERT_EQ(graph.QueryInterface(control), S_OK);
        ASSERT_EQ(graph->AddFilter(src, L"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(xform, L"Transform"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink, L"Sink"), S_OK);
        ASSERT_EQ(graph->AddFilter(other, L"Other"), S_OK);
        ASSERT_EQ(xform->FindPin(L"Input", in.out()), S_OK);
        ASSERT_EQ(xform->FindPin(L"Output", out.out()), S_OK);
    }
    // The input is connected first because the output refuses any connection until then. A failed
    // ASSERT leaves only this helper, not the calling test.
    void connect() {
        ASSERT_EQ(graph->ConnectDirect(src->out(), in, nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(out, sink->in, nullptr), S_OK);
    }
    // Streaming stops before anything is let go, and samples the sink still holds are returned
    // next. Pins and interfaces follow, then the graph with its references, and last the fixture's
    // own references to the source and sinks.
    void TearDown() override {
        control->Stop();
        sink->release_held();
        in.reset();
        out.reset();
        xform.reset();
        control.reset();
        graph.reset();
        src->Release();
        sink->Release();
        other->Release();
    }
};

TEST_F(TransformGraph, EverySampleIsTransformedWithItsTimesAndFlags) {
    connect();
    src->out()->limit = 30;
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(sink->wait_for(30));
    control->Stop();
    const auto got = sink->got();
    ASSERT_EQ(got.size(), 30u);
    // The source numbers its frames from 0, so the sink must see 1000 to 1029 in order. Frame i
    // spans i to i + 1 frame lengths, which shows the times were carried over unchanged.
    for (std::uint32_t i = 0; i < 30; ++i) {
        EXPECT_EQ(got[i].number, i + 1000);
        EXPECT_EQ(got[i].start, REFERENCE_TIME(i) * CountingPin::kFrame);
        EXPECT_EQ(got[i].stop, REFERENCE_TIME(i + 1) * CountingPin::kFrame);
        EXPECT_TRUE(got[i].sync);
    }
    // The call fills in a copy whose format block the caller owns, hence the ds_delete below.
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(out->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(kaze::ds_width(mt), 4);
    EXPECT_EQ(kaze::ds_height(mt), 2);
    kaze::ds_delete(mt);
}

TEST_F(TransformGraph, StoppingMidStreamEndsDeliveryQuietlyAndRunsAgain) {
    connect();
    // Far more frames than the test can use, so each stop lands in the middle of the stream.
    src->out()->limit = 1 << 30;
    com_ptr<IMediaEvent> events;
    ASSERT_EQ(graph.QueryInterface(events), S_OK);
    std::size_t seen = 0;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(control->Run(), S_OK);
        // The sink's record grows across rounds, so waiting for ten more than were seen proves
        // that frames flow again after each restart.
        ASSERT_TRUE(sink->wait_for(seen + 10));
        ASSERT_EQ(control->Stop(), S_OK);  // downstream first: frames still pushed meet a stopped filter
        const auto got = sink->got();
        // Numbers must rise strictly over the whole record, which rules out repeated or reordered
        // frames. Gaps are allowed, since frames pushed during a stop may be dropped.
        for (std::size_t i = 1; i < got.size(); ++i) ASSERT_GT(got[i].number, got[i - 1].number);
        seen = got.size();
    }
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A timeout of 0 empties the queue without waiting. A refused frame during a stop must not
    // have been reported as a streaming error, so no abort event may be found.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        EXPECT_NE(code, EC_ERRORABORT) << std::hex << p1;
        events->FreeEventParams(code, p1, p2);
    }
}

TEST_F(TransformGraph, ConnectionRules) {
    // Output first: the input must be connected.
    EXPECT_EQ(out->Connect(sink->in, nullptr), E_UNEXPECTED);
    EXPECT_EQ(in->Disconnect(), S_FALSE);
    EXPECT_EQ(out->Disconnect(), S_FALSE);
    connect();
    kaze::DS::MediaType mt(MEDIASUBTYPE_RGB32, 4, 2, 0);
    // The same peer again goes to the filter's hook, which here posts one event.
    EXPECT_EQ(in->ReceiveConnection(src->out(), &mt), VFW_E_ALREADY_CONNECTED);
    com_ptr<IMediaEvent> events;
    ASSERT_EQ(graph.QueryInterface(events), S_OK);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // This relies on the event from the hook being the first in the queue.
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, 0x8005);
    // The hook sends its own this, so the comparison needs the AddThousand address from impl()
    // rather than the interface pointer.
    EXPECT_EQ(p1, LONG_PTR(impl(xform)));
    // A different peer gets the same code as the current one, so only the event above tells that
    // the hook ran.
    EXPECT_EQ(in->ReceiveConnection(other->in, &mt), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(out->Connect(other->in, nullptr), VFW_E_ALREADY_CONNECTED);
    // On entry n is the room in the array, here a single pin. The pin returned carries a
    // reference, released below.
    ULONG n = 1;
    IPin* inner = nullptr;
    ASSERT_EQ(in->QueryInternalConnections(&inner, &n), S_OK);
    EXPECT_EQ(inner, out.get());
    inner->Release();

    // Pausing is enough to block both disconnections; they need a stopped filter.
    ASSERT_EQ(control->Pause(), S_OK);
    EXPECT_EQ(in->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED);
    ASSERT_EQ(control->Stop(), S_OK);

    // Disconnecting the input takes the output and its peer with it.
    ASSERT_EQ(in->Disconnect(), S_OK);
    com_ptr<IPin> peer;
    EXPECT_EQ(out->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(sink->in->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
    // With the input connected, the output refuses a proposal its transform rule refuses.
    src->out()->Disconnect();
    ASSERT_EQ(graph->ConnectDirect(src->out(), in, nullptr), S_OK);
    // The input is RGB32, so check_transform finds the subtypes unequal. QueryAccept answers with
    // S_FALSE, while Connect turns the same refusal into an error.
    kaze::DS::MediaType yuv(MEDIASUBTYPE_YV12, 4, 2, 0);
    EXPECT_EQ(out->QueryAccept(&yuv), S_FALSE);
    EXPECT_EQ(out->Connect(sink->in, &yuv), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(out->QueryAccept(&mt), S_OK);
    // Settings cannot change under a connected output.
    ASSERT_EQ(out->Connect(sink->in, &mt), S_OK);
    com_ptr<ITestSetting> setting;
    ASSERT_EQ(xform.QueryInterface(setting), S_OK);
    // The value differs from the current 0, so the refusal comes from the connection and not from
    // an unchanged setting.
    EXPECT_EQ(setting->set_value(3), E_UNEXPECTED);
}

TEST_F(TransformGraph, ReceiveDropsWithoutOutputAndRefusesWhileStopped) {
    ASSERT_EQ(graph->ConnectDirect(src->out(), in, nullptr), S_OK);
    com_ptr<IMemInputPin> transport;
    ASSERT_EQ(in.QueryInterface(transport), S_OK);
    // 32 bytes is exactly one 4x2 RGB32 frame.
    LoosePool pool(32);
    com_ptr<IMediaSample> s = pool.take();
    ASSERT_TRUE(s);
    EXPECT_EQ(transport->Receive(s), S_FALSE);  // output unconnected: dropped untouched
    EXPECT_EQ(impl(xform)->processed.load(), 0);
    ASSERT_EQ(graph->ConnectDirect(out, sink->in, nullptr), S_OK);
    EXPECT_EQ(transport->Receive(s), VFW_E_NOT_COMMITTED);  // stopped: the output pool is not committed
    // Calling transform directly skips the output pool, so this reaches the filter's own check of
    // its state. The counter below confirms that process was not entered.
    EXPECT_EQ(impl(xform)->transform(s, pool.take()), VFW_E_WRONG_STATE);
    EXPECT_EQ(impl(xform)->processed.load(), 0);
    EXPECT_EQ(transport->Receive(nullptr), E_POINTER);
}

// Catches: a transform that converts pictures for a preview nobody watches, one that stops
// converting while the picture is wanted, and an input pin that does not pass the question on.
TEST_F(TransformGraph, MakesNothingWhileNobodyWantsThePictures) {
    connect();
    com_ptr<IMemInputPin> transport;
    ASSERT_EQ(in.QueryInterface(transport), S_OK);
    com_ptr<kaze::DS::IPictureDemand> demand;
    ASSERT_EQ(in.QueryInterface(demand), S_OK);
    // Only the transform and the sink are paused, not the whole graph, so the source is not
    // started and the samples below are the only ones to arrive.
    ASSERT_EQ(xform->Pause(), S_OK);
    sink->Pause();
    LoosePool pool(32);
    const struct {
        int demand;  // the sink's answer; -1: it does not say
        HRESULT asked;
        int made;
    } rows[] = {{-1, S_OK, 1}, {0, S_FALSE, 0}, {1, S_OK, 1}};
    int made = 0;
    for (const auto& row : rows) {
        sink->in->m_demand = row.demand;
        EXPECT_EQ(demand->PicturesWanted(), row.asked) << row.demand;
        com_ptr<IMediaSample> s = pool.take();
        s->SetActualDataLength(8);
        // A skipped picture still returns S_OK, so the sender sees no difference and keeps going.
        EXPECT_EQ(transport->Receive(s), S_OK) << row.demand;
        // A running total over the rows: 1, 1, 2. The filter's counter and the sink's record must
        // both match it, so nothing is delivered without being converted.
        made += row.made;
        EXPECT_EQ(impl(xform)->processed.load(), made) << row.demand;
        EXPECT_EQ(int(sink->got().size()), made) << row.demand;
    }
}

TEST_F(TransformGraph, TheFrameGuardsBuffersAndStampsTimes) {
    connect();
    // transform refuses to work while the filter is stopped, so it is paused before the direct
    // calls.
    ASSERT_EQ(xform->Pause(), S_OK);
    // One pool matches the 32-byte frame and the other offers half of it.
    LoosePool big(32), small(16);
    com_ptr<IMediaSample> s = big.take();
    BYTE* p = nullptr;
    s->GetPointer(&p);
    const std::uint32_t seven = 7;
    std::memcpy(p, &seven, 4);
    s->SetDiscontinuity(TRUE);
    s->SetSyncPoint(TRUE);

    // An output buffer shorter than the output frame is refused and left untouched.
    com_ptr<IMediaSample> shortOut = small.take();
    BYTE* q = nullptr;
    shortOut->GetPointer(&q);
    // A known pattern makes any write to the refused buffer visible.
    std::memset(q, 0x5A, 16);
    EXPECT_EQ(impl(xform)->transform(s, shortOut), E_FAIL);
    EXPECT_EQ(q[0], 0x5A);

    // No times on the input: none on the output either, even from a reused sample that had some.
    com_ptr<IMediaSample> o = big.take();
    REFERENCE_TIME a = 11, b = 22;
    // Gives the output sample old times, which the transform has to remove because the input has
    // none.
    o->SetTime(&a, &b);
    ASSERT_EQ(impl(xform)->transform(s, o), S_OK);
    EXPECT_EQ(o->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(o->IsDiscontinuity(), S_OK);
    EXPECT_EQ(o->IsSyncPoint(), S_OK);
    EXPECT_EQ(o->GetActualDataLength(), 32);
    o->GetPointer(&q);
    std::uint32_t n = 0;
    std::memcpy(&n, q, 4);
    // The 7 at the start of the input plus the 1000 that process adds.
    EXPECT_EQ(n, 1007u);

    REFERENCE_TIME t0 = 100, t1 = 200;
    s->SetTime(&t0, &t1);
    // The output sample still carries both flags from the previous call, so this checks that
    // cleared flags are copied too, not just set ones.
    s->SetDiscontinuity(FALSE);
    s->SetSyncPoint(FALSE);
    ASSERT_EQ(impl(xform)->transform(s, o), S_OK);
    EXPECT_EQ(o->GetTime(&a, &b), S_OK);
    EXPECT_EQ(a, 100);
    EXPECT_EQ(b, 200);
    EXPECT_EQ(o->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(o->IsSyncPoint(), S_FALSE);
    xform->Stop();
}

TEST_F(TransformGraph, ControlCallsPassThroughOrReportNoPeer) {
    com_ptr<IMediaSeeking> seeking;
    // The output pin offers IMediaSeeking before anything is connected; it is the calls on it that
    // fail.
    ASSERT_EQ(out.QueryInterface(seeking), S_OK);
    LONGLONG d = 0;
    EXPECT_EQ(seeking->GetDuration(&d), VFW_E_WRONG_STATE);  // the source pin offers no seeking
    EXPECT_EQ(seeking->SetRate(1.0), VFW_E_WRONG_STATE);
    EXPECT_EQ(in->EndOfStream(), VFW_E_NOT_CONNECTED);
    connect();
    // The same call failed before connect(); now there is a peer downstream to pass it to.
    EXPECT_EQ(in->EndOfStream(), S_OK);
    EXPECT_EQ(in->NewSegment(0, 10, 1.0), S_OK);
    // End of stream is only accepted on the input pin, so the output refuses it even while
    // connected.
    EXPECT_EQ(out->EndOfStream(), E_UNEXPECTED);
    com_ptr<IMemInputPin> transport;
    ASSERT_EQ(in.QueryInterface(transport), S_OK);
    EXPECT_EQ(transport->ReceiveCanBlock(), S_FALSE);  // the sink's answer
    ALLOCATOR_PROPERTIES props{};
    EXPECT_EQ(transport->GetAllocatorRequirements(&props), E_NOTIMPL);
}

}  // namespace
