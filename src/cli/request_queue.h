// CmdRequestQueue: the numbered requests that reach Corvane's encoding worker, in arrival order.
//
// Contract
// - Senders on any thread. Send(code) blocks until the worker has handled the request and answers
//   its reply; it is for the threads that may wait (the main thread, the restart thread). Post(code)
//   only queues the request and returns: the engine sink, the timer and the signal thread use it,
//   since a sender that waits on the worker while the worker waits on it (TWStop joins engine
//   threads) would never return. A posted request marked coalesce is dropped while one of the same
//   code still waits, so a busy worker never collects a backlog of ticks.
// - The worker (one thread) calls Next() and, for a request that was sent, Reply() exactly once.
// - Close() ends the queue: waiting senders and later ones are answered `closedReply`, posted
//   requests are dropped. Before Close the queue takes requests even while no worker runs yet.
// - One mutex guards the queue; nothing else is called under it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

class CmdRequestQueue {
public:
    struct tItem {
        unsigned int code = 0;
        uint64_t ticket = 0;  // 0 for a posted request
    };

    CmdRequestQueue() = default;
    CmdRequestQueue(const CmdRequestQueue&) = delete;
    CmdRequestQueue& operator=(const CmdRequestQueue&) = delete;

    unsigned int Send(unsigned int code);
    void Post(unsigned int code, bool coalesce = false);

    // Worker side: blocks for the next request.
    tItem Next();
    void Reply(const tItem& item, unsigned int value);

    void Close(unsigned int closedReply);
    bool Closed() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<tItem> m_items;       // guarded by m_mutex
    uint64_t m_nextTicket = 1;       // guarded by m_mutex
    std::map<uint64_t, unsigned int> m_replies;  // guarded by m_mutex: answered, not yet collected
    bool m_closed = false;           // guarded by m_mutex
    unsigned int m_closedReply = 0;  // guarded by m_mutex
};
