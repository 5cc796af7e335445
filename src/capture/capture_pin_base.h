// CCapturePinBase: what the capture pins share. A queue of buffers the camera hands over inside
// its Idle; a FillBuffer loop that waits for a timer tick (at most a second at a time), lets the
// camera run, and moves the oldest buffer into the sample with its times in 100-ns units; and the
// read-only pin-category property (IKsPropertySet: AMPROPSETID_Pin, PIN_CATEGORY_CAPTURE).
//
// Contract: the pin's worker thread runs WaitAndDeliver and, inside the camera's Idle, Enqueue;
// the timer thread runs Tick; the engine's thread runs SetRunning and the derived pin's
// configuration. Lock order: the camera's locks, then m_queueLock, then m_tickLock. The filter lock
// (which guards the media type) is never taken under m_queueLock, since the filter stops the camera
// under it. Nothing here holds a lock while it calls the camera.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

#include "base/io_stream.h"
#include "base/timer.h"
#include "capture/platform_camera.h"
#include "graph/pin_category.h"
#include "graph/source_filter.h"

// One captured frame or sound packet; times in milliseconds.
struct tCaptureBuffer {
    std::vector<uint8_t> data;
    uint32_t length = 0;
    int64_t start = 0;
    int64_t end = 0;
};

class CCapturePinBase : public kaze::DS::BaseSourcePin, public IKsPropertySet {
public:
    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IKsPropertySet
    HRESULT Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD length) override;
    HRESULT Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD length,
                DWORD* returned) override;
    HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

    size_t Queued() const { return m_queued.load(); }
    uint32_t OversizeBuffers() const { return m_oversize.load(); }

protected:
    CCapturePinBase(kaze::DS::BaseSourceFilter* filter, PlatformCamera* camera, const wchar_t* logSection);
    ~CCapturePinBase() override;

    void SetRunning(bool running);
    // Sets the tick flag and wakes the waiting FillBuffer; `onTick` runs first under the tick lock.
    void Tick(const std::function<void()>& onTick = {});
    void Enqueue(tCaptureBuffer buffer);
    void ClearQueue();
    // FillBuffer's body: E_FAIL once stopped, or when the oldest buffer does not fit the sample.
    HRESULT WaitAndDeliver(IMediaSample* sample);

    PlatformCamera* m_camera;
    CIOStream m_log;
    CTimer m_timer;  // derived pins stop it in their destructors: its callbacks are theirs
    std::mutex m_tickLock;  // guards m_tickFlag and whatever the derived pin counts per tick

private:
    std::condition_variable m_tick;
    bool m_tickFlag = false;
    std::atomic<bool> m_running{false};

    kaze::OS::Mutex m_queueLock;  // guards m_queue
    std::list<tCaptureBuffer> m_queue;
    std::atomic<size_t> m_queued{0};  // the queue's size, readable under the tick lock alone
    std::atomic<uint32_t> m_oversize{0};
};
