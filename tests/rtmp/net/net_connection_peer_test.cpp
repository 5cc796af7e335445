// The net connection and its streams against the scripted server's records, and a publish of
// H.264 and MP3 to nginx read back from its recording.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rtmp/net_sinks.h"
#include "peers/peer_process.h"
#include "rtmp/net/net_connection.h"
#include "rtmp/net/vrn_net_stream.h"
#include "rtmp/rtmp_session_harness.h"
#include "rtmp/rtmp_test_util.h"
#include "common/run_program.h"
#include "rtmp/test_media.h"

namespace {

using halvane::peers::PeerProcess;
using rtmp_test::NetSink;
using rtmp_test::ResultLines;
using rtmp_test::StreamSink;
using rtmp_test::WaitUntil;

std::string Hex(const Bytes& b) {
    std::string out;
    char buf[3];
    for (uint8_t x : b) std::snprintf(buf, sizeof buf, "%02x", x), out += buf;
    return out;
}

Bytes Obj(const std::vector<std::pair<std::string, Bytes>>& props) {
    Bytes out = B({3});
    for (const auto& [k, v] : props) out = Cat({out, Key(k), v});
    return Cat({out, B({0, 0, 9})});
}

// One net connection with its sink, released with IVRDestroyNetConnection.
struct Net {
    NetSink sink;
    INetConnection* conn = nullptr;
    Net() { IVRCreateNetConnection(&conn, &sink); }
    ~Net() { IVRDestroyNetConnection(conn); }
    bool Connect(const std::string& url) {
        conn->connect(url.c_str(), nullptr, 0);
        return sink.Wait("status NetConnection.Connect.Success") != "";
    }
};

std::unique_ptr<PeerProcess> Server(const std::string& scenario) {
    std::string error;
    auto s = PeerProcess::ScriptedServer(scenario, &error);
    EXPECT_TRUE(s) << error;
    return s;
}

std::string Url(const PeerProcess& server, const std::string& path = "live/inst") {
    return "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/" + path;
}

// The connect object, byte for byte: its fixed properties in order, headers newest first, the
// version header decorated, swfUrl unless a header of exactly that name exists.
TEST(NetConnectionAgainstServer, ConnectObject) {
    auto server = Server("publish_ok");
    ASSERT_TRUE(server);
    const std::string url = Url(*server);
    const std::string deco = " (compatible; Orvoc/1.0)";
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::pair<std::string, std::string>> tail;  // after app, tcUrl, type
    } cases[] = {
        {"no header", {}, {{"flashVer", "Orvoc/1.0" + deco}, {"swfUrl", url}}},
        {"system header", {{"flashVer", "KAZE/3.0"}}, {{"flashVer", "KAZE/3.0" + deco}, {"swfUrl", url}}},
        {"capitals stored as spelled", {{"flashVer", "A"}, {"FLASHVER", "X"}},
         {{"FLASHVER", "X" + deco}, {"flashVer", "A" + deco}, {"swfUrl", url}}},
        {"newest first", {{"A", "1"}, {"B", "2"}}, {{"B", "2"}, {"A", "1"}, {"swfUrl", url}}},
        {"swfurl does not count", {{"swfurl", "s"}}, {{"swfurl", "s"}, {"swfUrl", url}}},
        {"swfUrl replaces", {{"swfUrl", "mine"}}, {{"swfUrl", "mine"}}},
    };
    int connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Net net;
        for (const auto& [k, v] : c.headers) EXPECT_TRUE(net.conn->addHeader(k.c_str(), v.c_str()));
        ASSERT_TRUE(net.Connect(url));
        ++connection;
        std::vector<std::pair<std::string, Bytes>> props = {{"app", Str("live/inst")}, {"tcUrl", Str(url)}, {"type", Str("nonprivate")}};
        for (const auto& [k, v] : c.tail) props.push_back({k, Str(v)});
        Bytes expected = Cat({Str("connect"), Num(1), Obj(props)});
        std::string rec = server->WaitForRecord({"\"conn\": " + std::to_string(connection) + ",", "\"name\": \"connect\""});
        ASSERT_NE(rec, "");
        EXPECT_NE(rec.find("\"hex\": \"" + Hex(expected) + "\""), std::string::npos) << rec;
        EXPECT_NE(rec.find("\"csid\": 3,"), std::string::npos);
    }
}

