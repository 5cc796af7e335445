// The HTTP tunnel against the scripted server's RTMPT and RTMPS listeners: numbered posts of a
// session, what ends a session, the poll interval a server asks for, which "/open/1" answers open
// one, error pages, certificate checks, and a close that sends what is left first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/peer_process.h"
#include "rtmp/transport/http_socket.h"
#include "rtmp/rtmp_session_harness.h"
#include "rtmp/rtmp_test_util.h"

namespace {

using halvane::peers::PeerProcess;
using rtmp_test::JsonNumber;
using rtmp_test::WaitUntil;

const std::string kSuccess = "NetConnection.Connect.Success";
const std::string kFailed = "NetConnection.Connect.Failed";
const std::string kClosed = "NetConnection.Connect.Closed";

std::unique_ptr<PeerProcess> Server(const std::string& scenario) {
    std::string error;
    auto s = PeerProcess::ScriptedServer(scenario, &error);
    EXPECT_TRUE(s) << error;
    return s;
}

// The "http" records of posts after "/open/1", as "cmd seq" with the session checked.
std::vector<std::string> Posts(const PeerProcess& server, const std::string& session) {
    std::vector<std::string> out;
    for (const auto& line : server.RecordLines()) {
        if (line.find("\"kind\": \"http\"") == std::string::npos || line.find("\"path\": \"/open/1\"") != std::string::npos) continue;
        auto cmd = line.find("\"cmd\": \"");
        std::string name = line.substr(cmd + 8, line.find('"', cmd + 8) - cmd - 8);
        bool same = line.find("\"session\": \"" + session + "\"") != std::string::npos;
        out.push_back(name + " " + std::to_string(static_cast<int>(JsonNumber(line, "seq"))) + (same ? "" : " other session"));
    }
    return out;
}

// The posts of a session share one sequence from 0; after the close post nothing more is
// requested, and the reader has no stream left.
TEST(RtmpTunnelAgainstServer, NumberedPostsOfASession) {
    const std::vector<std::vector<std::string>> cases = {{"/send", "/idle", "/close"}, {"/idle", "/send", "/close"}};
    for (const auto& paths : cases) {
        auto server = Server("rtmpt");
        ASSERT_TRUE(server);
        THttpSocket tunnel;
        ASSERT_TRUE(tunnel.Connect("127.0.0.1", server->port(), false));
        const std::string session = tunnel.SessionId();
        EXPECT_EQ(session.size(), 16u);
        const uint8_t c0 = 3;
        for (const auto& path : paths) EXPECT_EQ(tunnel.Post(path, &c0, 1), 1) << path;
        EXPECT_FALSE(tunnel.HasSession());
        EXPECT_EQ(tunnel.Post("/send", &c0, 1), -1);
        uint8_t buffer[16];
        EXPECT_EQ(tunnel.Receive(buffer, sizeof buffer), 0);
        std::vector<std::string> expected;
        for (size_t i = 0; i < paths.size(); ++i) expected.push_back(paths[i].substr(1) + " " + std::to_string(i));
        EXPECT_EQ(Posts(*server, session), expected);
    }
}

// "/open/1" answers that open a session and those that do not; a session that opens connects.
TEST(RtmpTunnelAgainstServer, OpeningASession) {
    const struct {
        const char* scenario;
        bool opens;
    } cases[] = {
        {"rtmpt", true},
        {"rtmpt_open_id31", true},
        {"rtmpt_open_long_id", false},
        {"rtmpt_open_no_newline", false},
        {R"({"listeners": {"main": "rtmpt"}, "rtmpt": {"open": "empty"}})", false},
        {"rtmpt_open_refused", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto server = Server(c.scenario);
        ASSERT_TRUE(server);
        rtmp_test::Session s;
        ASSERT_TRUE(s.socket.Connect("127.0.0.1", server->port(), TSocketIO::kRtmpt));
        s.SendConnect("live", "rtmpt://127.0.0.1/live");
        if (c.opens) {
            EXPECT_NE(s.WaitStatus(kSuccess), "");
        } else {
            EXPECT_EQ(s.WaitStatus(kFailed),
                      kFailed + "|error|Connection failed|host:127.0.0.1 port:" + std::to_string(server->port()) + "|-");
        }
        s.socket.Close(true);
    }
}

// The leading byte of each response sets the poll interval; an even one ends the connection.
TEST(RtmpTunnelAgainstServer, PollInterval) {
    const struct {
        const char* scenario;
        int interval;  // -1: the connection ends
    } cases[] = {
        {"rtmpt", 0},
        {R"({"listeners": {"main": "rtmpt"}, "rtmpt": {"interval": 5}})", 64},
        {"rtmpt_slow_poll", 512},
        {"rtmpt_bad_first_byte", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto server = Server(c.scenario);
        ASSERT_TRUE(server);
        rtmp_test::Session s;
        ASSERT_TRUE(s.socket.Connect("127.0.0.1", server->port(), TSocketIO::kRtmpt));
        s.SendConnect("live", "rtmpt://127.0.0.1/live");
        if (c.interval < 0) {
            EXPECT_NE(s.WaitStatus(kClosed), "");
            EXPECT_EQ(s.Count(kSuccess), 0);
        } else {
            EXPECT_NE(s.WaitStatus(kSuccess), "");
            EXPECT_EQ(s.socket.IO().Tunnel().PollInterval(), static_cast<unsigned>(c.interval));
        }
        s.socket.Close(true);
        EXPECT_TRUE(s.socket.IO().ThreadsDone(true));
    }
}

// An error page is no stream: the post fails and nothing reaches the reader; a server whose
// session has gone answers with one, and the connection ends.
TEST(RtmpTunnelAgainstServer, ErrorPagesEndTheConnection) {
    auto server = Server("rtmpt");
    ASSERT_TRUE(server);
    THttpSocket tunnel;
    ASSERT_TRUE(tunnel.Connect("127.0.0.1", server->port(), false));
    const uint8_t c0 = 3;
    EXPECT_EQ(tunnel.Post("/nothing", &c0, 1), -1);
    EXPECT_NE(server->WaitForRecord({"\"kind\": \"http\"", "\"status\": 404"}), "");
    EXPECT_EQ(tunnel.SendIdle(), 1);  // no response waits: the error page was not queued

    auto dropping = Server(R"({"base": "drop_after_connect", "listeners": {"main": "rtmpt"}})");
    ASSERT_TRUE(dropping);
    rtmp_test::Session s;
    ASSERT_TRUE(s.socket.Connect("127.0.0.1", dropping->port(), TSocketIO::kRtmpt));
    s.SendConnect("live", "rtmpt://127.0.0.1/live");
    EXPECT_NE(s.WaitStatus(kSuccess), "");
    EXPECT_NE(s.WaitStatus(kClosed), "");
    EXPECT_TRUE(WaitUntil([&] { return s.socket.IO().ThreadsDone(true); }));
    EXPECT_EQ(s.Count(kClosed), 1);
}

// A server that answers a post one byte at a time, just fast enough for the transfer's low-speed
// limit, still loses the connection at the request deadline, with the same closed status as a
// socket whose server has gone.
TEST(RtmpTunnelAgainstServer, DrippingAnswerMissesTheDeadline) {
    auto server = Server(R"({"listeners": {"main": "rtmpt"}, "rtmpt": {"drip": {"after_ms": 1500, "every_ms": 900}}})");
    ASSERT_TRUE(server);
    THttpPost::SetRequestTimeout(3000);
    rtmp_test::Session s;
    ASSERT_TRUE(s.socket.Connect("127.0.0.1", server->port(), TSocketIO::kRtmpt));
    s.SendConnect("live", "rtmpt://127.0.0.1/live");
    EXPECT_NE(s.WaitStatus(kSuccess), "");
    EXPECT_NE(server->WaitForRecord({"\"kind\": \"http\"", "\"cmd\": \"drip\""}), "");
    EXPECT_NE(s.WaitStatus(kClosed, 15000), "");
    EXPECT_TRUE(WaitUntil([&] { return s.socket.IO().ThreadsDone(true); }));
    THttpPost::SetRequestTimeout(0);
}

// RTMPS verifies the server: its certificate must be trusted (here through the CA file), else
// the tunnel does not open.
TEST(RtmpTunnelAgainstServer, TlsListenerNeedsItsCertificate) {
    auto server = Server("rtmps");
    ASSERT_TRUE(server);
    ASSERT_FALSE(server->value("cert").empty());
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted);
        THttpPost::SetCAFile(trusted ? server->value("cert") : "");
        rtmp_test::Session s;
        ASSERT_TRUE(s.socket.Connect("127.0.0.1", server->port(), TSocketIO::kRtmps));
        s.SendConnect("live", "rtmps://127.0.0.1/live");
        EXPECT_NE(s.WaitStatus(trusted ? kSuccess : kFailed), "");
        s.socket.Close(true);
    }
    THttpPost::SetCAFile("");
    const std::string refused = server->WaitForRecord({"\"kind\": \"tls_error\""});
    EXPECT_NE(refused, "");
    EXPECT_NE(server->WaitForRecord({"\"kind\": \"http\"", "\"tls\": true", "\"cmd\": \"send\""}), "");
}

// A close sends everything the connection still had queued, over as many posts as it takes,
// before the close post: the last call arrives, and the close post is the session's last request.
TEST(RtmpTunnelAgainstServer, CloseSendsWhatIsLeft) {
    auto server = Server("rtmpt");
    ASSERT_TRUE(server);
    rtmp_test::Session s;
    ASSERT_TRUE(s.socket.Connect("127.0.0.1", server->port(), TSocketIO::kRtmpt));
    s.SendConnect("live", "rtmpt://127.0.0.1/live");
    ASSERT_NE(s.WaitStatus(kSuccess), "");
    // About 60 KB: several tunnel posts' worth, queued at once and closed at once.
    const int kCalls = 60;
    const std::string filler(1000, 'x');
    for (int i = 0; i < kCalls; ++i) s.SendCall("lastWords" + std::to_string(i), filler);
    s.socket.IO().Close(true);
    EXPECT_TRUE(s.socket.IO().ThreadsDone(true));
    EXPECT_NE(server->WaitForRecord({"\"kind\": \"msg\"", "\"name\": \"lastWords" + std::to_string(kCalls - 1) + "\""}), "");
    std::string last;
    for (const auto& line : server->RecordLines())
        if (line.find("\"kind\": \"http\"") != std::string::npos) last = line;
    EXPECT_NE(last.find("\"cmd\": \"close\""), std::string::npos) << last;
}

}  // namespace
