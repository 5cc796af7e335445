// CAutoRestart: counts a session's restart interval in whole minutes and then restarts Corvane: the
// session stops, the worker ends, and the program's own file starts again with the same command
// line (without "/r", and with the authentication strings in its environment).
//
// Contract
// - Owned by CTidewellCmd; Begin() on the worker when a session with an armed restart has started;
//   SetStopEvent from the worker (a session that stops for another reason) or the destructor.
// - Each minute is a wait to a deadline on the steady clock: a spurious or early wake-up never
//   counts as a minute. The stop flag and the wake-up are guarded by m_lock.
// - The restart itself runs on this thread and waits for the worker (CTidewellCmd::RestartNow).
// - The destructor stops the count and joins the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/threads/thread.h"

class CTidewellCmd;

class CAutoRestart : public kaze::OS::Thread {
public:
    CAutoRestart(CTidewellCmd* owner, std::chrono::milliseconds minute);
    ~CAutoRestart() override;

    // Clears the stop flag, then starts counting.
    bool Begin();
    void SetStopEvent(bool stop);
    int MinutesElapsed() const { return m_minutesElapsed.load(); }

protected:
    unsigned int ThreadProc() override;

private:
    CTidewellCmd* m_owner;
    const std::chrono::milliseconds m_minute;
    std::atomic<int> m_minutesElapsed{0};  // not reset between counts
    std::recursive_timed_mutex m_lock;
    bool m_stop = false;  // guarded by m_lock
    std::condition_variable_any m_wake;
};
