// Tests of the chunk writer: handshake bytes, chunk headers, scheduling, chunk size and window.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "rtmp/chunk_test_util.h"
#include "rtmp/messages/qb_command.h"

namespace {

constexpr size_t kHandshakeEnd = 1 + 1536 + 1536;

struct Writer {
    QBChunkOutputStream out;
    Sink sink;
    std::vector<uint8_t> s1 = std::vector<uint8_t>(1536);
    Writer() {
        out.SetCallbacks(&Sink::Write, &sink);
        for (size_t i = 0; i < s1.size(); ++i) s1[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    // Runs WriteMessage until it offers nothing more; returns the completed messages' count.
    int Drain(int limit = 1000000) {
        int completed = 0;
        for (int i = 0; i < limit; ++i) {
            bool attempted = false;
            std::unique_ptr<QBMessage> done(out.WriteMessage(attempted));
            if (done) ++completed;
            if (!attempted) break;
        }
        return completed;
    }
    void Handshake() {
        Drain();
        out.HandleFlowControlEvent(QBChunkOutputStream::kEventS1, s1.data(), reinterpret_cast<void*>(uintptr_t{1234}));
        Drain();
        ASSERT_EQ(sink.bytes.size(), kHandshakeEnd);
    }
    ChunkDecoder Decode() {
        ChunkDecoder d;
        EXPECT_TRUE(d.Decode(sink.bytes, kHandshakeEnd));
        return d;
    }
    TChunkContext* Add(Source* src, int priority = 10, int slot = 0) {
        auto* ctx = new TChunkContext;
        ctx->SetCallbacks(&Source::Fetch, src);
        out.Register(ctx, priority, slot);
        return ctx;
    }
    QBMessage* Peer(uint32_t size, int type) {
        QBControl c;
        c.setCtrlID(6);
        c.setUserArg(QBData(static_cast<double>(size)), 2);
        c.setUserArg(QBData(type), 0);
        return c.getControlResponse();
    }
};

TEST(ChunkOutputStream, HandshakeBytes) {
    Writer w;
    bool attempted = false;
    EXPECT_EQ(w.out.WriteMessage(attempted), nullptr);
    EXPECT_TRUE(attempted);
    const auto& b = w.sink.bytes;
    ASSERT_EQ(b.size(), 1537u);
    EXPECT_EQ(b[0], 3);
    const uint8_t* c1 = b.data() + 1;
    EXPECT_EQ(std::vector<uint8_t>(c1 + 4, c1 + 8), std::vector<uint8_t>(4, 0));
    uint32_t x = c1[3];  // the filler starts from the clock's low byte
    for (int i = 8; i < 1536; i += 2) {
        x = x * 69069u + 1;
        ASSERT_EQ(c1[i], static_cast<uint8_t>(x)) << i;
        ASSERT_EQ(c1[i + 1], 0) << i + 1;
    }
    // Without S1 there is nothing to send; C1 is never sent twice.
    EXPECT_EQ(w.out.WriteMessage(attempted), nullptr);
    EXPECT_FALSE(attempted);
    EXPECT_EQ(b.size(), 1537u);

    EXPECT_TRUE(w.out.HandleFlowControlEvent(QBChunkOutputStream::kEventS1, w.s1.data(), reinterpret_cast<void*>(uintptr_t{1234})));
    w.Drain();
    ASSERT_EQ(b.size(), kHandshakeEnd);
    std::vector<uint8_t> c2(b.begin() + 1537, b.end());
    std::vector<uint8_t> expect = w.s1;
    expect[4] = 0;
    expect[5] = 0;
    expect[6] = 0x04;
    expect[7] = 0xD2;
    EXPECT_EQ(c2, expect);  // S1 echoed, bytes 4-7 the time S1 took to arrive
    EXPECT_EQ(w.out.GetFlowCtl().m_handshakeState, 3);
    EXPECT_EQ(w.out.GetFlowCtl().m_bytesWritten, kHandshakeEnd);
}

TEST(ChunkOutputStream, EventResults) {
    struct Case { int event; uintptr_t first; bool result; } cases[] = {
        {6, 3, true}, {6, 4, true}, {6, 2, false}, {6, 0xFF, true}, {3, 0, false}, {8, 0, true}, {10, 5000, true},
        {0, 0, false}, {4, 0, false}, {5, 0, false}, {11, 0, false}, {-1, 0, false},
    };
    QBChunkOutputStream out;
    for (const auto& c : cases)
        EXPECT_EQ(out.HandleFlowControlEvent(c.event, reinterpret_cast<void*>(c.first), nullptr), c.result) << c.event << "/" << c.first;
}

// Ids 63, 64, 319 and 320 sit at the edges of the one-, two- and three-byte basic headers.
TEST(ChunkOutputStream, BasicHeaderSizes) {
    Writer w;
    w.Handshake();
    std::vector<std::unique_ptr<Source>> sources;
    std::map<int, Source*> byId;
    for (int id = 3; id <= 320; ++id) {
        sources.push_back(std::make_unique<Source>());
        TChunkContext* ctx = w.Add(sources.back().get(), 1);
        ASSERT_EQ(ctx->GetChunkStreamId(), id);
        byId[id] = sources.back().get();
    }
    struct Case { int id; std::vector<uint8_t> basic; } cases[] = {
        {63, {0x3F}}, {64, {0x00, 0x00}}, {319, {0x00, 0xFF}}, {320, {0x01, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        size_t start = w.sink.bytes.size();
        byId[c.id]->Add(20, 5, 0);
        EXPECT_EQ(w.Drain(), 1);
        std::vector<uint8_t> got(w.sink.bytes.begin() + static_cast<long>(start),
                                 w.sink.bytes.begin() + static_cast<long>(start + c.basic.size()));
        EXPECT_EQ(got, c.basic) << c.id;
        EXPECT_EQ(w.sink.bytes.size() - start, c.basic.size() + 11 + 5) << c.id;
    }
    ChunkDecoder d = w.Decode();
    ASSERT_EQ(d.messages.size(), 4u);
    EXPECT_EQ(d.messages[3].csid, 320);
}

TEST(ChunkOutputStream, HeaderFormChoice) {
    Writer w;
    w.Handshake();
    Source src;
    w.Add(&src);
    struct Case { uint32_t time; unsigned len; uint8_t type; uint32_t sid; int fmt; uint32_t field; } cases[] = {
        {0, 10, 9, 1, 0, 0},      // first message
        {0, 10, 9, 1, 0, 0},      // time 0 after time 0
        {100, 10, 9, 1, 0, 100},  // last completed time 0: absolute
        {140, 10, 9, 1, 2, 40},   // same length and type, new delta
        {180, 10, 9, 1, 3, 40},   // same delta: nothing changes
        {220, 12, 9, 1, 1, 40},   // new length
        {260, 12, 8, 1, 1, 40},   // new type
        {250, 12, 8, 1, 0, 250},  // time going back
        {300, 12, 8, 2, 0, 300},  // another stream id
    };
    for (const auto& c : cases) {
        src.streamId = c.sid;
        src.Add(c.type, c.len, c.time);
        EXPECT_EQ(w.Drain(), 1);
    }
    ChunkDecoder d = w.Decode();
    ASSERT_EQ(d.chunks.size(), std::size(cases));
    ASSERT_EQ(d.messages.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(d.chunks[i].fmt, cases[i].fmt) << i;
        EXPECT_EQ(d.chunks[i].tsField, cases[i].field) << i;
        EXPECT_EQ(d.messages[i].time, cases[i].time) << i;  // the peer rebuilds every time
        EXPECT_EQ(d.messages[i].streamId, cases[i].sid) << i;
        EXPECT_EQ(d.messages[i].type, cases[i].type) << i;
    }
}

TEST(ChunkOutputStream, ExtendedTimestampOnEveryChunk) {
    Writer w;
    w.Handshake();
    Source src;
    w.Add(&src);
    src.Add(9, 300, 0x01000000, 0);
    EXPECT_EQ(w.Drain(), 1);
    const auto& b = w.sink.bytes;
    std::vector<uint8_t> first(b.begin() + kHandshakeEnd, b.begin() + kHandshakeEnd + 16);
    EXPECT_EQ(first, (std::vector<uint8_t>{0x03, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x2C, 9, 1, 0, 0, 0, 0x01, 0, 0, 0}));
    size_t second = kHandshakeEnd + 16 + 128;
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + static_cast<long>(second), b.begin() + static_cast<long>(second + 5)),
              (std::vector<uint8_t>{0xC3, 0x01, 0, 0, 0}));
    size_t third = second + 5 + 128;
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + static_cast<long>(third), b.begin() + static_cast<long>(third + 5)),
              (std::vector<uint8_t>{0xC3, 0x01, 0, 0, 0}));
    EXPECT_EQ(b.size(), third + 5 + 44);
    ChunkDecoder d = w.Decode();
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0].time, 0x01000000u);
    for (unsigned i = 0; i < 300; ++i) ASSERT_EQ(d.messages[0].body[i], static_cast<uint8_t>(i));
}

