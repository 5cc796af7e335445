// The engine thread's running loop on an empty graph of its own: each graph event to its status
// and graph state, the full-queue restart, the disk watchdog on its tick schedule (through the
// engine thread with an injected wait and free-space query), a file that cannot be created, the
// send-buffer warning levels against scripted server statistics, and the stop when no output is
// left.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "base/formats/ecma_array.h"
#include "engine/core/tidewell_core.h"
#include "engine/engine_test_support.h"
#include "engine/output_rig.h"
#include "graph/published_ids.h"
#include "graph/test_filters.h"

namespace TWCore {
struct TidewellCoreTestPeer {
    static HRESULT CreateGraph(TidewellCore& core) { return core.CreateGraph(); }
    static kaze::com_ptr<IGraphBuilder> Graph(TidewellCore& core) { return core.Graph(); }
    static void SetMode(TidewellCore& core, int mode) { core.m_nMode = mode; }
    static void SetHooks(TidewellCore& core, const tEventLoopHooks& hooks) { core.m_LoopHooks = hooks; }
    static std::optional<HRESULT> Pass(TidewellCore& core) { return core.EventLoopPass(); }
    static void SetTick(TidewellCore& core, uint32_t tick) { core.m_nTick = tick; }
    static void Down(TidewellCore& core, bool primary, bool backup, bool file) {
        core.m_bPrimaryDown = primary;
        core.m_bBackupDown = backup;
        core.m_bFileDown = file;
    }
    static std::tuple<bool, bool, bool> Down(TidewellCore& core) {
        return {core.m_bPrimaryDown, core.m_bBackupDown, core.m_bFileDown};
    }
    static void ClearShortage(TidewellCore& core) { core.m_bDiskShortage = false; }
    static void SetDisconnected(TidewellCore& core, bool disconnected) { core.m_bDisconnected = disconnected; }
    static void CheckBuffers(TidewellCore& core) { core.CheckRtmpBuffers(core.ConfigCopy()); }
    static std::pair<int, int> Warning(TidewellCore& core, const std::string& key) {
        const auto& w = core.m_mapRtmpWarnings[key];
        return {w.level, w.warnedLevel};
    }
    static COutputManager& Output(TidewellCore& core) { return core.m_OutputManager; }
    static size_t OpenFiles(TidewellCore& core) {
        std::lock_guard<std::mutex> lock(core.m_filesLock);
        return core.m_listOpenFiles.size();
    }
    static void ListFile(TidewellCore& core, uint32_t id, const std::wstring& name, uint32_t channel) {
        std::lock_guard<std::mutex> lock(core.m_filesLock);
        core.m_listOpenFiles[id] = {name, channel, 320, 240};
    }
    static const tFilterFactories& Factories(TidewellCore& core) { return core.m_Factories; }
    // The engine thread's own wait, cut short by a request; true when one is pending.
    static bool WaitRequest(TidewellCore& core, unsigned ms) {
        unsigned int code = 0;
        return core.WaitRequestFor(ms, code);
    }
};
}  // namespace TWCore

namespace {

using namespace engine_test;
using kaze::com_ptr;
using Peer = TWCore::TidewellCoreTestPeer;
using Stats = std::map<std::string, ConnectionModule::tConnectionStatistics>;

const std::string kPrimary = "rtmp://127.0.0.1/live";
const std::string kBackup = "rtmp://127.0.0.1/backup";

// Server connections whose state and buffer fill a test scripts; records what the loop asks.
struct ScriptedServers : TWCore::IServerSupervision {
    std::mutex lock;
    std::map<std::string, int> status;
    Stats stats;
    bool republishWorks = true;
    std::vector<std::string> calls;

