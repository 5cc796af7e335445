// The engine object: the request table in each state, creation and destruction, running and
// stopping a graph, graph access, and many engines in a row.
#include "engine/core/tidewell_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "capture/source_config.h"
#include "engine/engine_test_support.h"
#include "engine/core/status_vocabulary.h"
#include "graph/test_filters.h"

namespace TWCore {
// The graph set-up that the preview build would otherwise do.
struct TidewellCoreTestPeer {
    static HRESULT CreateGraph(TidewellCore& core) { return core.CreateGraph(); }
    static kaze::com_ptr<IGraphBuilder> Graph(TidewellCore& core) { return core.Graph(); }
    static void AddFilter(TidewellCore& core, IBaseFilter* filter, const wchar_t* name) {
        ASSERT_EQ(core.Graph()->AddFilter(filter, name), S_OK);
    }
};
}  // namespace TWCore

namespace {

using engine_test::RecordingSink;
using Peer = TWCore::TidewellCoreTestPeer;
using kaze::com_ptr;
namespace Status = TWCore::Status;

constexpr HRESULT kUnexpected = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001u);

using engine_test::CorePtr;
using TestCore = TWCore::TidewellCore;

// A capture source stand-in whose recording start can be made to fail.
class RecordingSource : public graph_test::TestFilter, public ISourceConfig {
public:
    explicit RecordingSource(HRESULT startResult) : TestFilter(nullptr, L"source"), m_startResult(startResult) {}

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (ppv && iid == IID_ISourceConfig) {
            *ppv = static_cast<ISourceConfig*>(this);
            AddRef();
            return S_OK;
        }
        return TestFilter::QueryInterface(iid, ppv);
    }
    ULONG AddRef() override { return TestFilter::AddRef(); }
    ULONG Release() override { return TestFilter::Release(); }

    HRESULT SetSourceName(const std::string&) override { return S_OK; }
    HRESULT SetSoundTimeBase(TimeBaseRecord*) override { return S_OK; }
    HRESULT GetSoundTimeBase(TimeBaseRecord*& tb) override {
        tb = nullptr;
        return S_OK;
    }
    HRESULT StartRecord() override {
        ++starts;
        return m_startResult;
    }
    HRESULT GetGrabberRestartCallback(CameraRestartFunction&) override { return E_NOTIMPL; }
    HRESULT SetGrabberRestartCallback(CameraRestartFunction, int, int) override { return E_NOTIMPL; }
    HRESULT IsDVInput(bool& out) override {
        out = false;
        return S_OK;
    }
    HRESULT SetDVFixInvokedCallback(CameraDVFixFunction) override { return S_OK; }
    HRESULT ShowPropertyPage() override { return E_NOTIMPL; }

    int starts = 0;

private:
    HRESULT m_startResult;
};

TWCore::tTidewellCoreConfig NoCaptureConfig() {
    TWCore::tTidewellCoreConfig config;
    config.ApplyDefaults();
    config.hasVideo = false;
    config.hasAudio = false;
    return config;
}

std::vector<std::wstring> Events(const std::vector<engine_test::Status>& statuses) {
    std::vector<std::wstring> out;
    for (const auto& s : statuses) out.push_back(s.event);
    return out;
}

}  // namespace

// Catches: a null sink making an engine (and a thread) nobody can report to.
TEST(EngineCoreTest, NullSinkGivesNoEngine) {
    TWCore::ITidewellCore* core = reinterpret_cast<TWCore::ITidewellCore*>(0x1);
    ITWCreateCore(&core, nullptr);
    EXPECT_EQ(core, nullptr);
    ITWDestroyCore(nullptr);  // does nothing
}

// Catches: a request answered in the wrong state, or an engine that cannot be destroyed before
// it was initialised (the thread would wait for request 1 forever).
TEST(EngineCoreTest, RequestTableBeforeInitAfterInitAndAfterExit) {
    RecordingSink sink;
    {
        TWCore::ITidewellCore* core = nullptr;
        ITWCreateCore(&core, &sink);
        ASSERT_NE(core, nullptr);
        ITWDestroyCore(core);  // right after creation: returns
    }

    CorePtr core(new TestCore(&sink));
    EXPECT_EQ(core->TWDynamicRequest(6, nullptr), kUnexpected);
    EXPECT_EQ(core->TWRun(), kUnexpected);
    EXPECT_EQ(core->TWInit(), S_OK);
    EXPECT_EQ(core->TWDynamicRequest(6, nullptr), kNotImplemented);
    EXPECT_EQ(core->TWDynamicRequest(9, nullptr), kNotImplemented);
    EXPECT_EQ(core->TWInit(), kNotImplemented);  // only once
    EXPECT_EQ(core->TWExit(), S_OK);
    EXPECT_EQ(core->TWDynamicRequest(6, nullptr), S_OK);
    EXPECT_EQ(core->TWRun(), S_OK);
    EXPECT_EQ(core->TWInit(), S_OK);
}