TEST(ChunkOutputStream, AudioRaisesChunkSize) {
    struct Case { uint8_t type; unsigned len; unsigned size; } cases[] = {
        {8, 600, 600}, {8, 5000, 1024}, {8, 100, 128}, {9, 600, 128}, {20, 600, 128},
    };
    for (const auto& c : cases) {
        Writer w;
        w.Handshake();
        Source src;
        w.Add(&src);
        src.Add(c.type, c.len, 0);
        EXPECT_EQ(w.Drain(), 1);
        EXPECT_EQ(w.out.GetChunkSize(), static_cast<int>(c.size)) << int(c.type) << "/" << c.len;
        ChunkDecoder d = w.Decode();
        ASSERT_FALSE(d.messages.empty());
        EXPECT_EQ(d.messages.back().body.size(), c.len);
        if (c.size > 128) {
            // First chunk 128 bytes, then the Set Chunk Size, then the rest in chunks of the new size.
            ASSERT_GE(d.chunks.size(), 3u);
            EXPECT_EQ(d.chunks[0].payload, 128u);
            EXPECT_EQ(d.chunks[1].csid, 2);
            EXPECT_EQ(d.messages[0].type, 1);
            EXPECT_EQ(d.chunks[2].payload, std::min(c.size, c.len - 128));
        } else {
            for (const auto& chunk : d.chunks) EXPECT_EQ(chunk.csid, 3);
        }
    }
}

