// Tests of the RTMP library's clock, wake-up object, thread object and TCP socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "rtmp/transport/platform_socket.h"
#include "rtmp/transport/rtmp_logger.h"
#include "rtmp/transport/rtmp_platform.h"

namespace {

TEST(RtmpClock, CountsForwardInMilliseconds) {
    unsigned a = GetTime();
    DoSleep(30);
    unsigned b = GetTime();
    EXPECT_GE(b - a, 30u);
    EXPECT_LT(b - a, 60000u);
}

// A kick that comes first must not be lost, and must be consumed by one wait only.
TEST(TThreadWait, KickBeforeWaitAndAcrossThreads) {
    TThreadWait wait;
    wait.Kick();
    wait.Wait(0xFFFFFFFF);  // returns at once
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        wait.Wait(0xFFFFFFFF);  // blocks until the next kick
        woke = true;
    });
    DoSleep(20);
    EXPECT_FALSE(woke);
    wait.Kick();
    waiter.join();
    EXPECT_TRUE(woke);
    unsigned t0 = GetTime();
    wait.Wait(20);  // nothing pending: times out
    EXPECT_GE(GetTime() - t0, 20u);
}

struct Worker {
    TThreadWait wait;
    TThreadWait mayEnd;  // holds the routine after it has seen its flag, still running
    TSafeThread* thread = nullptr;
    std::atomic<int> rounds{0};
    std::atomic<bool> sawQuit{false};
    std::atomic<bool> finished{false};
    static void Body(void* p) {
        auto* w = static_cast<Worker*>(p);
        while (!w->thread->ShouldQuit()) {
            w->wait.Wait(0xFFFFFFFF);
            ++w->rounds;
        }
        w->sawQuit = true;
        w->mayEnd.Wait(0xFFFFFFFF);
        w->finished = true;
    }
};

TEST(TSafeThread, StoppedByFlagKickAndJoin) {
    Worker w;
    TSafeThread t;
    w.thread = &t;
    ASSERT_TRUE(t.Start(&Worker::Body, &w));
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.Start(&Worker::Body, &w));  // one routine at a time
    // The routine cannot end before its gate opens: a stop without waiting reports it running.
    EXPECT_FALSE(t.Stop(0));
    EXPECT_TRUE(t.ShouldQuit());
    w.wait.Kick();
    w.mayEnd.Kick();
    EXPECT_TRUE(t.Stop(0xFFFFFFFF / 2));
    EXPECT_TRUE(w.finished);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.ShouldQuit());
}

TEST(TSafeThread, DestructorJoinsTheRoutine) {
    Worker w;
    // The kicker touches only the worker, which outlives the thread object, and is joined before
    // the worker goes: it never polls a destroyed thread object. Only the destructor's flag ends
    // the loop; the gate opens once the routine has seen it, so the routine is still running
    // while the destructor waits.
    std::thread kicker([&] {
        while (!w.finished) {
            w.wait.Kick();
            if (w.sawQuit) w.mayEnd.Kick();
            DoSleep(1);
        }
    });
    bool started = false;
    {
        TSafeThread t;
        w.thread = &t;
        started = t.Start(&Worker::Body, &w);
    }
    bool finished = w.finished;
    w.finished = true;  // ends the kicker even when the routine never started
    kicker.join();
    ASSERT_TRUE(started);
    EXPECT_TRUE(finished);  // never left running on a freed object
}

TEST(TMutex, IsRecursive) {
    TMutex m;
    m.Lock();
    EXPECT_TRUE(m.TryLock());
    m.Unlock();
    m.Unlock();
    std::thread other([&] {
        EXPECT_TRUE(m.TryLock());
        m.Unlock();
    });
    other.join();
}

struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    int Accept() { return accept(fd, nullptr, nullptr); }
    ~Listener() { close(fd); }
};

TEST(PlatformPrimitiveSocket, ConnectSendReceiveAndPeerClose) {
    Listener l;
    PlatformPrimitiveSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", l.port, 0));
    EXPECT_GE(s.getBufferSize(), 262144);  // the kernel reports at least what was asked
    int peer = l.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(s.Send("hello", 5), 5);
    char buf[16] = {};
    EXPECT_EQ(recv(peer, buf, sizeof buf, 0), 5);
    EXPECT_EQ(send(peer, "abc", 3, 0), 3);
    EXPECT_EQ(s.Receive(buf, sizeof buf), 3);
    close(peer);
    EXPECT_EQ(s.Receive(buf, sizeof buf), -1);  // a closed peer is -1, never 0
    // Writing to the gone peer fails instead of raising SIGPIPE.
    std::vector<char> block(65536, 'x');
    int result = 0;
    for (int i = 0; i < 100 && result >= 0; ++i) result = s.Send(block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(result, -1);
    s.Close();
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.Send("x", 1), -1);
}

TEST(PlatformPrimitiveSocket, FailuresAndCloseFromAnotherThread) {
    int port;
    {
        Listener gone;
        port = gone.port;
    }
    PlatformPrimitiveSocket s;
    EXPECT_FALSE(s.Connect("127.0.0.1", port, 0));  // refused
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(s.Connect("", 1935, 0));  // nothing to resolve: no socket made
    EXPECT_FALSE(s.Connect(nullptr, 1935, 0));
    EXPECT_FALSE(s.IsOpen());

    Listener l;
    ASSERT_TRUE(s.Connect("127.0.0.1", l.port, 0));
    int peer = l.Accept();
    std::atomic<int> got{0};
    std::thread reader([&] {
        char buf[8];
        got = s.Receive(buf, sizeof buf);
    });
    DoSleep(20);
    s.Close();  // wakes the blocked read
    reader.join();
    EXPECT_EQ(got, -1);
    close(peer);
}

TEST(RtmpLogger, OneInstanceForAllThreads) {
    std::atomic<Logger*> seen[8];
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = Logger::Instance(); });
    for (auto& t : threads) t.join();
    for (auto& s : seen) EXPECT_EQ(s.load(), seen[0].load());
    seen[0].load()->LogString("line %d\n", 1);  // a closed log takes lines without effect
}

}  // namespace
