// TWCore::CTimecodeManager: hands every device timecode the capture source reads to the timecode
// callback of each multiplexer of the session, in registration order.
//
// Contract
// - One per engine, embedded in it and bound to it: the reader function it hands to a capture
//   source calls this manager only, so two engines never receive each other's timecode.
// - Register and Unregister run on the thread that builds or removes the graph; Deliver (and the
//   reader function) on the capture source's thread. The list is guarded by m_lock, which is held
//   while the callbacks run; a callback must not register or unregister.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace TWCore {

// The time between two timecodes in 100 ns units, in 64 bits (the product of the frame count and
// 10,000,000 leaves 32 bits above 214 frames); -1 for a frame rate that is not positive.
long long TimecodeInterval(unsigned frames, double frameRate);

using TimecodeCallback = std::function<void(long long time, char* timecode)>;

class CTimecodeManager {
public:
    CTimecodeManager() = default;
    CTimecodeManager(const CTimecodeManager&) = delete;
    CTimecodeManager& operator=(const CTimecodeManager&) = delete;

    long Register(const TimecodeCallback& callback);
    // Removes every callback.
    long Unregister();
    size_t Count();
    // Calls every callback in registration order.
    void Deliver(long long time, char* timecode);
    // What a capture source calls: the sample time (100 ns) and the timecode text of one frame.
    // Without a manager, or without a time, nothing happens.
    static void TCReaderCallback(CTimecodeManager* manager, int64_t* time, unsigned char* timecode);
    // The reader function bound to this manager, for ITimecode::SetTCCallBack.
    std::function<void(int64_t*, unsigned char*)> ReaderFunction();

private:
    std::mutex m_lock;
    std::vector<TimecodeCallback> m_callbacks;  // guarded by m_lock
};

}  // namespace TWCore
