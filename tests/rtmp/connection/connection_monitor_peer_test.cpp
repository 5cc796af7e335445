// Monitoring with real connections and short intervals: a scripted server that drops the session
// and then refuses (the attempt limit), one that sends a notice before it drops (still
// reconnected, and not before the drop), and nginx going down mid-stream and coming back: the
// stream is published again and its second recording is whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/run_program.h"
#include "net_sinks.h"
#include "peers/peer_process.h"
#include "rtmp/connection/connection_manager.h"
#include "rtmp_session_harness.h"
#include "test_media.h"

namespace {

using halvane::peers::PeerProcess;
using rtmp_test::WaitUntil;

struct Sink : IConnectionManagerSink {
    rtmp_test::Lines lines;  // messages as they are, events with a prefix
    std::mutex lock;
    INetStream* restarted = nullptr;
    void OnMessage(const char* text) override { lines.Add(text); }
    void OnDisconnect(const char* url) override { lines.Add(std::string("ondisconnect ") + url); }
    void OnStreamRestart(const char* url, const char* stream, INetStream* ns, bool flag) override {
        {
            std::lock_guard<std::mutex> g(lock);
            restarted = ns;
        }
        lines.Add(std::string("restart ") + url + " " + stream + (ns ? " stream" : " none") + (flag ? " 1" : " 0"));
    }
    void NotifyStateChange() override {}
    void NotifyReconnectExpire(std::string url, bool flag) override { lines.Add("expire " + url + (flag ? " 1" : " 0")); }
    // The manager's own lines, without the connection sink's status and command lines.
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const auto& l : lines.All())
            if (l.find(" - ") != std::string::npos && l.find(" - Network ") == std::string::npos &&
                l.find(" - Stream[") == std::string::npos)
                out.push_back(l);
        return out;
    }
};

std::string Url(const PeerProcess& p) { return "rtmp://127.0.0.1:" + std::to_string(p.port()) + "/live"; }

struct Monitored {
    Sink sink;
    ConnectionManager manager{&sink};
    std::string url;
    Monitored(const std::string& u, ConnectionModule::tConnectionConfig config, ConnectionManager::tMonitorTiming timing) : url(u) {
        config.headless = true;
        config.customTimeout = true;
        config.connectTimeout = 3000;
        manager.SetConfig(config);
        manager.SetMonitorTiming(timing);
        manager.SetConnections({{url, "Primary", "", {}}});
        manager.SetConnectionStreams(url, {"high"}, {{30, 400}});
    }
    ~Monitored() { manager.DisconnectAll(); }
    bool Start() { return manager.ConnectAll() && manager.GetConnectionStatus(url) == 1 && manager.Publish(url); }
};

// Custom reconnection with 3 attempts, every 10 "seconds" of 10 ms: the session dropped after the
// publish is retried three times against a server that now refuses, each attempt saying only its
// number, then given up.
TEST(ConnectionMonitorAgainstServer, AttemptLimitReached) {
    std::string error;
    auto server = PeerProcess::ScriptedServer(
        R"({"on": {"connect": {"per": "server", "sequence": ["success", "reject"]},
                   "publish": {"answer": "start", "after": [{"sleep": 100}, {"close": true}]}}})",
        &error);
    ASSERT_TRUE(server) << error;
    ConnectionModule::tConnectionConfig config;
    config.customReconnect = true;
    config.reconnectAttempts = 3;
    config.reconnectInterval = 10;
    Monitored m(Url(*server), config, {20, 5000, 10});
    ASSERT_TRUE(m.Start());
    ASSERT_NE(m.sink.lines.Wait("expire " + m.url + " 0"), "");
    EXPECT_EQ(m.sink.Messages(), (std::vector<std::string>{"Primary - Connected to TST/3,5,7,1", "Primary - Disconnected",
                                                           "Primary - Re-establishing connection, attempt 1",
                                                           "Primary - Re-establishing connection, attempt 2",
                                                           "Primary - Re-establishing connection, attempt 3",
                                                           "Primary - Stop reconnecting. Reached reconnection attempt limit 3"}));
    EXPECT_TRUE(WaitUntil([&] { return m.manager.GetConnectionStatus(m.url) == 0; }));
    EXPECT_EQ(rtmp_test::CountRecords(*server, {"\"name\": \"connect\""}), 4);
}

