// The server connection against the scripted server (versions, redirects, authentication,
// publish outcomes and sequences, disconnect) and against nginx (a publish and its recording).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/run_program.h"
#include "net_sinks.h"
#include "peers/peer_process.h"
#include "rtmp/connection/server_connection.h"
#include "rtmp_session_harness.h"
#include "test_media.h"

namespace {

using halvane::peers::PeerProcess;
using rtmp_test::JsonNumber;
using rtmp_test::WaitUntil;

const char kSecret[] = "user:secret";

// A server connection whose connection sink writes every line (advised from the start).
struct Server {
    rtmp_test::Lines lines;
    CConnectionSink sink;
    CConnection conn;
    explicit Server(uint32_t publishTimeout = 800)
        : sink({"url", "Primary", [this](const char* t) { lines.Add(t); }}), conn(&sink) {
        IConnection::tConnectionConfigInfo config;
        config.connectTimeout = 5000;
        config.publishTimeout = publishTimeout;
        config.unpublishTimeout = 800;
        conn.SetConfig(config);
        sink.Advice();
    }
};

std::unique_ptr<PeerProcess> Peer(const std::string& scenario) {
    std::string error;
    auto s = PeerProcess::ScriptedServer(scenario, &error);
    EXPECT_TRUE(s) << error;
    return s;
}

std::string Url(int port, const std::string& host = "127.0.0.1") {
    return "rtmp://" + host + ":" + std::to_string(port) + "/live";
}

// A plug-in for the tests: `decide` sets the action (and URL) for each state it is asked about.
struct FakeAdaptor : IKazeAccessAdaptor {
    IKazeAccessContainer* container = nullptr;
    std::function<void(IKazeConnection*)> decide;
    std::vector<int> states;
    std::vector<std::string> specifics;
    const char* getName() const override { return "fake"; }
    const char* getAdaptorVersion() const override { return "1"; }
    void handleConnection(IKazeConnection* c) override {
        states.push_back(c->getState());
        specifics.emplace_back(static_cast<const char*>(c->getAdaptorSpecific()));
        decide(c);
        container->onComplete(c);
    }
};

struct FakeFactory : IAccessAdaptorFactory {
    AccessContainer container;
    FakeAdaptor adaptor;
    IKazeAccessAdaptor* plugin = &adaptor;  // what "testauth" loads
    std::function<void()> onLookup;         // runs as the plug-in is looked up, after the rejection
    std::vector<std::string> asked;
    FakeFactory() {
        adaptor.container = &container;
        SetAccessAdaptorFactory(this);
    }
    ~FakeFactory() override { SetAccessAdaptorFactory(nullptr); }
    void SetAccessContainer(AccessContainer*) override {}
    AccessContainer* GetAccessContainer() override { return &container; }
    IKazeAccessAdaptor* GetAccessAdaptor(const std::string& authmod) override {
        asked.push_back(authmod);
        if (onLookup) onLookup();
        return authmod == "testauth" ? plugin : nullptr;
    }
    void ResetAccessAdaptors() override {}
};

// The base of a URL without its query.
std::string Base(const char* url) {
    std::string s = url;
    return s.substr(0, s.find('?'));
}

// What the scripted server's challenge wants: the user, then the hex SHA-256 of its salt, the
// password "secret" and its challenge (fixed in the scenario; computed once with Python).
void TestAuthDialogue(IKazeConnection* c) {
    std::string reject = c->getRejectInfo();
    if (c->getState() == 0) c->setURL((Base(c->getURL()) + "?authmod=testauth&user=user").c_str());
    if (c->getState() == 1 && reject.find("reason=needauth") != std::string::npos)
        c->setURL((Base(c->getURL()) + "?authmod=testauth&user=user&response=4ed69cc8a31ea588e972c71d3de45f120fb60ec0448d81356e583f7c7ae5e043").c_str());
    c->setAction(IKazeConnection::KAZE_CONTINUE, "");
}

// No version text reads 0; a version is read as whole numbers.
TEST(ServerConnectionAgainstServer, ServerVersion) {
    const struct {
        const char* scenario;
        const char* text;
        double version;
    } cases[] = {
        {"connect_no_version", "", 0}, {"publish_ok", "TST/3,5,7,1", 3.5}, {R"({"fmsVer": "TST/10,0,1,2"})", "TST/10,0,1,2", 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto peer = Peer(c.scenario);
        ASSERT_TRUE(peer);
        Server s;
        EXPECT_EQ(s.conn.Connect(Url(peer->port()).c_str(), nullptr, 0, nullptr), IConnection::kConnected);
        EXPECT_EQ(s.conn.GetOrvoVersionString(), c.text);
        EXPECT_DOUBLE_EQ(s.conn.GetOrvoVersion(), c.version);
        EXPECT_EQ(s.conn.GetConnectionStatus(), 1);
        EXPECT_NE(s.conn.GetNetConnection(), nullptr);
        std::string connect = peer->WaitForRecord({"\"name\": \"connect\""});
        EXPECT_NE(connect.find("\"flashVer\": \"KAZE/3.0 (compatible; Orvoc/1.0)\""), std::string::npos);
        EXPECT_TRUE(s.conn.Disconnect());
        EXPECT_EQ(s.conn.GetConnectionStatus(), 0);
        EXPECT_DOUBLE_EQ(s.conn.GetOrvoVersion(), 0);
    }
}

// A server that takes the connection and never answers the handshake, or answers it and then
// never the connect command: the attempt ends as timed out at its deadline, never blocked in a
// receive for ever.
TEST(ServerConnectionAgainstServer, SilentServerTimesOut) {
    for (const char* scenario : {R"({"handshake": "silent"})", R"({"on": {"connect": "silence"}})"}) {
        SCOPED_TRACE(scenario);
        auto peer = Peer(scenario);
        ASSERT_TRUE(peer);
        Server s;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s.conn.Connect(Url(peer->port()).c_str(), nullptr, 0, nullptr), IConnection::kTimedOut);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
        EXPECT_EQ(s.conn.GetConnectionStatus(), 0);
        s.conn.Disconnect();
    }
}

// A cancel from another thread ends every wait on a silent server at once: the connect (in the
// handshake, in the connect command, at an address that never accepts), the stream creation and
// the publish; and every later wait too.
TEST(ServerConnectionAgainstServer, CancelEndsWaitsAtOnce) {
    const struct {
        const char* scenario;
        bool publish;  // the connect succeeds, and publishing meets the silence
    } cases[] = {
        {R"({"handshake": "silent"})", false},
        {R"({"on": {"connect": "silence"}})", false},
        {R"({"on": {"createStream": "silence"}})", true},
        {R"({"on": {"publish": "silence"}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto peer = Peer(c.scenario);
        ASSERT_TRUE(peer);
        Server s(60000);
        if (c.publish) {
            ASSERT_EQ(s.conn.Connect(Url(peer->port()).c_str(), nullptr, 0, nullptr), IConnection::kConnected);
        }
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            s.conn.Cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        if (c.publish)
            EXPECT_FALSE(s.conn.Publish("inst", "live", 30, 400));
        else
            EXPECT_EQ(s.conn.Connect(Url(peer->port()).c_str(), nullptr, 0, nullptr), IConnection::kCancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        stopper.join();
        EXPECT_EQ(s.conn.Connect(Url(peer->port()).c_str(), nullptr, 0, nullptr), IConnection::kCancelled);
        s.conn.Disconnect();
    }
    // A port whose queue of accepted connections is full: the TCP connect itself never completes.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        connect(fillers.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Server s;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        s.conn.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.conn.Connect(Url(ntohs(addr.sin_port)).c_str(), nullptr, 0, nullptr), IConnection::kCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    stopper.join();
    for (int fd : fillers) close(fd);
    close(listener);
}

std::string Listener(const std::string& redirect, const std::string& answer = "redirect") {
    return R"({"kind": "rtmp", "scenario": {"on": {"connect": ")" + answer + R"("}, "redirect": ")" + redirect + R"("}})";
}

// Redirects are followed to a second server, but not to the URL just tried, not around a loop,
// not past five in a chain and not to another scheme.
TEST(ServerConnectionAgainstServer, Redirects) {
    std::string chain = R"({"on": {"connect": "redirect"}, "redirect": "rtmp://127.0.0.1:${port.r1}/live", "listeners": {"main": "rtmp")";
    for (int i = 1; i <= 6; ++i)
        chain += ", \"r" + std::to_string(i) + "\": " +
                 (i < 6 ? Listener("rtmp://127.0.0.1:${port.r" + std::to_string(i + 1) + "}/live") : Listener("", "success"));
    chain += "}}";
    const struct {
        const char* what;
        std::string scenario;
        int result;
        std::map<std::string, int> accepts;  // listener → connections it took
    } cases[] = {
        {"to a second listener", "connect_redirect", IConnection::kConnected, {{"main", 1}, {"alt", 1}}},
        {"to the same URL", R"({"on": {"connect": "redirect"}, "redirect": "rtmp://127.0.0.1:${port}/live"})", IConnection::kRejected, {{"main", 1}}},
        {"around a loop", R"({"on": {"connect": "redirect"}, "listeners": {"main": "rtmp", "alt": )" + Listener("rtmp://127.0.0.1:${port.main}/live") + "}}",
         IConnection::kRejected, {{"main", 1}, {"alt", 1}}},
        {"six in a chain", chain, IConnection::kRejected, {{"main", 1}, {"r5", 1}, {"r6", 0}}},
        {"to another scheme", R"({"on": {"connect": "redirect"}, "redirect": "http://127.0.0.1:${port.alt}/live", "listeners": {"main": "rtmp", "alt": "rtmp"}})",
         IConnection::kRejected, {{"main", 1}, {"alt", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = Peer(c.scenario);
        ASSERT_TRUE(peer);
        Server s;
        EXPECT_EQ(s.conn.Connect(Url(peer->port()).c_str(), nullptr, 0, kSecret), c.result);
        for (const auto& [listener, n] : c.accepts)
            EXPECT_EQ(rtmp_test::CountRecords(*peer, {"\"kind\": \"accept\"", "\"listener\": \"" + listener + "\""}), n) << listener;
        EXPECT_EQ(s.conn.GetConnectionStatus(), c.result == IConnection::kConnected ? 1 : 0);
        s.conn.Disconnect();
    }
}

// The dialogue with a plug-in: it gets the authentication string, answers the challenge, and the
// server accepts; an abort before or after the server's acceptance ends in 4 with its reason, the
// second one closing the accepted connection; rounds are capped; a redirect to another host takes
// no authentication string along. The string appears in no line.
TEST(ServerConnectionAgainstServer, AuthenticationDialogue) {
    const struct {
        const char* what;
        std::string scenario;
        std::function<void(IKazeConnection*)> decide;
        int result;
        std::vector<int> states;
        const char* specific;  // the authentication string the plug-in saw first
        const char* reason;
        int accepts;
    } cases[] = {
        {"accepted", "connect_auth", TestAuthDialogue, IConnection::kConnected, {0, 1, 2}, kSecret, "", 3},
        {"abort at once", "connect_auth", [](IKazeConnection* c) { c->setAction(IKazeConnection::KAZE_ABORT, "Cancelled by the user"); },
         IConnection::kAborted, {0}, kSecret, "Cancelled by the user", 1},
        {"abort once connected", "connect_auth",
         [](IKazeConnection* c) {
             if (c->getState() == 2) c->setAction(IKazeConnection::KAZE_ABORT, "Not this server");
             else TestAuthDialogue(c);
         },
         IConnection::kAborted, {0, 1, 2}, kSecret, "Not this server", 3},
        {"endless rounds", "connect_auth",
         [](IKazeConnection* c) {
             c->setURL((Base(c->getURL()) + "?authmod=testauth&user=nobody").c_str());
             c->setAction(IKazeConnection::KAZE_CONTINUE, "");
         },
         IConnection::kAborted, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, kSecret, "Authentication did not complete", 11},
        {"other host after a redirect",
         R"({"on": {"connect": "redirect"}, "redirect": "rtmp://localhost:${port.alt}/live", "listeners": {"main": "rtmp", "alt": {"kind": "rtmp", "scenario": {"on": {"connect": "auth"}}}}})",
         [](IKazeConnection* c) { c->setAction(IKazeConnection::KAZE_ABORT, "stop"); }, IConnection::kAborted, {0}, "", "stop", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = Peer(c.scenario);
        ASSERT_TRUE(peer);
        FakeFactory factory;
        factory.adaptor.decide = c.decide;
        Server s;
        EXPECT_EQ(s.conn.Connect(Url(peer->port()).c_str(), nullptr, 0, kSecret), c.result);
        EXPECT_EQ(factory.adaptor.states, c.states);
        ASSERT_FALSE(factory.adaptor.specifics.empty());
        EXPECT_EQ(factory.adaptor.specifics[0], c.specific);
        EXPECT_EQ(factory.container.getActionReason(), c.reason);
        EXPECT_EQ(rtmp_test::CountRecords(*peer, {"\"kind\": \"accept\""}), c.accepts);
        bool connected = c.result == IConnection::kConnected;
        EXPECT_EQ(s.conn.GetConnectionStatus(), connected ? 1 : 0);
        EXPECT_EQ(s.conn.GetNetConnection() != nullptr, connected);
        if (std::string(c.what) == "abort once connected") {
            EXPECT_NE(peer->WaitForRecord({"\"kind\": \"close\"", "\"conn\": 3,"}), "");
        }
        s.conn.Disconnect();
        for (const auto& line : s.lines.All()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

// A plug-in that takes its time: it notes each question and answers none.
struct SlowAdaptor : IKazeAccessAdaptor {
    std::atomic<int> asked{0};
    std::function<void()> onAsked;
    const char* getName() const override { return "slow"; }
    const char* getAdaptorVersion() const override { return "1"; }
    void handleConnection(IKazeConnection*) override {
        ++asked;
        if (onAsked) onAsked();
    }
};

// A cancel ends a connect that is in the authentication dialogue at once, whenever it comes: just
// after the server's rejection, before the slow plug-in is asked (which it then never is), or while
// the plug-in thinks. Nothing waits for the connect time-out, and the server sees no second connect.
TEST(ServerConnectionAgainstServer, CancelDuringTheAuthenticationDialogue) {
    const struct {
        const char* what;
        bool beforeTheDialogue;  // else while the plug-in thinks
        int asked;
    } cases[] = {{"before the plug-in is asked", true, 0}, {"while the plug-in thinks", false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = Peer("connect_auth");
        ASSERT_TRUE(peer);
        FakeFactory factory;
        SlowAdaptor slow;
        factory.plugin = &slow;
        Server s;
        IConnection::tConnectionConfigInfo config;
        config.connectTimeout = 30000;
        s.conn.SetConfig(config);
        std::thread stopper;
        if (c.beforeTheDialogue)
            factory.onLookup = [&] { s.conn.Cancel(); };
        else
            slow.onAsked = [&] {
                stopper = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    s.conn.Cancel();
                });
            };
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s.conn.Connect(Url(peer->port()).c_str(), nullptr, 0, kSecret), IConnection::kCancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        if (stopper.joinable()) stopper.join();
        EXPECT_EQ(slow.asked.load(), c.asked);
        EXPECT_EQ(factory.asked, std::vector<std::string>{"testauth"});
        EXPECT_EQ(s.conn.GetConnectionStatus(), 0);
        EXPECT_EQ(s.conn.GetNetConnection(), nullptr);
        EXPECT_EQ(rtmp_test::CountRecords(*peer, {"\"kind\": \"accept\""}), 1);
        s.conn.Disconnect();
    }
}

// Publish outcomes: only "NetStream.Publish.Start" publishes; a failed publish leaves nothing
// behind; the name carries the key-frame and data-rate query after "?" or "&".
TEST(ServerConnectionAgainstServer, PublishOutcomes) {
    const struct {
        const char* scenario;
        const char* name;
        bool published;
        const char* wireName;  // the publish command's name, "" when none is sent
    } cases[] = {
        {"publish_ok", "inst", true, "inst?videoKeyframeFrequency=30&totalDatarate=500"},
        {"publish_ok", "inst?token=abc", true, "inst?token=abc&videoKeyframeFrequency=30&totalDatarate=500"},
        {"publish_badname", "inst", false, "inst?videoKeyframeFrequency=30&totalDatarate=500"},
        {"publish_noaccess", "inst", false, "inst?videoKeyframeFrequency=30&totalDatarate=500"},
        {"publish_failed", "inst", false, "inst?videoKeyframeFrequency=30&totalDatarate=500"},
        {"publish_silence", "inst", false, "inst?videoKeyframeFrequency=30&totalDatarate=500"},
        {"createstream_error", "inst", false, ""},
        {"createstream_silence", "inst", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + c.name);
        auto peer = Peer(c.scenario);
        ASSERT_TRUE(peer);
        Server s(400);
        ASSERT_EQ(s.conn.Connect(Url(peer->port()).c_str(), nullptr, 0, nullptr), IConnection::kConnected);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s.conn.Publish(c.name, "live", 30, 500), c.published);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(s.conn.GetStreamStatus(c.name), c.published ? IConnection::kStreamPublished : IConnection::kStreamNotPublished);
        EXPECT_EQ(s.conn.GetNetStream(c.name) != nullptr, c.published);
        if (*c.wireName) {
            std::string publish = peer->WaitForRecord({"\"name\": \"publish\""});
            EXPECT_NE(publish.find(std::string("\"amf\": [\"publish\", 0, null, \"") + c.wireName + "\", \"live\"]"), std::string::npos) << publish;
        } else {
            EXPECT_EQ(peer->WaitForRecord({"\"name\": \"publish\""}, 100), "");
        }
        if (std::string(c.scenario) == "createstream_silence") {
            EXPECT_GE(ms, 400);  // one publish time-out, not two
            EXPECT_LT(ms, 790);
        }
        if (!c.published && *c.wireName) {
            EXPECT_NE(peer->WaitForRecord({"\"name\": \"deleteStream\""}), "");
        }
        s.conn.Disconnect();
    }
}

// The command sequence of a publish and of a disconnect with two streams: nothing waits on the
// calls servers leave unanswered.
TEST(ServerConnectionAgainstServer, PublishAndDisconnectSequences) {
    auto peer = Peer("publish_ok");
    ASSERT_TRUE(peer);
    Server s;
    ASSERT_EQ(s.conn.Connect(Url(peer->port()).c_str(), nullptr, 0, nullptr), IConnection::kConnected);
    ASSERT_TRUE(s.conn.Publish("one", "live", 30, 500));
    ASSERT_TRUE(s.conn.Publish("two?k=v", "live", 60, 800));
    EXPECT_TRUE(s.conn.Disconnect());
    // The last commands left before the close; the server may still be writing them down.
    EXPECT_TRUE(WaitUntil([&] { return rtmp_test::CountRecords(*peer, {"\"name\": \"deleteStream\""}) == 2; }, 5000));
    std::vector<std::string> names;
    for (const auto& line : peer->RecordLines()) {
        auto pos = line.find("\"name\": \"");
        if (line.find("\"kind\": \"msg\"") == std::string::npos || pos == std::string::npos) continue;
        std::string name = line.substr(pos + 9, line.find('"', pos + 9) - pos - 9);
        if (name != "connect") names.push_back(name + " " + std::to_string(static_cast<int>(JsonNumber(line, "txn"))));
    }
    // FCUnpublish (connection's chunk stream) and closeStream (the stream's) may cross on the wire.
    ASSERT_EQ(names.size(), 14u);
    std::sort(names.begin() + 8, names.begin() + 10);
    std::sort(names.begin() + 11, names.begin() + 13);
    const std::vector<std::string> expected = {
        "releaseStream 2", "FCPublish 3", "createStream 4", "publish 0",
        "releaseStream 5", "FCPublish 6", "createStream 7", "publish 0",
        "FCUnpublish 8", "closeStream 0", "deleteStream 0",
        "FCUnpublish 9", "closeStream 0", "deleteStream 0",
    };
    EXPECT_EQ(names, expected);
    EXPECT_EQ(s.lines.Count("Primary - Stream[two] Status: NetStream.Unpublish.Success"), 1);
    EXPECT_EQ(s.lines.Count("Primary - Stream[one] Status: NetStream.Publish.Start"), 1);
}

// A stream name of 2000 bytes is published whole.
TEST(ServerConnectionAgainstServer, LongStreamName) {
    auto peer = Peer(R"({"record_body_limit": 8})");
    ASSERT_TRUE(peer);
    Server s;
    ASSERT_EQ(s.conn.Connect(Url(peer->port()).c_str(), nullptr, 0, nullptr), IConnection::kConnected);
    std::string name(2000, 'n');
    EXPECT_TRUE(s.conn.Publish(name.c_str(), "live", 30, 500));
    std::string release = peer->WaitForRecord({"\"name\": \"releaseStream\""});
    EXPECT_EQ(JsonNumber(release, "length"), 1 + 2 + 13 + 9 + 1 + 3 + 2000);
    EXPECT_TRUE(s.conn.Unpublish(name.c_str()));
    s.conn.Disconnect();
}

// nginx: the publish completes without waiting on its unanswered calls, the media goes out on the
// published stream, and the recording reads back.
TEST(ServerConnectionAgainstNginx, PublishAndRecording) {
    if (!test_support::ProgramAvailable("ffprobe") || !test_support::ProgramAvailable("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    auto media = rtmp_test::MakeMedia(2);
    std::string error;
    auto nginx = PeerProcess::Start("nginx_fixture.py", {}, &error);
    ASSERT_TRUE(nginx) << error;
    {
        Server s(25000);
        ASSERT_EQ(s.conn.Connect(Url(nginx->port()).c_str(), nullptr, 0, nullptr), IConnection::kConnected);
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(s.conn.Publish("inst", "live", 30, 500));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        INetStream* stream = s.conn.GetNetStream("inst");
        ASSERT_NE(stream, nullptr);
        for (const auto& tag : media) stream->sendMessage(tag.time, tag.type, tag.body.data(), static_cast<unsigned>(tag.body.size()));
        ASSERT_TRUE(WaitUntil([&] { return stream->getQueueLength() == 0; }, 30000));
        EXPECT_TRUE(s.conn.Unpublish("inst"));
        EXPECT_TRUE(s.conn.Disconnect());
    }
    rtmp_test::ExpectNginxRecording(nginx->value("prefix"), "inst", media);
}

}  // namespace