    int GetConnectionStatus(const std::string& url) override {
        std::lock_guard<std::mutex> g(lock);
        return status.count(url) ? status[url] : 0;
    }
    void GetConnectionStatistics(Stats& out) override {
        std::lock_guard<std::mutex> g(lock);
        out = stats;
    }
    bool Republish(const std::string& url, bool restart) override {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back("republish " + url + (restart ? " restart" : " fresh"));
        return republishWorks;
    }
    bool SetReconnect(const std::string& url) override {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back("reconnect " + url);
        return true;
    }
    // One connected server whose publishing stream holds `kb` KB and `seconds` s; a second stream
    // that does not publish holds far more and must not count.
    void fill(const std::string& url, long kb, double seconds) {
        std::lock_guard<std::mutex> g(lock);
        status[url] = 1;
        auto& entry = stats[url];
        entry.state = 1;
        entry.streams["a"].status = 0;
        entry.streams["a"].bufferedBytes = kb * 1000;
        entry.streams["a"].bufferedSeconds = seconds;
        entry.streams["b"].status = 1;
        entry.streams["b"].bufferedBytes = 1000000000;
        entry.streams["b"].bufferedSeconds = 1000;
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(lock);
        return std::exchange(calls, {});
    }
};

class EventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        config.ApplyDefaults();
        config.interactive = false;
        config.hasVideo = false;
        config.hasAudio = false;
        config.streamToServer = false;
        config.saveToFile = false;
        config.rtmpinfo.connections.clear();
        apply();
        hooks.servers = &servers;
        hooks.freeSpaceMB = [this](const std::string& folder, uint64_t& freeMB) {
            std::lock_guard<std::mutex> g(lock);
            queried.push_back(folder);
            freeMB = freeSpace;
            return true;
        };
        Peer::SetHooks(*core, hooks);
        ASSERT_EQ(Peer::CreateGraph(*core), S_OK);
        probe.attach(new graph_test::TestFilter(nullptr, L"probe"));
        ASSERT_EQ(Peer::Graph(*core)->AddFilter(probe, L"probe"), S_OK);
    }
    void apply() { core->TWSetConfig(config); }
    void streamTo(std::initializer_list<std::pair<const wchar_t*, std::string>> servers) {
        config.streamToServer = true;
        for (const auto& [name, url] : servers)
            config.rtmpinfo.connections.push_back({std::wstring(url.begin(), url.end()), name, L"", {L"s"}});
        apply();
    }
    com_ptr<IMediaControl> control() {
        com_ptr<IMediaControl> c;
        Peer::Graph(*core).QueryInterface(c);
        return c;
    }
    // The graph manager keeps no state of its own to ask; a filter of the graph tells.
    bool running() {
        FILTER_STATE state = State_Stopped;
        probe->GetState(0, &state);
        return state == State_Running;
    }
    void post(LONG code, LONG_PTR second) {
        com_ptr<IMediaEventSink> events;
        ASSERT_EQ(Peer::Graph(*core).QueryInterface(events), S_OK);
        events->Notify(code, 0, second);
    }
    // The statuses since the last call as "event|text1|text2", log lines without their stamps.
    std::vector<std::wstring> statuses() {
        std::vector<std::wstring> out;
        for (const auto& s : sink.take()) {
            if (s.event == L"FileLog" || s.event == L"StateChange") continue;
            const std::wstring text = s.event == L"DisplayLog" ? s.text1.substr(s.text1.find(L" : ") + 3) : s.text1;
            out.push_back(s.event + (text.empty() && s.text2.empty() ? L"" : L"|" + text) +
                          (s.text2.empty() ? L"" : L"|" + s.text2));
        }
        return out;
    }
    std::vector<std::string> folders() {
        std::lock_guard<std::mutex> g(lock);
        return std::exchange(queried, {});
    }

    TempDir dir;
    RecordingSink sink;
    CorePtr core{new TWCore::TidewellCore(&sink)};
    com_ptr<graph_test::TestFilter> probe;
    TWCore::tTidewellCoreConfig config;
    TWCore::tEventLoopHooks hooks;
    ScriptedServers servers;
    std::mutex lock;
    std::vector<std::string> queried;  // guarded by lock
    uint64_t freeSpace = 1000;         // guarded by lock
};

