// Thread request/reply: concurrent requesters, bodies that exit without replying, restart, join.
#include "base/threads/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr unsigned int kUnexpected = 0x8000FFFF;

// A thread whose body is a test-supplied function with access to the body-side calls.
class TestThread : public kaze::OS::Thread {
public:
    using Body = std::function<unsigned int(TestThread&)>;
    explicit TestThread(Body body) : kaze::OS::Thread(false), m_body(std::move(body)) {}
    ~TestThread() override { Close(); }

    using kaze::OS::Thread::CheckRequest;
    using kaze::OS::Thread::GetParam;
    using kaze::OS::Thread::GetRequest;
    using kaze::OS::Thread::Reply;
    using kaze::OS::Thread::WaitRequest;
    using kaze::OS::Thread::WaitRequestFor;
    std::atomic<int> runs{0};

protected:
    unsigned int ThreadProc() override {
        ++runs;
        return m_body(*this);
    }

private:
    Body m_body;
};

// Echoes code + 1000 until code 0, which it answers and then returns.
unsigned int echo_body(TestThread& t) {
    for (;;) {
        const unsigned int code = t.WaitRequest();
        t.Reply(code + 1000);
        if (code == 0) return 0;
    }
}

}  // namespace

TEST(ThreadTest, RequestToAThreadThatNeverRanAnswersZero) {
    TestThread t(echo_body);
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(t.Request(5), 0u);
    EXPECT_EQ(t.RequestWithParam(5, &t), 0u);
    EXPECT_EQ(t.runs, 0);
}

TEST(ThreadTest, StartTwiceLeavesTheRunningBodyAlone) {
    TestThread t(echo_body);
    EXPECT_TRUE(t.Start());
    EXPECT_FALSE(t.Start());
    EXPECT_EQ(t.Request(7), 1007u);
    EXPECT_EQ(t.Request(0), 1000u);
    t.Close();
    EXPECT_EQ(t.runs, 1);
}

// Catches: a requester left hanging when the body returns without replying.
TEST(ThreadTest, BodyReturningWithoutReplyAnswersPendingRequest) {
    TestThread t([](TestThread& self) {
        self.WaitRequest();
        return 0u;
    });
    ASSERT_TRUE(t.Start());
    EXPECT_EQ(t.Request(3), kUnexpected);
    t.Close();
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(t.Request(3), 0u);  // gone: answered at once
}

// Catches: crossed replies between concurrent requesters, two requests in flight at once, and
// requests that hang when they arrive after the body has returned.
TEST(ThreadTest, ConcurrentRequestersAndABodyThatExits) {
    constexpr int kServed = 120;
    std::atomic<int> in_flight{0};
    std::atomic<bool> overlap{false};
    TestThread t([&](TestThread& self) {
        for (int served = 0;; ++served) {
            const unsigned int code = self.WaitRequest();
            if (served == kServed) return 0u;  // leaves this request unanswered
            if (++in_flight != 1) overlap = true;
            --in_flight;
            self.Reply(code * 2);
        }
    });
    ASSERT_TRUE(t.Start());

    constexpr int kRequesters = 6, kEach = 40;
    std::vector<std::thread> requesters;
    std::mutex results_lock;
    int echoed = 0, unexpected = 0, zero = 0, wrong = 0;
    for (int r = 0; r < kRequesters; ++r) {
        requesters.emplace_back([&, r] {
            for (int i = 0; i < kEach; ++i) {
                const unsigned int code = static_cast<unsigned int>(r * 1000 + i + 1);
                const unsigned int answer = t.Request(code);
                std::lock_guard<std::mutex> guard(results_lock);
                if (answer == code * 2)
                    ++echoed;
                else if (answer == kUnexpected)
                    ++unexpected;
                else if (answer == 0)
                    ++zero;
                else
                    ++wrong;
            }
        });
    }
    for (auto& r : requesters) r.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(echoed, kServed);
    EXPECT_EQ(unexpected, 1);
    EXPECT_EQ(zero, kRequesters * kEach - kServed - 1);
}

