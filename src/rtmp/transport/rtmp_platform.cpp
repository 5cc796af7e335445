// The RTMP library's clock, recursive lock, joinable thread and wake-up object.
#include "rtmp/transport/rtmp_platform.h"

#include <chrono>
#include <ctime>

namespace {
// Gives the library its clock, recursive lock, thread object and wake-up object on top of POSIX
// and the standard library. TSafeThread keeps its quit and running flags under one lock, and Run
// clears both when the routine returns, which is what Stop waits for. Stopping is cooperative: the
// flag alone does not interrupt a routine that sleeps or blocks.
uint64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
}  // namespace

// The call that sets the base returns exactly 0. The result wraps after about 49.7 days, so times
// should be compared by unsigned subtraction and not by order.
unsigned GetTime() {
    static std::once_flag once;
    static uint64_t base = 0;
    bool first = false;
    std::call_once(once, [&] {
        base = MonotonicMs();
        first = true;
    });
    if (first) return 0;
    return static_cast<unsigned>(MonotonicMs() - base);
}

MPCriticalSection::MPCriticalSection() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

MPCriticalSection::~MPCriticalSection() {
    // A mutex still held by another thread is left alone rather than destroyed under it.
    if (pthread_mutex_trylock(&m_mutex) == 0) {
        pthread_mutex_unlock(&m_mutex);
        pthread_mutex_destroy(&m_mutex);
    }
}

TSafeThread::~TSafeThread() {
    // 2000 units of 60 us give the routine 120 ms after the quit flag is set. Join then waits for
    // as long as it takes.
    Stop(2000);
    Join();
}

bool TSafeThread::Start(Routine routine, void* arg, int /*priority*/) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_running) return false;
    if (m_thread.joinable()) {  // an earlier routine has returned: reap it first
        guard.unlock();
        m_thread.join();
        guard.lock();
    }
    m_routine = routine;
    m_arg = arg;
    m_quit = false;
    m_running = true;
    try {
        m_thread = std::thread(&TSafeThread::Run, this);
    } catch (...) {
        // Creating a thread throws when the system has none to give. Taking the mark back lets a
        // later Start try again.
        m_running = false;
    }
    return m_running;
}

void TSafeThread::Run() {
    m_routine(m_arg);
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = false;
    m_quit = false;
    m_done.notify_all();
}

bool TSafeThread::IsRunning() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_running;
}

bool TSafeThread::ShouldQuit() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_quit;
}

bool TSafeThread::Stop(unsigned limit) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_running) m_quit = true;
    // With no routine running the condition already holds, so this returns true without sleeping.
    bool done = m_done.wait_for(guard, std::chrono::microseconds(static_cast<uint64_t>(limit) * 60u), [this] { return !m_running; });
    guard.unlock();
    // A thread that joined itself would never return, so a Stop from the routine's own thread
    // skips the join.
    if (done && m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    return done;
}

void TSafeThread::Join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    // A routine that ends its own object can only be detached: nothing else will wait for it.
    if (m_thread.joinable()) m_thread.detach();
}

void TThreadWait::Kick() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_signalled = true;
    m_cond.notify_one();
}

// The flag is tested before sleeping, so a kick that arrives just before the wait is not lost.
// Several kicks before one wait count as one, so a woken thread must look for all its work and not
// for a single item.
void TThreadWait::Wait(unsigned ms) {
    std::unique_lock<std::mutex> guard(m_mutex);
    if (ms == 0xFFFFFFFFu)
        m_cond.wait(guard, [this] { return m_signalled; });
    else
        m_cond.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_signalled; });
    m_signalled = false;
}

void DoSleep(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void DoYield() {}
bool PlatformIsMultiByte() { return false; }
bool PlatformIsLeadByte(char) { return false; }