// Until the Set Chunk Size has gone out, every audio chunk still carries 128 bytes and asks again.
TEST(ChunkOutputStream, AudioChunksBeforeTheNewSizeHasGoneOut) {
    Writer w;
    w.Handshake();
    Source audio;
    w.Add(&audio, 3000);  // heavy enough to win three chunks before the protocol context's turn
    const unsigned char ping[6] = {0, 6, 0, 0, 0, 1};
    w.out.SendUserCtrlMsg(ping, 6);
    audio.Add(8, 600, 0);
    w.Drain();
    ChunkDecoder d = w.Decode();
    std::vector<std::pair<int, unsigned>> got;
    for (const auto& c : d.chunks) got.emplace_back(c.csid, c.payload);
    std::vector<std::pair<int, unsigned>> expect = {{2, 6}, {3, 128}, {3, 128}, {3, 128}, {2, 4}, {3, 216}, {2, 4}, {2, 4}};
    EXPECT_EQ(got, expect);
    int sizes = 0;
    for (const auto& m : d.messages) sizes += m.type == 1;
    EXPECT_EQ(sizes, 3);
    EXPECT_EQ(w.out.GetChunkSize(), 600);
}

TEST(ChunkOutputStream, WeightedShares) {
    Writer w;
    w.Handshake();
    Source stream;
    stream.endless = true;
    w.Add(&stream, 10);
    for (int i = 0; i < 1200; ++i) {
        const unsigned char ping[6] = {0, 6, 0, 0, 0, static_cast<unsigned char>(i)};
        w.out.SendUserCtrlMsg(ping, 6);
    }
    w.Drain(1000);
    ChunkDecoder d = w.Decode();
    ASSERT_EQ(d.chunks.size(), 1000u);
    int streamChunks = 0;
    for (size_t i = 200; i < 1000; ++i) streamChunks += d.chunks[i].csid == 3;
    EXPECT_EQ(streamChunks, 8);  // one chunk in every hundred
    // Once the protocol queues are empty the stream context gets every chunk.
    w.Drain(300);
    ChunkDecoder all = w.Decode();
    ASSERT_EQ(all.chunks.size(), 1300u);
    int tail = 0;
    for (size_t i = 1250; i < 1300; ++i) tail += all.chunks[i].csid == 3;
    EXPECT_EQ(tail, 50);
}

