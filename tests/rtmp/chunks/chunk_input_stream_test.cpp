// Chunk reader: handshake input, header forms, reassembly, received control messages, the
// acknowledgement window and the bounds that keep hostile server bytes from growing memory.
#include "rtmp/chunks/chunk_input_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Basic(int fmt, int csid) {
    uint8_t f = static_cast<uint8_t>(fmt << 6);
    if (csid < 64) return {static_cast<uint8_t>(f | csid)};
    if (csid < 320) return {f, static_cast<uint8_t>(csid - 64)};
    return {static_cast<uint8_t>(f | 1), static_cast<uint8_t>((csid - 64) & 0xFF), static_cast<uint8_t>((csid - 64) >> 8)};
}

// One chunk: basic header, the message header bytes of its form, an extended timestamp when the
// field is FF FF FF, then the payload.
Bytes Chunk(int fmt, int csid, uint32_t ts, uint32_t len, uint8_t type, uint32_t sid, const Bytes& payload,
            bool extFollows = false, uint32_t ext = 0) {
    Bytes b = Basic(fmt, csid);
    if (fmt <= 2) Put(b, ts, 3);
    if (fmt <= 1) {
        Put(b, len, 3);
        b.push_back(type);
    }
    if (fmt == 0)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(sid >> (8 * i)));
    if (extFollows) Put(b, ext, 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A whole message cut at the chunk size: a type-0 chunk, then type-3 chunks.
Bytes Message(int csid, uint32_t ts, uint8_t type, const Bytes& body, size_t chunk = 128) {
    Bytes out;
    for (size_t off = 0; off == 0 || off < body.size(); off += chunk) {
        Bytes piece(body.begin() + static_cast<long>(off), body.begin() + static_cast<long>(std::min(body.size(), off + chunk)));
        Bytes c = Chunk(off ? 3 : 0, csid, ts, static_cast<uint32_t>(body.size()), type, 1, piece);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

Bytes Control(uint8_t type, std::initializer_list<uint32_t> values, uint8_t extra = 0, bool withExtra = false) {
    Bytes body;
    for (uint32_t v : values) Put(body, v, 4);
    if (withExtra) body.push_back(extra);
    return Chunk(0, 2, 0, static_cast<uint32_t>(body.size()), type, 0, body);
}

Bytes Fill(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Handshake(uint8_t version = 3) {
    Bytes b{version};
    Bytes s1 = Fill(1536, 1), s2 = Fill(1536, 2);
    b.insert(b.end(), s1.begin(), s1.end());
    b.insert(b.end(), s2.begin(), s2.end());
    return b;
}

struct Event {
    int event;
    uint32_t value;  // version, window, elapsed or the acknowledged sequence number
    Bytes body;
};

// Feeds bytes at most `step` per read (0: as many as asked) and records every event.
struct Harness {
    Bytes bytes;
    size_t pos = 0;
    int step = 0;
    size_t limit = SIZE_MAX;  // bytes beyond it have not arrived yet
    std::vector<Event> events;
    int refuse = -1;
    QBChunkInputStream in;

    explicit Harness(Bytes b, int s = 0) : bytes(std::move(b)), step(s) {
        in.SetCallbacks(&ReadFn, this);
        in.SetEventCallback(&EventFn, this);
    }
    static int ReadFn(void* data, uint8_t* dest, int wanted, bool* more) {
        auto* h = static_cast<Harness*>(data);
        size_t end = std::min(h->bytes.size(), h->limit);
        size_t n = std::min<size_t>(static_cast<size_t>(wanted), end - std::min(end, h->pos));
        if (h->step > 0) n = std::min<size_t>(n, static_cast<size_t>(h->step));
        std::copy_n(h->bytes.begin() + static_cast<long>(h->pos), n, dest);
        h->pos += n;
        *more = h->pos < end;
        return static_cast<int>(n);
    }
    static bool EventFn(void* data, int event, void* first, void* second) {
        auto* h = static_cast<Harness*>(data);
        Event e{event, 0, {}};
        switch (event) {
            case 1:
            case 2:
            case 5:
            case 9: {
                auto* m = static_cast<QBMessage*>(first);
                e.body.assign(m->getBody(), m->getBody() + m->getMsgLen());
                if (m->getMsgLen() >= 4) e.value = static_cast<uint32_t>(e.body[0] << 24 | e.body[1] << 16 | e.body[2] << 8 | e.body[3]);
                if (event == 1) delete m;
                break;
            }
            case 7:
                e.body.assign(static_cast<uint8_t*>(first), static_cast<uint8_t*>(first) + 1536);
                e.value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(second));
                break;
            case 8: e.body.assign(static_cast<uint8_t*>(first), static_cast<uint8_t*>(first) + 1536); break;
            default: e.value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(first)); break;
        }
        h->events.push_back(e);
        return event != h->refuse;
    }
    // Reads until the bytes are used up or the reader stops; a read that makes no progress with
    // bytes left would be a stall.
    std::vector<std::unique_ptr<QBMessage>> Drain() {
        std::vector<std::unique_ptr<QBMessage>> out;
        for (;;) {
            size_t before = pos;
            bool more = false;
            QBMessage* m = in.ReadMessage(more);
            if (m) {
                out.emplace_back(m);
                continue;
            }
            in.TriggerAck(1);
            if (in.HasError() || pos == bytes.size() || pos == before) break;
        }
        return out;
    }
    std::vector<int> EventNumbers() const {
        std::vector<int> n;
        for (const auto& e : events) n.push_back(e.event);
        return n;
    }
};

Bytes Body(const QBMessage& m) { return Bytes(m.getBody(), m.getBody() + m.getMsgLen()); }

TEST(ChunkInputHandshake, VersionsAndEventsAtAnyReadSize) {
    struct Case {
        uint8_t version;
        std::vector<int> events;
        bool error;
        bool acks;
    } cases[] = {
        {3, {6, 7, 8}, false, true},
        {4, {}, true, true},       // a newer protocol is not spoken
        {0x7F, {}, true, true},
        {2, {6, 3}, true, false},  // older versions: the writer is told and the read ends
        {0xFF, {6, 3}, true, false},  // signed: below 4
    };
    for (const auto& c : cases) {
        for (int step : {0, 1, 700}) {
            Harness h(Handshake(c.version), step);
            h.Drain();
            SCOPED_TRACE(testing::Message() << "version " << int{c.version} << " step " << step);
            EXPECT_EQ(h.EventNumbers(), c.events);
            EXPECT_EQ(h.in.HasError(), c.error);
            EXPECT_EQ(h.in.AcksEnabled(), c.acks);
            if (!c.error) {
                EXPECT_EQ(h.events[1].body, Fill(1536, 1));
                EXPECT_EQ(h.events[2].body, Fill(1536, 2));
                EXPECT_EQ(h.in.GetBytesRead(), 3073u);
            }
        }
    }
}

TEST(ChunkInputHandshake, RefusedEventStopsTheReader) {
    Harness h(Cat({Handshake(), Chunk(0, 3, 0, 3, 20, 0, {1, 2, 3})}));
    h.refuse = 7;
    EXPECT_TRUE(h.Drain().empty());
    EXPECT_TRUE(h.in.HasError());
    EXPECT_EQ(h.EventNumbers(), (std::vector<int>{6, 7}));
}

// Every chunk stream id form carries a two-chunk message and its continuation to the same stream.
TEST(ChunkInputReassembly, BasicHeaderFormsAndContinuation) {
    for (int csid : {3, 63, 64, 65, 319, 320, 65599}) {
        Bytes body = Fill(200, static_cast<uint8_t>(csid));
        Bytes stream = Cat({Handshake(), Chunk(0, csid, 77, 200, 9, 1, Slice(body, 0, 128)), Chunk(3, csid, 0, 0, 0, 0, Slice(body, 128, 72))});
        EXPECT_EQ(Basic(0, csid).size(), csid < 64 ? 1u : csid < 320 ? 2u : 3u);
        for (int step : {0, 1}) {
            Harness h(stream, step);
            auto msgs = h.Drain();
            SCOPED_TRACE(testing::Message() << "csid " << csid << " step " << step);
            ASSERT_EQ(msgs.size(), 1u);
            EXPECT_FALSE(h.in.HasError());
            EXPECT_EQ(msgs[0]->getMsgType(), 9);
            EXPECT_EQ(msgs[0]->getMsgTime(), 77u);
            EXPECT_EQ(msgs[0]->getStreamID(), 1u);
            EXPECT_EQ(Body(*msgs[0]), body);
        }
    }
}

TEST(ChunkInputReassembly, HeaderFormsGiveTimesTypesAndLengths) {
    Bytes big = Fill(300, 9);
    Bytes stream = Cat({
        Handshake(),
        Chunk(0, 4, 1000, 3, 8, 1, {1, 2, 3}),             // absolute
        Chunk(1, 4, 40, 2, 9, 0, {4, 5}),                  // delta, new type and length
        Chunk(2, 4, 20, 0, 0, 0, {6, 7}),                  // delta only
        Chunk(3, 4, 0, 0, 0, 0, {8, 9}),                   // a new message repeats the last delta
        Chunk(0, 5, 0xFFFFFF, 300, 9, 1, Slice(big, 0, 128), true, 0x01000005),
        Chunk(3, 5, 0, 0, 0, 0, Slice(big, 128, 128), true, 0x01000005),  // extended time repeats
        Chunk(3, 5, 0, 0, 0, 0, Slice(big, 256, 44), true, 0x01000005),
    });
    struct Want {
        uint8_t type;
        uint32_t time;
        Bytes body;
    } want[] = {{8, 1000, {1, 2, 3}}, {9, 1040, {4, 5}}, {9, 1060, {6, 7}}, {9, 1080, {8, 9}}, {9, 0x01000005, big}};
    for (int step : {0, 1, 5}) {
        Harness h(stream, step);
        auto msgs = h.Drain();
        ASSERT_EQ(msgs.size(), std::size(want)) << "step " << step;
        for (size_t i = 0; i < msgs.size(); ++i) {
            EXPECT_EQ(msgs[i]->getMsgType(), want[i].type) << i;
            EXPECT_EQ(msgs[i]->getMsgTime(), want[i].time) << i;
            EXPECT_EQ(Body(*msgs[i]), want[i].body) << i;
        }
        EXPECT_FALSE(h.in.HasError());
    }
}

TEST(ChunkInputReassembly, InterleavedStreamsChunkSizeChangeAndAbort) {
    Bytes a = Fill(300, 1), b = Fill(200, 2), c = Fill(5000, 3), d = Fill(60, 4);
    Bytes stream = Cat({
        Handshake(),
        Chunk(0, 6, 10, 300, 9, 1, Slice(a, 0, 128)),
        Chunk(0, 7, 20, 200, 8, 1, Slice(b, 0, 128)),
        Chunk(3, 6, 0, 0, 0, 0, Slice(a, 128, 128)),
        Chunk(3, 7, 0, 0, 0, 0, Slice(b, 128, 72)),  // b completes first
        Chunk(3, 6, 0, 0, 0, 0, Slice(a, 256, 44)),
        Control(1, {4096}),                            // governs the chunks after it
        Chunk(0, 8, 30, 5000, 9, 1, Slice(c, 0, 4096)),
        Chunk(3, 8, 0, 0, 0, 0, Slice(c, 4096, 904)),
        Chunk(0, 9, 40, 5000, 9, 1, Fill(4096, 5)),   // half a message ...
        Control(2, {9}),                               // ... aborted
        Chunk(0, 9, 50, 60, 18, 1, d),                 // the stream starts afresh
    });
    for (int step : {0, 3}) {
        Harness h(stream, step);
        auto msgs = h.Drain();
        ASSERT_EQ(msgs.size(), 4u);
        EXPECT_EQ(Body(*msgs[0]), b);
        EXPECT_EQ(Body(*msgs[1]), a);
        EXPECT_EQ(Body(*msgs[2]), c);
        EXPECT_EQ(Body(*msgs[3]), d);
        EXPECT_EQ(msgs[3]->getMsgTime(), 50u);
        EXPECT_EQ(h.in.GetChunkSize(), 4096);
        EXPECT_FALSE(h.in.HasError());
    }
}

// Protocol control messages: what each does and which malformed ones end the read.
TEST(ChunkInputControl, ReceivedControlMessages) {
    struct Case {
        const char* name;
        Bytes msg;
        std::vector<int> events;  // after the handshake's three
        bool error;
        int chunkSize;
    } cases[] = {
        {"chunk size", Control(1, {65536}), {}, false, 65536},
        {"chunk size 0", Control(1, {0}), {}, true, 128},
        {"chunk size top bit", Control(1, {0x80000000}), {}, true, 128},
        {"short chunk size", Chunk(0, 2, 0, 2, 1, 0, {0, 1}), {}, true, 128},
        {"ack", Control(3, {12345}), {2}, false, 128},
        {"user control", Control(4, {0, 1}), {5}, false, 128},
        {"peer bandwidth", Control(6, {5000}, 1, true), {9}, false, 128},
        {"short peer bandwidth", Control(6, {5000}), {}, true, 128},
        {"type 0", Control(0, {1}), {}, true, 128},
        {"type 7", Control(7, {1}), {}, true, 128},
        {"abort of an unknown stream", Control(2, {40}), {}, false, 128},
    };
    for (const auto& c : cases) {
        Harness h(Cat({Handshake(), c.msg, Chunk(0, 3, 0, 1, 20, 0, {5})}));
        auto msgs = h.Drain();
        SCOPED_TRACE(c.name);
        std::vector<int> want{6, 7, 8};
        want.insert(want.end(), c.events.begin(), c.events.end());
        EXPECT_EQ(h.EventNumbers(), want);
        EXPECT_EQ(h.in.HasError(), c.error);
        EXPECT_EQ(msgs.size(), c.error ? 0u : 1u);  // nothing is returned after a fault
        EXPECT_EQ(h.in.GetChunkSize(), c.chunkSize);
    }
}

// With window W an Acknowledgement of the running byte count goes out once more than W / 2
// bytes (handshake included) arrived since the last one.
TEST(ChunkInputAcks, WindowArithmetic) {
    // The handshake (3073) and the window message (16) are past half of 5000 at once.
    Harness h(Cat({Handshake(), Control(5, {5000}), Message(3, 0, 9, Fill(2400, 1)),
                   Message(3, 0, 9, Fill(100, 1))}));
    h.in.SetCallbacks(&Harness::ReadFn, &h);
    bool more = false;
    std::vector<uint32_t> acks;
    auto collect = [&] {
        for (auto& e : h.events)
            if (e.event == 1) acks.push_back(e.value);
        h.events.clear();
    };
    h.limit = 3073 + 16;
    EXPECT_EQ(h.in.ReadMessage(more), nullptr);
    collect();
    EXPECT_EQ(h.in.GetWindow(), 5000u);
    EXPECT_EQ(acks, (std::vector<uint32_t>{3089}));
    // 2400 bytes of chunk stream 3 (a 12-byte header and 20 type-3 headers): at most 2500 since.
    h.limit = SIZE_MAX;
    std::unique_ptr<QBMessage> m(h.in.ReadMessage(more));
    ASSERT_TRUE(m);
    h.in.TriggerAck(1);
    collect();
    EXPECT_EQ(acks.size(), 1u);
    EXPECT_EQ(h.in.GetBytesRead() - 3089, 2400u + 12 + 18);
    // The next message pushes the count past 2500.
    m.reset(h.in.ReadMessage(more));
    ASSERT_TRUE(m);
    h.in.TriggerAck(1);
    collect();
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[1], h.in.GetBytesRead());
    EXPECT_EQ(h.in.GetBytesAtLastAck(), h.in.GetBytesRead());
}

TEST(ChunkInputAcks, OffForOldVersionsAndWithoutEnoughBytes) {
    Harness small(Cat({Handshake(), Chunk(0, 3, 0, 10, 9, 1, Fill(10, 1))}));
    small.Drain();
    EXPECT_EQ(small.EventNumbers(), (std::vector<int>{6, 7, 8}));  // 3085 bytes: far below 125000
    Harness old(Handshake(2));
    old.in.SetEventCallback(nullptr, nullptr);
    old.Drain();
    old.in.TriggerAck(20);
    EXPECT_FALSE(old.in.AcksEnabled());
    EXPECT_TRUE(old.events.empty());
}

// Lengths and counts the server chooses are bounded before memory is committed to them.
TEST(ChunkInputBounds, LengthLimit) {
    for (uint32_t len : {10485760u, 10485761u, 0xFFFFFFu}) {
        Bytes stream = Cat({Handshake(), Control(1, {65536})});
        Bytes body = Fill(len <= 10485760u ? len : 65536, 3);
        Bytes chunks = len <= 10485760u ? Message(3, 0, 18, body, 65536) : Chunk(0, 3, 0, len, 18, 1, body);
        stream.insert(stream.end(), chunks.begin(), chunks.end());
        Harness h(stream);
        auto msgs = h.Drain();
        SCOPED_TRACE(len);
        if (len <= 10485760u) {
            ASSERT_EQ(msgs.size(), 1u);
            EXPECT_TRUE(Body(*msgs[0]) == body);
        } else {
            EXPECT_TRUE(msgs.empty());
            EXPECT_TRUE(h.in.HasError());
        }
    }
}

TEST(ChunkInputBounds, ChunkStreamsPartialsAndPendingBytes) {
    struct Case {
        const char* name;
        int streams;
        uint32_t length;   // declared by each stream
        uint32_t sent;     // bytes of it that arrive
        bool error;
    } cases[] = {
        {"many finished streams", QBChunkInputStream::kMaxChunkStreams - 1, 1, 1, false},
        {"one stream too many", QBChunkInputStream::kMaxChunkStreams, 1, 1, true},
        {"partials at the cap", QBChunkInputStream::kMaxPartialMessages, 256, 128, false},
        {"one partial too many", QBChunkInputStream::kMaxPartialMessages + 1, 256, 128, true},
        {"half messages past the byte cap", 4, 10485760, 9000000, true},
    };
    for (const auto& c : cases) {
        uint32_t chunk = std::min<uint32_t>(c.sent, 1000000);
        Bytes stream = Cat({Handshake(), Control(1, {chunk})});
        for (int i = 0; i < c.streams; ++i) {
            for (uint32_t off = 0; off < c.sent; off += chunk) {
                Bytes piece = Chunk(off ? 3 : 0, 3 + i, 0, c.length, 18, 1, Bytes(std::min(chunk, c.sent - off), 1));
                stream.insert(stream.end(), piece.begin(), piece.end());
            }
        }
        Harness h(stream);
        auto msgs = h.Drain();  // the chunk size message's stream 2 counts among the streams
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h.in.HasError(), c.error);
        if (!c.error) {
            EXPECT_EQ(msgs.size(), c.length == c.sent ? static_cast<size_t>(c.streams) : 0u);
        }
    }
}

// A type-3 chunk on an unseen stream has an all-zero header: an empty message, nothing read out of bounds.
TEST(ChunkInputBounds, FirstChunkWithoutHeaderAndReset) {
    Harness h(Cat({Handshake(), Chunk(3, 40, 0, 0, 0, 0, {}), Chunk(0, 3, 5, 2, 9, 1, {1, 2})}));
    auto msgs = h.Drain();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0]->getMsgLen(), 0u);
    EXPECT_EQ(Body(*msgs[1]), (Bytes{1, 2}));
    // Reset in the middle of a message forgets it; reading goes on at a chunk boundary.
    Harness r(Cat({Handshake(), Chunk(0, 3, 0, 200, 9, 1, Fill(128, 1)), Chunk(0, 4, 0, 2, 9, 1, {7, 8})}));
    r.limit = 3073 + 12 + 128;
    bool more = false;
    EXPECT_EQ(r.in.ReadMessage(more), nullptr);
    r.in.Reset();
    r.limit = SIZE_MAX;
    auto after = r.Drain();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(Body(*after[0]), (Bytes{7, 8}));
}

}  // namespace
