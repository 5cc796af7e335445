// kaze::OS::ThreadPool: a fixed number of worker threads taking tasks from one first-in first-out
// queue, with a wait until the pool is idle.
//
// Contract
// - The owner creates the pool with the number of threads it wants and destroys it; the destructor
//   runs every task already queued, then joins the threads. A pool whose threads could not be
//   started (or that was asked for none) runs each task on the scheduling thread, inside schedule.
// - schedule and wait_idle may be called from any thread but a worker of the same pool (a task that
//   waits for its own pool never sees it idle). Tasks run in the order they were scheduled; with
//   more than one thread, their ends may come in any order. A task must not throw.
// - wait_idle blocks until no task is queued or running: it covers every task of the pool, so
//   callers that share one pool and each wait for their own tasks serialise their calls.
// - Lock: m_mutex guards the queue, the busy count and the stop flag; it is never held while a task
//   runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kaze::OS {

class ThreadPool {
public:
    using Task = std::function<void()>;

    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Number of worker threads that run (0 when tasks run on the scheduling thread).
    int size() const { return int(m_threads.size()); }

    void schedule(Task task);
    void wait_idle();

private:
    void work();

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;  // a task was queued, or the pool stops
    std::condition_variable m_idle;  // the queue emptied and nothing runs
    // Guarded by m_mutex.
    std::deque<Task> m_queue;
    int m_busy = 0;
    bool m_stop = false;
};

}  // namespace kaze::OS
