// The transport threads against real peers: the scripted server for the fall-back, pings,
// closes, resizes, pacing and hostile input, and nginx for a plain connect.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "peers/peer_process.h"
#include "rtmp/rtmp_session_harness.h"

namespace {

using halvane::peers::PeerProcess;
using rtmp_test::Session;
using rtmp_test::WaitUntil;

std::unique_ptr<PeerProcess> Server(const std::string& scenario) {
    std::string error;
    auto s = PeerProcess::ScriptedServer(scenario, &error);
    EXPECT_TRUE(s) << error;
    return s;
}

// Records the attempts the write thread makes and sends them to the scripted listeners.
struct DialPlan {
    std::mutex lock;
    std::vector<std::pair<int, int>> attempts;  // (port as named, type)
    std::function<void()> onAttempt;
    std::map<std::pair<int, int>, int> ports;
    DialPlan() {
        TSocketIO::SetDialHook([this](const std::string&, int port, int type) {
            {
                std::lock_guard<std::mutex> g(lock);
                attempts.emplace_back(port, type);
            }
            if (onAttempt) onAttempt();
            auto it = ports.find({port, type});
            return it == ports.end() ? -1 : it->second;
        });
    }
    ~DialPlan() { TSocketIO::SetDialHook(nullptr); }
    std::vector<std::pair<int, int>> Attempts() {
        std::lock_guard<std::mutex> g(lock);
        return attempts;
    }
};

const std::string kFailed = "NetConnection.Connect.Failed";
const std::string kClosed = "NetConnection.Connect.Closed";
const std::string kSuccess = "NetConnection.Connect.Success";

// Without a port every fall-back is tried in order and the last, the tunnel on port 80, connects;
// an explicit port tries nothing else and its failure names that port.
TEST(SocketIOAgainstServer, FallBackChain) {
    auto server = Server("fallback");
    ASSERT_TRUE(server);
    const struct {
        int port;
        std::vector<std::pair<int, int>> attempts;
        bool connects;
    } cases[] = {
        {-1, {{1935, 1}, {443, 1}, {80, 1}, {80, 3}}, true},
        {1935, {{1935, 1}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        DialPlan plan;
        plan.ports = {{{1935, 1}, server->port("main")}, {{443, 1}, server->port("p443")},
                      {{80, 1}, server->port("p80")}, {{80, 3}, server->port("p80t")}};
        Session s;
        ASSERT_TRUE(s.socket.Connect("127.0.0.1", c.port, TSocketIO::kRtmp));
        if (c.connects) {
            s.SendConnect("live", "rtmp://127.0.0.1/live");
            EXPECT_NE(s.WaitStatus(kSuccess), "");
            EXPECT_NE(server->WaitForRecord({"\"kind\": \"http\"", "\"listener\": \"p80t\"", "\"cmd\": \"send\""}), "");
        } else {
            EXPECT_EQ(s.WaitStatus(kFailed), kFailed + "|error|Connection failed|host:127.0.0.1 port:1935|-");
        }
        EXPECT_EQ(plan.Attempts(), c.attempts);
        s.socket.Close(true);
        EXPECT_EQ(s.Count(kFailed), c.connects ? 0 : 1);
        EXPECT_EQ(s.Count(kClosed), c.connects ? 1 : 0);  // only what was connected closes
    }
}

// A Close while the first attempt is under way stops the chain at the next attempt.
TEST(SocketIOAgainstServer, CloseDuringFallBack) {
    auto server = Server("fallback");
    ASSERT_TRUE(server);
    DialPlan plan;
    plan.ports = {{{1935, 1}, server->port("main")}, {{443, 1}, server->port("p443")}};
    Session s;
    std::atomic<bool> entered{false};
    plan.onAttempt = [&] {
        entered = true;
        WaitUntil([&] { return s.socket.IO().IsStopped(); });
    };
    ASSERT_TRUE(s.socket.Connect("127.0.0.1", -1, TSocketIO::kRtmp));
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    s.socket.Close(true);
    EXPECT_EQ(plan.Attempts().size(), 1u);
    EXPECT_TRUE(s.socket.IO().ThreadsDone(true));
}

// On the live threads: a ping request is answered with event 7 and the request's four time
// bytes unchanged, and with a server window of 5000 bytes our acknowledgement follows once more
// than 2500 bytes (the handshake included) have arrived.
TEST(SocketIOAgainstServer, PingAndAcknowledgement) {
    auto server = Server(R"({"window": 5000, "on": {"connect": {"answer": "success", "after": [{"send": "ping", "value": 16909060}]}}})");
    ASSERT_TRUE(server);
    Session s;
    ASSERT_TRUE(s.socket.Connect("127.0.0.1", server->port(), TSocketIO::kRtmp));
    s.SendConnect("live", "rtmp://127.0.0.1/live");
    EXPECT_NE(s.WaitStatus(kSuccess), "");
    std::string pong = server->WaitForRecord({"\"kind\": \"msg\"", "\"type\": 4,", "\"hex\": \"000701020304\""});
    EXPECT_NE(pong, "");
    EXPECT_EQ(static_cast<int>(rtmp_test::JsonNumber(pong, "csid")), 2);
    std::string ack = server->WaitForRecord({"\"kind\": \"msg\"", "\"type\": 3,"});
    ASSERT_NE(ack, "");
    EXPECT_GT(rtmp_test::JsonNumber(ack, "value"), 2500);
}

// A server that drops the connection and one that sends "close" both end in exactly one closed
// status, and both threads end.
TEST(SocketIOAgainstServer, OneClosedStatusPerEnd) {
    const char* cases[] = {
        "drop_after_connect",
        R"({"on": {"connect": {"answer": "success", "after": [{"sleep": 50}, {"send": "command", "name": "close", "txn": 0, "args": []}]}}})",
    };
    for (const char* scenario : cases) {
        SCOPED_TRACE(scenario);
        auto server = Server(scenario);
        ASSERT_TRUE(server);
        Session s;
        ASSERT_TRUE(s.socket.Connect("127.0.0.1", server->port(), TSocketIO::kRtmp));
        s.SendConnect("live", "rtmp://127.0.0.1/live");
        EXPECT_NE(s.WaitStatus(kClosed), "");
        EXPECT_TRUE(WaitUntil([&] { return s.socket.IO().ThreadsDone(true); }));
        EXPECT_EQ(s.Count(kClosed), 1);
        EXPECT_EQ(s.Count(kSuccess), 1);
        EXPECT_FALSE(s.socket.IsConnected());
    }
}

QBMessage* Resize(int kind, uint32_t size) {
    auto* m = new QBMessage(5);
    m->setMsgType(24);
    uint8_t body[5] = {static_cast<uint8_t>(kind)};
    std::memcpy(body + 1, &size, 4);
    m->write(body, 5);
    return m;
}

// Resize requests travel in the queue and never reach the wire; out-of-range sizes are refused.
TEST(SocketIOAgainstServer, BufferResize) {
    auto server = Server("publish_ok");
    ASSERT_TRUE(server);
    Session s;
    ASSERT_TRUE(s.socket.Connect("127.0.0.1", server->port(), TSocketIO::kRtmp));
    s.SendConnect("live", "rtmp://127.0.0.1/live");
    ASSERT_NE(s.WaitStatus(kSuccess), "");
    auto mark = [&](const std::string& name) {
        s.SendCall(name);
        return server->WaitForRecord({"\"kind\": \"msg\"", "\"name\": \"" + name + "\""}) != "";
    };
    EXPECT_EQ(s.socket.IO().getRTMPBufferSize(), 8192);
    s.socket.Queue().SendMessage(Resize(0, 300000));
    ASSERT_TRUE(mark("afterRefused"));
    ASSERT_TRUE(mark("turnAfter"));  // the request of the earlier turn has been handled by now
    EXPECT_EQ(s.socket.IO().getRTMPBufferSize(), 8192);
    for (uint32_t size : {16384u, 262144u}) {
        s.socket.Queue().SendMessage(Resize(0, size));
        ASSERT_TRUE(mark("after" + std::to_string(size)));
        EXPECT_TRUE(WaitUntil([&] { return s.socket.IO().getRTMPBufferSize() == static_cast<int>(size); }));
    }
    // The socket's own send buffer starts at 262144 (the kernel reports twice what was set).
    EXPECT_GE(s.socket.IO().getSocketBufferSize(), 262144);
    s.socket.Queue().SendMessage(Resize(1, 16384));
    ASSERT_TRUE(mark("afterSocket"));
    EXPECT_TRUE(WaitUntil([&] { return s.socket.IO().getSocketBufferSize() <= 2 * 16384; }));
    EXPECT_EQ(server->WaitForRecord({"\"type\": 24,"}, 0), "");
}

// The write thread keeps to the server's window: about 250,000 bytes a second by default, about
// 1,000,000 after a peer bandwidth of that size. Bounds are wide; the rate comes from the
// server's own arrival records. A loaded machine only slows the writer and the server, so the
// larger window's floor is just above the default's ceiling: enough to show the window was taken.
TEST(SocketIOAgainstServer, PacedToTheWindow) {
    const struct {
        const char* scenario;
        int messages;
        double low, high;
    } cases[] = {
        {R"({"peer_bandwidth": 0, "record_body_limit": 4})", 150, 150000, 380000},
        {R"({"peer_bandwidth": 1000000, "peer_bandwidth_limit": 0, "record_body_limit": 4})", 400, 400000, 1500000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto server = Server(c.scenario);
        ASSERT_TRUE(server);
        Session s;
        ASSERT_TRUE(s.socket.Connect("127.0.0.1", server->port(), TSocketIO::kRtmp));
        s.SendConnect("live", "rtmp://127.0.0.1/live");
        ASSERT_NE(s.WaitStatus(kSuccess), "");
        std::vector<uint8_t> body(4000, 0x22);
        body[0] = 0x27;
        for (int i = 0; i < c.messages; ++i) {
            auto* m = new QBMessage(4000);
            m->setMsgType(9);
            m->setStreamID(1);
            m->setMsgTime(static_cast<uint32_t>(i * 10));
            m->write(body.data(), 4000);
            s.socket.Queue().SendMessage(m);
        }
        std::string last = server->WaitForRecord({"\"type\": 9,", "\"timestamp\": " + std::to_string((c.messages - 1) * 10) + ","}, 30000);
        ASSERT_NE(last, "");
        std::string first = server->WaitForRecord({"\"type\": 9,", "\"timestamp\": 200,"}, 0);
        ASSERT_NE(first, "");
        double bytes = rtmp_test::JsonNumber(last, "bytes_in") - rtmp_test::JsonNumber(first, "bytes_in");
        double ms = rtmp_test::JsonNumber(last, "t") - rtmp_test::JsonNumber(first, "t");
        ASSERT_GT(ms, 0);
        double rate = bytes * 1000.0 / ms;
        EXPECT_GT(rate, c.low);
        EXPECT_LT(rate, c.high);
        unsigned measured = 0;
        s.socket.IO().GetUpstreamBandWidth(&measured);
        EXPECT_GT(measured, c.low / 2);
        EXPECT_LT(measured, c.high);
    }
}

// Hostile input ends the connection cleanly, with one closed status and no thread left.
TEST(SocketIOAgainstServer, HostileInputEndsCleanly) {
    const char* kinds[] = {"chunk_size_0",       "chunk_size_top_bit", "oversized_length", "length_at_limit",
                           "length_over_limit",  "truncated_amf",      "deep_amf",         "many_chunk_streams",
                           "bad_protocol_type",  "type3_first",        "garbage"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        auto server = Server(std::string(R"({"on": {"connect": {"answer": "success", "after": [{"send": "hostile", "kind": ")") +
                             kind + R"("}, {"sleep": 100}, {"close": true}]}}})");
        ASSERT_TRUE(server);
        Session s;
        ASSERT_TRUE(s.socket.Connect("127.0.0.1", server->port(), TSocketIO::kRtmp));
        s.SendConnect("live", "rtmp://127.0.0.1/live");
        EXPECT_NE(s.WaitStatus(kClosed, 20000), "");
        s.socket.Close(true);
        EXPECT_TRUE(s.socket.IO().ThreadsDone(true));
        EXPECT_EQ(s.Count(kClosed), 1);
    }
}

