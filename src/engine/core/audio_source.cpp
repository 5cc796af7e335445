// Sound source setup: the device list, the source with its PCM format and the resampler, the
// encoder's bit rate and AAC configuration, and the input volume.
#include <algorithm>
#include <cmath>
#include <limits>

#include "audio_encoders/aac_filter.h"
#include "base/system/assertion.h"
#include "capture/audio_device_manager.h"
#include "capture/device_query.h"
#include "capture/dshow_utils.h"
#include "capture/source_config.h"
#include "engine/core/session_errors.h"
#include "engine/core/tidewell_core.h"
#include "engine/graphs/mux_stream_pin.h"
#include "graph/media_type.h"
#include "graph/published_ids.h"
#include "mux/flv_mux_interfaces.h"

namespace TWCore {

namespace {

using WString = velkor::common::TWString<wchar_t>;

// Every format the engine asks for is mono or stereo; parametric stereo is stereo here.
unsigned ChannelCount(const tTidewellCoreConfig& config) { return config.audioinfo.channels == 1 ? 1 : 2; }

// Every failed step, a null filter included, counts as not DV.
bool IsDVSource(IBaseFilter* filter) {
    kaze::com_ptr<ISourceConfig> config;
    bool dv = false;
    return filter && SUCCEEDED(filter->QueryInterface(IID_ISourceConfig, reinterpret_cast<void**>(config.out()))) &&
           config && SUCCEEDED(config->IsDVInput(dv)) && dv;
}

// The first pin of `filter` that is an enabled sound input mixer, or null.
kaze::com_ptr<IAMAudioInputMixer> FirstMixer(IBaseFilter* filter, bool& listed) {
    // `listed` tells a filter whose pins could not be enumerated from one that merely has no
    // enabled mixer; the result is null in both cases.
    listed = false;
    kaze::com_ptr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(pins.out())) || !pins) return nullptr;
    listed = true;
    for (;;) {
        IPin* raw = nullptr;
        ULONG fetched = 0;
        // Next hands over one reference per pin; attach below takes it without adding another, so
        // each pass releases its own pin.
        if (pins->Next(1, &raw, &fetched) != S_OK || !raw) return nullptr;
        kaze::com_ptr<IPin> pin;
        pin.attach(raw);
        PIN_INFO info{};
        if (FAILED(pin->QueryPinInfo(&info))) continue;
        // QueryPinInfo returns the owning filter with a reference of its own, which would leak
        // once per pin if it were not released here.
        if (info.pFilter) info.pFilter->Release();
        kaze::com_ptr<IAMAudioInputMixer> mixer;
        BOOL enabled = FALSE;
        // All three conditions must hold. A mixer pin that is disabled or cannot tell its state is
        // passed over and the search goes on.
        if (SUCCEEDED(pin->QueryInterface(IID_IAMAudioInputMixer, reinterpret_cast<void**>(mixer.out()))) && mixer &&
            SUCCEEDED(mixer->get_Enable(&enabled)) && enabled)
            return mixer;
    }
}

}  // namespace

HRESULT TidewellCore::RefreshAttachedAudioDevicesList(const WString& name) {
    AudioDeviceManager* manager = AudioDeviceManager::GetInstance();
    if (!manager) return S_OK;
    // Only enumerated devices are ever opened: a name that is not one of them is not probed.
    manager->Initialize(std::wstring());
    DeviceName listed(name);
    // An empty name is accepted, as no device is being asked for; only a name that is missing from
    // the attached devices is an error.
    if (!listed.empty() && !DShowUtils::IsAttachedAudioDevice(listed)) return kAudioDeviceError;
    return S_OK;
}

HRESULT TidewellCore::SetupAudioSourceForPreview(const std::wstring& name, kaze::com_ptr<IBaseFilter>* source,
                                                 const std::wstring&, bool) {
    // Device types without a case return S_OK and leave `source` untouched, so success alone does
    // not mean that a filter was made.
    switch (m_nAudioDeviceType.load()) {
        case 1: return SetupAudioSourcePCM(name, source, false);
        case 5:
        case 6: return SetupAudioSourceMPEG(name, source);
        case 8: return kAudioFormatError;
        default: return S_OK;
    }
}

