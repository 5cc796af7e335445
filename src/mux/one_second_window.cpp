// The multiplexer's one-second windows.
#include "mux/one_second_window.h"

#include <algorithm>

#include "base/streams/io_stream.h"

namespace BrixFlvMux {

// Keeps the sum without walking the whole list: what leaves the front is subtracted, the new value
// is added, and the highest sum follows. Times should not go backwards, because removal stops at
// the first front node still inside the window.
void OneSecondWindow::add(int64_t t, int32_t v, CIOStream& log, const char* name) {
    log.LogString("%s:start", name);
    int64_t removed = 0;
    while (!m_nodes.empty() && m_nodes.front().time < t - kWindow) {
        removed += m_nodes.front().data;
        log.LogString("Removing node t=%f data=%d dataRemoved=%d", double(m_nodes.front().time),
                      m_nodes.front().data, int(removed));
        m_nodes.pop_front();
    }
    m_nodes.push_back({t, v});
    log.LogString("Added new Node t=%f data=%d", double(t), v);
    // A sum of 100 with 30 removed and 20 added gives 90. The floor of zero applies before v is
    // added.
    const int64_t current = std::max<int64_t>(m_current.load(std::memory_order_relaxed) - removed, 0) + v;
    log.LogString("dataRemoved=%d damped_rate_=%d", int(removed), int(current));
    m_current.store(current, std::memory_order_relaxed);
    if (current > m_highest.load(std::memory_order_relaxed)) m_highest.store(current, std::memory_order_relaxed);
    log.LogString("New damped_rate_=%d", int(current));
    log.LogString("%s:stop\n", name);
}

void OneSecondWindow::clear() {
    m_nodes.clear();
    m_current.store(0, std::memory_order_relaxed);
    m_highest.store(0, std::memory_order_relaxed);
}

}  // namespace BrixFlvMux
