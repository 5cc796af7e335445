// The RTMP library's own small platform layer: millisecond clock, recursive lock, thread object
// and a wake-up object a thread can sleep on.
//
// Contract: GetTime may be called from any thread; it counts on the monotonic clock, so a change
// of the wall clock never moves it. TMutex is recursive (the chunk writer's fetch callbacks
// re-enter its lock). A TSafeThread runs one routine on a joinable thread; the routine watches its
// own stop flag, and whoever stops it sets that flag, wakes the routine (TThreadWait::Kick or a
// socket shutdown) and then calls Stop or destroys the object, which joins: a TSafeThread never
// leaves a thread running on a freed object. TThreadWait::Kick may come from any thread; Wait
// blocks the calling thread only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <thread>

// Milliseconds since the first call in the process (which returns 0), wrapping at 2^32.
unsigned GetTime();

class MPCriticalSection {
public:
    MPCriticalSection();
    ~MPCriticalSection();
    MPCriticalSection(const MPCriticalSection&) = delete;
    MPCriticalSection& operator=(const MPCriticalSection&) = delete;
    void Lock() { pthread_mutex_lock(&m_mutex); }
    void Unlock() { pthread_mutex_unlock(&m_mutex); }
    bool TryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }
    // std::lock_guard compatibility.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    pthread_mutex_t m_mutex;
};

class TMutex : public MPCriticalSection {};

class TSafeThread {
public:
    using Routine = void (*)(void*);

    TSafeThread() = default;
    ~TSafeThread();
    TSafeThread(const TSafeThread&) = delete;
    TSafeThread& operator=(const TSafeThread&) = delete;

    // False when a routine is still running or the thread could not be created.
    bool Start(Routine routine, void* arg, int priority = 0);
    bool IsRunning();
    bool ShouldQuit();
    // Sets the quit flag and waits, sleeping, until the routine has returned (then joins and
    // returns true) or until the limit has passed (false). The limit is in units of 60 us.
    bool Stop(unsigned limit);
    // Waits without limit for the routine to return.
    void Join();

private:
    void Run();

    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_quit = false;     // guarded by m_lock
    bool m_running = false;  // guarded by m_lock
    Routine m_routine = nullptr;
    void* m_arg = nullptr;
    std::thread m_thread;
};

class TThreadWait {
public:
    explicit TThreadWait(TSafeThread* thread = nullptr) : m_thread(thread) {}
    void Kick();
    // Returns at once when a Kick came before; ms 0xFFFFFFFF waits without limit. One kick is
    // consumed per wait.
    void Wait(unsigned ms);

private:
    TSafeThread* m_thread;  // informational
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_signalled = false;  // guarded by m_mutex
};

void DoSleep(int ms);
void DoYield();
bool PlatformIsMultiByte();
bool PlatformIsLeadByte(char c);
