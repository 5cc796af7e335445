// CCapturePinBase: what the capture pins share. A FillBuffer loop that waits for a timer tick (at
// most a second at a time) and lets the camera run; what the camera hands over inside its Idle is
// written straight into the sample FillBuffer holds (times in 100-ns units), or, when that sample is
// already filled or something waits before it, into one of the pin's own buffers, queued for the
// next FillBuffer. The queued buffers come back to the pin once delivered and are used again, so a
// frame is copied once and no frame costs an allocation. A device that draws its pictures draws
// straight into the sample, told what the sample's buffer still holds from its last drawing there
// (nobody downstream writes into a sample it was handed), so it need not draw it whole. And the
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
#include <unordered_map>
#include <mutex>
#include <vector>

#include "base/streams/io_stream.h"
#include "base/threads/timer.h"
#include "capture/platform_camera.h"
#include "graph/pin_category.h"
#include "graph/source_filter.h"

// One captured frame or sound packet waiting for delivery; times in milliseconds. A frame the
// device numbered goes out with its number as the sample's media time, so frames the device
// skipped show downstream.
struct tCaptureBuffer {
    std::vector<uint8_t> data;  // at least `length` bytes; kept for the next frame once delivered
    uint32_t length = 0;
    int64_t start = 0;
    int64_t end = 0;
    int64_t number = -1;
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
    // Frames or packets that had to wait in the queue (and so were copied twice) since the pin was made.
    uint64_t QueuedEver() const { return m_queuedEver.load(); }
    uint32_t OversizeBuffers() const { return m_oversize.load(); }

protected:
    CCapturePinBase(kaze::DS::BaseSourceFilter* filter, PlatformCamera* camera, const wchar_t* logSection);
    ~CCapturePinBase() override;

    void SetRunning(bool running);
    // Sets the tick flag and wakes the waiting FillBuffer; `onTick` runs first under the tick lock.
    void Tick(const std::function<void()>& onTick = {});
    // Inside the camera's Idle: `length` bytes written by `fill` (false: nothing could be made, and
    // nothing is stored), stamped start..end and with the device's frame `number` (-1: none). Into
    // the sample FillBuffer holds when it is still empty and nothing is queued, else into a queued
    // buffer. False when nothing was stored.
    bool Store(uint32_t length, int64_t start, int64_t end, const std::function<bool(uint8_t*)>& fill,
               int64_t number = -1);
    // The same for a device that draws: `draw` gets the buffer and the name of the picture it drew
    // there last (0: none known, draw it whole; see capdev::VideoFrame::draw).
    bool StoreDrawn(uint32_t length, int64_t start, int64_t end,
                    const std::function<void(uint8_t* bgra, uint64_t held)>& draw, int64_t number);
    void ClearQueue();
    // Inside the camera's Idle: whether a device should hand over another frame now. Not once the
    // sample FillBuffer waits on is filled: that frame goes out first, and the next FillBuffer asks
    // the camera for the rest before it waits for a tick.
    bool WantsFrame();
    // FillBuffer's body: E_FAIL once stopped, or when the frame does not fit the sample.
    HRESULT WaitAndDeliver(IMediaSample* sample);

    PlatformCamera* m_camera;
    CIOStream m_log;
    CTimer m_timer;  // derived pins stop it in their destructors: its callbacks are theirs
    std::mutex m_tickLock;  // guards m_tickFlag and whatever the derived pin counts per tick

private:
    // The sample FillBuffer waits to fill; guarded by m_queueLock.
    struct Target {
        IMediaSample* sample = nullptr;  // no reference: FillBuffer's caller holds one meanwhile
        BYTE* data = nullptr;
        unsigned long size = 0;
        bool filled = false;
        bool failed = false;  // a frame came that did not fit
    };
    bool TargetDone();
    HRESULT DeliverQueued(IMediaSample* sample);  // under m_queueLock
    // Store's body; `drawn`: `fill` draws, and takes the name of the picture the buffer holds.
    bool Put(uint32_t length, int64_t start, int64_t end, const std::function<bool(uint8_t*, uint64_t)>& fill,
             int64_t number, bool drawn);
    // The name of the drawn picture `sample`'s buffer holds, made when it has none yet; with
    // `drawn` false the buffer is about to hold something else, and its name is forgotten (0).
    uint64_t HeldName(IMediaSample* sample, bool drawn);  // under m_queueLock
    void Oversize(uint32_t length, unsigned long size);

    std::condition_variable m_tick;
    bool m_tickFlag = false;
    std::atomic<bool> m_running{false};

    kaze::OS::Mutex m_queueLock;  // guards m_queue, m_spares, m_target and m_held
    std::list<tCaptureBuffer> m_queue;
    std::vector<std::vector<uint8_t>> m_spares;  // delivered buffers, ready for the next frames
    Target m_target;
    std::unordered_map<uint64_t, uint64_t> m_held;  // sample id -> name of the drawn picture it holds
    std::atomic<size_t> m_queued{0};  // the queue's size, readable under the tick lock alone
    std::atomic<uint64_t> m_queuedEver{0};
    std::atomic<uint32_t> m_oversize{0};
};