// Each graph event, in a preview and in an encoding session: the status it gives, whether the
// loop ends and whether the graph was stopped.
TEST_F(EventLoopTest, GraphEventTable) {
    const std::wstring timestampError =
        L"Error|Problem with capture device.|Incorrect samples given by the device. Stopping encoding session.";
    struct Case {
        LONG code;
        LONG_PTR second;
        std::vector<std::wstring> statuses;
        bool ends, stopped;
    } cases[] = {
        {0x1F, 0, {L"DisplayLog|Problem capturing audio/video data. Stopping encoding process.", L"Graph.Stopped.DeviceLost"}, true, true},
        {0x1F, 1, {L"Graph.Stopped.Attached"}, true, false},
        {0x1F, 7, {}, false, false},
        {0x8003, 0, {timestampError, L"Graph.Stopped.WrongSampleTimestamp"}, true, true},
        {0x8004, 0, {L"Error|Problem with video capture device.|*", L"Graph.Stopped.H264InternalError"}, true, true},
        // A source whose new format cannot be served again ends the session.
        {0x8005, 0, {L"Error|*", L"Graph.Stopped.DeviceLost"}, true, true},
        {0x4242, 0, {}, false, false},
    };
    for (int mode : {1, 2}) {
        Peer::SetMode(*core, mode);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " event " << std::hex << c.code << " " << c.second);
            ASSERT_EQ(control()->Run(), S_OK);
            statuses();
            post(c.code, c.second);
            Peer::SetTick(*core, 1);
            const std::optional<HRESULT> ended = Peer::Pass(*core);
            EXPECT_EQ(ended.has_value(), c.ends);
            EXPECT_EQ(running(), !c.stopped);
            std::vector<std::wstring> got = statuses();
            // An expected text ending in "*" is matched by what stands before it.
            for (size_t i = 0; i < std::min(got.size(), c.statuses.size()); ++i)
                if (c.statuses[i].ends_with(L"*") && got[i].rfind(c.statuses[i].substr(0, c.statuses[i].size() - 1), 0) == 0)
                    got[i] = c.statuses[i];
            EXPECT_EQ(got, c.statuses);
            control()->Stop();
        }
    }
    // The last classified event of a drained queue wins; an unclassified one after it changes nothing.
    Peer::SetMode(*core, 1);
    ASSERT_EQ(control()->Run(), S_OK);
    post(0x8003, 0);
    post(0x1F, 1);
    post(0x4242, 0);
    EXPECT_EQ(Peer::Pass(*core), std::optional<HRESULT>(S_OK));
    EXPECT_TRUE(running());
    EXPECT_EQ(statuses(), std::vector<std::wstring>{L"Graph.Stopped.Attached"});
    EXPECT_EQ(Peer::Pass(*core), std::nullopt);  // the queue was drained
}

// A full multiplexer queue: the graph restarts with every server republished as at session start
// (their down flags cleared; a failed one reconnected) and every file reopened, the older piece
// moved aside. A file that cannot be reopened ends the session with -112 and a stopped graph.
TEST_F(EventLoopTest, FullQueueRestartsTheSession) {
    config.saveToFile = true;
    config.fileNames = {dir.wide("show.flv")};
    apply();
    streamTo({{L"Primary", kPrimary}, {L"Backup", kBackup}});
    Peer::SetMode(*core, 2);

    com_ptr<IBaseFilter> mux;
    ASSERT_EQ(Peer::Factories(*core).flvMux(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(mux.out())), S_OK);
    ASSERT_EQ(Peer::Graph(*core)->AddFilter(mux, L"Mux"), S_OK);
    TWCore::PacketReceiver receiver;
    uint32_t channel = 0;
    ASSERT_TRUE(Peer::Output(*core).CreateChannel(receiver, channel));
    ASSERT_EQ(core->CreateNewFile(dir.wide("show.flv"), channel, 0, 0, 320, 240), S_OK);
    ASSERT_EQ(control()->Run(), S_OK);

    Peer::Down(*core, true, true, false);
    std::ofstream(dir.path + "/show.flv") << "written";  // what the piece holds so far
    statuses();
    post(0x8001, 0);
    Peer::SetTick(*core, 1);
    EXPECT_EQ(Peer::Pass(*core), std::nullopt);
    EXPECT_TRUE(running());
    EXPECT_EQ(servers.take(), (std::vector<std::string>{"republish " + kPrimary + " fresh", "republish " + kBackup + " fresh"}));
    EXPECT_EQ(Peer::Down(*core), std::make_tuple(false, false, false));
    EXPECT_TRUE(std::filesystem::exists(dir.path + "/show.0.flv"));
    EXPECT_EQ(Peer::OpenFiles(*core), 1u);
    const std::wstring folder(dir.path.begin(), dir.path.end());
    EXPECT_EQ(statuses(), (std::vector<std::wstring>{L"DisplayLog|Unexpected error encountered in encoding process.",
                                                     L"DisplayLog|Renaming existing file from " + folder + L"/show.flv to " +
                                                         folder + L"/show.0.flv"}));

    // Republishing fails: each server is marked for reconnection instead.
    servers.republishWorks = false;
    Peer::Down(*core, true, true, false);
    post(0x8001, 0);
    EXPECT_EQ(Peer::Pass(*core), std::nullopt);
    EXPECT_EQ(servers.take(), (std::vector<std::string>{"republish " + kPrimary + " fresh", "reconnect " + kPrimary,
                                                        "republish " + kBackup + " fresh", "reconnect " + kBackup}));
    EXPECT_EQ(Peer::Down(*core), std::make_tuple(true, true, false));
    EXPECT_TRUE(running());

    // A file on a channel that is gone cannot be reopened.
    Peer::ListFile(*core, 99, dir.wide("lost.flv"), 4242);
    statuses();
    post(0x8001, 0);
    EXPECT_EQ(Peer::Pass(*core), std::optional<HRESULT>(-112));
    EXPECT_FALSE(running());
    std::vector<std::wstring> got = statuses();
    std::erase_if(got, [](const std::wstring& s) { return s.rfind(L"DisplayLog|Unable to close file", 0) == 0; });
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], L"DisplayLog|Unexpected error encountered in encoding process.");
    EXPECT_EQ(got[1].rfind(L"Error|Problem creating output file.", 0), 0u) << got[1];
    EXPECT_EQ(got[2], L"Graph.Stopped.NoOutput");
}

