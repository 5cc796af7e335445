// Message queue: sending and fetching, local resize requests, the incoming queue, the video
// drop policy with its measurements, and appends racing the writer.
#include "rtmp/chunks/message_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "rtmp/chunk_test_util.h"

namespace {

struct FakeConnection : IQueueConnection {
    QBMessage* blocking = nullptr;
    bool blocked = false;
    int wakes = 0;
    std::vector<std::pair<int, uint32_t>> resizes;
    QBMessage* GetBlockingMessage(bool* b) override {
        *b = blocked;
        return blocked ? nullptr : std::exchange(blocking, nullptr);
    }
    void WakeWriter() override { ++wakes; }
    void SetPendingResize(int kind, uint32_t size) override { resizes.emplace_back(kind, size); }
};

struct FakeStream : IQueueStream {
    uint32_t id = 1;
    uint32_t GetStreamId() override { return id; }
};

QBMessage* Make(uint8_t type, uint32_t time, std::vector<uint8_t> body, uint32_t sid = 1) {
    auto* m = new QBMessage(static_cast<unsigned>(body.size()));
    m->write(body.data(), static_cast<unsigned>(body.size()));
    m->setMsgType(type);
    m->setMsgTime(time);
    m->setStreamID(sid);
    return m;
}
QBMessage* Key(uint32_t t) { return Make(9, t, {0x17, 1, 0, 0, 0}); }
QBMessage* Inter(uint32_t t) { return Make(9, t, {0x27, 1, 0, 0, 0}); }
QBMessage* Header(uint32_t t) { return Make(9, t, {0x17, 0, 0, 0, 0}); }

struct Fetched {
    uint8_t type;
    uint32_t time;
};

// Fetches everything the writer would take now.
std::vector<Fetched> Drain(QBMessageStream& q, int max = 1 << 20) {
    std::vector<Fetched> out;
    uint32_t sid = 0, t = 0;
    for (int i = 0; i < max; ++i) {
        std::unique_ptr<QBMessage> m(QBMessageStream::GetNextMessage(&q, 0, &sid, &t));
        if (!m) break;
        EXPECT_EQ(t, m->getMsgTime());
        out.push_back({m->getMsgType(), t});
    }
    return out;
}

std::vector<uint32_t> VideoTimes(const std::vector<Fetched>& f) {
    std::vector<uint32_t> t;
    for (const auto& x : f)
        if (x.type == 9) t.push_back(x.time);
    return t;
}

TEST(MessageStream, SendFetchAndLocalRequests) {
    FakeConnection conn;
    FakeStream stream;
    QBMessageStream q(&conn, &stream);
    q.SendMessage(nullptr);
    q.SendMessage(Make(8, 5, {1}, 0));  // media without a stream id is never sent
    q.SendMessage(Make(20, 10, {2}));
    uint8_t resize[5] = {1};
    uint32_t size = 65536;
    std::memcpy(resize + 1, &size, 4);
    q.SendMessage(QBMessageStream::kResize, resize, 5, 0);
    q.SendMessage(Make(20, 30, {3}));
    EXPECT_EQ(q.GetMessagesWaiting(), 3);
    EXPECT_EQ(conn.wakes, 3);  // not for the discarded one
    // The resize is applied between the commands and never fetched.
    auto f = Drain(q, 1);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].time, 10u);
    f = Drain(q, 1);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].time, 30u);
    EXPECT_EQ(conn.resizes, (std::vector<std::pair<int, uint32_t>>{{1, 65536}}));
    EXPECT_EQ(q.GetMessagesWaiting(), 0);

    // The connection's blocking message goes first; a blocked connection gets nothing.
    q.SendMessage(Make(20, 40, {4}));
    conn.blocking = Make(20, 1, {9});
    conn.blocked = true;
    EXPECT_TRUE(Drain(q).empty());
    conn.blocked = false;
    f = Drain(q);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].time, 1u);
    EXPECT_EQ(f[1].time, 40u);

    // On a stream's queue a message without a stream id waits until the id is known.
    q.SendMessage(Make(20, 50, {5}, 0));
    q.SendMessage(Make(20, 60, {6}));
    f = Drain(q);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].time, 60u);
    q.UpdateStreamId();
    f = Drain(q);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].time, 50u);

    // A queue limit discards from the head, and the count of waiting messages follows.
    q.SetQueueLimit(2, 1);
    for (uint32_t t : {70u, 80u, 90u}) q.SendMessage(Make(20, t, {7}));
    EXPECT_EQ(q.GetMessagesWaiting(), 2);
    f = Drain(q);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].time, 80u);
}

