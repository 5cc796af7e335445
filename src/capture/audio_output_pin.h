// CAudioFromCameraOutputPin: the output pin of a sound capture source. Offers the PCM formats the
// device really keeps, sizes the camera's packets from the downstream buffer request, and reports a
// lost device as EC_DEVICE_LOST; queue and delivery are CCapturePinBase's.
//
// Contract: owned by its CVideoSourceFilter (AddRef/Release act on the filter). Threads and locks as
// in CCapturePinBase; OnEvent runs on the pin's thread after the camera has let go of its locks.
// The filter lock guards the media type and the format-set flag.
#pragma once

#include <vector>

#include "capture/capture_pin_base.h"

class CVideoSourceFilter;

class CAudioFromCameraOutputPin : public CCapturePinBase,
                                  public IAMBufferNegotiation,
                                  public IAMStreamConfig,
                                  public IAMAudioInputMixer {
public:
    struct tEncodingCapability {
        int channels;
        int sampleRate;
        int bitsPerSample;
    };

    CAudioFromCameraOutputPin(CVideoSourceFilter* filter, PlatformCamera* camera);
    // The timer calls into this class: it stops before the class is gone.
    ~CAudioFromCameraOutputPin() override { m_timer.Stop(); }

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    int mediatypes() const override { return 1; }
    HRESULT mediatype(int index, kaze::DS::MediaType& mt) override;
    HRESULT FillBuffer(IMediaSample* sample) override { return WaitAndDeliver(sample); }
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

    CVideoSourceFilter* m_filter;
    bool m_formatSet = false;  // guarded by the filter lock, with the media type
    std::vector<tEncodingCapability> m_capabilities;
};