HRESULT TidewellCore::SetupAudioSourceForCapture(const std::wstring& name, kaze::com_ptr<IBaseFilter>* source,
                                                 const std::wstring&, bool) {
    switch (m_nAudioDeviceType.load()) {
        // In capture mode the PCM setup expects `source` to hold the device filter already; the
        // preview path creates it.
        case 1: return SetupAudioSourcePCM(name, source, true);
        case 5:
        case 6: {
            const kaze::com_ptr<IGraphBuilder> graph = Graph();
            kaze::com_ptr<IBaseFilter> resample;
            const HRESULT hr = graph ? graph->FindFilterByName(L"Audio Resample", resample.out()) : E_FAIL;
            if (FAILED(hr) || !resample) {
                LogToFile(FailedWith(hr, L"m_pGraphBuilder->FindFilterByName(L\"Audio Resample\", &(pFilterSource->p()))"));
                return kMpegSourceError;
            }
            if (source) *source = resample;
            const HRESULT configured = ConfigureAudioResampler();
            if (FAILED(configured)) {
                LogToFile(FailedWith(configured, L"ConfigureAudioResampler()"));
                return kResamplerError;
            }
            return S_OK;
        }
        case 8: return kAudioFormatError;
        default: return S_OK;
    }
}

// Preview creates the device filter and adds it to the graph; capture works on the filter passed
// in. When a resampler is inserted, `source` holds the resampler on return, so the caller
// continues the graph from there and not from the device.
HRESULT TidewellCore::SetupAudioSourcePCM(const std::wstring& name, kaze::com_ptr<IBaseFilter>* source, bool capture) {
    if (!source) return E_POINTER;
    const tTidewellCoreConfig config = ConfigCopy();
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    const kaze::com_ptr<ICaptureGraphBuilder2> builder = CaptureGraph();
    if (!graph || !builder) return kAudioDeviceError;
    if (!capture) {
        // Drops the caller's earlier filter first, so that a refused device name leaves null and
        // not a stale source.
        source->reset();
        // Only a device the device manager enumerates is ever opened.
        DeviceName listed(name);
        if (!DShowUtils::IsAttachedAudioDevice(listed)) return kAudioDeviceError;
        IBaseFilter* made = nullptr;
        if (FAILED(DShowUtils::FilterInstance(CLSID_AudioInputDeviceCategory, name, made))) {
            // The pointer is still raw at this point, so a filter left behind by a failed call has
            // to be released by hand.
            if (made) made->Release();
            return kAudioDeviceError;
        }
        source->attach(made);
        if (FAILED(graph->AddFilter(*source, L"AUDIO SOURCE"))) return kAudioDeviceError;
    }
    if (!*source) return kAudioDeviceError;

    kaze::com_ptr<IBaseFilter> video, sound;
    static_cast<ICoreSettings*>(this)->GetVideoSourceFilter(video.out(), false);
    static_cast<ICoreSettings*>(this)->GetAudioSourceFilter(sound.out(), false);
    // Both the picture and the sound source must be DV; a DV source on one side only still gets
    // the resampler.
    const bool dvPair = IsDVSource(video) && IsDVSource(sound);

    const unsigned channels = ChannelCount(config);
    const unsigned rate = config.audioinfo.sampleRate;
    const bool taken = SUCCEEDED(DShowUtils::SetAudioCaptureFormat(builder, *source, channels, rate, 16));
    // In preview a device that takes the configured format is used directly. Capture goes on even
    // then, and inserts the resampler unless both sources are DV.
    if (!capture && taken) return S_OK;
    if (!taken) {
        // The nearest rate the device has at or above the configured one, else the highest below.
        std::vector<int> rates;
        DShowUtils::GetSupportedSampleRate(name, rates, int(channels));
        std::sort(rates.begin(), rates.end());
        int chosen = 0;
        // lower_bound relies on the sort above. With 8000, 22050 and 48000 on offer, a configured
        // 44100 picks 48000; a configured 96000 finds nothing above and falls back to 48000, the
        // last entry.
        const auto above = std::lower_bound(rates.begin(), rates.end(), int(rate));
        if (above != rates.end()) chosen = *above;
        else if (!rates.empty()) chosen = rates.back();
        // An empty rate list leaves `chosen` at 0 and the device format as it was. The result is
        // not checked: this is a best effort, and the resampler delivers the configured rate.
        if (chosen) DShowUtils::SetAudioCaptureFormat(builder, *source, channels, unsigned(chosen), 16);
    }

    // A DV pair stays without a resampler, and `source` remains the device filter.
    if (!dvPair) {
        kaze::com_ptr<IBaseFilter> resampler;
        HRESULT hr = m_Factories.audioResampler(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(resampler.out()));
        if (FAILED(hr) || !resampler) {
            LogToFile(FailedWith(hr, L"CreateInstance_AudioResampler(__null, IID_IBaseFilter, pFilterResampler.ppv())"));
            return kResamplerError;
        }
        // The filter must be in the graph under exactly this name before ConfigureAudioResampler
        // runs, because that method finds it by name.
        hr = graph->AddFilter(resampler, L"Audio Resampler");
        if (FAILED(hr)) {
            LogToFile(FailedWith(hr, L"m_pGraphBuilder->AddFilter(pFilterResampler, L\"Audio Resampler\")"));
            return kResamplerError;
        }
        // The output format is set before the input is connected to the device.
        hr = ConfigureAudioResampler();
        if (FAILED(hr)) {
            LogToFile(FailedWith(hr, L"ConfigureAudioResampler()"));
            return kResamplerError;
        }
        kaze::com_ptr<IPin> out, in;
        // TRUE limits the search to pins that are not yet connected, here and for the resampler's
        // input below.
        hr = builder->FindPin(*source, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, TRUE, 0, out.out());
        if (FAILED(hr) || !out) {
            LogToFile(FailedWith(hr, L"m_pCaptureGraphBuilder->FindPin(*pFilterSource, PINDIR_OUTPUT, 0, &MEDIATYPE_Audio, true, 0, &pPinSourceOut.p())"));
            return kAudioDeviceError;
        }
        hr = builder->FindPin(resampler, PINDIR_INPUT, nullptr, nullptr, TRUE, 0, in.out());
        if (FAILED(hr) || !in) {
            LogToFile(FailedWith(hr, L"m_pCaptureGraphBuilder->FindPin(pFilterResampler, PINDIR_INPUT, 0, 0, true, 0, &pPinResampleIn.p())"));
            return kResamplerError;
        }
        // ConnectDirect inserts no converters, so the two pins must agree on a format themselves.
        hr = graph->ConnectDirect(out, in, nullptr);
        if (FAILED(hr)) {
            LogToFile(FailedWith(hr, L"m_pGraphBuilder->ConnectDirect(pPinSourceOut, pPinResampleIn, 0)"));
            return kResamplerError;
        }
        *source = resampler;
    }
    if (!capture && !taken)
        LogString(L"Audio source does not support the selected sample rate and/or channels. Re-sampling the audio to "
                  L"desired setting.");
    return S_OK;
}

