// CVideoOutputPin: the output pin of a video capture source. Paces the camera's frames to the
// frame rate of its media type and delivers them as RGB32 samples (queue and delivery are
// CCapturePinBase's); IAMStreamConfig chooses size and rate.
//
// Contract: owned by its CVideoSourceFilter (AddRef/Release act on the filter). Threads and locks as
// in CCapturePinBase; the pacing counters share its tick lock with the timer thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "capture/capture_pin_base.h"
#include "graph/published_ids.h"

class CVideoSourceFilter;

class CVideoOutputPin : public CCapturePinBase, public IAMStreamConfig {
public:
    CVideoOutputPin(CVideoSourceFilter* filter, PlatformCamera* camera);
    // The timer calls into this class: it stops before the class is gone.
    ~CVideoOutputPin() override { m_timer.Stop(); }

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    int mediatypes() const override { return 1; }
    HRESULT mediatype(int index, kaze::DS::MediaType& mt) override;
    HRESULT FillBuffer(IMediaSample* sample) override { return WaitAndDeliver(sample); }
    HRESULT OnFilterRun() override;
    HRESULT OnFilterStop() override;
    HRESULT OnThreadStartPlay() override;

    // IAMStreamConfig
    HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override;
    HRESULT GetFormat(AM_MEDIA_TYPE** pmt) override;
    HRESULT GetNumberOfCapabilities(int* count, int* size) override;
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) override;

    // The camera's frame function: queues the frame unless the pacing allowance is used up.
    static void GetVideoFrame(const tCameraFrame& record);
    unsigned int OnTimer(unsigned int id);

    unsigned int PacingLimit();
    unsigned int TimerPeriod() const { return m_period; }

private:
    HRESULT SetPlatformCamreaFormat(const AM_MEDIA_TYPE& type);
    bool QueueFrame(const tCameraFrame& record);

    bool m_formatSet = false;  // guarded by the filter lock, with the media type
    std::mutex m_subtypeLock;             // a leaf lock: the pin thread reads m_subtype under it
    GUID m_subtype = MEDIASUBTYPE_RGB32;  // what the pin delivers; guarded by m_subtypeLock

    // Pacing, guarded by m_tickLock: each tick grants one more frame, a cycle ends after L ticks.
    unsigned int m_limit = 15;     // L
    unsigned int m_accepted = 0;   // Q: frames accepted in this cycle
    unsigned int m_allowance = 0;  // A: ticks counted in this cycle

    std::atomic<unsigned int> m_period{66};
};
