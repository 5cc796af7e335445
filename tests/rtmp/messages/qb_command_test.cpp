// Tests of QBCommand and QBControl: command, data and reply bodies, decoding, control messages.
#include <gtest/gtest.h>

#include <memory>

#include "rtmp/messages/qb_command.h"
#include "rtmp/rtmp_test_util.h"

namespace {

// Builds a new string on each call, already wrapped in the pointer type that setInfoObj and
// setResponseData take.
GlintStringPtr Name(const char* s) { return GlintStringPtr(new GlintString(s)); }

// Takes ownership of the message and deletes it once its bytes are copied out. The pointer is dead
// after this call, so tests check type, stream and time first.
Bytes Body(QBMessage* m) {
    std::unique_ptr<QBMessage> own(m);
    return Bytes(m->getBody(), m->getBody() + m->getMsgLen());
}

TEST(QBCommand, DefaultReplyAndPlay) {
    // With nothing set, a command is a reply named _result with transaction 0 and a null command
    // object. The size is 10 bytes for the string (marker, two length bytes, seven letters), 9 for
    // the number and 1 for the null, 20 in all.
    QBCommand reply;
    QBMessage* m = reply.getCommandResponse();
    EXPECT_EQ(m->getMsgType(), 20);
    EXPECT_EQ(m->getStreamID(), 0u);
    EXPECT_EQ(m->getMsgTime(), 0u);
    Bytes b = Body(m);
    EXPECT_EQ(b, Cat({Str("_result"), Num(0), B({5})}));
    EXPECT_EQ(b.size(), 20u);

    QBCommand play;
    play.setMethodName("play");
    // User arguments follow the command object in the order they were added, so the null marker
    // still stands between the transaction number and "s".
    play.setUserArg(QBData("s"));
    play.setUserArg(QBData(0));
    EXPECT_EQ(Body(play.getCommandResponse()), Cat({Str("play"), Num(0), B({5}), Str("s"), Num(0)}));
    // Asking twice gives the same body, not a doubled one.
    EXPECT_EQ(Body(play.getCommandResponse()), Cat({Str("play"), Num(0), B({5}), Str("s"), Num(0)}));

    QBCommand data;
    data.setMethodName("@setDataFrame");
    data.setUserArg(QBData("onMetaData"));
    // A data message has neither transaction number nor command object: the arguments come
    // directly after the name.
    m = data.getDataResponse();
    EXPECT_EQ(m->getMsgType(), 18);
    EXPECT_EQ(Body(m), Cat({Str("@setDataFrame"), Str("onMetaData")}));
}

TEST(QBCommand, RawArgumentsReplaceUserArguments) {
    QBCommand c;
    c.setResponseSuccess();
    c.setTrxID(QBData(4));
    const unsigned char raw[] = {5, 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    // These bytes are already encoded and go into the body as they are. While they are set,
    // arguments added one by one stay out of the body, as "ignored" shows.
    c.setUserArg(raw, sizeof raw);
    c.setUserArg(QBData("ignored"));
    EXPECT_EQ(Body(c.getCommandResponse()), Cat({Str("_result"), Num(4), B({5}), Bytes(raw, raw + sizeof raw)}));
    // Clears the raw bytes and the single arguments alike: afterwards the body holds just the new
    // boolean. The transaction number and the method name stay.
    c.clearUserArgs();
    c.setUserArg(QBData(true));
    EXPECT_EQ(Body(c.getCommandResponse()), Cat({Str("_result"), Num(4), B({5, 1, 1})}));
    EXPECT_EQ(c.getArg(0).getKind(), 1);
    // An index past the last argument gives an undefined value, kind 6, so callers can ask without
    // checking the count.
    EXPECT_EQ(c.getArg(7).getKind(), 6);
    c.setUserArg(nullptr, 3);  // a null pointer changes nothing
    EXPECT_EQ(Body(c.getCommandResponse()), Cat({Str("_result"), Num(4), B({5, 1, 1})}));
}

TEST(QBCommand, ErrorReplyInfoObject) {
    QBCommand e;
    e.setTrxID(QBData(3));
    e.setResponseFailure();
    // The info object goes in as an argument after the null command object, hence 5 and then 3. An
    // empty description and null details are left out altogether, not written as empty strings;
    // the empty key and the 9 close the object.
    e.setInfoObj(Name("error"), Name("NetConnection.Call.Failed"), Name(""), nullptr);
    EXPECT_EQ(Body(e.getCommandResponse()),
              Cat({Str("_error"), Num(3), B({5, 3}), Key("level"), Str("error"), Key("code"), Str("NetConnection.Call.Failed"),
                   Key(""), B({9})}));

    QBCommand full;
    full.setInfoObj(Name("status"), Name("C"), Name("desc"), "det");
    Bytes b = Body(full.getCommandResponse());
    // Skips the 20 bytes of the default head, which are the name, the transaction number and the
    // null, to compare the info object alone.
    EXPECT_EQ(Bytes(b.begin() + 20, b.end()), Cat({B({3}), Key("level"), Str("status"), Key("code"), Str("C"), Key("description"),
                                                    Str("desc"), Key("details"), Str("det"), Key(""), B({9})}));

    QBCommand connect;
    connect.setMethodName("connect");
    connect.setTrxID(QBData(1));
    // Response data fills the command object itself: the 3 follows the transaction number
    // directly, with no null between them. The properties keep the order in which they were set.
    connect.setResponseData(Name("app"), QBData("live"));
    connect.setResponseData(Name("audioCodecs"), QBData(3191));
    EXPECT_EQ(Body(connect.getCommandResponse()),
              Cat({Str("connect"), Num(1), B({3}), Key("app"), Str("live"), Key("audioCodecs"), Num(3191), Key(""), B({9})}));
}

TEST(QBCommand, MapCommandTable) {
    // Matching ignores case. Code 0 stands for an empty, null or unknown name and for _result too,
    // so it cannot tell a reply from a name that is not in the table.
    struct Case { const char* name; int code; } cases[] = {
        {"PUBLISH", 12}, {"publish", 12}, {"", 0}, {"@getStats", 1}, {"closeStream", 2}, {"connect", 3},
        {"seek", 15}, {"onStatus", 9}, {"receiveVideo", 14}, {"_result", 0}, {"zzz", 0}, {nullptr, 0},
    };
    // A null name is replaced before printing, because streaming a null char pointer is undefined.
    for (const auto& c : cases) EXPECT_EQ(QBCommand::mapCommand(c.name), c.code) << (c.name ? c.name : "null");
}

TEST(QBCommand, DecodesReceivedCommands) {
    // A later argument refers back to the command object: references run across the message.
    Bytes body = Cat({Str("onStatus"), Num(0), B({3}), Key("level"), Str("status"), Key(""), B({9}), Str("x"), B({7, 0, 0})});
    // The last argument, 7 with index 0, refers to the first object of the message. The command
    // object must therefore be registered before the arguments are decoded.
    QBCommand in(20, body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(in.getCommandCode(), 9);
    EXPECT_STREQ(in.getMethod().str(), "onStatus");
    EXPECT_EQ(in.getTrxID().toLong(), 0);
    ASSERT_EQ(in.getCommandObject().getKind(), 3);
    ASSERT_EQ(in.getArgCount(), 2u);
    EXPECT_STREQ(in.getArg(0).str(), "x");
    // Compares the arrays themselves, not their contents: the reference shares the command
    // object's array and does not copy it.
    EXPECT_EQ(in.getArg(1).getArray(), in.getCommandObject().getArray());

    Bytes data = Cat({Str("onMetaData"), Num(5), Str("y")});
    // Type 18 carries no transaction number, so the 5 after the name counts as the first argument
    // and getTrxID stays at 0.
    QBCommand d(18, data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(d.getTrxID().toLong(), 0);
    EXPECT_EQ(d.getArgCount(), 2u);

    // The last value has a number marker but only two of its eight bytes.
    Bytes cut = Cat({Str("play"), Num(3), B({5}), Str("stream"), B({0, 1, 2})});
    QBCommand c(20, cut.data(), static_cast<int>(cut.size()));
    EXPECT_EQ(c.getCommandCode(), 11);
    EXPECT_EQ(c.getArgCount(), 1u);  // the cut number is not kept
    EXPECT_TRUE(c.HasError());

    QBCommand wrong(9, cut.data(), static_cast<int>(cut.size()));  // not a command type: nothing read
    EXPECT_EQ(wrong.getArgCount(), 0u);
    EXPECT_EQ(wrong.getCommandCode(), 0);
}

// A strict array of 10 million one-byte nulls would decode to a thousand times its size: the
// command stops at the element cap with its error set and keeps no such argument.
TEST(QBCommand, ElementFloodIsAnError) {
    const int n = 10000000;
    Bytes body = Cat({Str("onStatus"), Num(0), B({5}), B({10, n >> 24, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF})});
    // Each added 5 is a whole one-byte null, so the array really holds as many elements as it
    // declares. The stop must come from the cap, not from running out of input.
    body.resize(body.size() + n, 5);
    QBCommand in(20, body.data(), static_cast<int>(body.size()));
    // The name was decoded before the flood, so the command code remains usable although the error
    // is set.
    EXPECT_EQ(in.getCommandCode(), 9);
    EXPECT_TRUE(in.HasError());
    EXPECT_EQ(in.getArgCount(), 0u);

    // Properties count too, across all the message's values; one under the cap reads through.
    Bytes fits = Cat({Str("onStatus"), Num(0), B({5}), B({10, 0, 0, 0xFF, 0xFF})});
    fits.resize(fits.size() + 0xFFFF, 5);
    QBCommand ok(20, fits.data(), static_cast<int>(fits.size()));
    EXPECT_FALSE(ok.HasError());
    ASSERT_EQ(ok.getArgCount(), 1u);
}

TEST(QBControl, ControlMessageBodies) {
    // Width 2 writes four bytes, 1 writes two and 0 writes one, high byte first. 2500000 is
    // 0x2625A0 and fills four bytes as 00 26 25 A0; 300 is 0x12C and keeps only its low byte,
    // 0x2C, at width 0.
    struct Case { int id; int width; QBData value; Bytes body; } cases[] = {
        {5, 2, QBData(2500000), B({0x00, 0x26, 0x25, 0xA0})},
        {1, 2, QBData(4096), B({0, 0, 0x10, 0})},
        {4, 1, QBData(6), B({0, 6})},
        {6, 0, QBData(300), B({0x2C})},
        {3, 2, QBData(-5.0), B({0, 0, 0, 0})},         // negative clamps to 0
        {3, 2, QBData(1e12), B({0xFF, 0xFF, 0xFF, 0xFF})},  // above 32 bits clamps
        {3, 9, QBData(1), B({})},                       // unknown width: recorded, nothing written
    };
    for (const auto& c : cases) {
        QBControl ctl;
        ctl.setCtrlID(c.id);
        ctl.setUserArg(c.value, c.width);
        QBMessage* m = ctl.getControlResponse();
        // The control id becomes the message type. It is checked here because Body deletes the
        // message.
        EXPECT_EQ(m->getMsgType(), c.id);
        EXPECT_EQ(m->getStreamID(), 0u);
        EXPECT_EQ(Body(m), c.body) << c.id << "/" << c.width;
    }
    QBControl peer;
    peer.setCtrlID(6);
    // Calls append in order: 5000 is 0x1388 and takes four bytes, then the 2 takes one, five in
    // all.
    peer.setUserArg(QBData(5000), 2);
    peer.setUserArg(QBData(2), 0);
    EXPECT_EQ(Body(peer.getControlResponse()), B({0, 0, 0x13, 0x88, 2}));

    Bytes in = B({0, 0, 0x10, 0});
    // The receiving form takes its id from the message type and leaves the body to be read with
    // the parser calls.
    QBControl reader(1, in.data(), 4);
    EXPECT_EQ(reader.getCtrlID(), 1);
    EXPECT_EQ(reader.GetDWord(), 4096u);
}

}  // namespace
