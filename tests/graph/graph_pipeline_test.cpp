// A whole graph: push source -> pass-through transform -> fan-out -> two sinks, driven through the
// graph manager: state order, every sample with its times, and stop/restart with samples still held.
#include <gtest/gtest.h>

#include "graph/graph_manager.h"
#include "test_filters.h"

namespace {

using namespace graph_test;

// Five filters wired in a line with a split at the end. The raw pointers own the reference each
// filter is created with, and the graph takes its own in AddFilter. The journal is declared first
// because the filters are handed its address while the members initialise.
struct Pipeline : ::testing::Test {
    Journal journal;
    com_ptr<IGraphBuilder> graph;
    com_ptr<IMediaControl> control;
    CountingSource* src = new CountingSource(&journal, L"Src");
    PassThrough* xform = new PassThrough(&journal, L"Xform");
    FanOut* tee = new FanOut(&journal, L"Tee");
    Sink* a = new Sink(&journal, L"A");
    Sink* b = new Sink(&journal, L"B");

    void SetUp() override {
        ASSERT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        ASSERT_EQ(graph.QueryInterface(control), S_OK);
        ASSERT_EQ(graph->AddFilter(src, L"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(xform, L"Transform"), S_OK);
        ASSERT_EQ(graph->AddFilter(tee, L"Tee"), S_OK);
        ASSERT_EQ(graph->AddFilter(a, L"Sink A"), S_OK);
        ASSERT_EQ(graph->AddFilter(b, L"Sink B"), S_OK);
        ASSERT_EQ(graph->ConnectDirect(src->out(), xform->in, nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(xform->out, tee->in, nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(tee->a, a->in, nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(tee->b, b->in, nullptr), S_OK);
    }
    // The graph is stopped before the held samples go back, so nothing is still being delivered.
    // The samples are returned while the filters that own their allocators still exist. The final
    // loop drops the fixture's own references.
    void TearDown() override {
        control->Stop();
        a->release_held();
        b->release_held();
        control.reset();
        graph.reset();
        for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{src, xform, tee, a, b}) f->Release();
    }
    // The count must match exactly, so an extra sample fails as well as a missing one. Times must
    // be contiguous: sample n runs from n * kFrame to (n + 1) * kFrame.
    static void expect_run(const std::vector<Sink::Got>& got, std::uint32_t first, size_t count) {
        ASSERT_EQ(got.size(), count);
        for (size_t i = 0; i < count; ++i) {
            const std::uint32_t n = first + std::uint32_t(i);
            ASSERT_EQ(got[i].number, n) << i;
            EXPECT_EQ(got[i].start, REFERENCE_TIME(n) * CountingPin::kFrame);
            EXPECT_EQ(got[i].stop, REFERENCE_TIME(n + 1) * CountingPin::kFrame);
            EXPECT_TRUE(got[i].sync);
        }
    }
};

using Lines = std::vector<std::wstring>;

TEST_F(Pipeline, RunsPausesAndStopsInOrderAndDeliversEverySample) {
    ASSERT_EQ(control->Run(), S_OK);
    // Run from stopped passes through Pause on every filter first. Each pass goes from the sinks
    // up to the source, so whoever receives is ready before the source pushes.
    EXPECT_EQ(journal.take(), (Lines{L"A:Pause", L"B:Pause", L"Tee:Pause", L"Xform:Pause", L"Src:Pause", L"A:Run",
                                     L"B:Run", L"Tee:Run", L"Xform:Run", L"Src:Run"}));
    ASSERT_TRUE(a->wait_for(50));
    ASSERT_TRUE(b->wait_for(50));
    ASSERT_EQ(control->Pause(), S_OK);
    // Only the new lines are expected here, so take() has to empty the journal as it reads it.
    EXPECT_EQ(journal.take(), (Lines{L"A:Pause", L"B:Pause", L"Tee:Pause", L"Xform:Pause", L"Src:Pause"}));
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(journal.take(), (Lines{L"A:Stop", L"B:Stop", L"Tee:Stop", L"Xform:Stop", L"Src:Stop"}));
    expect_run(a->got(), 0, 50);
    expect_run(b->got(), 0, 50);
}

// Sink A keeps its last samples across stop and restart; they come from the transform's allocator,
// which is decommitted and committed again meanwhile. They must still read back intact.
TEST_F(Pipeline, SurvivesRestartWithSamplesHeldDownstream) {
    a->m_hold = 5;
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(a->wait_for(50));
    ASSERT_TRUE(b->wait_for(50));
    ASSERT_EQ(control->Stop(), S_OK);
    const auto held = a->held();
    ASSERT_EQ(held.size(), 5u);
    for (IMediaSample* s : held) s->AddRef();  // ours, beyond the sink's rotation

    ASSERT_EQ(control->Run(), S_OK);
    // The sink's list carries on over the restart, so 100 is the total of both runs, not the count
    // of the second.
    ASSERT_TRUE(a->wait_for(100));
    ASSERT_TRUE(b->wait_for(100));
    for (size_t i = 0; i < held.size(); ++i) {
        BYTE* p = nullptr;
        ASSERT_EQ(held[i]->GetPointer(&p), S_OK);
        std::uint32_t n = 0;
        std::memcpy(&n, p, sizeof n);
        // The first run delivered 0 to 49 and the sink kept the last five, so held[0] must read 45
        // and held[4] 49.
        EXPECT_EQ(n, 45u + std::uint32_t(i));
        EXPECT_EQ(p[4], 0xAB);
        held[i]->Release();
    }
    ASSERT_EQ(control->Stop(), S_OK);
    a->release_held();
    // A single copy, so that begin and end below belong to the same vector.
    const auto gotA = a->got();
    expect_run(std::vector<Sink::Got>(gotA.begin() + 50, gotA.end()), 50, 50);
    expect_run(b->got(), 0, 100);
}

}  // namespace