// Calls take ids 2, 3, ... with a handler and 0 without; answers reach the handler by id; a call
// while not connected is refused.
TEST(NetConnectionAgainstServer, CallsAndTransactionIds) {
    auto server = Server(R"({"on": {"first": "result", "second": "call_failed"}})");
    ASSERT_TRUE(server);
    Net net;
    ResultLines first, second;
    EXPECT_FALSE(net.conn->call("early", nullptr, 0, &first));
    ASSERT_TRUE(net.Connect(Url(*server)));
    const Bytes arg = Str("x");
    EXPECT_TRUE(net.conn->call("first", arg.data(), static_cast<unsigned>(arg.size()), &first));
    EXPECT_TRUE(net.conn->call("second", nullptr, 0, &second));
    EXPECT_TRUE(net.conn->call("third", nullptr, 0, nullptr));
    for (auto [name, txn] : {std::pair{"first", 2}, {"second", 3}, {"third", 0}}) {
        std::string rec = server->WaitForRecord({"\"name\": \"" + std::string(name) + "\""});
        EXPECT_EQ(static_cast<int>(rtmp_test::JsonNumber(rec, "txn")), txn) << name;
    }
    EXPECT_EQ(server->WaitForRecord({"\"name\": \"first\"", "\"hex\": \"" + Hex(Cat({Str("first"), Num(2), B({5}), arg})) + "\""}, 0) != "", true);
    EXPECT_EQ(first.Wait("result"), "result 05");
    EXPECT_EQ(second.Wait("error"), "error NetConnection.Call.Failed|error|Call refused by the test scenario.");
    EXPECT_EQ(server->WaitForRecord({"\"name\": \"early\""}, 0), "");
}