// Closes that land anywhere (during the connect, the handshake, the connect reply or steady
// sending, with the server pushing acknowledgements) leave no thread behind and report at most
// one end. Run under ThreadSanitizer, this is the race check of connect and close under load.
TEST(SocketIOAgainstServer, ConnectAndCloseUnderLoad) {
    auto server = Server(R"({"record_body_limit": 0, "window": 4096})");
    ASSERT_TRUE(server);
    std::vector<uint8_t> body(2000, 0x22);
    body[0] = 0x27;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        Session s;
        ASSERT_TRUE(s.socket.Connect("127.0.0.1", server->port(), TSocketIO::kRtmp));
        s.SendConnect("live", "rtmp://127.0.0.1/live");
        for (int i = 0; i < 40; ++i) {
            auto* m = new QBMessage(2000);
            m->setMsgType(9);
            m->setStreamID(1);
            m->setMsgTime(static_cast<uint32_t>(i * 33));
            m->write(body.data(), 2000);
            s.socket.Queue().SendMessage(m);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds((round % 8) * 3));
        s.socket.Close(round % 2 == 0);
        EXPECT_TRUE(WaitUntil([&] { return s.socket.IO().ThreadsDone(true); }));
        EXPECT_LE(s.Count(kClosed), 1);
    }
}

