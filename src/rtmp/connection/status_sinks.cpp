// NCSink and NSSink: recorded statuses, the waiter's signal, and the pass-on to the server connection.
#include "rtmp/connection/status_sinks.h"

#include <chrono>

#include "rtmp/connection/server_connection.h"

using kaze::OS::kInfinite;

void CStatusWaiter::setSignalState(bool signalled) {
    std::lock_guard<std::mutex> g(m_waitLock);
    m_signalled = signalled;
}

bool CStatusWaiter::waitForResponse(unsigned ms) {
    std::unique_lock<std::mutex> g(m_waitLock);
    // One deadline for the whole wait: a wake-up without the signal does not extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The flag is tested before sleeping, so an answer that came between the request and this call
    // returns at once. At the deadline it is tested once more, and the result is that last test.
    bool signalled = m_condition.wait_until(g, deadline, [this] { return m_signalled; });
    // Cleared while m_waitLock is still held, so a signal set after this wait counts for the next
    // one.
    m_signalled = false;
    return !signalled;
}

std::list<Status> CStatusWaiter::getStatusList() const {
    kaze::OS::Lock l(m_lock, kInfinite);
    return m_statuses;
}

// Replaces the whole list; an empty one clears it. Excess is dropped from the end, so of 70
// statuses the first 64 stay.
void CStatusWaiter::setStatusList(const std::list<Status>& list) {
    kaze::OS::Lock l(m_lock, kInfinite);
    m_statuses = list;
    while (m_statuses.size() > kMaxStatuses) m_statuses.pop_back();
}

// Takes no lock itself: the caller must already hold m_lock, as both onStatus methods do.
void CStatusWaiter::Record(const Status& status) {
    if (m_statuses.size() < kMaxStatuses) m_statuses.push_back(status);
}

// The signal is a flag, not a count: several before a wait end only one wait. The mutex is
// released before notifying, so the woken thread need not block on it.
void CStatusWaiter::Signal() {
    {
        std::lock_guard<std::mutex> g(m_waitLock);
        m_signalled = true;
    }
    m_condition.notify_one();
}

void NCSink::onStatus(const char* code, const char* level, const char* description, const char* info,
                      const char* url) {
    kaze::OS::Lock l(m_lock, kInfinite);
    std::string c = code ? code : "";
    // A failed call wakes the waiter but leaves no status in the list. Recording comes before
    // signalling, and m_lock is held until the owner has returned, so a waiter on another thread
    // that reads the list sees the new status.
    if (c != "NetConnection.Call.Failed") Record(Status(code, level, description, info, url));
    // A rejection is followed by the close of the connection: that, or the time-out, ends the wait.
    if (c != "NetConnection.Connect.Rejected") Signal();
    // The owner gets the original pointers, so a null stays null here although the recorded Status
    // holds empty text.
    if (m_owner) m_owner->handleNCOnStatus(code, level, description, info, url);
}

void NCSink::onCommand(const char* name, const unsigned char* data, unsigned len, IRetValue* reply) {
    kaze::OS::Lock l(m_lock, kInfinite);
    if (m_owner) m_owner->handleNCOnCommand(name, data, len, reply);
}

void NSSink::onStatus(const char* code, const char* level, const char* description, const char* details) {
    kaze::OS::Lock l(m_lock, kInfinite);
    // A stream status has no url; its details go into the info field.
    Record(Status(code, level, description, details, nullptr));
    Signal();
    if (m_owner) m_owner->handleNSOnStatus(m_stream.c_str(), code, level, description, details);
}

void NSSink::onData(const char* name, const unsigned char* data, unsigned len) {
    kaze::OS::Lock l(m_lock, kInfinite);
    if (m_owner) m_owner->handleNSOnData(m_stream.c_str(), name, data, len);
}

void NSSink::onMessage(unsigned time, int type, const unsigned char* data, unsigned len) {
    kaze::OS::Lock l(m_lock, kInfinite);
    if (m_owner) m_owner->handleNSOnMessage(m_stream.c_str(), time, type, data, len);
}

void NSSink::onCommand(const char* name, const unsigned char* data, unsigned len, IRetValue* reply) {
    kaze::OS::Lock l(m_lock, kInfinite);
    if (m_owner) m_owner->handleNSOnCommand(m_stream.c_str(), name, data, len, reply);
}