// A server command with an id is answered: "_error" with empty fields when the sink says nothing,
// or what the sink set; a command with id 0 draws nothing.
TEST(NetConnectionAgainstServer, ServerCommandsAnswered) {
    const struct {
        const char* what;
        std::function<void(const char*, IRetValue*)> answer;
        std::string expected;  // amf of the reply to transaction 5
    } cases[] = {
        {"unanswered", nullptr, R"("amf": ["_error", 5, null, {"level": "", "code": "", "details": ""}])"},
        {"result", [](const char*, IRetValue* r) { const unsigned char b[] = {0, 0x40, 0x45, 0, 0, 0, 0, 0, 0}; r->setResult(b, 9); },
         R"("amf": ["_result", 5, null, 42])"},
        {"error", [](const char*, IRetValue* r) { r->setError("error", "Some.Code", "why", nullptr); },
         R"("amf": ["_error", 5, null, {"level": "error", "code": "Some.Code", "description": "why", "details": ""}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = Server(R"({"on": {"connect": {"answer": "success", "after": [{"sleep": 20},
            {"send": "command", "name": "onAsk", "txn": 5, "args": []}, {"send": "command", "name": "onTell", "txn": 0, "args": []}]}}})");
        ASSERT_TRUE(server);
        Net net;
        net.sink.answer = c.answer;
        ASSERT_TRUE(net.Connect(Url(*server)));
        EXPECT_NE(net.sink.Wait("command onTell noreply"), "");
        EXPECT_NE(net.sink.Wait("command onAsk reply"), "");
        std::string reply = server->WaitForRecord({"\"txn\": 5,"});
        EXPECT_NE(reply.find(c.expected), std::string::npos) << reply;
        EXPECT_EQ(server->WaitForRecord({"\"name\": \"_error\"", "\"txn\": 0,"}, 200), "");
        EXPECT_EQ(server->WaitForRecord({"\"name\": \"_result\"", "\"txn\": 0,"}, 0), "");
    }
}

// A publish issued before the create answer waits for it and goes out with the new stream id on
// the stream's chunk stream; data and media carry their times; destroying the publishing stream
// sends closeStream and then deleteStream on the connection's chunk stream.
TEST(NetConnectionAgainstServer, PublishSendAndDestroy) {
    auto server = Server(R"({"on": {"createStream": {"before": [{"sleep": 200}], "answer": "success"}}, "record_body_limit": 64})");
    ASSERT_TRUE(server);
    Net net;
    ASSERT_TRUE(net.Connect(Url(*server)));
    StreamSink sink;
    INetStream* stream = net.conn->createStream(&sink);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->publish("inst", "live"));
    EXPECT_EQ(server->WaitForRecord({"\"name\": \"publish\""}, 100), "");  // held: the id is not known yet
    EXPECT_EQ(sink.Wait("status Success"), "status Success|status|StreamCreated|");
    std::string publish = server->WaitForRecord({"\"name\": \"publish\""});
    ASSERT_NE(publish, "");
    EXPECT_NE(publish.find(R"("amf": ["publish", 0, null, "inst", "live"])"), std::string::npos) << publish;
    EXPECT_EQ(rtmp_test::JsonNumber(publish, "stream"), 1);
    EXPECT_EQ(rtmp_test::JsonNumber(publish, "csid"), 4);
    EXPECT_EQ(rtmp_test::JsonNumber(publish, "timestamp"), 0);
    EXPECT_NE(sink.Wait("status NetStream.Publish.Start"), "");

    const Bytes meta = Cat({Str("onMetaData"), B({8, 0, 0, 0, 0, 0, 0, 9})});
    EXPECT_TRUE(stream->send("@setDataFrame", meta.data(), static_cast<unsigned>(meta.size()), 0));
    std::string data = server->WaitForRecord({"\"type\": 18,"});
    EXPECT_NE(data.find("\"hex\": \"" + Hex(Cat({Str("@setDataFrame"), meta})) + "\""), std::string::npos) << data;

    const unsigned char video[] = {0x27, 1, 0, 0, 0}, sound[] = {0x2E, 0xFF};
    EXPECT_TRUE(stream->sendMessage(1234.9, 9, video, sizeof video));
    EXPECT_TRUE(stream->sendMessage(-5, 8, sound, sizeof sound));
    std::string v = server->WaitForRecord({"\"type\": 9,"}), a = server->WaitForRecord({"\"type\": 8,"});
    EXPECT_EQ(rtmp_test::JsonNumber(v, "timestamp"), 1234);
    EXPECT_EQ(rtmp_test::JsonNumber(a, "timestamp"), 0);
    EXPECT_EQ(rtmp_test::JsonNumber(v, "stream"), 1);

    EXPECT_TRUE(net.conn->destroyStream(stream));
    std::string close = server->WaitForRecord({"\"name\": \"closeStream\""});
    std::string del = server->WaitForRecord({"\"name\": \"deleteStream\""});
    ASSERT_NE(close, "");
    ASSERT_NE(del, "");
    EXPECT_LT(rtmp_test::JsonNumber(close, "index"), rtmp_test::JsonNumber(del, "index"));
    EXPECT_EQ(rtmp_test::JsonNumber(del, "csid"), 3);
    EXPECT_NE(del.find(R"("amf": ["deleteStream", 0, null, 1])"), std::string::npos) << del;
    EXPECT_FALSE(net.conn->destroyStream(stream));
}

