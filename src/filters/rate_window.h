// brixds::RateWindow: counts events over a trailing window of stream time (the frame-rate
// controller's received, delivered and dropped frames per second). The window moves only when an
// event is added, on the events' own times, never on the clock.
//
// Contract: a plain value; the owner guards it (one writer at a time) and publishes total() where
// other threads read it. Never blocks, never allocates beyond its entries.
#pragma once

#include <cstdint>
#include <deque>

namespace brixds {

class RateWindow {
public:
    // Whether an entry exactly one window length old still counts.
    enum class Edge { old_entry_leaves, old_entry_stays };

    explicit RateWindow(Edge edge) : m_edge(edge) {}

    void reset(std::int64_t length) {
        m_length = length;
        m_entries.clear();
        m_total = 0;
    }

    // Drops the entries that left the window ending at t, adds {t, count}; the events now in it.
    std::int64_t add(std::int64_t t, int count) {
        std::int64_t removed = 0;
        const std::int64_t oldest = t - m_length;
        while (!m_entries.empty()) {
            const std::int64_t at = m_entries.front().t;
            if (m_edge == Edge::old_entry_leaves ? at > oldest : at >= oldest) break;
            removed += m_entries.front().count;
            m_entries.pop_front();
        }
        m_entries.push_back({t, count});
        m_total = (m_total > removed ? m_total - removed : 0) + count;
        return m_total;
    }

    std::int64_t total() const { return m_total; }

private:
    struct Node {
        std::int64_t t;  // 100 ns
        int count;
    };
    Edge m_edge;
    std::int64_t m_length = 10'000'000;
    std::deque<Node> m_entries;
    std::int64_t m_total = 0;
};

}  // namespace brixds
