// The queueing filters' worker: delivery in order, sleeping without polling, stop from any state.
#include "filters/delivery_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A queue served by a DeliveryThread, counting every look the thread takes at it.
struct Served {
    std::mutex lock;
    std::deque<int> queue;
    std::vector<int> delivered;
    std::atomic<int> looks{0};
    std::atomic<int> prepared{0};
    std::function<void(int)> on_deliver = [](int) {};
    brixds::DeliveryThread thread{[this] { ++prepared; }, [this] { return deliver(); }};

    bool deliver() {
        ++looks;
        int item = 0;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (queue.empty()) return false;
            item = queue.front();
            queue.pop_front();
        }
        on_deliver(item);
        std::lock_guard<std::mutex> hold(lock);
        delivered.push_back(item);
        return true;
    }
    void push(int item) {
        {
            std::lock_guard<std::mutex> hold(lock);
            queue.push_back(item);
        }
        thread.wake();
    }
    std::size_t count() {
        std::lock_guard<std::mutex> hold(lock);
        return delivered.size();
    }
    void wait_for(std::size_t n) {
        while (count() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Catches: items delivered out of order or lost when they arrive faster than the thread wakes,
// and a restart that keeps the stopped thread's state.
TEST(DeliveryThreadTest, DeliversEveryItemInOrderAcrossRestarts) {
    Served s;
    s.push(0);  // queued before the start: delivered once the thread serves
    s.thread.start();
    EXPECT_EQ(s.prepared, 1);
    for (int i = 1; i < 2000; ++i) s.push(i);
    s.wait_for(2000);
    s.thread.stop();
    s.thread.start();
    for (int i = 2000; i < 2100; ++i) s.push(i);
    s.wait_for(2100);
    s.thread.stop();
    EXPECT_EQ(s.prepared, 2);
    ASSERT_EQ(s.delivered.size(), 2100u);
    for (int i = 0; i < 2100; ++i) ASSERT_EQ(s.delivered[std::size_t(i)], i);
}

// Catches: an idle thread that wakes on a timer to look for work (each look is a wake-up of a
// sleeping thread, paid for every branch of every session).
TEST(DeliveryThreadTest, IdleThreadDoesNotPoll) {
    Served s;
    s.thread.start();
    s.push(1);
    s.wait_for(1);
    const int looks = s.looks;  // the delivery and the look that found the queue empty after it
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(s.looks - looks, 1);  // at most the look that follows the wake-up of the delivery
    s.thread.stop();
}

// Catches: a stop that waits for a wake-up that never comes (an idle thread sleeps without a
// limit), or that returns while a delivery is still running.
TEST(DeliveryThreadTest, StopEndsAnIdleThreadAndWaitsForADeliveryInProgress) {
    for (int round = 0; round < 50; ++round) {
        Served s;
        s.thread.start();
        s.thread.stop();  // idle, perhaps not even asleep yet
    }
    Served s;
    std::latch inside{1};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    s.on_deliver = [&](int) {
        inside.count_down();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finished = true;
    };
    s.thread.start();
    s.push(1);
    inside.wait();
    std::thread stopper([&] { s.thread.stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(finished);
    release = true;
    stopper.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(s.count(), 1u);
}

}  // namespace
