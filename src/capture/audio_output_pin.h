// CAudioFromCameraOutputPin: the output pin of a sound capture source. Offers the PCM formats the
// device really keeps, sizes the camera's packets from the downstream buffer request, delivers one
// packet per sample stamped in 100-ns units, and reports a lost device as EC_DEVICE_LOST.
//
// Contract: owned by its CVideoSourceFilter (AddRef/Release act on the filter). Threads: the pin's
// worker thread runs FillBuffer and, inside the camera's Idle, GetAudioFrame; the timer thread runs
// OnTimer; the engine's thread runs the configuration interfaces; OnEvent runs wherever the camera
// notices the loss. The filter lock guards the media type and the format-set flag; m_stateLock guards the state, m_pacingLock the tick flag, m_pinLock the queue;
// FillBuffer holds none of them while it calls the camera.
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

struct tAudioPacket {
    std::vector<uint8_t> data;
    uint32_t length;
    int64_t start;  // milliseconds
    int64_t end;
};

class CAudioFromCameraOutputPin : public kaze::DS::BaseSourcePin,
                                  public IAMBufferNegotiation,
                                  public IAMStreamConfig,
                                  public IKsPropertySet,
                                  public IAMAudioInputMixer {
public:
    struct tEncodingCapability {
        int channels;
        int sampleRate;
        int bitsPerSample;
    };

    CAudioFromCameraOutputPin(CVideoSourceFilter* filter, PlatformCamera* camera);
    ~CAudioFromCameraOutputPin() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    int mediatypes() const override { return 1; }
    HRESULT mediatype(int index, kaze::DS::MediaType& mt) override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnFilterRun() override;
    HRESULT OnFilterStop() override;
    HRESULT OnThreadStartPlay() override;

    // IAMBufferNegotiation
    HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) override;
    HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) override;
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
    // IAMAudioInputMixer: only the level reaches the device.
    HRESULT put_Enable(BOOL) override { return S_OK; }
    HRESULT get_Enable(BOOL* enabled) override;
    HRESULT put_Mono(BOOL) override { return S_OK; }
    HRESULT get_Mono(BOOL*) override { return S_OK; }
    HRESULT put_MixLevel(double level) override;
    HRESULT get_MixLevel(double*) override { return S_OK; }
    HRESULT put_Pan(double) override { return S_OK; }
    HRESULT get_Pan(double*) override { return S_OK; }
    HRESULT put_Loudness(BOOL) override { return S_OK; }
    HRESULT get_Loudness(BOOL*) override { return S_OK; }
    HRESULT put_Treble(double) override { return S_OK; }
    HRESULT get_Treble(double*) override { return S_OK; }
    HRESULT get_TrebleRange(double*) override { return S_OK; }
    HRESULT put_Bass(double) override { return S_OK; }
    HRESULT get_Bass(double*) override { return S_OK; }
    HRESULT get_BassRange(double*) override { return S_OK; }

    void DetermineAudioCapability();
    const std::vector<tEncodingCapability>& Capabilities() const { return m_capabilities; }
    // The camera's packet and event functions.
    static void GetAudioFrame(const tCameraPacket& record);
    void OnEvent(unsigned int code);
    unsigned int OnTimer(unsigned int id);

    static const int arrChannels[2];
    static const int arrSampleRates[6];

private:
    int SetPlatformMicrophoneFormat(const AM_MEDIA_TYPE& type);
    void ClearQueue();

    CVideoSourceFilter* m_filter;
    PlatformCamera* m_camera;
    CIOStream m_log;
    CTimer m_timer;

    std::mutex m_pacingLock;  // guards m_tickFlag
    std::condition_variable m_tick;
    bool m_tickFlag = false;

    kaze::OS::Mutex m_pinLock;  // guards the queue
    bool m_formatSet = false;   // guarded by the filter lock, with the media type
    std::list<tAudioPacket> m_queue;
    std::atomic<size_t> m_queued{0};

    std::mutex m_stateLock;  // guards m_state
    int m_state = 2;

    std::vector<tEncodingCapability> m_capabilities;
};
