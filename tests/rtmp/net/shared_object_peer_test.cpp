// Remote shared objects over a real connection to the scripted server: the use, change, send and
// remove messages byte for byte as the server received them, and the server's events reaching the
// sink.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "rtmp/net_sinks.h"
#include "peers/peer_process.h"
#include "rtmp/net/net_connection.h"
#include "rtmp/net/shared_object.h"
#include "rtmp/rtmp_session_harness.h"
#include "rtmp/rtmp_test_util.h"

namespace {

using halvane::peers::PeerProcess;
using rtmp_test::WaitUntil;


// Drives one shared object through a real connection and checks both directions. Outgoing calls
// are compared with the hex the server recorded, using `Message` to build the expected bytes;
// incoming events are started by the call "soEvents" and collected as text lines by this sink. The
// callbacks and the polling test share `lines`, so each access holds `lock`. The outgoing half
// must finish first, because the server's events change the object's state.
struct SoSink : ISharedObjectSink {
    std::mutex lock;
    std::vector<std::string> lines;
    void onSend(const char* method, const unsigned char* args, unsigned len) override {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(std::string("send ") + method + " " + HexOf(args, len));
    }
    void onSync(const char* code, const char* name, const unsigned char* value, unsigned len) override {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(std::string(code) + " " + name + " " + HexOf(value, len));
    }
    // Returns a copy, so the caller can compare it while further events arrive.
    std::vector<std::string> All() {
        std::lock_guard<std::mutex> g(lock);
        return lines;
    }
};

// Builds a message holding exactly one event. The length field counts the event body alone, not
// the type byte or the header before it.
Bytes Message(uint32_t version, int type, const Bytes& body) {
    return Cat({Key("room"), U32(version), U32(0), U32(0), B({type}), U32(static_cast<uint32_t>(body.size())), body});
}

// The scenario answers the call "soEvents" with one shared-object message of server events.
const char* kScenario = R"({"on": {"soevents": [{"send": "so", "name": "room", "events": [
    {"type": 11},
    {"type": 4, "name": "z", "value": 1},
    {"type": 5, "names": ["x"]},
    {"type": 6, "method": "ping", "args": ["hi"]},
    {"type": 9, "name": "z"}]},
  {"send": "so", "name": "room", "events": [{"type": 8}]}]}})";

TEST(SharedObjectAgainstServer, MessagesAndEvents) {
    std::string error;
    auto server = PeerProcess::ScriptedServer(kScenario, &error);
    ASSERT_TRUE(server) << error;
    rtmp_test::NetSink netSink;
    INetConnection* conn = nullptr;
    IVRCreateNetConnection(&conn, &netSink);
    conn->connect(("rtmp://127.0.0.1:" + std::to_string(server->port()) + "/live").c_str(), nullptr, 0);
    // The shared object is created only once the connection is up.
    ASSERT_NE(netSink.Wait("status NetConnection.Connect.Success"), "");

    SoSink sink;
    ISharedObject* so = conn->createSharedObject("room", INetConnection::kTemporary, &sink);
    ASSERT_NE(so, nullptr);
    EXPECT_TRUE(so->connect());
    const Bytes five = Num(5), six = Num(6), null = B({5}), arg = Str("hello");
    EXPECT_TRUE(so->setProperty("x", five.data(), static_cast<unsigned>(five.size())));
    EXPECT_TRUE(so->setProperty("x", six.data(), static_cast<unsigned>(six.size())));  // waits for the success
    EXPECT_TRUE(so->send("greet", arg.data(), static_cast<unsigned>(arg.size())));
    // Setting a property to the AMF null is expected to go out as a type 10 event carrying just
    // the name, not as a type 3 change.
    EXPECT_TRUE(so->setProperty("y", null.data(), static_cast<unsigned>(null.size())));
    const std::vector<Bytes> expected = {
        Message(0, 1, {}),
        Message(0, 3, Cat({Key("x"), Num(5)})),
        Message(0, 6, Cat({Str("greet"), Str("hello")})),
        Message(0, 10, Key("y")),
    };
    // Messages arrive in the order sent, so once the last expected one is recorded the earlier
    // ones are too, and the records can be read in one go.
    ASSERT_NE(server->WaitForRecord({"\"type\": 19,", HexOf(expected.back())}), "");
    std::vector<std::string> got;
    for (const auto& line : server->RecordLines()) {
        if (line.find("\"kind\": \"msg\"") == std::string::npos || line.find("\"type\": 19,") == std::string::npos) continue;
        // 8 is the length of the searched text itself, so `at` lands on the first hex digit.
        const auto at = line.find("\"hex\": \"") + 8;
        got.push_back(line.substr(at, line.find('"', at) - at));
    }
    std::vector<std::string> want;
    for (const auto& m : expected) want.push_back(HexOf(m));
    // Comparing the whole list also proves that the second change of "x" was held back: an extra
    // message with 6 would make the lists differ.
    EXPECT_EQ(got, want);

    ASSERT_TRUE(conn->call("soEvents", nullptr, 0, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return sink.All().size() >= 4; }));
    // The lines do not follow the server's order: the send comes first, then the deletion, the
    // success and the change. Values are those left after the whole message, so the change of "z"
    // to 1 reports undefined (6), as the same message deletes "z". The success for "x" carries the
    // waiting 6, not the 5 that was sent.
    EXPECT_EQ(sink.All(), (std::vector<std::string>{"send ping " + HexOf(Str("hi")), "delete z " + HexOf(B({6})),
                                                    "success x " + HexOf(Num(6)), "change z " + HexOf(B({6}))}));
    unsigned char buffer[32];
    // The last event travels in a message of its own, which may still be on its way when the four
    // lines are there, so the state is polled.
    EXPECT_TRUE(WaitUntil([&] { return so->getProperty("z", buffer, sizeof buffer) == 0; }));  // cleared
    // The shared object is released before the connection that created it, and both sinks outlive
    // these calls.
    EXPECT_TRUE(conn->destroySharedObject(so));
    conn->close();
    IVRDestroyNetConnection(conn);
}

}  // namespace
