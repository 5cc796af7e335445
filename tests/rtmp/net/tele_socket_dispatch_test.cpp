// What the connection makes of server commands on stream 0: the connect reply as a status with
// the server version, rejections with their redirect, results, errors, statuses and commands.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rtmp/net/tele_socket.h"
#include "rtmp/rtmp_test_util.h"

namespace {

// Records every handler call as one line of text; a null string shows as "-".
struct Recorder : MessageHandler {
    // One entry per handler call, in order of arrival, so the tests can check both how many calls
    // came and which came first.
    std::vector<std::string> calls;
    // A std::string must not be built from a null pointer, so null becomes "-". An empty string
    // stays empty, which keeps "absent" and "empty" apart in the records.
    static std::string S(const char* s) { return s ? s : "-"; }
    // Two lower-case digits per byte: {0x17, 0x01} becomes "1701". With n at 0 the loop never
    // reads d, so a null pointer is fine there.
    static std::string Hex(const unsigned char* d, unsigned n) {
        std::string out;
        // Two digits and the terminating zero that snprintf writes.
        char buf[3];
        for (unsigned i = 0; i < n; ++i) {
            std::snprintf(buf, sizeof buf, "%02x", d[i]);
            out += buf;
        }
        return out;
    }
    void onStreamMessage(unsigned id, unsigned time, int type, const unsigned char* d, unsigned n) override {
        calls.push_back("stream " + std::to_string(id) + " " + std::to_string(time) + " " + std::to_string(type) + " " + Hex(d, n));
    }
    // The first argument is left out of the record, so no test here notices its value.
    void onSOMessage(unsigned, int type, const unsigned char* d, unsigned n) override {
        calls.push_back("so " + std::to_string(type) + " " + Hex(d, n));
    }
    // Five fields in a fixed order, split by "|". For a connect reply the fourth one, detail,
    // carries the server's version string.
    void onStatus(const char* code, const char* level, const char* desc, const char* detail, const char* redirect) override {
        calls.push_back("status " + S(code) + "|" + S(level) + "|" + S(desc) + "|" + S(detail) + "|" + S(redirect));
    }
    // An empty payload still leaves the space after the id, so an expected text must end in one,
    // as in "command onBWCheck 1 ".
    void onCommand(const char* name, unsigned id, const unsigned char* d, unsigned n) override {
        calls.push_back("command " + S(name) + " " + std::to_string(id) + " " + Hex(d, n));
    }
    void onResult(unsigned id, const unsigned char* d, unsigned n) override {
        calls.push_back("result " + std::to_string(id) + " " + Hex(d, n));
    }
    void onError(unsigned id, const unsigned char* d, unsigned n) override {
        calls.push_back("error " + std::to_string(id) + " " + Hex(d, n));
    }
    void onStreamControl(unsigned id, int event) override {
        calls.push_back("control " + std::to_string(id) + " " + std::to_string(event));
    }
};

using Prop = std::pair<std::string, Bytes>;

// The body shared by AMF0 objects and ECMA arrays: each key is a length and bytes without a
// marker, each value brings its own marker. An empty key (0, 0) followed by the end marker 9
// closes the list.
Bytes Props(const std::vector<Prop>& props) {
    Bytes out;
    for (const auto& [k, v] : props) out = Cat({out, Key(k), v});
    return Cat({out, B({0, 0, 9})});
}
Bytes Obj(const std::vector<Prop>& props) { return Cat({B({3}), Props(props)}); }
// Marker 8 is followed by a 32-bit big-endian count. Only its lowest byte is filled in, so this
// holds for up to 255 properties.
Bytes Ecma(const std::vector<Prop>& props) {
    int n = static_cast<int>(props.size());
    return Cat({B({8, 0, 0, 0, n}), Props(props)});
}
const Bytes kNull = B({5});

std::string Hex(const Bytes& b) { return Recorder::Hex(b.data(), static_cast<unsigned>(b.size())); }

// Wraps an encoded body as message type 20, an AMF0 command. The message is made with new, and the
// tests pass it straight to ReceiveCmdMessage without deleting it. The size given to the
// constructor is the number of bytes written after it.
QBMessage* Command(const Bytes& body) {
    auto* m = new QBMessage(static_cast<unsigned>(body.size()));
    m->setMsgType(20);
    m->write(body.data(), static_cast<unsigned>(body.size()));
    return m;
}

// The level stands before the code here, while the recorded status starts with the code, so the
// expected text also shows that the fields are found by key.
const Bytes kInfo = Obj({{"level", Str("status")}, {"code", Str("NetConnection.Connect.Success")}, {"description", Str("ok")}});

// Each row would catch a key read by position, a version lost when it is not first, a redirect
// kept for the wrong code, or a command name compared with its case.
TEST(TeleSocketDispatch, CommandsOnStreamZero) {
    // Two values, 9 and 4 bytes long with their markers. The handlers get just what follows the
    // name, the id and the null, so the expected hex is that of these 13 bytes.
    const Bytes rest = Cat({Num(7), Str("x")});
    // The id decides how a reply is reported: "_error" with id 1 answers the connect and becomes a
    // status, with id 6 it goes to onError. In the last row a string claims 50 bytes but has one,
    // and the status still comes, with every field null.
    const struct {
        const char* what;
        Bytes body;
        std::string expected;  // the one handler call, "" for none
        // True just for the rows with a "_result" of id 1; a "_result" of id 5 reports a result
        // and leaves the connection unconnected.
        bool connected;
    } cases[] = {
        {"version first", Cat({Str("_result"), Num(1), Obj({{"fmsVer", Str("TST/3,5,7,1")}, {"capabilities", Num(31)}}), kInfo}),
         "status NetConnection.Connect.Success|status|ok|TST/3,5,7,1|-", true},
        {"version not first", Cat({Str("_result"), Num(1), Obj({{"capabilities", Num(31)}, {"mode", Num(1)}, {"fmsVer", Str("X/10,0,1")}}), kInfo}),
         "status NetConnection.Connect.Success|status|ok|X/10,0,1|-", true},
        {"no version", Cat({Str("_result"), Num(1), Obj({{"capabilities", Num(31)}}), kInfo}),
         "status NetConnection.Connect.Success|status|ok|-|-", true},
        {"null properties", Cat({Str("_result"), Num(1), kNull, kInfo}), "status NetConnection.Connect.Success|status|ok|-|-", true},
        {"ecma arrays", Cat({Str("_result"), Num(1), Ecma({{"fmsVer", Str("V")}}), Ecma({{"code", Str("C")}, {"level", Str("status")}})}),
         "status C|status|-|V|-", true},
        {"reordered keys, extra key", Cat({Str("_result"), Num(1), kNull, Obj({{"objectEncoding", Num(0)}, {"description", Str("d")}, {"code", Str("c")}, {"level", Str("l")}})}),
         "status c|l|d|-|-", true},
        {"rejected with redirect 302", Cat({Str("_error"), Num(1), kNull,
             Obj({{"level", Str("error")}, {"code", Str("NetConnection.Connect.Rejected")}, {"description", Str("AccessManager.Redirect")},
                  {"ex", Obj({{"code", Num(302)}, {"redirect", Str("rtmp://other/live")}})}})}),
         "status NetConnection.Connect.Rejected|error|AccessManager.Redirect|-|rtmp://other/live", false},
        {"ex first, redirect before code", Cat({Str("_error"), Num(1), kNull,
             Obj({{"ex", Obj({{"redirect", Str("rtmp://b/x")}, {"code", Num(302)}})}, {"code", Str("R")}, {"description", Str("d")}, {"level", Str("error")}})}),
         "status R|error|d|-|rtmp://b/x", false},
        {"redirect with 301 dropped", Cat({Str("_error"), Num(1), kNull,
             Obj({{"level", Str("error")}, {"code", Str("R")}, {"ex", Obj({{"code", Num(301)}, {"redirect", Str("rtmp://other/live")}})}})}),
         "status R|error|-|-|-", false},
        {"empty redirect dropped", Cat({Str("_error"), Num(1), kNull, Obj({{"code", Str("R")}, {"ex", Obj({{"code", Num(302)}, {"redirect", Str("")}})}})}),
         "status R|-|-|-|-", false},
        {"a number where a string belongs", Cat({Str("_error"), Num(1), kNull, Obj({{"code", Num(5)}, {"level", Str("error")}})}),
         "status -|error|-|-|-", false},
        {"capitals", Cat({Str("_RESULT"), Num(5), kNull, rest}), "result 5 " + Hex(rest), false},
        {"error", Cat({Str("_Error"), Num(6), kNull, rest}), "error 6 " + Hex(rest), false},
        {"status on stream 0", Cat({Str("onStatus"), Num(0), kNull, Obj({{"level", Str("status")}, {"code", Str("N")}})}), "status N|status|-|-|-", false},
        {"server command", Cat({Str("onBWDone"), Num(0), kNull, rest}), "command onBWDone 0 " + Hex(rest), false},
        {"server call with id 1 is no connect reply", Cat({Str("onBWCheck"), Num(1), kNull}), "command onBWCheck 1 ", false},
        {"negative id", Cat({Str("onX"), Num(-4), kNull}), "command onX 0 ", false},
        {"no name", Cat({Num(1), kNull}), "", false},
        {"truncated info", Cat({Str("_error"), Num(1), kNull, B({3}), Key("code"), B({2, 0, 50, 'a'})}), "status -|-|-|-|-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new recorder and socket for each row, because the connected flag would otherwise carry
        // over from a successful row. The recorder is declared first so that it outlives the
        // socket that holds a pointer to it.
        Recorder rec;
        TeleSocket socket(&rec);
        socket.ReceiveCmdMessage(Command(c.body));
        if (c.expected.empty()) {
            EXPECT_TRUE(rec.calls.empty());
        } else {
            // The assertion leaves the test when the count is wrong, so calls[0] is never read
            // from an empty vector. The rows after it are then not run.
            ASSERT_EQ(rec.calls.size(), 1u);
            EXPECT_EQ(rec.calls[0], c.expected);
        }
        // Checked for every row, also the one that expects no handler call.
        EXPECT_EQ(socket.IsConnected(), c.connected);
    }
}

// A connect reply clears the connection's flag again on a later error, and a "close" command
// stops the transport; neither reports anything by itself (the read thread reports the close).
TEST(TeleSocketDispatch, ConnectStateAndCloseCommand) {
    Recorder rec;
    TeleSocket socket(&rec);
    socket.ReceiveCmdMessage(Command(Cat({Str("_result"), Num(1), kNull, kInfo})));
    // Without this check, the false after the close command could simply mean that the connection
    // was never up.
    EXPECT_TRUE(socket.IsConnected());
    socket.ReceiveCmdMessage(Command(Cat({Str("close"), Num(0), kNull})));
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_TRUE(socket.IO().IsStopped());
    // The one call is the status of the connect reply; the close command added none.
    EXPECT_EQ(rec.calls.size(), 1u);
}

// Shared-object messages with a body reach the handler; empty ones do not. Stream messages keep
// their stream id, time and type.
TEST(TeleSocketDispatch, ContainerAndStreamMessages) {
    Recorder rec;
    TeleSocket socket(&rec);
    // Type 19 is an AMF0 shared-object message. The three bytes are written without a terminating
    // zero and come back as 616263.
    auto* so = new QBMessage(3);
    so->setMsgType(19);
    so->write("abc", 3);
    socket.ReceiveContainerMessage(so);
    // Were this empty message passed on, there would be four records and the count below would
    // fail.
    auto* empty = new QBMessage(0);
    empty->setMsgType(19);
    socket.ReceiveContainerMessage(empty);
    const unsigned char body[] = {0x17, 0x01};
    // The arguments are data, length, time, type and stream id, while the record puts the id
    // first: "stream 5 1234 9 1701". Five different values make a swapped pair visible.
    socket.DoStreamMessage(body, 2, 1234, 9, 5);
    socket.OnStreamControl(5, 1);
    // One record each for the full shared-object message, the stream message and the stream
    // control, in the order they were sent.
    ASSERT_EQ(rec.calls.size(), 3u);
    EXPECT_EQ(rec.calls[0], "so 19 616263");
    EXPECT_EQ(rec.calls[1], "stream 5 1234 9 1701");
    EXPECT_EQ(rec.calls[2], "control 5 1");
}

}  // namespace