TEST(ChunkOutputStream, EqualScoresServeLowerIdFirst) {
    Writer w;
    w.Handshake();
    Source a, b;
    w.Add(&a, 5);
    w.Add(&b, 5);
    b.Add(20, 4, 0);
    a.Add(20, 4, 0);
    b.Add(20, 4, 0);
    a.Add(20, 4, 0);
    w.Drain();
    ChunkDecoder d = w.Decode();
    ASSERT_EQ(d.chunks.size(), 4u);
    EXPECT_EQ(d.chunks[0].csid, 3);
    EXPECT_EQ(d.chunks[1].csid, 4);
    EXPECT_EQ(d.chunks[2].csid, 3);
    EXPECT_EQ(d.chunks[3].csid, 4);
}

TEST(ChunkOutputStream, SetPeerBandwidthCases) {
    struct Step { uint32_t size; int type; int window; int queued; } steps[] = {
        {500, 0, 1000, 1000},      // hard: at least 1000
        {2000, 1, 1000, 0},        // soft: the smaller stays
        {3000, 2, 1000, 0},        // dynamic after soft: ignored
        {4000, 0, 4000, 4000},     // hard again
        {3000, 2, 3000, 3000},     // dynamic after hard: taken
        {3000, 2, 3000, 0},        // same value: nothing
        {0, 0, 3000, 0},           // zero: nothing
        {0x80000000u, 0, 3000, 0}, // negative as a 32-bit size: nothing
        {900, 1, 1000, 1000},      // soft lowers, at least 1000
    };
    Writer w;
    w.Handshake();
    for (const auto& s : steps) {
        size_t before = w.sink.bytes.size();
        uint32_t limit = w.out.GetFlowCtl().m_sendLimit;
        std::unique_ptr<QBMessage> msg(w.Peer(s.size, s.type));
        EXPECT_TRUE(w.out.HandleFlowControlEvent(QBChunkOutputStream::kEventPeerBandwidth, msg.get(), nullptr));
        EXPECT_EQ(w.out.GetWindow(), s.window) << s.size << "/" << s.type;
        w.Drain();
        if (s.queued) {
            EXPECT_EQ(w.out.GetFlowCtl().m_sendLimit, limit + static_cast<uint32_t>(s.window));
            std::vector<uint8_t> got(w.sink.bytes.begin() + static_cast<long>(before), w.sink.bytes.end());
            std::vector<uint8_t> expect{0x02, 0, 0, 0, 0, 0, 4, 5, 0, 0, 0, 0,
                                        static_cast<uint8_t>(s.queued >> 24), static_cast<uint8_t>(s.queued >> 16),
                                        static_cast<uint8_t>(s.queued >> 8), static_cast<uint8_t>(s.queued)};
            EXPECT_EQ(got, expect) << s.size << "/" << s.type;
        } else {
            EXPECT_EQ(w.sink.bytes.size(), before) << s.size << "/" << s.type;
        }
    }
    // Our own Set Peer Bandwidth (never sent by the client itself, but available).
    w.out.SetBWLimit(0, 500, 1);
    w.Drain();
    ChunkDecoder d = w.Decode();
    ASSERT_FALSE(d.messages.empty());
    EXPECT_EQ(d.messages.back().type, 6);
    EXPECT_EQ(d.messages.back().body, (std::vector<uint8_t>{0, 0, 0x03, 0xE8, 1}));
}

TEST(ChunkOutputStream, AcknowledgementWindow) {
    Writer w;
    w.Handshake();
    std::unique_ptr<QBMessage> hard(w.Peer(1000, 0));
    w.out.HandleFlowControlEvent(QBChunkOutputStream::kEventPeerBandwidth, hard.get(), nullptr);
    Source src;
    src.endless = true;
    src.len = 100;
    src.type = 9;
    w.Add(&src);
    auto ack = [&](uint32_t seq) {
        QBControl c;
        c.setCtrlID(3);
        c.setUserArg(QBData(static_cast<double>(seq)), 2);
        std::unique_ptr<QBMessage> m(c.getControlResponse());
        EXPECT_TRUE(w.out.HandleFlowControlEvent(QBChunkOutputStream::kEventAckReceived, m.get(), nullptr));
    };
    // Output stops once the bytes written pass the send limit plus ten windows.
    w.Drain(100000);
    TChunkOutFlowCtl f = w.out.GetFlowCtl();
    EXPECT_GT(f.m_bytesWritten, f.m_sendLimit + 10u * 1000u);
    EXPECT_LT(f.m_bytesWritten, f.m_sendLimit + 10u * 1000u + 300u);
    uint32_t written = f.m_bytesWritten;

    // All acknowledged: free room is the window; half of it plus one is granted.
    ack(written);
    f = w.out.GetFlowCtl();
    EXPECT_EQ(f.m_sendLimit, written + 501u);
    w.Drain(100000);
    written = w.out.GetFlowCtl().m_bytesWritten;
    EXPECT_GT(written, f.m_sendLimit + 10000u);

    // More unacknowledged than the window: no room (the unsigned form would grant almost 4 GB).
    ack(written - 2000);
    EXPECT_EQ(w.out.GetFlowCtl().m_sendLimit, written);
    // A peer acknowledging more than was written gains nothing either.
    ack(written + 5000);
    EXPECT_EQ(w.out.GetFlowCtl().m_sendLimit, written);

}

