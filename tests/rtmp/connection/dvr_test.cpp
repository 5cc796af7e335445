// DVR requests with fake server connections: the "set" argument byte for byte with a fixed clock,
// which servers and streams get a call and which line each outcome gives, append forced after a
// reconnection; and the "get" answer turned into a description.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/formats/amf0.h"
#include "manager_fakes.h"
#include "rtmp/connection/dvr_result_handler.h"
#include "rtmp_test_util.h"

namespace {

using namespace manager_test;

const std::string kA = "rtmp://primary.example/live";
const std::string kB = "rtmp://backup.example/live";
constexpr int64_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC, a Tuesday

Bytes Bool(bool b) { return B({1, b ? 1 : 0}); }

Bytes SetArgument(const std::string& name, double start, double stop, double maxLen, double beg, double end, bool append) {
    return Cat({B({3}), Key("streamName"), Str(name), Key("callTime"), Date(kNow * 1000.0), Key("startRec"), Date(start),
                Key("stopRec"), Date(stop), Key("maxLen"), Num(maxLen), Key("begOffset"), Num(beg), Key("endOffset"),
                Num(end), Key("append"), Bool(append), Key("offline"), Bool(false), B({0, 0, 9})});
}

struct Fixture {
    Log log;
    FakeFactory factory{&log};
    ManagerSink sink{&log};
    Probe manager{&sink, &factory};

    Fixture(double version, const std::list<std::string>& streams = {"cam?token=x", "low"}) {
        factory.container = &manager.GetAccessContainer();
        for (const auto& url : {kA, kB}) factory.scripts[url].orvoVersion = version;
        manager.SetConnections({{kA, "Primary", "", {}}});
        manager.SetConnectionStreams(kA, streams, {{30, 500}, {60, 800}});
        manager.SetMonitorTiming({3600000, 3600000, 1000});
        manager.SetDVRClock([] { return kNow; });
    }
    ~Fixture() { manager.DisconnectAll(); }

    FakeConnection& Current() { return *factory.made.back(); }
    void Request(ConnectionModule::tDVRInfo info = {}) {
        info.request = true;
        manager.SetDVRInfo(info);
    }
    void ConnectAndPublish() {
        ASSERT_TRUE(manager.Connect(kA));
        ASSERT_TRUE(manager.Publish(kA));
    }
    std::vector<std::string> Lines(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : log.lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }
};

// The "set" object: its properties in order, "now" from the clock, offsets as unsigned numbers,
// the stream name without its query, append forced when asked.
TEST(DvrSetArgument, Bytes) {
    const struct {
        const char* what;
        ConnectionModule::tDVRInfo info;
        std::string stream;
        bool forceAppend;
        Bytes expected;
    } cases[] = {
        {"start now", {true, true, false, 0, kNow + 600, 0xFFFFFFFFu, 30, -1, false}, "cam?token=x", false,
         SetArgument("cam", kNow * 1000.0, (kNow + 600) * 1000.0, -1, 4294967295.0, 30, false)},
        {"times given, stop now", {true, false, true, kNow - 3600, 0, 0, 0, 7200, true}, "cam", false,
         SetArgument("cam", (kNow - 3600) * 1000.0, kNow * 1000.0, 7200, 0, 0, true)},
        {"append forced", {true, false, false, 0, 0, 5, 6, 0, false}, "a?b?c", true, SetArgument("a", 0, 0, 0, 5, 6, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(3.5);
        f.manager.SetDVRInfo(c.info);
        std::vector<unsigned char> buffer;
        EXPECT_EQ(f.manager.SerializeDVRInfo(buffer, c.stream, c.forceAppend), c.expected.size());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), c.expected);
    }
    // A name far beyond any fixed buffer still gives a whole object.
    Fixture f(3.5);
    const std::string longName(5000, 'n');
    std::vector<unsigned char> buffer;
    EXPECT_EQ(f.manager.SerializeDVRInfo(buffer, longName, false), SetArgument(longName, 0, 0, 0, 0, 0, false).size());
}

// "Set" and "get" go to each published stream of a server of 3.5 or later, one line each; an
// older server gets one "will not be issued" line for "set" and nothing for "get"; without a
// request "set" does nothing; a send that fails says so.
TEST(DvrCommands, WhoGetsACall) {
    const std::string ok35 = "Requested DVR command has been successfully issued to Primary Orvo server for stream ";
    {
        Fixture f(3.5);
        f.ConnectAndPublish();
        f.manager.IssueDVRSetInfoCmd();  // no request yet
        EXPECT_TRUE(f.Lines("dvr ").empty());
        f.Request();
        f.log.lines.clear();
        f.manager.IssueDVRSetInfoCmd();
        f.manager.IssueDVRGetInfoCmd();
        EXPECT_EQ(f.Lines("message "), (std::vector<std::string>{ok35 + "cam", ok35 + "low", ok35 + "cam", ok35 + "low"}));
        const auto calls = f.Lines("dvr ");
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0].substr(0, 4), "set ");
        EXPECT_EQ(calls[2], "get " + kA + " " + HexOf(Str("cam")));
        EXPECT_EQ(calls[3], "get " + kA + " " + HexOf(Str("low")));
    }
    {
        Fixture f(3.0);
        f.ConnectAndPublish();
        f.Request();
        f.log.lines.clear();
        f.manager.IssueDVRSetInfoCmd();
        f.manager.IssueDVRGetInfoCmd();
        EXPECT_EQ(f.Lines("message "), (std::vector<std::string>{
            "DVR functionality is available from Orvo version 3.5 and above. Requested DVR command will not be issued to Primary server."}));
        EXPECT_TRUE(f.Lines("dvr ").empty());
    }
    {
        Fixture f(3.5, {"only"});
        f.factory.scripts[kA].dvrFails = true;
        f.ConnectAndPublish();
        f.Request();
        f.log.lines.clear();
        f.manager.IssueDVRSetInfoCmd();
        EXPECT_EQ(f.Lines("message "),
                  (std::vector<std::string>{"Requested DVR command issued to Primary Orvo server for stream only failed."}));
    }
}

