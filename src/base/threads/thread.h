// kaze::OS::Thread: a thread of its own with a synchronous request/reply channel; ThreadWait; kaze::Platform.
//
// Contract
// - A class derives from Thread and implements ThreadProc(). The owner calls Start(); other threads
//   talk to the body with Request / RequestWithParam, which block until the body calls Reply and
//   return its value. Requests from several threads are served one after another (the object lock
//   is held for the whole exchange).
// - A request to a thread that is not running, or whose body has already returned, is answered 0 at
//   once. A request still pending when the body returns is answered 0x8000FFFF. No request is ever
//   left waiting.
// - Body side (inside ThreadProc only): WaitRequest, WaitRequestFor, CheckRequest, GetRequest,
//   GetParam, Reply.
//   Reply exactly once per request. The body must not call Start, Request or Close on its own object.
// - Close() joins the OS thread (it never detaches one that runs); it does not ask the body to stop:
//   the owner posts its stop request first. ~Thread() calls Close(); a derived class must make its
//   body return in its own destructor (post its stop request), because the derived part is gone by
//   the time ~Thread runs.
// - Running() is true from Start until the body has returned and its last request was answered.
// - ThreadWait::Wait(ms) sleeps up to `ms` milliseconds on the steady clock (-1: 0x7FFFFFFF ms) and
//   returns early when notify_one() is called; a notification given while nobody waits is kept for
//   the next Wait, so a producer's wake-up is never lost. notify_one takes the wait's lock and
//   calls into the kernel only while the owner sleeps; a producer that finds it busy just leaves
//   the flag, so a per-sample wake-up costs next to nothing while the consumer keeps up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/threads/sync_object.h"

namespace kaze {

// Wraps every thread body; the platform needs no per-thread set-up here.
class Platform {
public:
    Platform() = default;
    virtual ~Platform() = default;
};

namespace OS {

class Thread {
public:
    explicit Thread(bool flag);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Requester side, any thread.
    bool Start();
    bool Running() const;
    void Close();
    unsigned int Request(unsigned int code);
    unsigned int RequestWithParam(unsigned int code, void* param);

protected:
    virtual unsigned int ThreadProc() = 0;

    // Body side.
    unsigned int WaitRequest();
    bool CheckRequest(unsigned int& code);
    // Waits up to `ms` milliseconds (steady clock) for a request; true with its code when one is
    // pending. A body that paces itself wakes at once for a request instead of sleeping through it.
    bool WaitRequestFor(unsigned int ms, unsigned int& code);
    unsigned int GetRequest() const { return m_code.load(); }
    void* GetParam() { return m_param.load(); }
    void Reply(unsigned int value);

    // Free for the derived class to guard its own state; the base never takes it.
    CriticalSection m_csSecond;

private:
    unsigned int Post(unsigned int code, bool withParam, void* param);
    void run_();

    CriticalSection m_csObject;  // serialises Start, Close and whole request exchanges
    bool m_flag;

    // Guarded by m_requestMutex (the flags are atomic so CheckRequest may peek without it).
    std::recursive_timed_mutex m_requestMutex;
    std::condition_variable_any m_requestCondition;
    std::condition_variable_any m_replyCondition;
    std::atomic<bool> m_pending{false};
    bool m_replied = false;
    bool m_accepting = false;  // the body has not returned yet: requests may still be posted
    std::atomic<unsigned int> m_code{0};
    std::atomic<void*> m_param{nullptr};
    unsigned int m_reply = 0;

    std::atomic<bool> m_running{false};
    std::thread m_thread;  // guarded by m_csObject
};

class ThreadWait {
public:
    explicit ThreadWait(Thread*);
    ~ThreadWait() = default;
    ThreadWait(const ThreadWait&) = delete;
    ThreadWait& operator=(const ThreadWait&) = delete;

    void Wait(int ms);
    void notify_one();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    // Atomic: set by producers without the lock. A producer raises m_signalled before it reads
    // m_sleepers, and the owner counts itself in m_sleepers (under m_mutex) before it reads
    // m_signalled, so one of the two always sees the other.
    std::atomic<bool> m_signalled{false};
    std::atomic<int> m_sleepers{0};
};

}  // namespace OS
}  // namespace kaze