// Catches: a stop without a graph that reports success, or a stop that hangs the running loop.
TEST(EngineCoreTest, StopWithoutGraphAndWhileRunning) {
    RecordingSink sink;
    CorePtr core(new TestCore(&sink));
    ASSERT_EQ(core->TWInit(), S_OK);
    sink.take();
    EXPECT_EQ(core->TWStop(), E_FAIL);
    EXPECT_TRUE(sink.take().empty());

    ASSERT_EQ(core->TWSetConfig(NoCaptureConfig()), S_OK);
    ASSERT_EQ(Peer::CreateGraph(*core), S_OK);
    com_ptr<graph_test::TestFilter> filter;
    filter.attach(new graph_test::TestFilter(nullptr, L"f"));
    Peer::AddFilter(*core, filter, L"Filter");

    EXPECT_EQ(core->TWRun(), S_OK);
    ASSERT_TRUE(sink.wait_for(Status::kGraphRunSuccess));
    EXPECT_EQ(filter->state(), State_Running);
    // While the graph runs the dynamic requests reach the loop; unknown ones are unexpected there.
    EXPECT_EQ(core->TWDynamicRequest(8, nullptr), S_OK);  // a null record is only logged
    EXPECT_EQ(core->TWDynamicRequest(2, nullptr), kUnexpected);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(core->TWStop(), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(filter->state(), State_Stopped);
    EXPECT_EQ(Events(sink.take()), (std::vector<std::wstring>{Status::kGraphRunSuccess, Status::kGraphStopSuccess}));
    // Idle again: dynamic requests are not served.
    EXPECT_EQ(core->TWDynamicRequest(6, nullptr), kNotImplemented);
}

// Catches: a graph whose Run fails reported as running, and a capture source whose recording does
// not start hidden from the user.
TEST(EngineCoreTest, RunFailuresArriveAsStatuses) {
    RecordingSink sink;
    CorePtr core(new TestCore(&sink));
    ASSERT_EQ(core->TWInit(), S_OK);

    // No graph at all.
    sink.take();
    EXPECT_EQ(core->TWRun(), S_OK);
    ASSERT_TRUE(sink.wait_for(Status::kGraphRunFailed));
    EXPECT_EQ(Events(sink.take()), std::vector<std::wstring>{Status::kGraphRunFailed});

    // A filter that refuses to run.
    ASSERT_EQ(core->TWSetConfig(NoCaptureConfig()), S_OK);
    ASSERT_EQ(Peer::CreateGraph(*core), S_OK);
    com_ptr<graph_test::TestFilter> stubborn;
    stubborn.attach(new graph_test::TestFilter(nullptr, L"stubborn"));
    stubborn->m_runResult = static_cast<HRESULT>(0x80040227u);
    Peer::AddFilter(*core, stubborn, L"Stubborn");
    EXPECT_EQ(core->TWRun(), S_OK);
    ASSERT_TRUE(sink.wait_for(Status::kGraphRunFailed));
    auto statuses = sink.take();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().event, Status::kGraphRunFailed);
    for (const auto& s : statuses) EXPECT_NE(s.event, Status::kGraphRunSuccess);
    EXPECT_NE(stubborn->state(), State_Running);
    EXPECT_EQ(core->TWStop(), S_OK);
    EXPECT_TRUE(sink.wait_for(Status::kGraphStopSuccess));

    // The sound source does not start recording: -116, then the failed run.
    TWCore::tTidewellCoreConfig config = NoCaptureConfig();
    config.hasAudio = true;
    ASSERT_EQ(core->TWSetConfig(config), S_OK);
    ASSERT_EQ(Peer::CreateGraph(*core), S_OK);
    com_ptr<RecordingSource> source;
    source.attach(new RecordingSource(E_FAIL));
    Peer::AddFilter(*core, source, L"AUDIO SOURCE");
    sink.take();
    EXPECT_EQ(core->TWRun(), S_OK);
    ASSERT_TRUE(sink.wait_for(Status::kGraphRunFailed));
    statuses = sink.take();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].event, Status::kError);
    EXPECT_EQ(statuses[0].text1, L"Problem with video or audio capture device.");
    EXPECT_EQ(statuses[1].event, Status::kGraphRunFailed);
    EXPECT_EQ(source->starts, 1);
    EXPECT_EQ(source->state(), State_Stopped);
}

