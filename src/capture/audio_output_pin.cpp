// CAudioFromCameraOutputPin: PCM packets from the platform camera.
#include "capture/audio_output_pin.h"

#include <cstring>

#include "base/system/assertion.h"
#include "capture/video_source_filter.h"
#include "graph/media_type.h"
#include "graph/published_ids.h"
#include "graph/result_codes.h"

// Presents the camera's microphone as a capture pin that delivers PCM sound. A chosen format goes
// to the camera first and is remembered for connections only once the camera accepts it; trial
// runs of the same routine build the capability list that clients enumerate. While capturing, the
// camera calls a static function with each packet, which copies the data into the pin's storage,
// and a periodic timer drives the base class's tick. The remembered format is shared state, read
// and written under the filter's lock.
const int CAudioFromCameraOutputPin::arrChannels[2] = {1, 2};
// Together with the channel table this fixes the capability order: channels outside, rates inside.
// If all 12 combinations are accepted, index 0 is 5512 Hz mono and index 6 is 5512 Hz stereo.
const int CAudioFromCameraOutputPin::arrSampleRates[6] = {5512, 8000, 11025, 22050, 44100, 48000};

CAudioFromCameraOutputPin::CAudioFromCameraOutputPin(CVideoSourceFilter* filter, PlatformCamera* camera)
    : CCapturePinBase(filter, camera, L"Audio/Source"), m_filter(filter) {}

// Each interface is a separate base with its own address, so the cast must name the one requested.
// Success hands out a reference that the caller releases.
HRESULT CAudioFromCameraOutputPin::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualGUID(iid, IID_IAMStreamConfig)) *ppv = static_cast<IAMStreamConfig*>(this);
    else if (IsEqualGUID(iid, IID_IAMBufferNegotiation)) *ppv = static_cast<IAMBufferNegotiation*>(this);
    else if (IsEqualGUID(iid, IID_IAMAudioInputMixer)) *ppv = static_cast<IAMAudioInputMixer*>(this);
    else return CCapturePinBase::QueryInterface(iid, ppv);
    AddRef();
    return S_OK;
}

ULONG CAudioFromCameraOutputPin::AddRef() { return CCapturePinBase::AddRef(); }
ULONG CAudioFromCameraOutputPin::Release() { return CCapturePinBase::Release(); }

// The position argument is ignored. Until SetFormat has succeeded, the offer is 44100 Hz, two
// channels, 16 bits.
HRESULT CAudioFromCameraOutputPin::mediatype(int, kaze::DS::MediaType& mt) {
    kaze::OS::Lock lock(m_pFilter->filter_lock(), kaze::OS::kInfinite);
    if (m_formatSet) {
        mt = m_mt;
    } else {
        mt.init(44100, 2, 16);
    }
    return S_OK;
}

// Returns 0 on success, -1 when the type carries no wave format, or the camera's first nonzero
// code. A failure part way leaves the earlier settings on the camera.
int CAudioFromCameraOutputPin::SetPlatformMicrophoneFormat(const AM_MEDIA_TYPE& type) {
    const WAVEFORMATEX* wfx = kaze::ds_waveformatex(type);
    if (!wfx) return -1;
    if (int rc = m_camera->SetSamplerate(static_cast<int>(wfx->nSamplesPerSec))) return rc;
    if (int rc = m_camera->SetChannels(wfx->nChannels)) return rc;
    if (int rc = m_camera->SetBitsPerSample(wfx->wBitsPerSample)) return rc;
    // A buffer size suggested by the client reaches the camera here, so it takes effect with the
    // next format change, not when it is suggested.
    if (m_request.cbBuffer > 0) m_camera->SetAudioBufferSize(m_request.cbBuffer);
    return m_camera->ConfigureAudio();
}

// Each trial really reconfigures the camera, so running this disturbs the format currently set on
// it.
void CAudioFromCameraOutputPin::DetermineAudioCapability() {
    m_capabilities.clear();
    for (int channels : arrChannels)
        for (int rate : arrSampleRates) {
            kaze::DS::MediaType type(rate, channels, 16);
            if (SetPlatformMicrophoneFormat(type) == 0) m_capabilities.push_back({channels, rate, 16});
        }
}

// Only positive fields are merged; zero or negative ones keep the earlier request. Suggesting 4410
// for cbBuffer and -1 elsewhere changes the buffer size alone, to 25 ms of 44100 Hz 16-bit stereo.
HRESULT CAudioFromCameraOutputPin::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    if (props->cBuffers > 0) m_request.cBuffers = props->cBuffers;
    if (props->cbBuffer > 0) m_request.cbBuffer = props->cbBuffer;
    if (props->cbAlign > 0) m_request.cbAlign = props->cbAlign;
    if (props->cbPrefix > 0) m_request.cbPrefix = props->cbPrefix;
    return S_OK;
}

HRESULT CAudioFromCameraOutputPin::GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    *props = m_request;
    return S_OK;
}

