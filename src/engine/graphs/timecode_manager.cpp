// CTimecodeManager: the device timecode fan-out.
#include "engine/graphs/timecode_manager.h"

namespace TWCore {

// Computes timecode spacing and fans each timecode out to the registered callbacks. The reader
// function leads through TCReaderCallback, which drops calls without a time, to Deliver, which
// walks the list under the lock.
long long TimecodeInterval(unsigned frames, double frameRate) {
    // Written as a negation so that a NaN rate is refused too.
    if (!(frameRate > 0)) return -1;
    // One frame at 25 frames per second gives 400000; at 30 it gives 333333, the fraction being
    // cut off.
    return static_cast<long long>(static_cast<double>(int64_t(frames) * 10000000) / frameRate);
}

long CTimecodeManager::Register(const TimecodeCallback& callback) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_callbacks.push_back(callback);
    return 0;
}

long CTimecodeManager::Unregister() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_callbacks.clear();
    return 0;
}

size_t CTimecodeManager::Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_callbacks.size();
}

void CTimecodeManager::Deliver(long long time, char* timecode) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Empty callbacks are skipped, since calling an empty std::function throws.
    for (const TimecodeCallback& callback : m_callbacks)
        if (callback) callback(time, timecode);
}

void CTimecodeManager::TCReaderCallback(CTimecodeManager* manager, int64_t* time, unsigned char* timecode) {
    if (!manager || !time) return;
    manager->Deliver(*time, reinterpret_cast<char*>(timecode));
}

std::function<void(int64_t*, unsigned char*)> CTimecodeManager::ReaderFunction() {
    // Captures the bare this pointer, so the function must not be called after the manager is
    // gone.
    return [this](int64_t* time, unsigned char* timecode) { TCReaderCallback(this, time, timecode); };
}

}  // namespace TWCore
