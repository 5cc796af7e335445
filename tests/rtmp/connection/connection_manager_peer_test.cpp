// The connection manager against a primary and a backup server: two streams on each against the
// scripted server (every message arrives on its own stream), and one stream on each of two nginx
// servers (nginx takes one stream per connection) read back from their recordings, also with the
// backup stopping midway.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_program.h"
#include "peers/peer_process.h"
#include "rtmp/connection/connection_manager.h"
#include "rtmp_session_harness.h"
#include "rtmp_test_util.h"
#include "test_media.h"

namespace {

using halvane::peers::PeerProcess;
using rtmp_test::WaitUntil;

struct Sink : IConnectionManagerSink {
    std::mutex lock;
    std::vector<std::string> lines;
    void Add(const std::string& s) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(s);
    }
    void OnMessage(const char* text) override { Add(text); }
    void OnDisconnect(const char* url) override { Add(std::string("disconnect ") + url); }
    void OnStreamRestart(const char*, const char*, INetStream*, bool) override {}
    void NotifyStateChange() override {}
    void NotifyReconnectExpire(std::string, bool) override {}
    bool HasPrefix(const std::string& s) {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& l : lines)
            if (l.rfind(s, 0) == 0) return true;
        return false;
    }
    bool Has(const std::string& s) {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& l : lines)
            if (l == s) return true;
        return false;
    }
};

std::string Url(const PeerProcess& p) { return "rtmp://127.0.0.1:" + std::to_string(p.port()) + "/live"; }

// onMetaData as the engine sends it: the name, then an ECMA array.
Bytes MetaData() {
    Bytes out = Cat({Str("onMetaData"), B({8, 0, 0, 0, 3})});
    out = Cat({out, Key("width"), Num(320), Key("height"), Num(240), Key("videocodecid"), Num(7), B({0, 0, 9})});
    return out;
}

struct Session {
    std::unique_ptr<PeerProcess> primary, backup;
    Sink sink;
    ConnectionManager manager{&sink};
    std::vector<rtmp_test::MediaTag> media;
    const std::list<std::string> streams;
    std::string primaryUrl, backupUrl;  // kept: a server may be stopped while its entry stays

    Session(std::list<std::string> names, int seconds) : media(rtmp_test::MakeMedia(seconds)), streams(std::move(names)) {}

    // Two nginx servers, or two scripted servers when `scenario` is given.
    bool Start(const std::string& scenario = "") {
        std::string error;
        if (scenario.empty()) {
            primary = PeerProcess::Start("nginx_fixture.py", {}, &error);
            backup = PeerProcess::Start("nginx_fixture.py", {}, &error);
        } else {
            primary = PeerProcess::ScriptedServer(scenario, &error);
            backup = PeerProcess::ScriptedServer(scenario, &error);
        }
        if (!primary || !backup) return false;
        primaryUrl = Url(*primary);
        backupUrl = Url(*backup);
        ConnectionModule::tConnectionConfig config;
        config.headless = true;
        manager.SetConfig(config);
        manager.ResetConnections();
        manager.SetConnections({{Url(*primary), "Primary", "", {}}, {Url(*backup), "Backup", "", {}}});
        manager.SetAutoAdjustInfo(false);
        for (const std::string& url : {Url(*primary), Url(*backup)})
            manager.SetConnectionStreams(url, streams, {{30, 400}, {30, 200}});
        manager.ConnectAll();
        return manager.GetConnectionStatus(Url(*primary)) == 1 && manager.GetConnectionStatus(Url(*backup)) == 1 &&
               manager.Publish(Url(*primary)) && manager.Publish(Url(*backup));
    }

    // Sends tags [from, to) of the media to every stream of every connection that still has it.
    void Send(size_t from, size_t to) {
        for (const std::string& url : {primaryUrl, backupUrl}) {
            for (const auto& name : streams) {
                INetStream* ns = manager.GetNetStream(url.c_str(), name.c_str());
                if (!ns) continue;
                for (size_t i = from; i < to; ++i)
                    ns->sendMessage(media[i].time, media[i].type, media[i].body.data(), static_cast<unsigned>(media[i].body.size()));
            }
        }
    }

    // The metadata through SendAll and all the media to every stream, then the session's end as the
    // engine does it: unpublish every connection, disconnect all.
    void SendEverythingAndEnd() {
        Bytes meta = MetaData();
        EXPECT_TRUE(manager.SendAll("@setDataFrame", meta.data(), static_cast<unsigned>(meta.size())));
        Send(0, media.size());
        for (const std::string& url : {primaryUrl, backupUrl}) EXPECT_TRUE(WaitUntil([&] { return Drained(url); }, 30000));
        manager.UnpublishAll(IConnection::kStateIdle);
        manager.DisconnectAll();
    }