// The disk watchdog through the engine thread: the free space of every output folder (asked for in
// UTF-8) at the first pass and every 30 passes after; a shortage while a server still streams
// stops only the files (-135) and is never checked again; without one the session stops (-134).
// A preview runs none of it.
TEST_F(EventLoopTest, DiskWatchdogOnItsSchedule) {
    std::filesystem::create_directories(dir.path + "/cl\xc3\xa9");
    std::filesystem::create_directories(dir.path + "/b");
    config.saveToFile = true;
    config.fileNames = {dir.wide("cl") + L"\u00e9/a.flv", dir.wide("b/b.flv"), dir.wide("b/c.flv")};
    apply();
    const std::vector<std::string> both = {dir.path + "/b", dir.path + "/cl\xc3\xa9"};

    // Each wait lets the whole period pass on the loop's clock at once.
    std::mutex passLock;
    std::condition_variable passed;
    int passes = 0, target = 0;
    auto now = std::chrono::steady_clock::now();  // guarded by passLock
    hooks.clock = [&] {
        std::lock_guard<std::mutex> g(passLock);
        return now;
    };
    hooks.sleep = [&](std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> g(passLock);
        now += wait;
        ++passes;
        passed.notify_all();
        if (passes < target) return;
        g.unlock();
        while (!Peer::WaitRequest(*core, 1000)) {
        }
    };
    Peer::SetHooks(*core, hooks);
    ASSERT_EQ(core->TWInit(), S_OK);
    // Runs the loop for `n` passes (or until it ends by itself) and stops the session.
    auto session = [&](int mode, int n, bool endsByItself = false) {
        {
            std::lock_guard<std::mutex> g(passLock);
            passes = 0;
            target = n;
        }
        Peer::SetMode(*core, mode);
        sink.take();
        ASSERT_EQ(core->TWRun(), S_OK);
        ASSERT_TRUE(sink.wait_for(L"Graph.Run.Success"));
        if (endsByItself) {
            ASSERT_TRUE(sink.wait_for(L"Graph.Stopped.InsufficientDiskSpace"));
        } else {
            std::unique_lock<std::mutex> g(passLock);
            ASSERT_TRUE(passed.wait_for(g, std::chrono::seconds(30), [&] { return passes >= n; }));
        }
        core->TWStop();
    };

    session(1, 61);
    EXPECT_TRUE(folders().empty());

    session(2, 61);
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), both.begin(), both.end());
    EXPECT_EQ(folders(), expected);

    // Streaming to one live server: the files stop, the session goes on, no second check.
    streamTo({{L"Primary", kPrimary}});
    Peer::Down(*core, false, true, false);
    freeSpace = 63;
    sink.take();
    session(2, 61);
    EXPECT_EQ(folders(), both);
    bool sawError = false, sawStop = false;
    for (const auto& s : sink.take()) {
        sawError |= s.event == L"Error" && s.text2.find(L"Continuing streaming to the server.") != std::wstring::npos;
        sawStop |= s.event == L"Graph.Stopped.InsufficientDiskSpace";
    }
    EXPECT_TRUE(sawError);
    EXPECT_FALSE(sawStop);
    EXPECT_TRUE(std::get<2>(Peer::Down(*core)));

    // No server left: the session stops at the first pass (a new session clears the shortage).
    Peer::ClearShortage(*core);
    Peer::Down(*core, true, true, false);
    session(2, 1000, true);
    EXPECT_EQ(folders(), both);
    int errors = 0;
    for (const auto& s : sink.take())
        if (s.event == L"Error") {
            ++errors;
            EXPECT_EQ(s.text2, L"Encoding to file stopped. Space available on the disk is not sufficient to store the file.");
        }
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(running());
}