// Catches: graph pointers handed out without a reference (the caller's Release would destroy the
// engine's graph), and sink slots visited beyond the ten that exist.
TEST(EngineCoreTest, GraphAccessAndStreamsBeyondTheSinkSlots) {
    RecordingSink sink;
    CorePtr core(new TestCore(&sink));
    ASSERT_EQ(core->TWInit(), S_OK);

    com_ptr<TWCore::ICoreSettings> settings;
    ASSERT_EQ(core->QueryInterface(TWCore::IID_ICoreSettings, reinterpret_cast<void**>(settings.out())), S_OK);
    IGraphBuilder* graph = nullptr;
    EXPECT_EQ(settings->GetGraphBuilder(&graph), E_FAIL);
    EXPECT_EQ(graph, nullptr);

    TWCore::tTidewellCoreConfig config = NoCaptureConfig();
    config.hasVideo = true;
    config.videoinfo.encVideoInfo.assign(12, TWCore::tEncVideoInfo{300, 320, 240});
    ASSERT_EQ(core->TWSetConfig(config), S_OK);
    ASSERT_EQ(Peer::CreateGraph(*core), S_OK);
    ASSERT_EQ(settings->GetGraphBuilder(&graph), S_OK);
    ICaptureGraphBuilder2* builder = nullptr;
    ASSERT_EQ(settings->GetCaptureGraphBuilder(&builder), S_OK);
    EXPECT_EQ(graph, Peer::Graph(*core).get());
    // Ours to release: the engine keeps its own.
    graph->Release();
    builder->Release();

    com_ptr<IBaseFilter> found;
    EXPECT_LT(settings->GetFilterByName(L"nothing", found.out()), 0);
    EXPECT_EQ(settings->GetAudioSourceFilter(found.out(), false), E_FAIL);  // no sound in this session

    EXPECT_EQ(core->TWStop(), S_OK);  // twelve streams configured, ten sink slots visited
    // The connection face is the output manager's: no server configured, none connected.
    TWCore::IConnectionConfig* connections = nullptr;
    ASSERT_EQ(core->QueryInterface(IID_IConnectionConfig, reinterpret_cast<void**>(&connections)), S_OK);
    ASSERT_NE(connections, nullptr);
    EXPECT_EQ(connections->GetConnectionStatus("rtmp://nowhere/app"), 0);
    EXPECT_EQ(connections->GetStreamStatus("rtmp://nowhere/app", "s"), 1);
    EXPECT_EQ(core->QueryInterface(IID_IAutoAdjustConfig, nullptr), E_POINTER);
    // Release never deletes: only ITWDestroyCore does.
    settings.reset();
    TWCore::ITidewellCore* face = core.get();
    EXPECT_EQ(face->Release(), 0u);
    EXPECT_EQ(core->TWStop(), S_OK);
    EXPECT_EQ(face->AddRef(), 1u);
}

TEST(EngineCoreTest, MuxNames) {
    RecordingSink sink;
    CorePtr core(new TestCore(&sink));
    velkor::common::TWString<wchar_t> name;
    for (const auto& [index, expected] : std::vector<std::pair<unsigned long, std::wstring>>{
             {0, L"Mux"}, {1, L"Mux1"}, {2, L"Mux2"}, {10, L"Mux10"}}) {
        EXPECT_EQ(core->GetMuxNameByIndex(index, name), S_OK);
        EXPECT_EQ(name, expected);
    }
}

// Catches: leaks, races and hangs in the engine's lifetime, seen under the sanitizer builds.
TEST(EngineCoreTest, HundredEnginesCreatedInitialisedAndDestroyed) {
    RecordingSink sink;
    for (int i = 0; i < 100; ++i) {
        TWCore::ITidewellCore* core = nullptr;
        ITWCreateCore(&core, &sink);
        ASSERT_NE(core, nullptr);
        ASSERT_EQ(core->TWInit(), S_OK);
        ITWDestroyCore(core);
    }
}
