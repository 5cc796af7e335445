// CTimer: periodic callbacks on a thread of its own, counted in whole ticks.
//
// Contract
// - The owner keeps one CTimer and registers a few timers under small ids with SetTimer (any thread).
//   The tick is the smallest interval ever registered (starting at 1000 ms, never below 1 ms); each
//   pass sleeps one tick, adds the tick to every timer's elapsed count and calls, in ascending id
//   order, every timer whose count reached its interval. Time spent in callbacks is not counted.
// - Callbacks run on the timer thread with the timers lock held: SetTimer from another thread waits
//   for the pass to finish. A callback may call SetTimer and KillTimer on its own CTimer.
// - KillTimer takes effect at the start of the next pass, and only while the thread runs;
//   re-registering an id cancels a kill not yet applied and restarts its count.
// - Stop() returns at once, or after the pass in progress (its callbacks included); a tick's sleep
//   ends early for it. ~CTimer stops and joins the thread.
// - Lock order: timers lock, then kill-list lock.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>

#include "base/threads/sync_object.h"
#include "base/threads/thread.h"

class CTimer : public kaze::OS::Thread {
public:
    using Callback = std::function<unsigned int(unsigned int)>;
    struct tTimerInfo {
        unsigned int interval;
        Callback callback;
        unsigned int elapsed;
    };

    CTimer();
    ~CTimer() override;

    bool SetTimer(unsigned int interval, unsigned int id, Callback callback);
    void KillTimer(unsigned int id);
    unsigned int Stop();

protected:
    unsigned int ThreadProc() override;

private:
    std::map<unsigned int, tTimerInfo> m_timers;  // guarded by m_csTimers
    kaze::OS::CriticalSection m_csTimers;
    std::list<unsigned int> m_killList;  // guarded by m_csKillList
    kaze::OS::CriticalSection m_csKillList;
    std::atomic<unsigned int> m_tick{1000};
};
