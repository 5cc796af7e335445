// Recursive locks over the standard mutexes; time-outs run on the steady clock.
#include "base/threads/sync_object.h"

#include <chrono>
#include <new>

#include "base/system/assertion.h"

namespace kaze::OS {

CriticalSection::CriticalSection() : m_pRep(new (std::nothrow) std::recursive_mutex) {
    if (!m_pRep) WriteToLog(__FILE__, __LINE__, "m_pRep != 0");
}

CriticalSection::~CriticalSection() {
    delete m_pRep;
    m_pRep = nullptr;
}

bool CriticalSection::lock(unsigned int) {
    if (!m_pRep) {
        WriteToLog(__FILE__, __LINE__, "m_pRep != 0");
        return false;
    }
    m_pRep->lock();
    return false;
}

void CriticalSection::unlock() {
    if (!m_pRep) {
        WriteToLog(__FILE__, __LINE__, "m_pRep != 0");
        return;
    }
    m_pRep->unlock();
}

Mutex::Mutex() : m_pRep(new (std::nothrow) std::recursive_timed_mutex) {
    if (!m_pRep) WriteToLog(__FILE__, __LINE__, "m_pRep != 0");
}

Mutex::~Mutex() {
    delete m_pRep;
    m_pRep = nullptr;
}

bool Mutex::lock(unsigned int ms) {
    if (!m_pRep) {
        // Report a lock we do not have as timed out, so no Lock ever unlocks it.
        WriteToLog(__FILE__, __LINE__, "hMutex != NULL");
        return true;
    }
    if (ms >= kInfinite) {
        m_pRep->lock();
        return false;
    }
    if (ms == 0) return !m_pRep->try_lock();
    // The wall clock may jump; a deadline on it would end waits early or make them hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return !m_pRep->try_lock_until(deadline);
}

void Mutex::unlock() {
    if (!m_pRep) {
        WriteToLog(__FILE__, __LINE__, "hMutex != NULL");
        return;
    }
    m_pRep->unlock();
}

}  // namespace kaze::OS
