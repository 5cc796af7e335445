// The worker pool: first-in first-out order, an idle wait that also waits for running tasks, a
// destructor that finishes queued work, and tasks run inline when there are no threads.
#include "base/threads/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using kaze::OS::ThreadPool;

// A gate tasks wait at until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Work that takes a little while, so tasks are still running when the queue empties.
void busy_work(std::atomic<int>& done) {
    volatile unsigned x = 0;
    for (unsigned i = 0; i < 2000000; ++i) x = x + i;
    ++done;
}

TEST(ThreadPool, OneThreadRunsTasksInTheOrderScheduled) {
    ThreadPool pool(1);
    EXPECT_EQ(pool.size(), 1);
    std::vector<int> order;  // written by the one worker only
    for (int i = 0; i < 50; ++i) pool.schedule([&order, i] { order.push_back(i); });
    pool.wait_idle();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[std::size_t(i)], i);
}

// Catches an idle wait that returns once the queue is empty while tasks still run.
TEST(ThreadPool, WaitIdleCoversRunningTasks) {
    ThreadPool pool(4);
    std::atomic<int> done{0};
    std::mutex m;
    std::set<std::thread::id> workers;
    for (int round = 1; round <= 5; ++round) {
        for (int i = 0; i < 8; ++i)
            pool.schedule([&] {
                {
                    std::lock_guard<std::mutex> lock(m);
                    workers.insert(std::this_thread::get_id());
                }
                busy_work(done);
            });
        pool.wait_idle();
        EXPECT_EQ(done.load(), 8 * round);
    }
    EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u) << "tasks run on the pool's threads";
    EXPECT_LE(workers.size(), 4u);
}

TEST(ThreadPool, DestructorRunsQueuedTasksBeforeJoining) {
    std::atomic<int> done{0};
    Gate gate;
    auto pool = std::make_unique<ThreadPool>(1);
    pool->schedule([&] {
        gate.wait();
        ++done;
    });
    for (int i = 0; i < 10; ++i) pool->schedule([&] { ++done; });
    std::thread destroyer([&] { pool.reset(); });
    gate.open();
    destroyer.join();
    EXPECT_EQ(done.load(), 11);
}

TEST(ThreadPool, WithoutThreadsTasksRunInsideSchedule) {
    ThreadPool pool(0);
    EXPECT_EQ(pool.size(), 0);
    std::thread::id ran;
    pool.schedule([&] { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, std::this_thread::get_id());
    pool.wait_idle();  // nothing queued: returns at once
}

}  // namespace
