// NCSink and NSSink: the sinks of one net connection and of one net stream. Each records the
// statuses the server sends, wakes the thread that waits for an answer, and passes everything on
// to its server connection (VRNInfo).
//
// Contract
// - Made and deleted by the server connection: an NCSink before its net connection and after
//   releasing it, an NSSink before creating its net stream and after destroying it.
// - onStatus, onCommand, onData and onMessage run on the RTMP read thread (a connect failure on the
//   write thread) under the sink's lock, which is recursive, often with the net connection's lock
//   held before it. The waiter, on the connection manager's thread, clears the signal before it
//   issues its request (so an answer that comes at once still ends the wait) and never holds the
//   sink's lock across a request; it reads and empties the list under the sink's lock.
//   Lock order: the net connection's lock, then the sink's lock, then the server connection's
//   waiting lock, then a sink's wait mutex (a leaf).
// - The list keeps at most kMaxStatuses statuses: later ones are still passed on and still wake
//   the waiter, but are not recorded, so the first answers (what a waiter reads) stay.
// - waitForResponse computes its deadline once, on the monotonic clock.
#pragma once

#include <condition_variable>
#include <list>
#include <mutex>
#include <string>

#include "base/threads/sync_object.h"
#include "rtmp/connection/status.h"
#include "rtmp/net/net_connection.h"
#include "rtmp/net/net_stream.h"

class VRNInfo;

class CStatusWaiter {
public:
    static constexpr size_t kMaxStatuses = 64;

    kaze::OS::Mutex& Lock() { return m_lock; }
    void setSignalState(bool signalled);
    // True when the time ran out without a signal; clears the signal either way.
    bool waitForResponse(unsigned ms);
    std::list<Status> getStatusList() const;
    // Ends a wait in progress without a status (the session closed).
    void Wake() { Signal(); }
    void setStatusList(const std::list<Status>& list);

protected:
    void Record(const Status& status);
    void Signal();

    mutable kaze::OS::Mutex m_lock;

private:
    std::mutex m_waitLock;
    std::condition_variable m_condition;
    bool m_signalled = false;    // guarded by m_waitLock
    std::list<Status> m_statuses;  // guarded by m_lock
};

class NCSink : public INetConnectionSink, public CStatusWaiter {
public:
    explicit NCSink(VRNInfo* owner) : m_owner(owner) {}
    void onStatus(const char* code, const char* level, const char* description, const char* info,
                  const char* url) override;
    void onCommand(const char* name, const unsigned char* data, unsigned len, IRetValue* reply) override;

private:
    VRNInfo* m_owner;
};

class NSSink : public INetStreamSink, public CStatusWaiter {
public:
    NSSink(VRNInfo* owner, const std::string& stream) : m_owner(owner), m_stream(stream) {}
    void onStatus(const char* code, const char* level, const char* description, const char* details) override;
    void onData(const char* name, const unsigned char* data, unsigned len) override;
    void onMessage(unsigned time, int type, const unsigned char* data, unsigned len) override;
    void onCommand(const char* name, const unsigned char* data, unsigned len, IRetValue* reply);
    const std::string& stream() const { return m_stream; }

private:
    VRNInfo* m_owner;
    const std::string m_stream;
};