HRESULT CAudioFromCameraOutputPin::SetFormat(AM_MEDIA_TYPE* pmt) {
    if (!pmt || !IsEqualGUID(pmt->majortype, MEDIATYPE_Audio) || !IsEqualGUID(pmt->subtype, MEDIASUBTYPE_PCM) ||
        !kaze::ds_waveformatex(*pmt))
        return E_FAIL;
    if (SetPlatformMicrophoneFormat(*pmt) != 0) {
        SetPlatformMicrophoneFormat(*pmt);  // a device may need a second try after a format change
        return VFW_E_INVALIDMEDIATYPE;
    }
    // Taken only after the camera has accepted the format, so the lock is not held by this method
    // during device calls and a rejected type never replaces the remembered one.
    kaze::OS::Lock flock(m_pFilter->filter_lock(), kaze::OS::kInfinite);
    m_mt = *pmt;
    m_formatSet = true;
    return S_OK;
}

// Goes through mediatype, so it also answers before any SetFormat, with the default. The caller
// owns the returned copy.
HRESULT CAudioFromCameraOutputPin::GetFormat(AM_MEDIA_TYPE** pmt) {
    if (!pmt) return E_POINTER;
    kaze::DS::MediaType type;
    if (FAILED(mediatype(0, type))) return E_FAIL;
    type.copy(*pmt, false);
    return *pmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAudioFromCameraOutputPin::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) return E_POINTER;
    *count = static_cast<int>(m_capabilities.size());
    *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT CAudioFromCameraOutputPin::GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) {
    if (!pmt || !caps) return E_POINTER;
    // This is a success code, so a caller must compare with S_OK rather than use SUCCEEDED to know
    // that it received a type.
    if (index < 0 || index >= static_cast<int>(m_capabilities.size())) return VFW_S_NO_MORE_ITEMS;
    const tEncodingCapability& cap = m_capabilities[static_cast<size_t>(index)];
    kaze::DS::MediaType(cap.sampleRate, cap.channels, cap.bitsPerSample).copy(*pmt, false);
    if (!*pmt) return E_OUTOFMEMORY;
    AUDIO_STREAM_CONFIG_CAPS c;
    // Fields not set below reach the caller as zero. The caller's buffer must hold a whole
    // AUDIO_STREAM_CONFIG_CAPS.
    std::memset(&c, 0, sizeof c);
    c.MinimumChannels = 1;
    c.MaximumChannels = 2;
    c.ChannelsGranularity = 1;
    c.MinimumBitsPerSample = 8;
    c.MaximumBitsPerSample = 16;
    c.BitsPerSampleGranularity = 8;
    c.MinimumSampleFrequency = 5512;
    c.MaximumSampleFrequency = 44100;
    c.SampleFrequencyGranularity = 5512;
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
}

HRESULT CAudioFromCameraOutputPin::get_Enable(BOOL* enabled) {
    if (enabled) *enabled = 1;
    return S_OK;
}

HRESULT CAudioFromCameraOutputPin::put_MixLevel(double level) {
    return m_camera->ConfigureAudioVolume(static_cast<float>(level)) == 0 ? S_OK : E_FAIL;
}

HRESULT CAudioFromCameraOutputPin::OnFilterRun() {
    SetRunning(true);
    // Registering id 1 again on a later run replaces the entry and restarts its count, so timers
    // do not pile up. OnTimer runs on the timer's thread.
    m_timer.SetTimer(100, 1, [this](unsigned int id) { return OnTimer(id); });
    ClearQueue();
    return S_OK;
}

HRESULT CAudioFromCameraOutputPin::OnFilterStop() {
    SetRunning(false);
    return S_OK;
}

HRESULT CAudioFromCameraOutputPin::OnThreadStartPlay() {
    // The camera gets this pin as a raw context pointer, so the pin must outlive the packets
    // delivered to it.
    m_camera->SetSoundPacketFunction(&CAudioFromCameraOutputPin::GetAudioFrame, this);
    return S_OK;
}

unsigned int CAudioFromCameraOutputPin::OnTimer(unsigned int) {
    Tick();
    return 0;
}

void CAudioFromCameraOutputPin::GetAudioFrame(const tCameraPacket& record) {
    // The copying lambda refers to the record by reference, so it must be run before this function
    // returns.
    static_cast<CAudioFromCameraOutputPin*>(record.context)
        ->Store(static_cast<uint32_t>(record.length), record.start, record.end, [&](uint8_t* out) {
            std::memcpy(out, record.data, static_cast<size_t>(record.length));
            return true;
        });
}

void CAudioFromCameraOutputPin::OnEvent(unsigned int) {
    kaze::com_ptr<IMediaEventSink> sink = m_filter->event_sink();
    const HRESULT hr = sink ? S_OK : E_NOINTERFACE;
    if (!SUCCEEDED(hr) || !sink) {
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
        WriteToLog(__FILE__, __LINE__, "pEventSink");
        return;
    }
    // A second parameter of 0 tells the graph that the device was removed, not that it came back.
    sink->Notify(EC_DEVICE_LOST, 0, 0);
}