// A file that cannot be created, at its first packet (its folder is gone) or as the next piece
// after a cut (the folder removed while the first piece is written), reaches the engine at once
// through the real writer: with a server still streaming only the files stop, told with -112; with
// none the session stops with -112 and no output left. Nothing speaks of disk space. A missing
// folder stops root too, where a folder's mode would not.
TEST_F(EventLoopTest, AFileThatCannotBeCreatedEndsTheFilesOrTheSession) {
    struct Case {
        const char* name;
        bool afterCut;
        bool streaming;
    };
    const Case cases[] = {
        {"first packet, no stream", false, false},
        {"first packet, a stream alive", false, true},
        {"next piece, no stream", true, false},
        {"next piece, a stream alive", true, true},
    };
    com_ptr<BrixGlint::IEcmaArray> metadata(new BrixFlvSDK::CEcmaArray());
    metadata->PutNumber("duration", 0);
    Bytes mp3{0x2F, 0xFF, 0xFB};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = dir.path + "/" + std::to_string(&c - cases);
        const std::wstring name = std::wstring(sub.begin(), sub.end()) + L"/show.flv";
        if (c.afterCut) std::filesystem::create_directories(sub);
        Peer::ClearShortage(*core);  // as a new session finds it
        config.streamToServer = false;
        config.rtmpinfo.connections.clear();
        config.saveToFile = true;
        config.hasAudio = true;
        config.audioinfo.format = 1;  // MP3 alone: FLV
        config.fileNames = {name};
        apply();
        if (c.streaming) streamTo({{L"Primary", kPrimary}});
        Peer::Down(*core, !c.streaming, true, false);
        Peer::SetMode(*core, 2);
        ASSERT_EQ(control()->Run(), S_OK);

        TWCore::PacketReceiver receiver;
        uint32_t channel = 0;
        ASSERT_TRUE(Peer::Output(*core).CreateChannel(receiver, channel));
        ASSERT_EQ(core->CreateNewFile(name, channel, 0, c.afterCut ? 1 : 0, 0, 0), S_OK);
        Peer::Output(*core).SetChIDToMetaData(channel, metadata);
        auto sound = [&](uint32_t time) {
            auto packet = Packet(1, 4, mp3, time);
            receiver(packet);
        };
        statuses();
        if (c.afterCut) {
            sound(0);
            sound(1000);  // the piece's duration limit reached
            ASSERT_TRUE(std::filesystem::exists(sub + "/show.flv"));
            std::filesystem::remove_all(sub);
        }
        sound(c.afterCut ? 1040 : 0);
        std::vector<std::wstring> told = statuses();
        ASSERT_FALSE(told.empty());
        const std::wstring created = L"DisplayLog|Error creating file " + name.substr(0, name.size() - 4);
        EXPECT_EQ(told.back().rfind(created, 0), 0u) << told.back();

        Peer::SetTick(*core, 1);
        const std::optional<HRESULT> ended = Peer::Pass(*core);
        told = statuses();
        const std::wstring problem = L"Error|Problem creating output file.|Could not create output file. Please check "
                                     L"that the path is valid and the file is not in use by any other application.";
        if (c.streaming) {
            EXPECT_EQ(ended, std::nullopt);
            EXPECT_TRUE(running());
            EXPECT_TRUE(std::get<2>(Peer::Down(*core)));
            EXPECT_EQ(Peer::OpenFiles(*core), 0u);
            ASSERT_FALSE(told.empty());
            EXPECT_EQ(told.front(), problem);
        } else {
            EXPECT_TRUE(ended.has_value());
            EXPECT_FALSE(running());
            EXPECT_EQ(told, (std::vector<std::wstring>{problem, L"Graph.Stopped.NoOutput"}));
        }
        for (const std::wstring& s : told) EXPECT_EQ(s.find(L"disk"), std::wstring::npos) << s;
        // Told once: the next pass has nothing more to say.
        Peer::SetTick(*core, 2);
        EXPECT_EQ(Peer::Pass(*core), std::nullopt);
        EXPECT_TRUE(statuses().empty());
        control()->Stop();
    }
}