// nginx: the connect reply arrives with its window of 5,000,000 bytes, and once we announce a
// small acknowledgement window the server's acknowledgements reach the chunk writer.
TEST(SocketIOAgainstNginx, ConnectWindowAndAcknowledgements) {
    std::string error;
    auto nginx = PeerProcess::Start("nginx_fixture.py", {}, &error);
    ASSERT_TRUE(nginx) << error;
    Session s;
    ASSERT_TRUE(s.socket.Connect("127.0.0.1", nginx->port(), TSocketIO::kRtmp));
    std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx->port()) + "/live";
    s.SendConnect("live", url);
    std::string status = s.WaitStatus(kSuccess);
    ASSERT_NE(status, "");
    EXPECT_EQ(s.socket.IO().Reader().GetWindow(), 5000000u);
    EXPECT_EQ(s.socket.IO().Writer().GetWindow(), 5000000);
    s.socket.IO().Writer().SetPeerWindow(4096);
    std::string pad(3000, 'p');
    for (int i = 0; i < 20; ++i) s.SendCall("halvaneTestPad", pad);
    EXPECT_TRUE(WaitUntil([&] { return s.socket.IO().Writer().GetFlowCtl().m_lastAckSeq > 4096; }));
    EXPECT_TRUE(s.socket.IsConnected());
    s.socket.Close(true);
    EXPECT_EQ(s.Count(kClosed), 1);
}

}  // namespace