// With a request standing, each publish sends "set" with the record's append; a connection that
// waits for reconnection is told the command will follow, and the reconnection sends it with
// append forced, before the stream restarts.
TEST(DvrCommands, PublishAndReconnection) {
    Fixture f(3.5, {"only"});
    ConnectionModule::tDVRInfo info;
    info.startNow = true;
    f.Request(info);
    ASSERT_TRUE(f.manager.Connect(kA));
    f.log.lines.clear();
    ASSERT_TRUE(f.manager.Publish(kA));
    EXPECT_EQ(f.Lines("message "),
              (std::vector<std::string>{"Requested DVR command is successfully issued to Primary Orvo server for stream only"}));
    ASSERT_EQ(f.Lines("dvr set ").size(), 1u);
    EXPECT_EQ(f.Lines("dvr set ")[0], kA + " " + HexOf(SetArgument("only", kNow * 1000.0, 0, 0, 0, 0, false)));

    f.Current().ncStatuses = {Status("NetConnection.Connect.Closed", "status", "", nullptr, nullptr)};
    f.manager.Check();
    f.log.lines.clear();
    f.manager.IssueDVRSetInfoCmd();
    EXPECT_EQ(f.Lines("message "),
              (std::vector<std::string>{"KAZE is trying to re-connect to Primary Orvo server. Requested DVR command will be issued "
                                        "once connection between KAZE and Orvo is restored."}));
    f.log.lines.clear();
    f.manager.Pass();
    EXPECT_EQ(f.Lines("dvr set "),
              (std::vector<std::string>{kA + " " + HexOf(SetArgument("only", kNow * 1000.0, 0, 0, 0, 0, true))}));
    const auto events = f.log.lines;
    std::vector<std::string> order;
    for (const auto& l : events)
        if (l.rfind("message After", 0) == 0 || l.rfind("restart", 0) == 0) order.push_back(l);
    EXPECT_EQ(order, (std::vector<std::string>{
                         "message After Reconnection, the last requested DVR command has been successfully issued to "
                         "Primary Orvo server for stream only",
                         "restart " + kA + " only 1"}));
}

struct InfoSink : IVRNInfoSink {
    std::vector<std::string> lines;
    void LogMessage(const char* text) override { lines.push_back(std::string("log ") + text); }
    void HandleError(const char* code, const char* level, const char* description) override {
        lines.push_back(std::string("error ") + code + " " + level + " " + description);
    }
};

Bytes Answer(const Bytes& dataProps) {
    return Cat({B({3}), Key("code"), Str("NetStream.DVRStreamInfo.Success"), Key("data"), B({3}), dataProps, B({0, 0, 9}),
                B({0, 0, 9})});
}

// The "get" answer: an object becomes its description (local time of the call time in the C
// library's form), anything else the "not of object type" line; a date out of any calendar gives a
// text, not a crash; only a failed call is reported as an error.
TEST(DvrGetAnswer, Descriptions) {
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string head = "log \r\nStream Name          : cam\r\nRecording being done : true\r\nRecorded Duration    : 12.50 seconds"
                             "\r\nLast Update Time     : ";
    const Bytes props = Cat({Key("streamName"), Str("cam"), Key("isRec"), Bool(true), Key("currLen"), Num(12.5)});
    const struct {
        const char* what;
        Bytes answer;
        std::string line;  // "" for none
    } cases[] = {
        {"whole", Answer(Cat({props, Key("callTime"), Date(kNow * 1000.0 + 999)})), head + "Tue Nov 14 22:13:20 2023\n"},
        {"no call time", Answer(props), head + "Not Available"},
        {"absurd date", Answer(Cat({props, Key("callTime"), Date(1e300)})), head + "Out of range (9223372036854775)\n"},
        {"empty object", Cat({B({3}), B({0, 0, 9})}),
         "log \r\nStream Name          : \r\nRecording being done : false\r\nRecorded Duration    : 0.00 seconds"
         "\r\nLast Update Time     : Not Available"},
        {"string", Str("DVR information is not an object"), "log Data returned by DVRGetStreamInfo is not of object type(type : 2)"},
        {"null", B({5}), "log Data returned by DVRGetStreamInfo is not of object type(type : 5)"},
        {"cut string", B({2, 0}), ""},
        {"nothing", B({}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InfoSink sink;
        DVRGetInfoResultHandler handler(&sink);
        handler.onResult(c.answer.data(), static_cast<unsigned>(c.answer.size()));
        EXPECT_EQ(sink.lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
    InfoSink sink;
    DVRGetInfoResultHandler handler(&sink);
    handler.onError("NetConnection.Call.Failed", "error", "no such call");
    handler.onError("NetConnection.Call.BadVersion", "error", "ignored");
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"error NetConnection.Call.Failed error no such call"}));
    if (oldTz) setenv("TZ", savedTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace
