// The worker thread of the queueing filters: start and stop requests around a deliver-or-sleep loop.
#include "filters/delivery_thread.h"

#include "graph/result_codes.h"

namespace brixds {

namespace {

enum Request : unsigned int { kStart = 1, kStop = 2 };

}  // namespace

DeliveryThread::DeliveryThread(std::function<void()> prepare, std::function<bool()> deliver_one)
    : Thread(true), m_prepare(std::move(prepare)), m_deliverOne(std::move(deliver_one)) {}

DeliveryThread::~DeliveryThread() { stop(); }

void DeliveryThread::start() {
    m_stopping = false;
    Start();
    Request(kStart);
}

void DeliveryThread::stop() {
    m_stopping = true;
    wake();
    Request(kStop);
    // Joined here, so a start right after this one finds the thread gone rather than ending.
    Close();
}

unsigned int DeliveryThread::ThreadProc() {
    for (;;) {
        const unsigned int code = WaitRequest();
        if (code == kStart) break;
        Reply(E_UNEXPECTED);
    }
    m_prepare();
    Reply(S_OK);
    for (;;) {
        unsigned int code = 0;
        if (!CheckRequest(code)) {
            if (m_deliverOne()) continue;
            // Nothing queued: sleep until the next item, or, once a stop has begun, until its
            // request (the stop wakes this sleep first, so it never waits for the request here).
            if (!m_stopping) {
                m_wait.Wait(-1);
                continue;
            }
            code = WaitRequest();
        }
        if (code == kStop) {
            Reply(S_OK);
            return 0;
        }
        Reply(E_UNEXPECTED);
    }
}

}  // namespace brixds