TEST(ChunkOutputStream, AcknowledgementSequenceWrap) {
    Writer w;
    w.Handshake();
    std::unique_ptr<QBMessage> hard(w.Peer(1000, 0));
    w.out.HandleFlowControlEvent(QBChunkOutputStream::kEventPeerBandwidth, hard.get(), nullptr);
    Source src;
    src.endless = true;
    src.len = 100;
    w.Add(&src);
    auto ack = [&](uint32_t seq) {
        QBControl c;
        c.setCtrlID(3);
        c.setUserArg(QBData(static_cast<double>(seq)), 2);
        std::unique_ptr<QBMessage> m(c.getControlResponse());
        w.out.HandleFlowControlEvent(QBChunkOutputStream::kEventAckReceived, m.get(), nullptr);
    };
    w.Drain(100000);
    uint64_t first = w.out.GetFlowCtl().m_bytesWritten;
    ack(static_cast<uint32_t>(first));
    w.Drain(100000);
    uint64_t second = w.out.GetFlowCtl().m_bytesWritten;
    ASSERT_GT(second, first);
    // A smaller sequence number (a peer whose count started again) leaves our own count alone,
    // and output goes on.
    ack(5);
    TChunkOutFlowCtl f = w.out.GetFlowCtl();
    EXPECT_EQ(f.m_lastAckSeq, 5u);
    EXPECT_EQ(f.m_bytesWritten, second);
    size_t before = w.sink.bytes.size();
    w.Drain(50);
    EXPECT_GT(w.sink.bytes.size(), before);
}

// Three hours at 3 Mbit/s on one connection pass 2^32 bytes. A server that acknowledges every
// 5,000,000 bytes (its 32-bit sequence number wrapping with the count) must keep the output going
// across the wrap.
TEST(ChunkOutputStream, SendWindowCrossesFourGibibytes) {
    struct Server {
        uint64_t received = 0;
        static int Write(void* self, const uint8_t*, int n) {
            static_cast<Server*>(self)->received += static_cast<uint64_t>(n);
            return n;
        }
    } server;
    struct Video {
        std::vector<uint8_t> body = std::vector<uint8_t>(1 << 20, 0x17);
        static QBMessage* Fetch(void* self, int, uint32_t* sid, uint32_t* time) {
            const auto& body = static_cast<Video*>(self)->body;
            auto* m = new QBMessage(static_cast<unsigned>(body.size()));
            m->setMsgType(9);
            m->write(body.data(), static_cast<unsigned>(body.size()));
            *sid = 1;
            *time = 0;
            return m;
        }
    } video;
    QBChunkOutputStream out;
    out.SetCallbacks(&Server::Write, &server);
    std::vector<uint8_t> s1(1536, 1);
    auto step = [&] {
        bool attempted = false;
        delete out.WriteMessage(attempted);
        return attempted;
    };
    while (step()) {}
    out.HandleFlowControlEvent(QBChunkOutputStream::kEventS1, s1.data(), nullptr);
    auto ack = [&](uint32_t seq) {
        QBControl c;
        c.setCtrlID(3);
        c.setUserArg(QBData(static_cast<double>(seq)), 2);
        std::unique_ptr<QBMessage> m(c.getControlResponse());
        out.HandleFlowControlEvent(QBChunkOutputStream::kEventAckReceived, m.get(), nullptr);
    };
    QBControl peer;
    peer.setCtrlID(6);
    peer.setUserArg(QBData(5000000.0), 2);
    peer.setUserArg(QBData(2), 0);
    std::unique_ptr<QBMessage> bandwidth(peer.getControlResponse());
    out.HandleFlowControlEvent(QBChunkOutputStream::kEventPeerBandwidth, bandwidth.get(), nullptr);
    out.SetMaxChunkSize(1 << 20);
    auto* ctx = new TChunkContext;
    ctx->SetCallbacks(&Video::Fetch, &video);
    out.Register(ctx, 10, 0);

    constexpr uint64_t kAckEvery = 5000000;
    constexpr uint64_t kTarget = (uint64_t{1} << 32) + 20 * kAckEvery;
    uint64_t nextAck = kAckEvery;
    while (server.received < kTarget) {
        ASSERT_TRUE(step()) << "output stalled after " << server.received << " bytes";
        for (; server.received >= nextAck; nextAck += kAckEvery) ack(static_cast<uint32_t>(server.received));
    }
    EXPECT_GT(out.GetFlowCtl().m_bytesWritten, uint64_t{1} << 32);
}