// Requests are served at once but bring no pass forward: forty of them within one second of the
// loop's clock leave the disk check, paced by the ticks, at its first run.
TEST_F(EventLoopTest, RequestsDoNotSpeedTheTicks) {
    std::filesystem::create_directories(dir.path + "/a");
    config.saveToFile = true;
    config.fileNames = {dir.wide("a/a.flv")};
    apply();
    const auto frozen = std::chrono::steady_clock::now();
    hooks.clock = [frozen] { return frozen; };
    hooks.sleep = [this](std::chrono::milliseconds) { Peer::WaitRequest(*core, 20); };
    Peer::SetHooks(*core, hooks);
    ASSERT_EQ(core->TWInit(), S_OK);
    Peer::SetMode(*core, 2);
    ASSERT_EQ(core->TWRun(), S_OK);
    ASSERT_TRUE(sink.wait_for(L"Graph.Run.Success"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> first;
    while (first.empty() && std::chrono::steady_clock::now() < deadline) first = folders();
    ASSERT_EQ(first, std::vector<std::string>{dir.path + "/a"});
    for (int i = 0; i < 40; ++i) EXPECT_EQ(core->TWDynamicRequest(TWCore::TidewellCore::kRequestDVRState, nullptr), S_OK);
    EXPECT_TRUE(folders().empty()) << "the requests ran passes";
    core->TWStop();
}

// The send-buffer levels of one server across checks: the percent printed is that of the level
// reached, a level is warned only when it rises past the one last warned, a full buffer is
// flushed by a republish (a reconnect when that fails), and a zero size limit leaves the duration.
TEST_F(EventLoopTest, SendBufferLevels) {
    config.rtmpBufferControl = true;
    config.maxRtmpBufferSize = 1000;  // KB: the fill in KB / 10 is the percentage
    config.maxRtmpBufferLength = 40;
    streamTo({{L"Primary", kPrimary}});
    const std::wstring more = L"DisplayLog|Primary - More than %d %% of the specified threshold values (Max buffer size "
                              L"1000 KB or Max buffer duration 40 sec) of RTMP buffer reached. Current network "
                              L"conditions are unfavorable to publish data at the specified bitrate. RTMP buffer will "
                              L"be flushed and streams will be re-published when the threshold value is reached. ";
    auto warned = [&](int percent) {
        std::wstring text = more;
        text.replace(text.find(L"%d"), 2, std::to_wstring(percent));
        text.replace(text.find(L"%%"), 2, L"%");
        return std::vector<std::wstring>{text};
    };
    const std::vector<std::wstring> none;
    const std::vector<std::wstring> exceeded = {
        L"DisplayLog|Primary - RTMP buffer exceeded the specified threshold values (Max buffer size 1000 KB or Max "
        L"buffer duration 40 sec). Flushing the RTMP buffer  and re-publishing the streams."};
    struct Step {
        int percent;
        std::vector<std::wstring> log;
    };
    const std::vector<std::vector<Step>> runs = {
        {{40, none}, {95, warned(90)}},
        {{60, warned(50)}, {60, none}, {40, none}, {55, none}},
        {{70, warned(70)}, {45, none}, {55, warned(50)}},
        {{100, exceeded}, {0, none}},
    };
    for (size_t r = 0; r < runs.size(); ++r) {
        servers.fill(kPrimary, 0, 0);
        Peer::CheckBuffers(*core);
        servers.status[kPrimary] = 0;  // a lost connection resets the levels
        Peer::CheckBuffers(*core);
        EXPECT_EQ(Peer::Warning(*core, kPrimary), std::make_pair(0, 0));
        statuses();
        for (size_t i = 0; i < runs[r].size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "run " << r << " step " << i);
            servers.fill(kPrimary, runs[r][i].percent * 10, 1);
            Peer::CheckBuffers(*core);
            EXPECT_EQ(statuses(), runs[r][i].log);
        }
    }
    EXPECT_EQ(servers.take(), std::vector<std::string>{"republish " + kPrimary + " restart"});
    EXPECT_EQ(Peer::Warning(*core, kPrimary), std::make_pair(0, 0));

    servers.republishWorks = false;
    servers.fill(kPrimary, 0, 40);  // the duration alone is full
    Peer::CheckBuffers(*core);
    EXPECT_EQ(statuses(), exceeded);
    EXPECT_EQ(servers.take(), (std::vector<std::string>{"republish " + kPrimary + " restart", "reconnect " + kPrimary}));

    // No size limit: a huge queue does not count, the duration does.
    config.maxRtmpBufferSize = 0;
    apply();
    servers.fill(kPrimary, 1000000, 21);
    Peer::CheckBuffers(*core);
    const std::vector<std::wstring> got = statuses();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find(L"More than 50 % of the specified threshold values (Max buffer size 0 KB"), std::wstring::npos);

    // The switch off: nothing is read.
    config.rtmpBufferControl = false;
    apply();
    servers.fill(kPrimary, 1000000, 1000);
    Peer::CheckBuffers(*core);
    EXPECT_TRUE(statuses().empty());
    EXPECT_TRUE(servers.take().empty());
}

