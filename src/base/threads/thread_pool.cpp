// The fixed-size worker pool: FIFO queue, idle wait, draining destructor.
#include "base/threads/thread_pool.h"

#include <system_error>

namespace kaze::OS {

ThreadPool::ThreadPool(int threads) {
    m_threads.reserve(std::size_t(threads > 0 ? threads : 0));
    for (int i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // the threads that started serve the queue; none at all: tasks run inline
        }
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads) t.join();
}

void ThreadPool::schedule(Task task) {
    if (!task) return;
    if (m_threads.empty()) {
        task();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void ThreadPool::wait_idle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && m_busy == 0; });
}

void ThreadPool::work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Queued work is drained before a stop is honoured.
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) return;
        Task task = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_busy;
        lock.unlock();
        task();
        task = nullptr;  // the task's captures go before the pool can be seen idle
        lock.lock();
        --m_busy;
        if (m_busy == 0 && m_queue.empty()) m_idle.notify_all();
    }
}

}  // namespace kaze::OS
