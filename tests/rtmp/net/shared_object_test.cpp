// Remote shared objects without a network: which names are legal, which objects share an engine,
// and how server events change the slots and reach the sink.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "rtmp/net/vrn_shared_object.h"
#include "rtmp/rtmp_test_util.h"

namespace {

struct SoSink : ISharedObjectSink {
    std::vector<std::string> lines;
    void onSend(const char* method, const unsigned char* args, unsigned len) override {
        lines.push_back(std::string("send ") + method + " " + HexOf(args, len));
    }
    void onSync(const char* code, const char* name, const unsigned char* value, unsigned len) override {
        lines.push_back(std::string(code) + " " + name + " " + HexOf(value, len));
    }
};


// A message for object `name` with the given events (type and body each).
Bytes Message(const std::string& name, const std::vector<std::pair<int, Bytes>>& events, uint32_t flags = 0) {
    Bytes out = Cat({Key(name), U32(0), U32(flags), U32(0)});
    for (const auto& [type, body] : events) out = Cat({out, B({type}), U32(static_cast<uint32_t>(body.size())), body});
    return out;
}

Bytes Null() { return B({5}); }
Bytes Undefined() { return B({6}); }

TEST(SharedObjectNames, Legality) {
    const struct {
        const char* name;
        bool legal;
    } cases[] = {
        {"room", true},     {"a/b", true},   {"/..a", true},  {"..a", true},     {"a//b", false},   {"../x", false},
        {"/../x", false},   {"/..a/b", false}, {"a;b", false}, {"a:b", false},   {"a?b", false},    {"a#b", false},
        {"a\tb", false},    {"a\x1b", false}, {"~x", false},   {"a'b", false},    {"", false},        {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(VrnSharedObject::isNameLegal(c.name), c.legal);
    }
}

// One engine per name, URL and persistence; no engine for an illegal name or an unknown storage,
// and such an object answers false or 0.
TEST(SharedObjectStore, EnginesShared) {
    std::list<VrnSOStore> store;
    SoSink sink;
    VrnSharedObject a(nullptr, &store, "room", 0, "rtmp://h/app", &sink), b(nullptr, &store, "room", 0, "rtmp://h/app", &sink);
    VrnSharedObject persistent(nullptr, &store, "room", 1, "rtmp://h/app", &sink);
    VrnSharedObject otherUrl(nullptr, &store, "room", 0, "rtmp://h/other", &sink);
    ASSERT_NE(a.engine(), nullptr);
    EXPECT_EQ(a.engine(), b.engine());
    EXPECT_NE(a.engine(), persistent.engine());
    EXPECT_NE(a.engine(), otherUrl.engine());
    EXPECT_EQ(store.size(), 3u);
    for (auto* bad : {new VrnSharedObject(nullptr, &store, "a//b", 0, "", &sink), new VrnSharedObject(nullptr, &store, "x", 2, "", &sink)}) {
        EXPECT_EQ(bad->engine(), nullptr);
        EXPECT_FALSE(bad->connect());
        EXPECT_FALSE(bad->setProperty("p", Null().data(), 1));
        EXPECT_FALSE(bad->send("m", nullptr, 0));
        unsigned char buffer[16];
        EXPECT_EQ(bad->getProperty("p", buffer, sizeof buffer), 0u);
        delete bad;
    }
    EXPECT_EQ(store.size(), 3u);
}

// Server events against the slots, and what the sink is told, newest record first.
TEST(SharedObjectEvents, SlotsAndRecords) {
    std::list<VrnSOStore> store;
    SoSink sink;
    VrnSharedObject so(nullptr, &store, "room", 0, "", &sink);
    auto receive = [&](const Bytes& m) { ReceiveSharedObjectMessage(store, m.data(), m.size()); };
    auto value = [&](const char* name) {
        unsigned char buffer[64];
        const unsigned n = so.getProperty(name, buffer, sizeof buffer);
        return HexOf(buffer, n);
    };
    const Bytes change5 = Cat({Key("x"), Num(5)});

    receive(Message("room", {{4, change5}}));  // before the use succeeds: skipped
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_EQ(value("x"), "");

    receive(Message("room", {{11, {}}, {4, change5}, {4, Cat({Key("x"), Num(7)})}}));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"change x " + HexOf(Num(5)), "change x " + HexOf(Undefined())}));
    EXPECT_EQ(value("x"), HexOf(Num(7)));
    sink.lines.clear();

    // A local change waiting for its success is overruled by the server's change.
    ASSERT_TRUE(so.setProperty("x", Num(8).data(), 9));
    receive(Message("room", {{4, Cat({Key("x"), Num(9)})}}));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"reject x " + HexOf(Num(8))}));
    sink.lines.clear();

    // Success for a waiting change; a slot set to null goes with its success; a second success
    // changes nothing.
    ASSERT_TRUE(so.setProperty("x", Num(10).data(), 9));
    ASSERT_TRUE(so.setProperty("gone", Null().data(), 1));
    receive(Message("room", {{5, Cat({Key("x"), Key("gone")})}, {5, Key("x")}}));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"success gone " + HexOf(Null()), "success x " + HexOf(Num(10))}));
    EXPECT_EQ(value("gone"), "");
    EXPECT_EQ(value("x"), HexOf(Num(10)));
    sink.lines.clear();

    // Remove tells the sink (the slot stays); send reaches onSend with its arguments; clear empties
    // every slot; status and unknown events are passed over.
    receive(Message("room", {{9, Key("x")}, {9, Key("nothing")}, {7, Cat({Key("a"), Key("b")})}, {99, B({1, 2, 3})},
                             {6, Cat({Str("ping"), Str("arg")})}}));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"send ping " + HexOf(Str("arg")), "delete x " + HexOf(Undefined())}));
    EXPECT_EQ(value("x"), HexOf(Num(10)));
    receive(Message("room", {{8, {}}}));
    EXPECT_EQ(value("x"), "");

    // Messages for other objects, or for the other persistence of this name, are not this one's.
    sink.lines.clear();
    receive(Message("hall", {{4, change5}}));
    EXPECT_TRUE(sink.lines.empty());
}

// Lengths that reach past the message end the reading without touching anything.
TEST(SharedObjectEvents, LengthsChecked) {
    std::list<VrnSOStore> store;
    SoSink sink;
    VrnSharedObject so(nullptr, &store, "room", 0, "", &sink);
    const Bytes use = Message("room", {{11, {}}});
    ReceiveSharedObjectMessage(store, use.data(), use.size());
    const std::vector<Bytes> bad = {
        Cat({Key("room"), U32(0), U32(0), U32(0), B({4}), U32(0xFFFFFFFF), Key("x"), Num(1)}),  // event past the end
        Message("room", {{4, Cat({B({0xFF, 0xFF}), Text("x")})}}),                            // name past the event
        Message("room", {{5, Cat({B({0x7F, 0xFF}), Text("x")})}}),
        Message("room", {{6, Cat({B({2, 0xFF, 0xFF})})}}),
        Message("room", {{9, B({0xFF})}}),
        Cat({B({0xFF, 0xFF}), Text("room")}),  // the object's name past the end
        Cat({Key("room"), U32(0)}),            // a header cut short
        B({}),
    };
    for (const Bytes& m : bad) ReceiveSharedObjectMessage(store, m.data(), m.size());
    EXPECT_TRUE(sink.lines.empty());
    unsigned char buffer[16];
    EXPECT_EQ(so.getProperty("x", buffer, sizeof buffer), 0u);
    EXPECT_EQ(so.getProperty("x", nullptr, 16), 0u);
}

}  // namespace
