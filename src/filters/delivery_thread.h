// brixds::DeliveryThread: the worker of a queueing filter (a tee branch, the frame-rate controller,
// the H.264 input pin). Request 1 starts it and is answered once it is ready; then, while no
// request is pending, it delivers one item at a time and sleeps on its wake-up when there is none;
// request 2 ends it. Requests before the start, and codes it does not know, are answered
// E_UNEXPECTED.
//
// Contract: owned by value by the filter or pin it works for, declared after everything its two
// callbacks touch (its destructor stops the thread first). start, stop and wake may be called from
// any thread, start and stop never from the thread itself; stop waits until the thread has ended
// (and so for a delivery in progress), so the owner calls it without the locks a delivery takes.
// wake never blocks and is never lost: a wake-up given while the thread is busy ends its next sleep.
// The owner wakes the thread whenever it queues an item, and stop wakes it too, so an idle thread
// sleeps without a time limit: it costs nothing until there is work or a stop.
#pragma once

#include <atomic>
#include <functional>

#include "base/threads/thread.h"

namespace brixds {

class DeliveryThread final : private kaze::OS::Thread {
public:
    // `prepare` runs on the thread before request 1 is answered; `deliver_one` delivers one item and
    // answers false when there was none.
    DeliveryThread(std::function<void()> prepare, std::function<bool()> deliver_one);
    ~DeliveryThread() override;

    void start();
    void stop();
    void wake() { m_wait.notify_one(); }

private:
    unsigned int ThreadProc() override;

    std::function<void()> m_prepare;
    std::function<bool()> m_deliverOne;
    // Raised by stop before it wakes the thread and posts its request: an idle thread then waits
    // for that request instead of for work.
    std::atomic<bool> m_stopping{false};
    kaze::OS::ThreadWait m_wait{this};
};

}  // namespace brixds