TEST(MessageStream, IncomingQueue) {
    QBMessageStream q(nullptr, nullptr);
    q.ReceiveMsg(Make(18, 1, {1}));
    q.Append(Make(20, 2, {2}));
    q.Append(Make(18, 3, {3}));
    q.Append(Make(20, 4, {4}));
    EXPECT_EQ(q.CheckMessageTime(20), 2);
    EXPECT_EQ(q.CheckMessageTime(8), -1);
    std::unique_ptr<QBMessage> m(q.GetMessage(20));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->getMsgTime(), 2u);
    uint32_t t = 0;
    m.reset(q.PopFront(&t));
    EXPECT_EQ(t, 1u);
    // Callback answers: 0 keep, 1 delete this one, 2 delete all, else stop.
    struct Case {
        std::vector<int> answers;
        int left;
    } cases[] = {{{0, 0}, 2}, {{1, 0}, 1}, {{2}, 0}, {{3}, 2}};
    for (const auto& c : cases) {
        QBMessageStream in(nullptr, nullptr);
        in.Append(Make(18, 1, {1}));
        in.Append(Make(18, 2, {2}));
        size_t i = 0;
        auto cb = [](void* data, QBMessage*, void*) {
            auto* p = static_cast<std::pair<const Case*, size_t*>*>(data);
            size_t& n = *p->second;
            return n < p->first->answers.size() ? p->first->answers[n++] : 0;
        };
        std::pair<const Case*, size_t*> arg{&c, &i};
        EXPECT_EQ(in.Iterate(&arg, cb, nullptr), c.left);
    }
}

TEST(MessageStreamMeasures, BufferLengthAndGrowthClamp) {
    QBMessageStream q(nullptr, nullptr);
    long bytes = -7;
    EXPECT_EQ(q.getBufferLength(bytes), 0);
    EXPECT_EQ(bytes, -7);  // untouched on an empty queue
    // Growth at a key frame after 2000 ms, from the video queued before it.
    struct Case {
        std::vector<uint32_t> before;  // inter frames queued before the key frame at 2000
        int roi;
    } cases[] = {{{0, 3000}, 99}, {{0, 2000}, 100}, {{0, 1000}, 50}, {{}, 0}};
    for (const auto& c : cases) {
        QBMessageStream s(nullptr, nullptr);
        for (uint32_t t : c.before) s.SendMessage(Inter(t));
        s.SendMessage(Make(8, 100, std::vector<uint8_t>(40)));
        s.SendMessage(Key(2000));
        EXPECT_EQ(s.getBufferROI(), c.roi);
        long b = 0;
        EXPECT_EQ(s.getBufferLength(b), c.before.empty() ? 0 : 2000 - static_cast<int>(c.before[0]));
        EXPECT_EQ(b, 40 + 5 * static_cast<long>(c.before.size() + 1));
    }
    // A shrinking buffer gives 0, not a negative growth: 50 then 0.
    QBMessageStream s(nullptr, nullptr);
    s.SendMessage(Inter(0));
    s.SendMessage(Inter(1000));
    s.SendMessage(Key(2000));
    Drain(s);
    s.SendMessage(Inter(2100));
    s.SendMessage(Inter(2500));
    s.SendMessage(Key(4000));
    EXPECT_EQ(s.getBufferROI(), 25);
}