TEST(ChunkOutputStream, AckDueIsSentAsProtocolMessage) {
    Writer w;
    w.Handshake();
    auto* due = new QBMessage(4);
    const uint8_t seq[4] = {0, 1, 0xE2, 0x40};
    due->write(seq, 4);
    EXPECT_TRUE(w.out.HandleFlowControlEvent(QBChunkOutputStream::kEventAckDue, due, nullptr));
    EXPECT_EQ(w.out.GetFlowCtl().m_ackPending, 1);
    w.Drain();
    EXPECT_EQ(w.out.GetFlowCtl().m_ackPending, 0);
    ChunkDecoder d = w.Decode();
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0].csid, 2);
    EXPECT_EQ(d.messages[0].type, 3);
    EXPECT_EQ(d.messages[0].body, std::vector<uint8_t>(seq, seq + 4));
}

TEST(ChunkOutputStream, UnregisterHalfSentAbortsAndFreesId) {
    Writer w;
    w.Handshake();
    Source a, b;
    TChunkContext* ctxA = w.Add(&a);
    w.Add(&b);
    a.Add(9, 300, 0);
    bool attempted;
    delete w.out.WriteMessage(attempted);  // first chunk of A only
    w.out.Unregister(ctxA);
    w.Drain();
    ChunkDecoder d = w.Decode();
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0].type, 2);  // Abort Message for chunk stream 3
    EXPECT_EQ(d.messages[0].body, (std::vector<uint8_t>{0, 0, 0, 3}));
    Source c;
    EXPECT_EQ(w.Add(&c)->GetChunkStreamId(), 3);  // the freed id is given out again
}

// A write callback taking a few bytes at a time must give exactly the bytes of a whole-buffer run.
TEST(ChunkOutputStream, PartialWritesGiveIdenticalBytes) {
    auto run = [](int step) {
        Writer w;
        w.sink.step = step;
        w.Drain();
        w.out.HandleFlowControlEvent(QBChunkOutputStream::kEventS1, w.s1.data(), reinterpret_cast<void*>(uintptr_t{77}));
        Source audio, video;
        w.Add(&audio, 10);
        w.Add(&video, 5);
        for (uint32_t i = 0; i < 6; ++i) {
            audio.Add(8, 600 + i, 20 * i + 1);
            video.Add(9, 3000, 0x00FFFFF0 + 33 * i);
        }
        const unsigned char ping[6] = {0, 6, 1, 2, 3, 4};
        w.out.SendUserCtrlMsg(ping, 6);
        int completed = w.Drain();
        EXPECT_EQ(completed, 12);
        auto bytes = w.sink.bytes;
        std::fill(bytes.begin() + 1, bytes.begin() + 1537, 0);  // C1 carries the clock
        return bytes;
    };
    std::vector<uint8_t> whole = run(0);
    ChunkDecoder d;
    ASSERT_TRUE(d.Decode(whole, kHandshakeEnd));
    // 12 media messages, the ping, and a Set Chunk Size for each audio message longer than the last.
    EXPECT_EQ(d.messages.size(), 19u);
    for (int step : {2, 3, 7}) EXPECT_EQ(run(step), whole) << step;
}

}  // namespace
