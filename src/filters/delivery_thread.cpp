// The worker thread of the queueing filters: start and stop requests around a deliver-or-sleep loop.
#include "filters/delivery_thread.h"

#include "graph/result_codes.h"

namespace brixds {

namespace {

enum Request : unsigned int { kStart = 1, kStop = 2 };

}  // namespace

DeliveryThread::DeliveryThread(std::function<void()> prepare, std::function<bool()> deliver_one, int idleMs)
    : Thread(true), m_prepare(std::move(prepare)), m_deliverOne(std::move(deliver_one)), m_idleMs(idleMs) {}

DeliveryThread::~DeliveryThread() { stop(); }

void DeliveryThread::start() {
    Start();
    Request(kStart);
}

void DeliveryThread::stop() {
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
        if (CheckRequest(code)) {
            if (code == kStop) {
                Reply(S_OK);
                return 0;
            }
            Reply(E_UNEXPECTED);
            continue;
        }
        if (!m_deliverOne()) m_wait.Wait(m_idleMs);
    }
}

}  // namespace brixds