// Media before publish is dropped (and still answered true); play sends its flags; a buffer time
// set while idle is never sent, one set while playing goes out as Set Buffer Length.
TEST(NetConnectionAgainstServer, PlayAndBufferTime) {
    auto server = Server("publish_ok");
    ASSERT_TRUE(server);
    Net net;
    ASSERT_TRUE(net.Connect(Url(*server)));
    StreamSink sink;
    auto* stream = static_cast<VrnNetStream*>(net.conn->createStream(&sink));
    ASSERT_NE(sink.Wait("status Success"), "");
    const unsigned char video[] = {0x17, 1, 0, 0, 0};
    EXPECT_TRUE(stream->sendMessage(10, 9, video, sizeof video));
    stream->setBufferTime(2.0);
    EXPECT_TRUE(stream->play("clip", -2, -1, true, false));
    std::string play = server->WaitForRecord({"\"name\": \"play\""});
    EXPECT_NE(play.find(R"("amf": ["play", 0, null, "clip", -2, -1, 1])"), std::string::npos) << play;
    stream->setBufferTime(3.0);
    std::string buffer = server->WaitForRecord({"\"type\": 4,", "\"hex\": \"0003"});
    EXPECT_NE(buffer.find("\"hex\": \"000300000001" "00000bb8\""), std::string::npos) << buffer;
    EXPECT_EQ(server->WaitForRecord({"\"type\": 9,"}, 0), "");
    EXPECT_EQ(server->WaitForRecord({"\"hex\": \"00030000000100000" "7d0\""}, 0), "");
}

// A create that fails (an error answer, or an answer that is no stream id) reaches the sink, and
// destroying the stream afterwards releases nothing twice.
TEST(NetConnectionAgainstServer, CreateStreamFailures) {
    const struct {
        const char* scenario;
        const char* expected;
    } cases[] = {
        {"createstream_error", "status NetConnection.Call.Failed|error|createStream refused by the test scenario.|"},
        {R"({"on": {"createStream": [{"send": "result", "args": ["one"]}]}})", "status NetStream.Create.Failed|error|"},
        {R"({"on": {"createStream": [{"send": "result", "args": [0]}]}})", "status NetStream.Create.Failed|error|"},
        {R"({"on": {"createStream": [{"send": "result", "args": [-3]}]}})", "status NetStream.Create.Failed|error|"},
        {R"({"on": {"createStream": [{"send": "result", "args": [1.5]}]}})", "status NetStream.Create.Failed|error|"},
        {R"({"on": {"createStream": [{"send": "result", "args": []}]}})", "status NetStream.Create.Failed|error|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto server = Server(c.scenario);
        ASSERT_TRUE(server);
        Net net;
        ASSERT_TRUE(net.Connect(Url(*server)));
        StreamSink sink;
        INetStream* stream = net.conn->createStream(&sink);
        EXPECT_TRUE(stream->publish("inst", "live"));
        std::string status = sink.Wait("status ");
        EXPECT_EQ(status.rfind(c.expected, 0), 0u) << status;
        EXPECT_TRUE(net.conn->destroyStream(stream));
        EXPECT_EQ(server->WaitForRecord({"\"name\": \"publish\""}, 100), "");
    }
    // Two streams answered with the same id: the second is a failed create.
    auto server = Server(R"({"on": {"createStream": [{"send": "result", "args": [1]}]}})");
    ASSERT_TRUE(server);
    Net net;
    ASSERT_TRUE(net.Connect(Url(*server)));
    StreamSink one, two;
    INetStream* first = net.conn->createStream(&one);
    ASSERT_NE(one.Wait("status Success"), "");
    INetStream* second = net.conn->createStream(&two);
    EXPECT_EQ(two.Wait("status ").rfind("status NetStream.Create.Failed", 0), 0u);
    EXPECT_TRUE(net.conn->destroyStream(second));
    EXPECT_TRUE(net.conn->destroyStream(first));
}

long MemoryKb(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return -1;
}

// A server that keeps asking (commands to answer, pings) and has stopped reading: the replies may
// not pile up without end. The connection ends, saying why, long before memory runs short.
TEST(NetConnectionAgainstServer, FloodWithoutReadingEndsTheConnection) {
    for (const std::string flood : {R"({"send": "command", "name": "onBWCheck", "txn": 5, "args": []})",
                                    R"({"send": "ping", "value": 7})"}) {
        SCOPED_TRACE(flood);
        auto server = Server(R"({"on": {"connect": {"answer": "success", "after": [{"repeat": )" + flood +
                             R"(, "count": 100000000, "seconds": 60}]}}})");
        ASSERT_TRUE(server);
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const long before = MemoryKb("VmRSS:");
        Net net;
        ASSERT_TRUE(net.Connect(Url(*server)));
        const std::string closed = net.sink.Wait("status NetConnection.Connect.Closed", 30000);
        EXPECT_NE(closed.find("The server stopped reading"), std::string::npos) << closed;
        EXPECT_LT(MemoryKb("VmHWM:") - before, 100 * 1024);
    }
}

// A close while a stream sink is still being called waits for that call instead of deadlocking.
TEST(NetConnectionAgainstServer, CloseDuringDispatch) {
    auto server = Server("publish_ok");
    ASSERT_TRUE(server);
    Net net;
    ASSERT_TRUE(net.Connect(Url(*server)));
    StreamSink sink;
    std::mutex m;
    std::condition_variable cv;
    bool inSink = false, closing = false;
    sink.onStatusHook = [&](const char* code) {
        if (std::string(code) != "NetStream.Publish.Start") return;
        std::unique_lock<std::mutex> g(m);
        inSink = true;
        cv.notify_all();
        cv.wait_for(g, std::chrono::seconds(5), [&] { return closing; });
        g.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // close is waiting by now
    };
    INetStream* stream = net.conn->createStream(&sink);
    ASSERT_TRUE(stream->publish("inst", "live"));
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return inSink; }));
        closing = true;
        cv.notify_all();
    }
    EXPECT_TRUE(net.conn->close());
    EXPECT_FALSE(net.conn->isConnected());
    EXPECT_NE(sink.Wait("status NetStream.Publish.Start"), "");
}

