// CVideoOutputPin: the output pin of a video capture source. Paces the camera's frames to the
// frame rate of its media type, queues them, and delivers one RGB32 sample per FillBuffer, stamped
// in 100-ns units; IAMStreamConfig chooses size and rate, IKsPropertySet names the category.
//
// Contract: owned by its CVideoSourceFilter (AddRef/Release act on the filter). Threads: the pin's
// worker thread runs FillBuffer and, inside the camera's Idle, GetVideoFrame; the timer thread runs
// OnTimer; the engine's thread runs the configuration interfaces and OnFilterRun/OnFilterStop.
// Lock order: camera locks, then m_pinLock, then m_pacingLock; the timer takes only the pacing lock.
// The filter lock guards the media type and is never taken under m_pinLock (the filter stops the
// camera under it).
// FillBuffer holds no lock of its own while it calls the camera.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "base/io_stream.h"
#include "base/timer.h"
#include "capture/platform_camera.h"
#include "graph/source_filter.h"

class CVideoSourceFilter;

struct tVideoFrame {
    std::vector<uint8_t> data;
    uint32_t length;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    int64_t time;  // milliseconds
};

class CVideoOutputPin : public kaze::DS::BaseSourcePin, public IAMStreamConfig, public IKsPropertySet {
public:
    CVideoOutputPin(CVideoSourceFilter* filter, PlatformCamera* camera);
    ~CVideoOutputPin() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    int mediatypes() const override { return 1; }
    HRESULT mediatype(int index, kaze::DS::MediaType& mt) override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnFilterRun() override;
    HRESULT OnFilterStop() override;
    HRESULT OnThreadStartPlay() override;

    // IAMStreamConfig
    HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override;
    HRESULT GetFormat(AM_MEDIA_TYPE** pmt) override;
    HRESULT GetNumberOfCapabilities(int* count, int* size) override;
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) override;
    // IKsPropertySet
    HRESULT Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD length) override;
    HRESULT Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD length,
                DWORD* returned) override;
    HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

    // The camera's frame function: queues the frame unless the pacing allowance is used up.
    static void GetVideoFrame(const tCameraFrame& record);
    unsigned int OnTimer(unsigned int id);

    unsigned int PacingLimit() const;
    unsigned int TimerPeriod() const { return m_period; }
    uint32_t OversizeFrames() const { return m_oversize.load(); }
    size_t QueuedFrames() const { return m_queued.load(); }

private:
    HRESULT SetPlatformCamreaFormat(const AM_MEDIA_TYPE& type);
    bool QueueFrame(const tCameraFrame& record);
    void ClearQueue();

    CVideoSourceFilter* m_filter;
    PlatformCamera* m_camera;
    CIOStream m_log;
    CTimer m_timer;

    bool m_formatSet = false;  // guarded by the filter lock, with the media type

    // guarded by m_pinLock
    kaze::OS::Mutex m_pinLock;
    std::list<tVideoFrame> m_queue;
    int m_state = 2;  // 1 running, 2 stopped
    std::atomic<size_t> m_queued{0};  // queue size, readable under the pacing lock alone

    // guarded by m_pacingLock
    mutable std::mutex m_pacingLock;
    std::condition_variable m_tick;
    unsigned int m_limit = 15;    // L: ticks per pacing cycle
    unsigned int m_accepted = 0;  // Q
    unsigned int m_allowance = 0; // A
    bool m_tickFlag = false;

    std::atomic<unsigned int> m_period{66};
    std::atomic<uint32_t> m_oversize{0};
};