TEST(ThreadTest, ParamSurvivesAPlainRequest) {
    int marker = 0;
    std::vector<std::pair<unsigned int, void*>> seen;
    TestThread t([&](TestThread& self) {
        for (int i = 0; i < 2; ++i) {
            const unsigned int code = self.WaitRequest();
            seen.emplace_back(code, self.GetParam());
            EXPECT_EQ(self.GetRequest(), code);
            unsigned int peeked = 0;
            EXPECT_TRUE(self.CheckRequest(peeked));
            EXPECT_EQ(peeked, code);
            self.Reply(0);
        }
        unsigned int none = 0;
        EXPECT_FALSE(self.CheckRequest(none));
        return 0u;
    });
    ASSERT_TRUE(t.Start());
    t.RequestWithParam(7, &marker);
    t.Request(8);
    t.Close();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(7u, static_cast<void*>(&marker)));
    EXPECT_EQ(seen[1], std::make_pair(8u, static_cast<void*>(&marker)));
}

TEST(ThreadTest, RestartsAfterItsBodyReturned) {
    TestThread t(echo_body);
    for (int run = 1; run <= 3; ++run) {
        ASSERT_TRUE(t.Start());
        EXPECT_TRUE(t.Running());
        EXPECT_EQ(t.Request(0), 1000u);
        t.Close();
        EXPECT_FALSE(t.Running());
        EXPECT_EQ(t.runs, run);
    }
}

// Catches: Close detaching a running thread instead of waiting for its body to finish.
TEST(ThreadTest, CloseWaitsForTheBody) {
    std::atomic<bool> finished{false};
    TestThread t([&](TestThread& self) {
        self.Reply(self.WaitRequest());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        finished = true;
        return 0u;
    });
    ASSERT_TRUE(t.Start());
    EXPECT_EQ(t.Request(4), 4u);
    t.Close();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(t.Running());
}

// Catches: a timed wait that sleeps its whole period through a request, or reports one that never came.
TEST(ThreadTest, TimedWaitEndsEarlyForARequest) {
    std::atomic<int> empty_waits{0};
    std::latch first_wait_over{1};
    TestThread t([&](TestThread& self) {
        unsigned int code = 0;
        if (!self.WaitRequestFor(10, code)) ++empty_waits;  // nobody asks yet
        first_wait_over.count_down();
        while (!self.WaitRequestFor(60000, code)) {
        }
        self.Reply(code + 1);
        return 0u;
    });
    ASSERT_TRUE(t.Start());
    first_wait_over.wait();  // however late the body starts, the request comes after its first wait
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.Request(41), 42u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    t.Close();
    EXPECT_EQ(empty_waits, 1);
}

TEST(ThreadWaitTest, SleepsAndWakes) {
    kaze::OS::ThreadWait wait(nullptr);
    auto start = std::chrono::steady_clock::now();
    wait.Wait(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));

    wait.notify_one();  // given before anyone waits: kept for the next wait
    start = std::chrono::steady_clock::now();
    wait.Wait(-1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        wait.notify_one();
    });
    wait.Wait(-1);  // returns only because of the wake-up
    waker.join();
}

// Catches: a wake-up lost between the owner's last look at its flag and its sleep (the producer
// skips the lock while the owner is busy). Two threads hand a token back and forth, each sleeping
// without a limit: one lost wake-up leaves both asleep for good.
TEST(ThreadWaitTest, NoWakeUpIsLostInAFastHandOff) {
    kaze::OS::ThreadWait ping(nullptr), pong(nullptr);
    std::atomic<int> turn{0};
    constexpr int kRounds = 20000;
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            while (turn.load() != 1) pong.Wait(-1);
            turn = 0;
            ping.notify_one();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        turn = 1;
        pong.notify_one();
        while (turn.load() != 0) ping.Wait(-1);
    }
    other.join();
    EXPECT_EQ(turn.load(), 0);
}
