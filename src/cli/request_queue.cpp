// CmdRequestQueue: blocking and posted requests to Corvane's encoding worker.
#include "cli/request_queue.h"

unsigned int CmdRequestQueue::Send(unsigned int code) {
    std::unique_lock lock(m_mutex);
    if (m_closed) return m_closedReply;
    // Tickets start at 1, so a sent request never carries the 0 that marks a posted one; Reply
    // relies on that.
    const uint64_t ticket = m_nextTicket++;
    m_items.push_back({code, ticket});
    m_changed.notify_all();
    // Worker and senders wait on the same condition variable, so a wake may be meant for another
    // thread and each waiter tests its own predicate. With notify_one the wake could go to a
    // sender and leave the worker asleep.
    m_changed.wait(lock, [&] { return m_closed || m_replies.count(ticket) != 0; });
    const auto found = m_replies.find(ticket);
    // Close ends the wait too. A reply stored before that still wins over the closed reply.
    if (found == m_replies.end()) return m_closedReply;
    const unsigned int value = found->second;
    m_replies.erase(found);
    return value;
}

void CmdRequestQueue::Post(unsigned int code, bool coalesce) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    // A sent request of the same code does not absorb the posted one.
    if (coalesce)
        for (const auto& item : m_items)
            if (item.code == code && item.ticket == 0) return;
    m_items.push_back({code, 0});
    m_changed.notify_all();
}

CmdRequestQueue::tItem CmdRequestQueue::Next() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_items.empty(); });
    const tItem item = m_items.front();
    m_items.pop_front();
    return item;
}

void CmdRequestQueue::Reply(const tItem& item, unsigned int value) {
    if (item.ticket == 0) return;
    std::lock_guard lock(m_mutex);
    m_replies[item.ticket] = value;
    m_changed.notify_all();
}

void CmdRequestQueue::Close(unsigned int closedReply) {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_closedReply = closedReply;
    m_items.clear();
    m_changed.notify_all();
}

bool CmdRequestQueue::Closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}
