// CTimer firing patterns: tick arithmetic, id order, kills, re-registration, stop and restart.
#include "base/threads/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/temp_home.h"

namespace {

// Records which timers fired, in order, and lets the test wait for a number of firings.
class Recorder {
public:
    CTimer::Callback For(std::string tag) {
        return [this, tag](unsigned int) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_fired.push_back(tag);
            m_changed.notify_all();
            return 0u;
        };
    }
    void WaitFor(const std::string& tag, size_t count) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return Count(tag) >= count; });
    }
    std::vector<std::string> Fired() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_fired;
    }

private:
    size_t Count(const std::string& tag) const { return std::count(m_fired.begin(), m_fired.end(), tag); }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_fired;
};

std::string join(const std::vector<std::string>& v, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && i < v.size(); ++i) s += v[i];
    return s;
}

}  // namespace

class TimerTest : public TempHome {};

// Catches: wrong tick arithmetic or firing out of id order (the connection manager's 1 s and 5 s pair).
TEST_F(TimerTest, ShortAndLongTimerPattern) {
    Recorder r;
    CTimer timer;
    timer.SetTimer(10, 2, r.For("a"));
    timer.SetTimer(50, 3, r.For("B"));
    r.WaitFor("B", 3);
    timer.Stop();
    const std::string pattern = join(r.Fired(), 1000);
    const size_t first = pattern.find('B');
    ASSERT_NE(first, std::string::npos);
    EXPECT_GE(first, 5u);  // a pass may have run before id 3 was registered
    EXPECT_EQ(pattern.substr(first, 13), "BaaaaaBaaaaaB");
}

// A 15 ms timer on a 10 ms tick fires on every second pass; the tick only ever falls.
TEST_F(TimerTest, IntervalsRoundUpToWholeTicks) {
    Recorder r;
    CTimer timer;
    timer.SetTimer(10, 3, r.For("."));
    timer.SetTimer(15, 1, r.For("x"));
    timer.SetTimer(1000, 9, r.For("slow"));  // leaves the tick at 10
    r.WaitFor("x", 3);
    timer.Stop();
    const auto fired = r.Fired();
    std::string pattern;
    for (const auto& f : fired)
        if (f == "x" || f == ".") pattern += f;
    const size_t first = pattern.find('x');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(pattern.substr(first, 7), "x..x..x");  // id 1 before id 3 within a pass
    EXPECT_EQ(std::count(fired.begin(), fired.end(), std::string("slow")), 0);
}

// Catches: a re-registration that leaves a pending kill in force, or the old callback alive.
TEST_F(TimerTest, KillThenReRegisterFromACallback) {
    Recorder r;
    CTimer timer;
    auto old_cb = r.For("old");
    timer.SetTimer(10, 2, r.For("tick"));
    timer.SetTimer(10, 1, [&](unsigned int id) {
        old_cb(id);
        timer.KillTimer(1);
        timer.SetTimer(20, 1, r.For("new"));  // cancels the kill, replaces the running callback
        return 0u;
    });
    r.WaitFor("new", 2);
    timer.Stop();
    const auto fired = r.Fired();
    EXPECT_EQ(std::count(fired.begin(), fired.end(), std::string("old")), 1);
    std::string pattern;
    for (const auto& f : fired) pattern += f == "old" ? "o" : f == "new" ? "n" : "t";
    const size_t first = pattern.find('o');
    ASSERT_NE(first, std::string::npos);
    // The new timer's count starts from 0 on the pass after the swap: it fires every second pass.
    EXPECT_EQ(pattern.substr(first, 8), "ottnttnt");
}

TEST_F(TimerTest, KillFromACallbackStopsFurtherFirings) {
    Recorder r;
    CTimer timer;
    auto once = r.For("once");
    timer.SetTimer(10, 1, [&](unsigned int id) {
        once(id);
        timer.KillTimer(id);
        return 0u;
    });
    timer.SetTimer(10, 2, r.For("t"));
    r.WaitFor("t", 5);
    timer.Stop();
    const auto fired = r.Fired();
    EXPECT_EQ(std::count(fired.begin(), fired.end(), std::string("once")), 1);
}

TEST_F(TimerTest, StopKillAndRestart) {
    CTimer never;
    EXPECT_EQ(never.Stop(), 0u);  // never started: answered at once
    EXPECT_FALSE(never.Running());

    Recorder r;
    CTimer timer;
    timer.SetTimer(10, 1, r.For("x"));
    EXPECT_TRUE(timer.Running());
    r.WaitFor("x", 1);
    EXPECT_EQ(timer.Stop(), 0u);
    timer.Close();
    EXPECT_FALSE(timer.Running());
    timer.KillTimer(1);  // not running: ignored
    EXPECT_TRUE(timer.Start());
    r.WaitFor("x", 3);  // the timer survived the stop
    EXPECT_EQ(timer.Request(9), 0x8000FFFFu);
}

// Catches: a throwing callback that stops the timer or takes the other timers with it.
TEST_F(TimerTest, ThrowingCallbackIsReportedAndTheTimerGoesOn) {
    Recorder r;
    CTimer timer;
    auto record = r.For("boom");
    timer.SetTimer(10, 1, [&](unsigned int id) -> unsigned int {
        record(id);
        throw std::runtime_error("callback failed");
    });
    timer.SetTimer(10, 2, r.For("ok"));
    r.WaitFor("boom", 3);
    r.WaitFor("ok", 3);
    timer.Stop();
    std::ifstream log(home / ".local/state/Velkor/Halvane 3.1/crash.log");
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_NE(line.find("timer.cpp"), std::string::npos);
    EXPECT_NE(line.find("Condition=false"), std::string::npos);
}

// Catches: an interval of 0 turning the timer thread into a busy loop.
TEST_F(TimerTest, ZeroIntervalStillSleepsBetweenPasses) {
    Recorder r;
    CTimer timer;
    const auto start = std::chrono::steady_clock::now();
    timer.SetTimer(0, 1, r.For("z"));
    r.WaitFor("z", 20);
    timer.Stop();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}