// Errors leave this method as a thrown long, not as a return value, and no path returns normally.
// The two setup methods that call it do not catch, so the exception passes on to their callers.
HRESULT TidewellCore::SetupAudioSourceMPEG(const std::wstring& name, kaze::com_ptr<IBaseFilter>* source) {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    DeviceName listed(name);
    if (!source || !graph || !DShowUtils::IsAttachedAudioDevice(listed)) throw long(kAudioDeviceError);
    source->reset();
    IBaseFilter* made = nullptr;
    if (FAILED(DShowUtils::FilterInstance(CLSID_AudioInputDeviceCategory, name, made))) {
        // Must come before the throw, because the raw pointer has no owner yet that would release
        // it during unwinding.
        if (made) made->Release();
        throw long(kAudioDeviceError);
    }
    source->attach(made);
    if (FAILED(graph->AddFilter(*source, L"AUDIO SOURCE"))) throw long(kAudioDeviceError);
    // No MPEG audio decoder can be made here: such sources stay unsupported.
    void* decoder = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_NULL, nullptr, 0, IID_IBaseFilter, &decoder);
    LogToFile(FailedWith(hr, L"CoCreateInstance(CLSID_CMpegAudioCodec, NULL, CLSCTX_INPROC, IID_IBaseFilter, "
                             L"pFilterMPEGAudioDecoder.ppv())"));
    throw long(kMpegSourceError);
}

