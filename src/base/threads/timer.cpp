// The timer thread: sleep one tick, apply kills, fire due timers in id order.
#include "base/threads/timer.h"


#include "base/system/assertion.h"

namespace {

constexpr unsigned int kStop = 2;
constexpr unsigned int kUnexpected = 0x8000FFFF;

}  // namespace

CTimer::CTimer() : kaze::OS::Thread(false) {}

CTimer::~CTimer() {
    if (Running()) Request(kStop);
    Close();
}

bool CTimer::SetTimer(unsigned int interval, unsigned int id, Callback callback) {
    {
        kaze::OS::Lock timers(m_csTimers, kaze::OS::kInfinite);
        kaze::OS::Lock kills(m_csKillList, kaze::OS::kInfinite);
        m_timers[id] = tTimerInfo{interval, std::move(callback), 0};
        m_killList.remove(id);
    }
    // A tick of 0 would make the thread poll without sleeping; 1 ms is the finest it ever needs.
    const unsigned int tick = interval == 0 ? 1 : interval;
    unsigned int current = m_tick;
    while (tick < current && !m_tick.compare_exchange_weak(current, tick)) {
    }
    if (!Running()) Start();
    return true;
}

void CTimer::KillTimer(unsigned int id) {
    if (!Running()) return;
    kaze::OS::Lock kills(m_csKillList, kaze::OS::kInfinite);
    m_killList.push_back(id);
}

unsigned int CTimer::Stop() { return Request(kStop); }

unsigned int CTimer::ThreadProc() {
    for (;;) {
        // The tick's sleep ends early for a request, so Stop never waits out a whole tick.
        const unsigned int tick = m_tick;
        unsigned int code = 0;
        if (WaitRequestFor(tick, code)) {
            if (code == kStop) {
                Reply(0);
                return 0;
            }
            Reply(kUnexpected);
            continue;
        }

        kaze::OS::Lock timers(m_csTimers, kaze::OS::kInfinite);
        {
            kaze::OS::Lock kills(m_csKillList, kaze::OS::kInfinite);
            for (unsigned int id : m_killList) m_timers.erase(id);
            m_killList.clear();
        }
        for (auto& [id, info] : m_timers) {
            info.elapsed += tick;
            if (info.elapsed < info.interval) continue;
            info.elapsed = 0;
            // A callback may replace its own entry; call a copy so the running one stays alive.
            Callback callback = info.callback;
            try {
                if (callback) callback(id);
            } catch (...) {
                WriteToLog(__FILE__, __LINE__, "false");
            }
        }
    }
}
