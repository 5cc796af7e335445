// kaze::OS locks: SyncObject, CriticalSection, Mutex and the scoped Lock.
//
// Contract
// - Both locks are recursive and owned by the locking thread; only that thread unlocks, once per
//   successful lock. Neither may be destroyed while held. Not copyable.
// - SyncObject::lock(ms) returns true when the lock was NOT obtained (the time-out ran out).
//   CriticalSection ignores `ms` and always waits. Mutex honours it on the steady clock: 0 is a
//   try-lock, 0x7FFFFFFF (and anything at least as large) waits without limit.
// - Lock locks in its constructor and unlocks in its destructor only if it obtained the lock;
//   callers with a finite time-out test timeout() and skip the guarded work when it is true.
// - Mutex::rep() exposes the underlying std::recursive_timed_mutex for condition waits.
#pragma once

#include <mutex>

namespace kaze::OS {

class SyncObject {
public:
    virtual bool lock(unsigned int ms) = 0;
    virtual void unlock() = 0;
    virtual ~SyncObject() = default;
};

class CriticalSection : public SyncObject {
public:
    CriticalSection();
    ~CriticalSection() override;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    bool lock(unsigned int ms) override;
    void unlock() override;

private:
    std::recursive_mutex* m_pRep;
};

class Mutex : public SyncObject {
public:
    Mutex();
    ~Mutex() override;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    bool lock(unsigned int ms) override;
    void unlock() override;

    explicit operator bool() const { return m_pRep != nullptr; }
    std::recursive_timed_mutex& rep() { return *m_pRep; }

private:
    std::recursive_timed_mutex* m_pRep;
};

class Lock {
public:
    Lock(SyncObject& object, unsigned int ms) : m_object(object), m_timeout(false) {
        m_timeout = m_object.lock(ms);
    }
    ~Lock() {
        if (!m_timeout) m_object.unlock();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    bool timeout() const { return m_timeout; }

private:
    SyncObject& m_object;
    bool m_timeout;
};

// The time-out callers pass when they mean "no limit".
constexpr unsigned int kInfinite = 0x7FFFFFFF;

}  // namespace kaze::OS
