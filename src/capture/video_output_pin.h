// CVideoOutputPin: the output pin of a video capture source. Paces the camera's frames to the
// frame rate of its media type and delivers them as RGB32 samples (queue and delivery are
// CCapturePinBase's); IAMStreamConfig chooses size and rate.
//
// Pacing is by the clock the camera stamps its frames on: every frame period since the pin began to
// run grants one frame, and a frame beyond the grants is dropped at the door. The timer only wakes
// the pin's thread to run the camera; a late tick costs nothing, since the camera then hands over
// every frame that fell due meanwhile and the clock has granted them all.
//
// Contract: owned by its CVideoSourceFilter (AddRef/Release act on the filter). Threads and locks as
// in CCapturePinBase; the pacing state shares its tick lock with the timer thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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
    // The camera's question whether the pin takes another frame now (WantsFrame).
    static bool FrameWanted(void* context);
    unsigned int OnTimer(unsigned int id);

    // Grants unused for longer lapse: a device silent for a while has at most this many frames
    // (a second's worth) taken at once when it comes back.
    unsigned int PacingLimit();
    unsigned int TimerPeriod() const { return m_period; }

private:
    HRESULT SetPlatformCamreaFormat(const AM_MEDIA_TYPE& type);
    bool QueueFrame(const tCameraFrame& record);

    bool m_formatSet = false;  // guarded by the filter lock, with the media type
    std::mutex m_subtypeLock;             // a leaf lock: the pin thread reads m_subtype under it
    GUID m_subtype = MEDIASUBTYPE_RGB32;  // what the pin delivers; guarded by m_subtypeLock

    // Pacing, guarded by m_tickLock.
    std::shared_ptr<capdev::CaptureClock> m_clock = capdev::SteadyCaptureClock();  // the camera's, from each run
    int64_t m_runStart = 0;                         // on m_clock, in microseconds
    REFERENCE_TIME m_frameTime = 666666;            // the frame period, in 100-ns units
    unsigned int m_limit = 15;                      // a second's worth of frames (PacingLimit)
    uint64_t m_accepted = 0;                        // frames taken since the run began, lapsed grants included

    std::atomic<unsigned int> m_period{66};
};