// Adaptive mode at a key frame, with key frames every 2000 ms: a buffer of two intervals drops
// all queued video, one interval the video before the first queued key frame.
TEST(MessageStreamDrop, KeyFrameCutsTheQueue) {
    struct Case {
        const char* name;
        uint32_t lastFrame;  // frames every 500 ms from 2000, key frames every 2000
        bool header;         // an AVC sequence header queued first
        int fetchFirst;
        std::vector<uint32_t> left;
        int dropped;
    } cases[] = {
        {"one interval", 5500, false, 1, {4000, 4500, 5000, 5500, 6000}, 3},
        {"two intervals", 7500, false, 1, {8000}, 11},
        {"two intervals keep the header", 7500, true, 0, {2000, 8000}, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QBMessageStream q(nullptr, nullptr);
        if (c.header) q.SendMessage(Header(2000));
        for (uint32_t t = 2000; t <= c.lastFrame; t += 500) q.SendMessage(t % 2000 ? Inter(t) : Key(t));
        q.SendMessage(Make(8, 2600, {1, 2, 3}));
        Drain(q, c.fetchFirst);
        q.SetDropMode(QBMessageStream::kAdaptive, 0);
        q.SendMessage(Key(c.lastFrame + 500));
        auto rest = Drain(q);
        EXPECT_EQ(VideoTimes(rest), c.left);
        EXPECT_EQ(rest.size(), c.left.size() + 1);  // the sound stays
        EXPECT_EQ(q.getDroppedFrames(), c.dropped);
        long bytes = -1;
        EXPECT_EQ(q.getBufferLength(bytes), 0);
        EXPECT_EQ(bytes, -1);
    }
}

TEST(MessageStreamDrop, TailCutLateFramesAndFinishMode) {
    // Key frames 2000 ms apart; the buffer grew by 1600 ms over the interval (80%, with the first
    // key frame's 0: an average of 40), so video later than 2000 x 40% before the key frame goes.
    QBMessageStream q(nullptr, nullptr);
    q.SetDropMode(QBMessageStream::kAdaptive, 0);
    q.SendMessage(Key(2000));
    q.SendMessage(Inter(3100));
    q.SendMessage(Inter(3600));
    q.SendMessage(Key(4000));
    EXPECT_EQ(VideoTimes(Drain(q)), (std::vector<uint32_t>{2000, 3100, 4000}));
    EXPECT_EQ(q.getDroppedFrames(), 1);
    EXPECT_EQ(q.getBufferROI(), 40);
    // Past (100 - 40)% of the 2000 ms interval every inter frame is dropped until a key frame.
    for (uint32_t t : {5200u, 5300u, 5400u}) q.SendMessage(Inter(t));
    EXPECT_EQ(VideoTimes(Drain(q)), (std::vector<uint32_t>{5200}));
    EXPECT_EQ(q.getDroppedFrames(), 3);
    // Finishing: the run of drops goes on to the next key frame, never past it; a sequence header passes.
    q.SetDropMode(QBMessageStream::kFinish, 0);
    q.SendMessage(Inter(5500));
    q.SendMessage(Header(5600));
    q.SendMessage(Key(6000));
    q.SendMessage(Inter(6100));
    q.SendMessage(Inter(7900));
    EXPECT_EQ(VideoTimes(Drain(q)), (std::vector<uint32_t>{5600, 6000, 6100, 7900}));
    EXPECT_EQ(q.getDroppedFrames(), 4);
    // Off: nothing dropped, however late.
    QBMessageStream off(nullptr, nullptr);
    for (uint32_t t : {2000u, 3100u, 3600u, 4000u, 5900u}) off.SendMessage(t % 2000 ? Inter(t) : Key(t));
    EXPECT_EQ(Drain(off).size(), 5u);
    EXPECT_EQ(off.getDroppedFrames(), 0);
}

// After a late frame was dropped, the next key frame leaves the queue's tail alone; without
// that drop the same key frame cuts the video queued in its last 30% of the interval.
TEST(MessageStreamDrop, TailCutSkippedAfterADrop) {
    for (bool dropFirst : {true, false}) {
        SCOPED_TRACE(dropFirst);
        QBMessageStream q(nullptr, nullptr);
        q.SetDropMode(QBMessageStream::kAdaptive, 0);
        q.SendMessage(Key(2000));
        q.SendMessage(Inter(3100));
        q.SendMessage(Key(4000));  // growth 55, average 27
        if (dropFirst) q.SendMessage(Inter(5500));  // past 73% of the interval
        EXPECT_EQ(q.getDroppedFrames(), dropFirst ? 1 : 0);
        q.SetDropMode(QBMessageStream::kOff, 0);
        q.SendMessage(Inter(5600));
        q.SendMessage(Inter(5800));
        Drain(q, 2);
        q.SetDropMode(QBMessageStream::kAdaptive, 0);
        q.SendMessage(Key(6000));  // growth 35, average 30: a cut of 600 ms
        std::vector<uint32_t> want = dropFirst ? std::vector<uint32_t>{4000, 5600, 5800, 6000} : std::vector<uint32_t>{4000, 6000};
        EXPECT_EQ(VideoTimes(Drain(q)), want);
    }
}

// Application threads append while the write thread chunks: every message arrives once, in order
// per queue (run under the thread sanitizer too).
TEST(MessageStreamThreads, AppendsRaceTheWriter) {
    FakeConnection conn;  // wakes are counted on the appending threads only
    QBChunkOutputStream out;
    Sink sink;
    out.SetCallbacks(&Sink::Write, &sink);
    bool attempted = false;
    out.WriteMessage(attempted);
    std::vector<uint8_t> s1(1536);
    out.HandleFlowControlEvent(QBChunkOutputStream::kEventS1, s1.data(), nullptr);
    out.WriteMessage(attempted);
    size_t handshake = sink.bytes.size();
    QBMessageStream a(nullptr, nullptr), b(nullptr, nullptr);
    out.Register(a.TakeChunkContext(), 10, 0);
    out.Register(b.TakeChunkContext(), 10, 1);
    constexpr int kCount = 300;
    auto produce = [](QBMessageStream* q) {
        for (int i = 0; i < kCount; ++i) q->SendMessage(Make(18, static_cast<uint32_t>(i + 1), std::vector<uint8_t>(200, static_cast<uint8_t>(i))));
    };
    std::atomic<int> finished{0};
    auto run = [&](QBMessageStream* q) {
        produce(q);
        ++finished;
    };
    std::thread ta(run, &a), tb(run, &b);
    for (;;) {
        std::unique_ptr<QBMessage> done(out.WriteMessage(attempted));
        if (attempted) continue;
        if (finished == 2 && a.GetMessagesWaiting() == 0 && b.GetMessagesWaiting() == 0) break;
        std::this_thread::yield();
    }
    ta.join();
    tb.join();
    ChunkDecoder dec;
    ASSERT_TRUE(dec.Decode(sink.bytes, handshake));
    std::map<int, std::vector<uint32_t>> times;
    for (const auto& m : dec.messages) times[m.csid].push_back(m.time);
    std::vector<uint32_t> want(kCount);
    for (int i = 0; i < kCount; ++i) want[i] = static_cast<uint32_t>(i + 1);
    EXPECT_EQ(times[3], want);
    EXPECT_EQ(times[4], want);
    out.Unregister(a.TakeChunkContext());
    out.Unregister(b.TakeChunkContext());
    out.WriteMessage(attempted);  // removal happens at the next selection
}

}  // namespace