// Sets the resampler's output to 16-bit PCM at the configured rate and channel count. It works on
// the filter in the current graph, so that filter has to be added first.
HRESULT TidewellCore::ConfigureAudioResampler() {
    const tTidewellCoreConfig config = ConfigCopy();
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!graph) {
        WriteToLog(__FILE__, __LINE__, "m_pGraphBuilder");
        return E_FAIL;
    }
    kaze::com_ptr<IBaseFilter> resampler;
    HRESULT hr = graph->FindFilterByName(L"Audio Resampler", resampler.out());
    if (FAILED(hr)) return hr;
    kaze::com_ptr<IPin> pin;
    // A resampler without a pin of this name counts as having nothing to configure, which is
    // success and not an error.
    if (FAILED(resampler->FindPin(L"Output", pin.out())) || !pin) return S_OK;
    kaze::com_ptr<IAMStreamConfig> streamConfig;
    hr = pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(streamConfig.out()));
    if (FAILED(hr) || !streamConfig) return FAILED(hr) ? hr : E_FAIL;
    const WORD channels = WORD(ChannelCount(config));
    kaze::DS::MediaType type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX), true);
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(type.pbFormat);
    wfx->wFormatTag = 1;
    wfx->nChannels = channels;
    wfx->nSamplesPerSec = config.audioinfo.sampleRate;
    // Two bytes per sample and channel: 44100 Hz stereo gives 176400 bytes per second and a block
    // of 4 bytes. These fields must agree with each other and with lSampleSize, so change them
    // together.
    wfx->nAvgBytesPerSec = config.audioinfo.sampleRate * channels * 2;
    wfx->nBlockAlign = WORD(channels * 2);
    wfx->wBitsPerSample = 16;
    wfx->cbSize = 0;
    type.lSampleSize = wfx->nBlockAlign;
    hr = streamConfig->SetFormat(&type);
    if (FAILED(hr)) {
        LogToFile(FailedWith(hr, L"pStreamConfig->SetFormat(&amt)"));
        // The precise code goes to the log only; callers see a plain E_FAIL.
        return E_FAIL;
    }
    return S_OK;
}

namespace {

// Applies the capability of `encoder`'s first output pin with the current sample rate, the
// target byte rate and the channel count; 0x80000008 when none matches.
HRESULT SelectEncoderCapability(ICaptureGraphBuilder2* builder, IBaseFilter* encoder, DWORD bytesPerSecond,
                                WORD channels) {
    kaze::com_ptr<IPin> pin;
    // FALSE accepts a connected pin as well, so this also works once the encoder is linked into
    // the graph.
    HRESULT hr = builder->FindPin(encoder, PINDIR_OUTPUT, nullptr, nullptr, FALSE, 0, pin.out());
    if (FAILED(hr) || !pin) return FAILED(hr) ? hr : E_FAIL;
    kaze::com_ptr<IAMStreamConfig> config;
    hr = pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(config.out()));
    if (FAILED(hr) || !config) return FAILED(hr) ? hr : E_FAIL;
    int count = 0, size = 0;
    hr = config->GetNumberOfCapabilities(&count, &size);
    if (FAILED(hr)) return hr;
    DShowUtils::ScopedMediaType current;
    hr = config->GetFormat(&current.p);
    if (FAILED(hr) || !current.p) return FAILED(hr) ? hr : E_FAIL;
    const WAVEFORMATEX* now = kaze::ds_waveformatex(*current.p);
    if (!now) return E_FAIL;
    // The rate the encoder has now is kept as a condition, so choosing a bit rate never changes
    // the sample rate.
    const DWORD rate = now->nSamplesPerSec;
    // Sized as the encoder reports for one capability record, and at least one byte so that data()
    // points to real storage.
    std::vector<BYTE> caps(size_t(std::max(size, 1)));
    for (int i = 0; i < count; ++i) {
        DShowUtils::ScopedMediaType cap;
        // A capability that cannot be read is skipped; the remaining ones may still match.
        if (config->GetStreamCaps(i, &cap.p, caps.data()) != S_OK || !cap.p) continue;
        const WAVEFORMATEX* wfx = kaze::ds_waveformatex(*cap.p);
        // The byte rate must match exactly, no nearest value is sought, and the first match wins.
        if (wfx && wfx->nSamplesPerSec == rate && wfx->nAvgBytesPerSec == bytesPerSecond && wfx->nChannels == channels)
            return config->SetFormat(cap.p);
    }
    return E_FAIL;
}

}  // namespace

HRESULT TidewellCore::AudioBitRate(ICaptureGraphBuilder2* builder) {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!graph) WriteToLog(__FILE__, __LINE__, "m_pGraphBuilder");
    if (!builder) WriteToLog(__FILE__, __LINE__, "pBuilder");
    if (!graph || !builder) return E_FAIL;
    kaze::com_ptr<IBaseFilter> encoder;
    const HRESULT hr = graph->FindFilterByName(L"Audio Encoder", encoder.out());
    if (FAILED(hr)) return hr;
    const tTidewellCoreConfig config = ConfigCopy();
    // The configured rate is in kilobits per second while capabilities are compared in bytes: 128
    // becomes 128000 / 8 = 16000.
    return SelectEncoderCapability(builder, encoder, DWORD(config.audioinfo.bitrate) * 1000 / 8,
                                   WORD(ChannelCount(config)));
}

