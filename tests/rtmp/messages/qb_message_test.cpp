// Tests of QBMessage: header bytes, body growth and copies.
#include <gtest/gtest.h>

#include "rtmp/messages/qb_message.h"
#include "rtmp/rtmp_test_util.h"

namespace {

// A wrong byte order here would put every time stamp above 16.7 s on the wrong chunk header.
TEST(QBMessage, HeaderBytesInTagOrder) {
    QBMessage m(16);
    m.setMsgType(9);
    m.setMsgLen(0x123456);
    // One more than 24 bits can hold: the three low time bytes are 0 and the 1 lands in the byte
    // after them.
    m.setMsgTime(0x01000000);
    m.setStreamID(0xABCDEF);
    Bytes hdr(m.getHeaderBytes(), m.getHeaderBytes() + 11);
    EXPECT_EQ(hdr, B({9, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00, 0x01, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(m.getMsgTime(), 0x01000000u);
    // The top byte 0x89 goes behind the low three, giving AB CD EF 89. The length and stream id on
    // either side must survive the rewrite.
    m.setMsgTime(0x89ABCDEF);
    EXPECT_EQ(Bytes(m.getHeaderBytes() + 4, m.getHeaderBytes() + 8), B({0xAB, 0xCD, 0xEF, 0x89}));
    EXPECT_EQ(m.getMsgTime(), 0x89ABCDEFu);
    EXPECT_EQ(m.getMsgLen(), 0x123456u);
    EXPECT_EQ(m.getStreamID(), 0xABCDEFu);
}

TEST(QBMessage, SlotsWritesAndClones) {
    // Types 8 and 9 have slots of their own, 0 and 1; the other types tried here share slot 2.
    struct Case { uint8_t type; int slot; } cases[] = {{9, 1}, {8, 0}, {20, 2}, {18, 2}, {1, 2}};
    for (const auto& c : cases) {
        QBMessage m(0);
        m.setMsgType(c.type);
        EXPECT_EQ(m.getMsgSlot(), c.slot) << int(c.type);
    }

    QBMessage m(4);
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(m.write(data, 10));
    EXPECT_EQ(m.getCapacity(), 10u);  // exactly what is needed
    EXPECT_EQ(m.getMsgLen(), 10u);
    // Reads four bytes beyond the reported capacity of 10, so the buffer must really be larger
    // than getCapacity says, with that tail zeroed.
    EXPECT_EQ(Bytes(m.getBody(), m.getBody() + 14), B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0}));
    ASSERT_TRUE(m.write(data, 2));
    EXPECT_EQ(m.getCapacity(), 12u);

    ASSERT_TRUE(m.setSize(5));
    EXPECT_EQ(m.getCapacity(), 12u);  // shrinking keeps the buffer
    // Writes over the end of the current length: 5 - 3 = 2, so bytes 0 and 1 stay and 8, 9, 10
    // follow. The length does not grow.
    m.writeResizeMsg(data + 7, 3);
    EXPECT_EQ(Bytes(m.getBody(), m.getBody() + 5), B({1, 2, 8, 9, 10}));
    // 0x1000000 is one more than 24 bits can hold. The refusal leaves the length as it was.
    EXPECT_FALSE(m.setSize(0x1000000));  // beyond the 24-bit length field
    EXPECT_EQ(m.getMsgLen(), 5u);

    m.setMsgType(8);
    m.setMsgTime(77);
    QBMessage* c = CloneQBMessage(&m);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Bytes(c->getHeaderBytes(), c->getHeaderBytes() + 11), Bytes(m.getHeaderBytes(), m.getHeaderBytes() + 11));
    // Compares all 12 bytes of capacity, so a clone also carries the bytes beyond the length of 5.
    EXPECT_EQ(Bytes(c->getBody(), c->getBody() + 12), Bytes(m.getBody(), m.getBody() + 12));
    DeleteQBMessage(c);
    DeleteQBMessage(nullptr);
    QBMessage* n = NewQBMessage();
    EXPECT_EQ(n->getCapacity(), 1024u);
    EXPECT_EQ(n->getMsgLen(), 0u);
    DeleteQBMessage(n);
}

TEST(QBMessage, EncodeString) {
    QBMessage m(0);
    // A space becomes a plus sign and a slash becomes %2F, while letters and digits stay. No
    // marker or length is written before the text.
    m.encodeString("a b/Z9");
    EXPECT_EQ(Bytes(m.getBody(), m.getBody() + m.getMsgLen()), Text("a+b%2FZ9"));
    QBMessage big(0);
    std::string s(200, '/');  // 600 encoded bytes, written in pieces
    big.encodeString(s.c_str());
    EXPECT_EQ(big.getMsgLen(), 600u);
}

}  // namespace
