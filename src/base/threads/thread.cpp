// Thread start, join and the request/reply channel; the timed wait of thread bodies.
#include "base/threads/thread.h"

#include <chrono>

namespace kaze::OS {

namespace {

constexpr unsigned int kUnexpected = 0x8000FFFF;

}  // namespace

Thread::Thread(bool flag) : m_flag(flag) { (void)m_flag; }

Thread::~Thread() {
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
        // Destroyed by its own body: joining itself is impossible, so let it finish on its own.
        m_thread.detach();
        return;
    }
    Close();
}

bool Thread::Start() {
    Lock lock(m_csObject, kInfinite);
    if (m_running) return false;
    // A previous run has finished its body; reap it before starting the next one.
    if (m_thread.joinable()) m_thread.join();
    {
        std::lock_guard<std::recursive_timed_mutex> guard(m_requestMutex);
        m_pending = false;
        m_replied = false;
        m_accepting = true;
        m_code = 0;
    }
    m_running = true;
    try {
        m_thread = std::thread(&Thread::run_, this);
    } catch (...) {
        m_running = false;
        std::lock_guard<std::recursive_timed_mutex> guard(m_requestMutex);
        m_accepting = false;
        throw;
    }
    return true;
}

bool Thread::Running() const { return m_running; }

void Thread::Close() {
    Lock lock(m_csObject, kInfinite);
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) return;
    m_thread.join();
}

unsigned int Thread::Request(unsigned int code) { return Post(code, false, nullptr); }

unsigned int Thread::RequestWithParam(unsigned int code, void* param) { return Post(code, true, param); }

unsigned int Thread::Post(unsigned int code, bool withParam, void* param) {
    Lock lock(m_csObject, kInfinite);
    if (!m_running) return 0;
    std::unique_lock<std::recursive_timed_mutex> guard(m_requestMutex);
    // The body may have returned already; then nobody would ever reply.
    if (!m_accepting) return 0;
    m_code = code;
    if (withParam) m_param = param;
    m_replied = false;
    m_pending = true;
    m_requestCondition.notify_one();
    m_replyCondition.wait(guard, [this] { return m_replied; });
    m_code = 0;
    return m_reply;
}

unsigned int Thread::WaitRequest() {
    std::unique_lock<std::recursive_timed_mutex> guard(m_requestMutex);
    m_requestCondition.wait(guard, [this] { return m_pending.load(); });
    return m_code;
}

bool Thread::WaitRequestFor(unsigned int ms, unsigned int& code) {
    std::unique_lock<std::recursive_timed_mutex> guard(m_requestMutex);
    if (!m_requestCondition.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_pending.load(); }))
        return false;
    code = m_code;
    return true;
}

bool Thread::CheckRequest(unsigned int& code) {
    if (!m_pending) return false;
    code = m_code;
    return true;
}

void Thread::Reply(unsigned int value) {
    {
        std::lock_guard<std::recursive_timed_mutex> guard(m_requestMutex);
        m_reply = value;
        m_pending = false;
        m_replied = true;
    }
    m_replyCondition.notify_one();
}

void Thread::run_() {
    {
        Platform guard;
        ThreadProc();
    }
    {
        // Closed to new requests and the last one answered in one step, so none can slip between.
        std::lock_guard<std::recursive_timed_mutex> guard(m_requestMutex);
        m_accepting = false;
        if (m_pending) {
            m_reply = kUnexpected;
            m_pending = false;
            m_replied = true;
        }
    }
    m_replyCondition.notify_one();
    m_running = false;
}

// ---- ThreadWait ----

ThreadWait::ThreadWait(Thread*) {}

void ThreadWait::Wait(int ms) {
    // A wake-up given meanwhile ends the wait at once, without the lock.
    if (m_signalled.exchange(false)) return;
    const long long limit = ms == -1 ? 0x7FFFFFFFLL : ms < 0 ? 0 : ms;
    std::unique_lock<std::mutex> guard(m_mutex);
    m_sleepers.fetch_add(1);
    m_condition.wait_for(guard, std::chrono::milliseconds(limit), [this] { return m_signalled.load(); });
    m_sleepers.fetch_sub(1);
    // Consumed here even when it came just after a time-out: the owner looks for work on return.
    m_signalled = false;
}

void ThreadWait::notify_one() {
    m_signalled = true;
    if (m_sleepers.load() == 0) return;  // the owner is busy and reads the flag before it sleeps
    // Taken and left before the notification, so it cannot fall between the owner's last look
    // at the flag and its sleep.
    { std::lock_guard<std::mutex> guard(m_mutex); }
    m_condition.notify_one();
}

}  // namespace kaze::OS