// The main road: 5 s of H.264 (sequence header first) and MP3 published to nginx come back from
// its recording with every frame, rising times, and a clean decode.
TEST(NetConnectionAgainstNginx, PublishRecording) {
    if (!test_support::ProgramAvailable("ffprobe") || !test_support::ProgramAvailable("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    auto media = rtmp_test::MakeMedia(5);
    ASSERT_GT(rtmp_test::CountType(media, 9), 140);
    ASSERT_GT(rtmp_test::CountType(media, 8), 180);
    std::string error;
    auto nginx = PeerProcess::Start("nginx_fixture.py", {}, &error);
    ASSERT_TRUE(nginx) << error;
    {
        Net net;
        ASSERT_TRUE(net.conn->addHeader("flashVer", "KAZE/3.0"));
        ASSERT_TRUE(net.Connect("rtmp://127.0.0.1:" + std::to_string(nginx->port()) + "/live"));
        StreamSink sink;
        INetStream* stream = net.conn->createStream(&sink);
        ASSERT_TRUE(stream->publish("inst", "live"));
        ASSERT_NE(sink.Wait("status NetStream.Publish.Start"), "");
        for (const auto& tag : media)
            ASSERT_TRUE(stream->sendMessage(tag.time, tag.type, tag.body.data(), static_cast<unsigned>(tag.body.size())));
        ASSERT_TRUE(WaitUntil([&] { return stream->getQueueLength() == 0; }, 30000));
        EXPECT_TRUE(stream->close());
        EXPECT_NE(sink.Wait("status NetStream.Unpublish.Success"), "");
        EXPECT_TRUE(net.conn->destroyStream(stream));
    }
    rtmp_test::ExpectNginxRecording(nginx->value("prefix"), "inst", media);
}

}  // namespace
