// Push source base: threads per connected pin, state changes and their hooks, connection and buffer
// sizing, delivery failures and a stop while the pin waits for a buffer.
#include <gtest/gtest.h>

#include "graph/graph_manager.h"
#include "test_filters.h"

namespace {

using namespace graph_test;

// A source with two output pins and one sink, without a journal. Tests call connect() themselves,
// because some need to set up the pins or the types first; it joins only the first pin.
struct Source : ::testing::Test {
    com_ptr<IGraphBuilder> graph;
    CountingSource* src = new CountingSource(nullptr, L"Src", 2);
    Sink* sink = new Sink(nullptr, L"Sink");

    void SetUp() override {
        ASSERT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        ASSERT_EQ(graph->AddFilter(src, L"Src"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink, L"Sink"), S_OK);
    }
    void connect() { ASSERT_EQ(graph->ConnectDirect(src->out(0), sink->in, nullptr), S_OK); }
    // Stopping first ends the pin threads. Held samples come from the source pin's allocator, so
    // they go back before the source is released. A second Stop after a test's own is harmless.
    void TearDown() override {
        src->Stop();
        sink->release_held();
        graph.reset();
        src->Release();
        sink->Release();
    }
    // The timeout of 0 makes this a poll: with an empty queue it fails at once, so tests that
    // expect an event call it repeatedly.
    HRESULT next_event(LONG& code, LONG_PTR& p1) {
        com_ptr<IMediaEvent> events;
        graph.QueryInterface(events);
        LONG_PTR p2 = 0;
        return events->GetEvent(&code, &p1, &p2, 0);
    }
};

TEST_F(Source, OnlyConnectedPinsGetAThread) {
    connect();
    // The sink is paused by hand before the source, since these tests drive the filters directly
    // and the source pushes as soon as it is paused.
    sink->Pause();
    ASSERT_EQ(src->Pause(), S_OK);
    FILTER_STATE s = State_Stopped;
    EXPECT_EQ(src->GetState(0, &s), S_OK);
    EXPECT_EQ(s, State_Paused);
    EXPECT_TRUE(sink->wait_for(50));  // streaming starts at pause
    EXPECT_EQ(src->out(0)->creates, 1);
    EXPECT_EQ(src->out(1)->creates, 0);
    EXPECT_EQ(src->out(1)->fills, 0);
}

// The thread was already made by Pause. Run must only call its hook and change the state, so
// creates and start_plays both stay at 1.
TEST_F(Source, RunFromPausedOnlyChangesState) {
    connect();
    sink->Pause();
    src->Pause();
    ASSERT_TRUE(sink->wait_for(1));
    ASSERT_EQ(src->Run(1234), S_OK);
    FILTER_STATE s = State_Stopped;
    src->GetState(0, &s);
    EXPECT_EQ(s, State_Running);
    EXPECT_EQ(src->filter_runs, 1);
    EXPECT_EQ(src->out(0)->creates, 1);
    EXPECT_EQ(src->out(0)->start_plays, 1);
}

// The filter's stop hook runs on each call, but the pin's thread exists only once, so its destroy
// hook must not run again.
TEST_F(Source, StopTwiceFinalisesOnce) {
    connect();
    sink->Pause();
    src->Pause();
    ASSERT_TRUE(sink->wait_for(1));
    src->Stop();
    src->Stop();
    EXPECT_EQ(src->filter_stops, 2);
    EXPECT_EQ(src->out(0)->destroys, 1);
}

TEST_F(Source, ConnectRules) {
    // The pin proposes its first type whatever it is given.
    kaze::DS::MediaType pcm(44100, 2, 16);
    ASSERT_EQ(src->out(0)->Connect(sink->in, &pcm), S_OK);
    EXPECT_TRUE(sink->in->m_mt.subtype == MEDIASUBTYPE_RGB32);
    EXPECT_EQ(src->out(0)->Connect(sink->in, nullptr), VFW_E_ALREADY_CONNECTED);
    // This pin is already connected, yet the missing peer is what gets reported, so the null check
    // has to come first.
    EXPECT_EQ(src->out(0)->Connect(nullptr, nullptr), E_POINTER);
    // From here until Stop the pins refuse both connecting and disconnecting, even the one that
    // has no peer yet.
    src->Pause();
    Sink* other = new Sink(nullptr, L"Other");
    EXPECT_EQ(src->out(1)->Connect(other->in, nullptr), VFW_E_NOT_STOPPED);
    EXPECT_EQ(src->out(0)->Disconnect(), VFW_E_NOT_STOPPED);
    src->Stop();
    EXPECT_EQ(src->out(0)->Disconnect(), S_OK);
    EXPECT_EQ(src->out(0)->Disconnect(), S_FALSE);
    // Disconnect clears only the side it is called on, so the sink's pin is disconnected
    // separately.
    sink->in->Disconnect();
    other->Release();
}

// The larger of the pin's own need and the peer's wish wins. One second of sound is 44100 * 4 =
// 176400, above 4096. A 64x32 frame needs 8192, above 16. A 4x2 frame needs only 32, so the peer's
// 4096 stands.
TEST_F(Source, BufferSizeCoversOneSecondOfSoundOrOneFrame) {
    struct Row {
        const char* name;
        kaze::DS::MediaType type;
        LONG peerAsks;
        LONG expected;
    } rows[] = {
        {"PCM 44.1 kHz stereo", kaze::DS::MediaType(44100, 2, 16), 4096, 176400},
        {"video frame", kaze::DS::MediaType(MEDIASUBTYPE_RGB32, 64, 32, 0), 16, 64 * 32 * 4},
        {"peer wants more", kaze::DS::MediaType(MEDIASUBTYPE_RGB32, 4, 2, 0), 4096, 4096},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CountingPin* pin = src->out(1);
        // Buffer properties can only be changed while the allocator is decommitted.
        pin->m_allocator.Decommit();
        auto* peer = new Sink(nullptr, L"Peer");
        // Only the buffer size is asked for; with a count of 0 from the peer the pin still has to
        // settle on one buffer.
        peer->in->m_requirements = ALLOCATOR_PROPERTIES{0, r.peerAsks, 0, 0};
        pin->set_types({r.type});
        ASSERT_EQ(pin->Connect(peer->in, nullptr), S_OK);
        ALLOCATOR_PROPERTIES got{};
        ASSERT_EQ(pin->m_allocator.GetProperties(&got), S_OK);
        EXPECT_EQ(got.cbBuffer, r.expected);
        EXPECT_EQ(got.cBuffers, 1);
        pin->Disconnect();
        peer->in->Disconnect();
        peer->Release();
    }
}

TEST_F(Source, FindPinAndQueryAccept) {
    com_ptr<IPin> pin;
    EXPECT_EQ(src->FindPin(L"Out2", pin.out()), S_OK);
    EXPECT_EQ(pin.get(), static_cast<IPin*>(src->out(1)));
    // Starts as a value that is not null, to show that a failed search clears the output.
    IPin* none = reinterpret_cast<IPin*>(0x1);
    EXPECT_EQ(src->FindPin(L"Nope", &none), VFW_E_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    // A null type is accepted as long as the pin has a type to offer; after set_types({}) below it
    // is refused.
    EXPECT_EQ(src->out(0)->QueryAccept(nullptr), S_OK);
    kaze::DS::MediaType pcm(44100, 2, 16);
    EXPECT_EQ(src->out(0)->QueryAccept(&pcm), E_FAIL);
    src->out(1)->set_types({});
    EXPECT_EQ(src->out(1)->QueryAccept(nullptr), E_FAIL);
    LPWSTR id = nullptr;
    ASSERT_EQ(src->out(0)->QueryId(&id), S_OK);
    EXPECT_STREQ(id, L"Out");
    CoTaskMemFree(id);
}

TEST_F(Source, FailingFillNeverReachesReceiveAndStopStillWorks) {
    connect();
    src->out(0)->fail_fill = true;
    sink->Pause();
    src->Pause();
    // The thread keeps calling the fill hook after a failure instead of ending, so the count goes
    // on rising while nothing reaches the sink.
    EXPECT_TRUE(CountingPin::eventually([&] { return src->out(0)->fills >= 5; }));
    src->Stop();
    EXPECT_TRUE(sink->got().empty());
    EXPECT_EQ(src->out(0)->destroys, 1);
}

// A refused sample ends delivery until the next start, and the graph hears about it.
TEST_F(Source, RefusedSampleIsReportedAndDeliveryResumesOnRestart) {
    connect();
    sink->m_failNext = E_FAIL;
    sink->Pause();
    src->Pause();
    LONG code = 0;
    LONG_PTR p1 = 0;
    EXPECT_TRUE(CountingPin::eventually([&] { return next_event(code, p1) == S_OK; }));
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(p1, LONG_PTR(E_FAIL));
    EXPECT_TRUE(sink->got().empty());
    src->Stop();
    src->Pause();
    // The refusal applies to one sample only, so after the restart the sink accepts again and
    // delivery must reach it.
    EXPECT_TRUE(sink->wait_for(50));
}

// A wrong-state answer is what a sink gives while it is being stopped, so delivery ends quietly.
TEST_F(Source, StoppingDownstreamIsNotReportedAsAnError) {
    connect();
    sink->m_failNext = VFW_E_WRONG_STATE;
    sink->Pause();
    src->Pause();
    EXPECT_TRUE(CountingPin::eventually([&] { return src->out(0)->fills >= 1; }));
    // The source is stopped before the queue is read, so the pin thread cannot add an event after
    // the check.
    src->Stop();
    LONG code = 0;
    LONG_PTR p1 = 0;
    EXPECT_EQ(next_event(code, p1), E_FAIL);
}

// Samples held downstream and no auto-grow: the pin thread waits on its allocator. Stop must still
// end it, rather than deadlock with the thread or wait for samples that never come back.
TEST_F(Source, StopWhileThePinWaitsForABuffer) {
    connect();
    // Far more than the pool has, so no sample ever comes back by itself.
    sink->m_hold = 1000;
    src->out(0)->m_allocator.SetAutoGrow(FALSE);
    sink->Pause();
    src->Pause();
    ALLOCATOR_PROPERTIES props{};
    src->out(0)->m_allocator.GetProperties(&props);
    // Once the sink holds as many samples as the pool has buffers, the next request for a buffer
    // has to wait.
    ASSERT_TRUE(sink->wait_for(size_t(props.cBuffers)));
    EXPECT_TRUE(CountingPin::eventually([&] { return src->out(0)->fills >= props.cBuffers; }));
    com_ptr<IMediaControl> control;
    graph.QueryInterface(control);
    control->Run();
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(src->out(0)->destroys, 1);
    sink->release_held();
}

TEST_F(Source, FailedThreadCreationLeavesOtherPinsAlone) {
    connect();
    auto* second = new Sink(nullptr, L"Second");
    ASSERT_EQ(src->out(1)->Connect(second->in, nullptr), S_OK);
    src->out(0)->create_result = E_OUTOFMEMORY;
    sink->Pause();
    second->Pause();
    // Pause succeeds although one pin could not start its thread, and the second pin must deliver
    // as usual.
    EXPECT_EQ(src->Pause(), S_OK);
    EXPECT_TRUE(second->wait_for(10));
    EXPECT_EQ(src->out(0)->destroys, 1);  // OnThreadDestroy after the failed create
    EXPECT_TRUE(sink->got().empty());
    src->Stop();
    // The pins accept a disconnect only once the source has stopped. The second sink is not in the
    // graph, so the test undoes its connection and releases it.
    src->out(1)->Disconnect();
    second->in->Disconnect();
    second->Release();
}

}  // namespace