// A notice on the connection after the publish is no loss; the close that follows it is, and the
// connection comes back with its stream published again.
TEST(ConnectionMonitorAgainstServer, NoticeThenClose) {
    std::string error;
    auto server = PeerProcess::ScriptedServer(
        R"({"on": {"publish": {"per": "server", "sequence": [{"answer": "start", "after": [
              {"send": "status", "info": {"level": "status", "code": "NetConnection.Connect.Notice", "description": "maintenance soon"}},
              {"sleep": 300}, {"close": true}]}, "start"]}}})",
        &error);
    ASSERT_TRUE(server) << error;
    Monitored m(Url(*server), {}, {20, 50, 1000});
    ASSERT_TRUE(m.Start());
    ASSERT_NE(m.sink.lines.Wait("restart " + m.url + " high stream 1"), "");
    EXPECT_EQ(m.sink.Messages(), (std::vector<std::string>{"Primary - Connected to TST/3,5,7,1", "Primary - Disconnected",
                                                           "Primary - Re-establishing connection, attempt 1",
                                                           "Primary - Reconnected to TST/3,5,7,1"}));
    EXPECT_TRUE(WaitUntil([&] { return m.manager.GetConnectionStatus(m.url) == 1; }));
    EXPECT_NE(server->WaitForRecord({"\"conn\": 2,", "\"name\": \"publish\""}), "");
    // The second session began only after the server dropped the first, not at the notice.
    const std::string first = server->WaitForRecord({"\"kind\": \"accept\"", "\"conn\": 1,"});
    const std::string second = server->WaitForRecord({"\"kind\": \"accept\"", "\"conn\": 2,"});
    EXPECT_GE(rtmp_test::JsonNumber(second, "t_server") - rtmp_test::JsonNumber(first, "t_server"), 300);
}

// The session drops and the server then never answers a connect: while the reconnection waits (up
// to a minute), the engine's calls and the session's stop go on at once.
TEST(ConnectionMonitorAgainstServer, StopDuringASilentReconnection) {
    std::string error;
    auto server = PeerProcess::ScriptedServer(
        R"({"on": {"connect": {"per": "server", "sequence": ["success", "silence"]},
                   "publish": {"answer": "start", "after": [{"sleep": 100}, {"close": true}]}}})",
        &error);
    ASSERT_TRUE(server) << error;
    ConnectionModule::tConnectionConfig config;
    config.headless = true;
    config.customTimeout = true;
    config.connectTimeout = 60000;
    Monitored m(Url(*server), {}, {20, 50, 1000});
    m.manager.SetConfig(config);
    ASSERT_TRUE(m.Start());
    ASSERT_NE(m.sink.lines.Wait("Primary - Re-establishing connection, attempt 1"), "");
    EXPECT_NE(server->WaitForRecord({"\"conn\": 2,", "\"name\": \"connect\""}), "");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(m.manager.GetStreamStatus(m.url, "high"), IConnection::kStreamNotPublished);
    m.manager.UnpublishAll(IConnection::kStateIdle);
    m.manager.DisconnectAll();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    EXPECT_FALSE(m.manager.Running());
    EXPECT_EQ(m.sink.lines.Count("Primary - Reconnected"), 0);
}

// nginx goes down in the middle of a publish and comes back on the same port: the manager
// reconnects, publishes again and hands the engine the new stream, whose recording is whole.
TEST(ConnectionMonitorAgainstNginx, ServerRestartsMidStream) {
    if (!test_support::ProgramAvailable("ffprobe") || !test_support::ProgramAvailable("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    std::string error;
    auto nginx = PeerProcess::Start("nginx_fixture.py", {}, &error);
    ASSERT_TRUE(nginx) << error;
    const auto media = rtmp_test::MakeMedia(2);
    Monitored m(Url(*nginx), {}, {20, 100, 1000});
    ASSERT_TRUE(m.Start());
    INetStream* ns = m.manager.GetNetStream(m.url.c_str(), "high");
    ASSERT_NE(ns, nullptr);
    for (size_t i = 0; i < media.size() / 2; ++i)
        ns->sendMessage(media[i].time, media[i].type, media[i].body.data(), static_cast<unsigned>(media[i].body.size()));
    EXPECT_TRUE(WaitUntil([&] { return ns->getQueueLength() == 0; }, 30000));

    ASSERT_TRUE(nginx->Signal(SIGUSR1));
    ASSERT_EQ(nginx->NextLine(), "down");
    ASSERT_NE(m.sink.lines.Wait("Primary - Disconnected"), "");
    ASSERT_TRUE(nginx->Signal(SIGUSR2));
    ASSERT_EQ(nginx->NextLine(), "up");
    ASSERT_NE(m.sink.lines.Wait("restart " + m.url + " high stream 1", 20000), "");
    EXPECT_NE(m.sink.lines.Wait("Primary - Reconnected to "), "");

    INetStream* again = nullptr;
    {
        std::lock_guard<std::mutex> g(m.sink.lock);
        again = m.sink.restarted;
    }
    ASSERT_EQ(again, m.manager.GetNetStream(m.url.c_str(), "high"));
    for (const auto& tag : media) again->sendMessage(tag.time, tag.type, tag.body.data(), static_cast<unsigned>(tag.body.size()));
    EXPECT_TRUE(WaitUntil([&] { return again->getQueueLength() == 0; }, 30000));
    m.manager.UnpublishAll(IConnection::kStateIdle);
    m.manager.DisconnectAll();
    rtmp_test::ExpectNginxRecording(nginx->value("prefix"), "high", media);
}

}  // namespace