    bool Drained(const std::string& url) {
        for (const auto& name : streams) {
            INetStream* ns = manager.GetNetStream(url.c_str(), name.c_str());
            if (ns && ns->getQueueLength() > 0) return false;
        }
        return true;
    }

};

// Two streams on each server: the metadata and every media message reach each stream, on its own
// stream id.
TEST(ConnectionManagerAgainstServer, TwoStreamsOnPrimaryAndBackup) {
    Session s({"high", "low"}, 2);
    ASSERT_TRUE(s.Start(R"({"record_body_limit": 0})"));
    s.SendEverythingAndEnd();
    for (const auto* server : {s.primary.get(), s.backup.get()}) {
        for (int id : {1, 2}) {
            SCOPED_TRACE(id);
            std::string stream = "\"stream\": " + std::to_string(id) + ",";
            EXPECT_EQ(rtmp_test::CountRecords(*server, {"\"kind\": \"msg\"", "\"type\": 9,", stream}), rtmp_test::CountType(s.media, 9));
            EXPECT_EQ(rtmp_test::CountRecords(*server, {"\"kind\": \"msg\"", "\"type\": 8,", stream}), rtmp_test::CountType(s.media, 8));
            EXPECT_EQ(rtmp_test::CountRecords(*server, {"\"name\": \"@setDataFrame\"", stream}), 1);
        }
    }
}

// Servers that carry one stream per connection (they give every new stream the same id): the first
// stream is published, the others are not, and the manager says so through its record, without a
// line for each stream refused.
TEST(ConnectionManagerAgainstServer, OneStreamPerConnection) {
    Session s({"high", "mid", "low"}, 1);
    ASSERT_TRUE(s.Start(R"({"on": {"createStream": [{"send": "result", "args": [1]}]}})"));
    for (const std::string& url : {s.primaryUrl, s.backupUrl}) {
        EXPECT_EQ(s.manager.GetStreamStatus(url, "high"), IConnection::kStreamPublished);
        EXPECT_EQ(s.manager.GetStreamStatus(url, "mid"), IConnection::kStreamNotPublished);
        EXPECT_EQ(s.manager.GetStreamStatus(url, "low"), IConnection::kStreamNotPublished);
        EXPECT_TRUE(s.manager.OneStreamPerConnection(url));
    }
    for (const auto& line : s.sink.lines) EXPECT_EQ(line.find("Create.Failed"), std::string::npos) << line;
    s.manager.UnpublishAll(IConnection::kStateIdle);
    s.manager.DisconnectAll();

    Session plain({"high", "low"}, 1);
    ASSERT_TRUE(plain.Start("publish_ok"));
    EXPECT_FALSE(plain.manager.OneStreamPerConnection(plain.primaryUrl));
    plain.manager.UnpublishAll(IConnection::kStateIdle);
    plain.manager.DisconnectAll();
}

// Primary and backup each take their stream whole.
TEST(ConnectionManagerAgainstNginx, PrimaryAndBackup) {
    if (!test_support::ProgramAvailable("ffprobe") || !test_support::ProgramAvailable("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    Session s({"high"}, 5);
    ASSERT_TRUE(s.Start());
    EXPECT_TRUE(s.sink.HasPrefix("Primary - Connected to "));
    EXPECT_TRUE(s.sink.HasPrefix("Backup - Connected to "));
    s.SendEverythingAndEnd();
    EXPECT_TRUE(s.sink.Has("Primary - Disconnected"));
    EXPECT_TRUE(s.sink.Has("Backup - Disconnected"));
    EXPECT_EQ(s.manager.GetConnectionStatus(Url(*s.primary)), 0);
    for (const auto* server : {s.primary.get(), s.backup.get()})
        for (const auto& name : s.streams) rtmp_test::ExpectNginxRecording(server->value("prefix"), name, s.media);
}

// The backup server goes away halfway through; the primary's recording stays whole.
TEST(ConnectionManagerAgainstNginx, BackupStopsMidway) {
    if (!test_support::ProgramAvailable("ffprobe") || !test_support::ProgramAvailable("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    Session s({"high"}, 5);
    ASSERT_TRUE(s.Start());
    size_t half = s.media.size() / 2;
    s.Send(0, half);
    EXPECT_TRUE(WaitUntil([&] { return s.Drained(Url(*s.primary)); }, 30000));
    s.backup.reset();  // SIGTERM: the server and its connections are gone
    s.Send(half, s.media.size());
    EXPECT_TRUE(WaitUntil([&] { return s.Drained(Url(*s.primary)); }, 30000));
    s.manager.UnpublishAll(IConnection::kStateIdle);
    s.manager.DisconnectAll();
    EXPECT_TRUE(s.sink.Has("disconnect " + s.backupUrl));
    for (const auto& name : s.streams) rtmp_test::ExpectNginxRecording(s.primary->value("prefix"), name, s.media);
}

}  // namespace