HRESULT TidewellCore::ChangeAACSettings(ICaptureGraphBuilder2* builder) {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!graph) WriteToLog(__FILE__, __LINE__, "m_pGraphBuilder");
    if (!builder) WriteToLog(__FILE__, __LINE__, "pBuilder");
    if (!graph || !builder) return E_FAIL;
    kaze::com_ptr<IBaseFilter> encoder;
    HRESULT hr = graph->FindFilterByName(L"Audio Encoder", encoder.out());
    if (FAILED(hr)) return hr;
    kaze::com_ptr<AACTrans::IAACparams> params;
    hr = encoder->QueryInterface(IID_IAACParams, reinterpret_cast<void**>(params.out()));
    if (FAILED(hr) || !params) return FAILED(hr) ? hr : E_FAIL;
    const tTidewellCoreConfig config = ConfigCopy();
    // The capability is applied before GetAACConfig is called, so the header is read after the new
    // rate and channel count have been selected.
    hr = SelectEncoderCapability(builder, encoder, DWORD(config.audioinfo.bitrate) * 1000 / 8, WORD(ChannelCount(config)));
    if (hr == E_FAIL) return hr;
    int size = 0;
    char* data = nullptr;
    hr = params->GetAACConfig(size, data);
    if (FAILED(hr)) return hr;
    const size_t streams = config.hasVideo ? config.videoinfo.encVideoInfo.size() : 1;
    // Every multiplexer receives the same header, since there is one sound encoder for all
    // streams. The first failure ends the loop, and those already served keep theirs.
    for (size_t i = 0; i < std::min<size_t>(streams, kMaxStreams); ++i) {
        WString name;
        hr = GetMuxNameByIndex(i, name);
        if (FAILED(hr)) return hr;
        kaze::com_ptr<BrixFlvSDK::IAACConfig> aac;
        if (FAILED(hr = MuxStreamInterface(graph.get(), name.c_str(), aac))) return hr;
        aac->SetASCHeader(reinterpret_cast<const unsigned char*>(data), size);
    }
    return S_OK;
}

HRESULT TidewellCore::SetAudioInputVolume(int volume) {
    if (!Graph()) WriteToLog(__FILE__, __LINE__, "m_pGraphBuilder");
    kaze::com_ptr<IBaseFilter> source;
    if (FAILED(static_cast<ICoreSettings*>(this)->GetAudioSourceFilter(source.out(), true)) || !source) return E_FAIL;
    bool listed = false;
    const kaze::com_ptr<IAMAudioInputMixer> mixer = FirstMixer(source, listed);
    if (!mixer) return E_FAIL;
    // Percent becomes the mixer's 0.0 to 1.0 scale after clamping: 50 gives 0.5, and both 100 and
    // 150 give 1.0.
    mixer->put_MixLevel(std::clamp(volume, 0, 100) / 100.0);
    return S_OK;
}

HRESULT TidewellCore::SetAudioVolume(int volume) { return SetAudioInputVolume(volume); }

// `volume` is written only when S_OK is returned. S_FALSE, for a source without an enabled mixer
// or a level that cannot be read, passes a SUCCEEDED test, so callers must compare with S_OK.
HRESULT TidewellCore::GetAudioVolume(int& volume) {
    kaze::com_ptr<IBaseFilter> source;
    if (FAILED(static_cast<ICoreSettings*>(this)->GetAudioSourceFilter(source.out(), true)) || !source) return E_FAIL;
    bool listed = false;
    const kaze::com_ptr<IAMAudioInputMixer> mixer = FirstMixer(source, listed);
    if (!mixer) return S_FALSE;
    // A mixer that reports no level leaves the marker: the configured volume is what was set.
    double level = std::numeric_limits<double>::quiet_NaN();
    if (FAILED(mixer->get_MixLevel(&level))) return S_FALSE;
    // NaN can only be detected with isnan, as it compares unequal even to itself.
    if (std::isnan(level)) {
        // The lock guards the read of m_Config, of which one field is needed here, so no full copy
        // is made.
        kaze::OS::Lock lock(m_csConfig, kaze::OS::kInfinite);
        volume = std::clamp(int(m_Config.audioinfo.volume), 0, 100);
    } else {
        // Adding 0.5 rounds to the nearest percent: 0.29 times 100 can come out just below 29, and
        // a plain cast would then report 28.
        volume = std::clamp(int(level * 100 + 0.5), 0, 100);
    }
    return S_OK;
}

}  // namespace TWCore
