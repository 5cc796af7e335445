// BrixFlvMux::OneSecondWindow: a running sum over the last second of stream time, for the
// multiplexer's current bit rates, frame rate and dropped frames, with the highest sum seen.
//
// Contract: add() is called by one thread at a time (the multiplexer's, under its filter lock);
// current() and highest() may be read from any thread at any time (one atomic load each). The
// node list never holds more than one second of nodes, counted back from the latest time added.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

class CIOStream;

namespace BrixFlvMux {

class OneSecondWindow {
public:
    static constexpr int64_t kWindow = 10'000'000;  // 100 ns units

    struct tNode {
        int64_t time;  // 100 ns
        int32_t data;
    };

    // Drops the nodes earlier than t minus one second (a node exactly one second back stays),
    // appends {t, v} and updates the sum and the highest sum. Lines go to `log` under `name`.
    void add(int64_t t, int32_t v, CIOStream& log, const char* name);
    void clear();

    int64_t current() const { return m_current.load(std::memory_order_relaxed); }
    int64_t highest() const { return m_highest.load(std::memory_order_relaxed); }

private:
    std::deque<tNode> m_nodes;
    std::atomic<int64_t> m_current{0};
    std::atomic<int64_t> m_highest{0};
};

}  // namespace BrixFlvMux
