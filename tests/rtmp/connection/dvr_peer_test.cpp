// DVR requests through real connections to the scripted server: the "set" call's argument as the
// server received it, the "get" answer as the manager's line, other answers, and an older server.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/peer_process.h"
#include "rtmp/connection/connection_manager.h"
#include "rtmp_session_harness.h"
#include "rtmp_test_util.h"

namespace {

using halvane::peers::PeerProcess;
using rtmp_test::WaitUntil;

constexpr int64_t kNow = 1700000000;

struct Sink : IConnectionManagerSink {
    std::mutex lock;
    std::vector<std::string> lines;
    void OnMessage(const char* text) override {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(text);
    }
    void OnDisconnect(const char*) override {}
    void OnStreamRestart(const char*, const char*, INetStream*, bool) override {}
    void NotifyStateChange() override {}
    void NotifyReconnectExpire(std::string, bool) override {}
    int Count(const std::string& part) {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
    bool Wait(const std::string& part) { return WaitUntil([&] { return Count(part) > 0; }); }
};

struct Publisher {
    std::unique_ptr<PeerProcess> server;
    Sink sink;
    ConnectionManager manager{&sink};
    std::string url;

    // The scripted server with `scenario`, or nginx when it is empty.
    bool Start(const std::string& scenario) {
        std::string error;
        server = scenario.empty() ? PeerProcess::Start("nginx_fixture.py", {}, &error) : PeerProcess::ScriptedServer(scenario, &error);
        if (!server) return false;
        url = "rtmp://127.0.0.1:" + std::to_string(server->port()) + "/live";
        ConnectionModule::tConnectionConfig config;
        config.headless = true;
        manager.SetConfig(config);
        manager.SetConnections({{url, "Primary", "", {}}});
        manager.SetConnectionStreams(url, {"cam?key=1", "low"}, {{30, 400}, {30, 200}});
        manager.SetDVRClock([] { return kNow; });
        ConnectionModule::tDVRInfo info{true, true, false, 0, kNow + 600, 0xFFFFFFFFu, 0, -1, false};
        manager.SetDVRInfo(info);
        return manager.ConnectAll() && manager.GetConnectionStatus(url) == 1 && manager.Publish(url);
    }
    ~Publisher() {
        manager.UnpublishAll(IConnection::kStateIdle);
        manager.DisconnectAll();
    }
};

// Publishing with a request standing sends "set" for each stream, byte for byte as built; "get"
// comes back as the server's description of the stream.
TEST(DvrAgainstServer, SetOnPublishThenGet) {
    Publisher p;
    ASSERT_TRUE(p.Start("dvr"));
    for (const char* name : {"cam", "low"})
        EXPECT_EQ(p.sink.Count(std::string("Requested DVR command is successfully issued to Primary Orvo server for stream ") + name), 1);
    const Bytes argument =
        Cat({B({3}), Key("streamName"), Str("cam"), Key("callTime"), Date(kNow * 1000.0), Key("startRec"), Date(kNow * 1000.0),
             Key("stopRec"), Date((kNow + 600) * 1000.0), Key("maxLen"), Num(-1), Key("begOffset"), Num(4294967295.0),
             Key("endOffset"), Num(0), Key("append"), B({1, 0}), Key("offline"), B({1, 0}), B({0, 0, 9})});
    EXPECT_NE(p.server->WaitForRecord({"\"name\": \"DVRSetStreamInfo\"", HexOf(argument)}), "");
    p.manager.IssueDVRGetInfoCmd();
    EXPECT_TRUE(p.sink.Wait("\r\nFor Primary Orvo Server :-\r\nStream Name          : cam\r\nRecording being done : true"
                            "\r\nRecorded Duration    : 12.50 seconds\r\nLast Update Time     : "));
    EXPECT_TRUE(p.sink.Wait("Stream Name          : low\r\n"));
    EXPECT_EQ(rtmp_test::CountRecords(*p.server, {"\"kind\": \"msg\"", "\"name\": \"DVRSetStreamInfo\""}), 2);
}

// Other answers to "get", and a server older than 3.5, which gets no call at all.
TEST(DvrAgainstServer, AnswersAndOlderServers) {
    const struct {
        const char* scenario;
        std::string line;
        int setCalls;
    } cases[] = {
        {"dvr_not_object", "Data returned by DVRGetStreamInfo is not of object type(type : 2)", 2},
        {"dvr_no_calltime", "Last Update Time     : Not Available", 2},
        {"dvr_call_failed", "Primary - Network Status: NetConnection.Call.Failed", 2},
        {"connect_old_version", "DVR functionality is available from Orvo version 3.5 and above. Requested DVR command will not be issued to Primary server.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        Publisher p;
        ASSERT_TRUE(p.Start(c.scenario));
        p.manager.IssueDVRGetInfoCmd();
        EXPECT_TRUE(p.sink.Wait(c.line));
        EXPECT_EQ(rtmp_test::CountRecords(*p.server, {"\"kind\": \"msg\"", "\"name\": \"DVRSetStreamInfo\""}), c.setCalls);
        if (!c.setCalls) {
            EXPECT_EQ(rtmp_test::CountRecords(*p.server, {"\"kind\": \"msg\"", "\"name\": \"DVRGetStreamInfo\""}), 0);
        }
    }
}

// nginx announces version 3.0: publishing with a request standing says once that no DVR command
// goes to it, and the session goes on.
TEST(DvrAgainstNginx, OlderServer) {
    Publisher p;
    ASSERT_TRUE(p.Start(""));
    p.manager.IssueDVRSetInfoCmd();
    p.manager.IssueDVRGetInfoCmd();
    EXPECT_EQ(p.sink.Count("Requested DVR command will not be issued to Primary server."), 2);  // publish, then set
    EXPECT_EQ(p.sink.Count("Orvo server for stream"), 0);
    EXPECT_EQ(p.manager.GetConnectionStatus(p.url), 1);
}

}  // namespace