// No server and no file left: at a tick of ten the session stops with -139, whose texts tell a
// broken connection from expired reconnections; between those ticks it goes on.
TEST_F(EventLoopTest, NoOutputStop) {
    struct Case {
        bool disconnected;
        std::wstring title, message;
    } cases[] = {
        {true, L"Disconnected from Orvo Server.",
         L"Stopping encoding session. Connection has been broken between TOLV and Orvo servers."},
        {false, L"Re-connection attempts expired.",
         L"Stopping encoding session. Re-connection attempts to Orvo servers have expired."},
    };
    Peer::SetMode(*core, 2);
    for (const Case& c : cases) {
        ASSERT_EQ(control()->Run(), S_OK);
        Peer::Down(*core, true, true, true);
        Peer::SetDisconnected(*core, c.disconnected);
        statuses();
        Peer::SetTick(*core, 5);
        EXPECT_EQ(Peer::Pass(*core), std::nullopt);
        EXPECT_TRUE(running());
        Peer::SetTick(*core, 20);
        EXPECT_TRUE(Peer::Pass(*core).has_value());
        EXPECT_FALSE(running());
        EXPECT_EQ(statuses(), (std::vector<std::wstring>{L"Error|" + c.title + L"|" + c.message, L"Graph.Stopped.NoOutput"}));
    }
    // One output left keeps the session.
    ASSERT_EQ(control()->Run(), S_OK);
    Peer::Down(*core, true, false, true);
    Peer::SetTick(*core, 10);
    EXPECT_EQ(Peer::Pass(*core), std::nullopt);
    EXPECT_TRUE(running());
}

// Without hooks the figures come from the output manager: no server configured, none listed.
TEST_F(EventLoopTest, BufferFiguresWithoutServers) {
    Peer::SetHooks(*core, {});
    std::map<std::string, ConnectionModule::tConnectionStatistics> stats{{"stale", {}}};
    EXPECT_EQ(core->GetConnectionStatistics(stats), S_OK);
    EXPECT_TRUE(stats.empty());
}

}  // namespace
