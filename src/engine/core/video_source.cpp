// Video source setup: the device list, the source filter and its property page, the capture
// format with its frame-rate fall-back, the preview and capture set-ups and the bit-rate check.
#include <algorithm>
#include <cmath>

#include "base/system/assertion.h"
#include "capture/device_query.h"
#include "capture/dshow_utils.h"
#include "capture/source_config.h"
#include "capture/video_device_manager.h"
#include "engine/core/session_errors.h"
#include "engine/core/status_vocabulary.h"
#include "engine/core/tidewell_core.h"
#include "graph/media_type.h"
#include "graph/own_ids.h"
#include "graph/published_ids.h"

namespace TWCore {

namespace {

using WString = velkor::common::TWString<wchar_t>;

// Upper limits in kilobits per second that ValidateVideoBitate applies to a stream. A rate equal
// to the limit passes.
constexpr int kMaxH264Kbps = 240000;
constexpr int kMaxVP6Kbps = 20000;
// Frame rates of a device list and a configuration match within this many frames per second.
constexpr double kRateTolerance = 0.005;

// SetVideoCaptureFormat stores the negated answer in m_bNeedYV12: I420 and YV12 clear that flag,
// every other subtype sets it.
bool IsPlanar420(const GUID& subtype) {
    return IsEqualGUID(subtype, MEDIASUBTYPE_I420) || IsEqualGUID(subtype, MEDIASUBTYPE_YV12);
}

}  // namespace

// Re-enumerates the devices, then checks the name against them. An empty name asks for the refresh
// alone and succeeds; so does a call when there is no device manager, and then the name is not
// checked.
HRESULT TidewellCore::RefreshAttachedVideoDevicesList(const WString& name) {
    VideoDeviceManager* manager = VideoDeviceManager::GetInstance();
    if (!manager) return S_OK;
    // Only enumerated devices are ever opened: a name that is not one of them is not probed.
    manager->Initialize(std::wstring());
    DeviceName listed(name);
    if (!listed.empty() && !DShowUtils::IsAttachedVideoDevice(listed)) return kVideoDeviceError;
    return S_OK;
}

// Errors are both shown through MessageOnError and returned. kPropertiesError means the source or
// its configuration interface could not be had, kNoPropertyPageError that the page itself failed.
// The argument is ignored.
HRESULT TidewellCore::ShowPropertyPage(bool) {
    kaze::com_ptr<IBaseFilter> filter;
    HRESULT hr = static_cast<ICoreSettings*>(this)->GetVideoSourceFilter(filter.out(), true);
    if (FAILED(hr)) {
        MessageOnError(kPropertiesError);
        return hr;
    }
    kaze::com_ptr<ISourceConfig> config;
    hr = filter->QueryInterface(IID_ISourceConfig, reinterpret_cast<void**>(config.out()));
    if (FAILED(hr) || !config) {
        MessageOnError(kPropertiesError);
        // A query that succeeds without a pointer still has to come back as a failure, hence
        // E_FAIL.
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = config->ShowPropertyPage();
    if (FAILED(hr)) MessageOnError(kNoPropertyPageError);
    return hr;
}

// Works in two stages: it offers the wanted size and rate with each known subtype, and if all are
// refused it edits the capture pin's current format and may settle for another frame rate. The
// filter must already be in the graph under the name SOURCE. It also sets m_bNeedYV12 and can
// change the configured frame rate.
HRESULT TidewellCore::SetVideoCaptureFormat() {
    const tTidewellCoreConfig config = ConfigCopy();
    const double frameRate = config.videoinfo.frameRate;
    // Each dimension falls back by itself: a configured 640x0 becomes 640x240.
    const int width = config.videoinfo.inputSize.width ? config.videoinfo.inputSize.width : 320;
    const int height = config.videoinfo.inputSize.height ? config.videoinfo.inputSize.height : 240;
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    const kaze::com_ptr<ICaptureGraphBuilder2> builder = CaptureGraph();
    if (!graph) WriteToLog(__FILE__, __LINE__, "m_pGraphBuilder");
    if (!builder) WriteToLog(__FILE__, __LINE__, "m_pCaptureGraphBuilder");
    if (!graph || !builder) return kVideoDeviceError;

    kaze::com_ptr<IBaseFilter> source;
    HRESULT hr = graph->FindFilterByName(L"SOURCE", source.out());
    if (FAILED(hr) || !source) {
        LogToFile(FailedWith(hr, L"m_pGraphBuilder->FindFilterByName(L\"SOURCE\", &pFilterCapture.p())"));
        return kVideoDeviceError;
    }

    // Planar 4:2:0 first; with deinterlacing I420 last, since the deinterlacer prefers YV12.
    std::vector<GUID> candidates = {MEDIASUBTYPE_I420, MEDIASUBTYPE_YV12, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY,
                                    MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_HDYC};
    // Rotating by one moves I420 from the front to the back and keeps the rest in order, so YV12
    // is tried first.
    if (config.videoinfo.deinterlace) std::rotate(candidates.begin(), candidates.begin() + 1, candidates.end());
    // The first subtype the device accepts wins, so the list is an order of preference.
    for (const GUID& subtype : candidates) {
        hr = DShowUtils::SetVideoFormat(builder, source, subtype, width, height, frameRate);
        if (SUCCEEDED(hr)) {
            m_bNeedYV12 = !IsPlanar420(subtype);
            return hr;
        }
    }

    kaze::com_ptr<IPin> pin;
    hr = builder->FindPin(source, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 0, pin.out());
    if (FAILED(hr) || !pin) {
        LogString(L"Error : Could not find the selected video device");
        return kVideoDeviceError;
    }
    kaze::com_ptr<IAMStreamConfig> streamConfig;
    hr = pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(streamConfig.out()));
    if (FAILED(hr) || !streamConfig) {
        LogToFile(FailedWith(hr, L"pPinCapture->QueryInterface(IID_IAMStreamConfig, pStreamConfig.ppv())"));
        return kVideoDeviceError;
    }
    DShowUtils::ScopedMediaType format;
    hr = streamConfig->GetFormat(&format.p);
    if (FAILED(hr) || !format.p) {
        LogToFile(FailedWith(hr, L"pStreamConfig->GetFormat(&pamtVideoCap)"));
        return kVideoDeviceError;
    }
    AM_MEDIA_TYPE* mt = format.p;
    // The cast below is valid only for a format block of this type and at least this length; other
    // format types lay out their fields differently.
    if (!IsEqualGUID(mt->formattype, FORMAT_VideoInfo) || !mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER))
        return kVideoFormatError;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    // Frame time counts in units of 100 nanoseconds: 25 fps gives 400000, and a rate of 0 gives 0
    // instead of a division by zero. Every call really sets the format on the device, so a trial
    // that succeeds leaves its rate active.
    auto setRate = [&](double fps) {
        vih->AvgTimePerFrame = fps > 0 ? REFERENCE_TIME(10000000.0 / fps) : 0;
        return streamConfig->SetFormat(mt);
    };
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    // The product is formed in 64 bits so that large sizes do not overflow an int. 640x480 at 16
    // bits gives 614400 bytes.
    vih->bmiHeader.biSizeImage = DWORD(int64_t(width) * height * vih->bmiHeader.biBitCount / 8);
    mt->lSampleSize = vih->bmiHeader.biSizeImage;
    hr = setRate(frameRate);

    if (FAILED(hr)) {
        // Fall back on the nearest rate of the device's list that it takes; a tie goes upward.
        std::vector<double> rates;
        DShowUtils::GetSupportedFrameRate(config.videoinfo.deviceName, rates);  // highest first
        const auto at = std::find_if(rates.begin(), rates.end(),
                                     [&](double r) { return std::fabs(r - frameRate) < kRateTolerance; });
        // The search starts from the refused rate's place in the list. If the list lacks that
        // rate, as with 29.97 against a listed 30, which differ by 0.03, there is no fall-back and
        // the failure stands.
        if (at != rates.end()) {
            const size_t index = size_t(at - rates.begin());
            double upper = 0, lower = 0;
            // Walks from the neighbour towards the front, that is to ever faster rates. The
            // decrement inside the condition lets the unsigned index reach 0 without wrapping.
            for (size_t i = index; i-- > 0;)
                if (SUCCEEDED(setRate(rates[i]))) {
                    upper = rates[i];
                    break;
                }
            // Walks the other way, to slower rates, and also stops at the first one accepted.
            for (size_t i = index + 1; i < rates.size(); ++i)
                if (SUCCEEDED(setRate(rates[i]))) {
                    lower = rates[i];
                    break;
                }
            // If 30 is refused while 60 and 25 are taken, 25 wins, being 5 away against 30. For 20
            // between 25 and 15 the distances are equal and the strict comparison picks 25. With
            // no neighbour accepted the original rate is tried once more.
            double chosen = frameRate;
            if (upper > 0 && lower > 0)
                chosen = (frameRate - lower) < (upper - frameRate) ? lower : upper;
            else if (upper > 0)
                chosen = upper;
            else if (lower > 0)
                chosen = lower;
            // Needed although the rate was accepted before: the last successful trial may have
            // been the other neighbour, which is then still set.
            hr = setRate(chosen);
            if (SUCCEEDED(hr)) {
                SendStatus(Status::kCoreEvent, Status::kCoreUpdateFramerate, WString().Format(L"%.2f", chosen));
                LogString(WString().Format(L"The selected video device doesn't support framerate of %.2f fps. "
                                           L"Changing the framerate to supported value, %.2f fps.",
                                           frameRate, chosen));
                // config is only a copy, so the new rate has to go into m_Config under its lock
                // for later ConfigCopy calls to see it.
                kaze::OS::Lock lock(m_csConfig, kaze::OS::kInfinite);
                m_Config.videoinfo.frameRate = chosen;
            }
        }
    }
    m_bNeedYV12 = !IsPlanar420(mt->subtype);
    return SUCCEEDED(hr) ? S_OK : kVideoSizeOrRateError;
}

// Creates the device's filter, adds it to the graph and prepares it by device type. Failures are
// thrown as long codes; on success *source is the filter to connect from, which may be the end of
// a timecode chain.
HRESULT TidewellCore::SetupVideoSourceForPreview(const std::wstring& name, kaze::com_ptr<IBaseFilter>* source) {
    if (!source) throw long(kVideoDeviceError);
    source->reset();
    // Only a device the device manager enumerates is ever opened.
    DeviceName listed(name);
    if (!DShowUtils::IsAttachedVideoDevice(listed)) throw long(kVideoDeviceError);
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    IBaseFilter* made = nullptr;
    if (!graph || FAILED(DShowUtils::FilterInstance(CLSID_VideoInputDeviceCategory, name, made))) {
        // A filter that was handed out despite a failure is not yet owned by *source and must be
        // released by hand.
        if (made) made->Release();
        throw long(kVideoDeviceError);
    }
    // Ownership passes to the caller's pointer before AddFilter, so a throw from there does not
    // leak the filter.
    source->attach(made);
    if (FAILED(graph->AddFilter(*source, L"SOURCE"))) throw long(kVideoDeviceError);

    switch (m_nVideoDeviceType.load()) {
        case 1: {
            // Comes after AddFilter because the method finds the device by the name SOURCE in the
            // graph.
            const HRESULT hr = SetVideoCaptureFormat();
            if (FAILED(hr)) {
                LogToFile(FailedWith(hr, L"hr = SetVideoCaptureFormat()"));
                throw long(hr);
            }
            IBaseFilter* chain = nullptr;
            // Timecode is optional for the preview: if it cannot be set up, the plain source stays
            // in place and no error is raised.
            if (SUCCEEDED(SetupTimecodeFilter(*source, &chain)) && chain) {
                kaze::com_ptr<IBaseFilter> next;
                next.attach(chain);
                *source = next;
            }
            break;
        }
        case 5:
        // These types skip the format negotiation that would set the flag, so it is set directly.
        case 6: m_bNeedYV12 = true; break;
        case 8: throw long(kVideoFormatError);
        default: break;
    }
    return S_OK;
}

// Works on filters that are already in the graph and ignores the device name. Failures are thrown
// as long codes, including those from ConfigureTimecodeSettings.
HRESULT TidewellCore::SetupVideoSourceForCapture(const std::wstring&, kaze::com_ptr<IBaseFilter>* source,
                                                 const GUID** category) {
    const bool timecode = ConfigCopy().videoinfo.timecode;
    switch (m_nVideoDeviceType.load()) {
        case 1: {
            const HRESULT hr = SetVideoCaptureFormat();
            if (FAILED(hr)) throw long(hr);
            // Must follow SetVideoCaptureFormat, which may store a different frame rate.
            // ConfigureTimecodeSettings takes a fresh copy of the configuration and derives the
            // frame interval from that rate.
            if (timecode) ConfigureTimecodeSettings(source, category);
            break;
        }
        case 5:
        case 6: {
            // Runs before the decoder lookup because it may replace *source itself; the decoder
            // assigned below has to be the final value.
            if (timecode) ConfigureTimecodeSettings(source, category);
            const kaze::com_ptr<IGraphBuilder> graph = Graph();
            kaze::com_ptr<IBaseFilter> decoder;
            const HRESULT hr = graph ? graph->FindFilterByName(L"MPEG2 Decoder", decoder.out()) : E_FAIL;
            if (FAILED(hr) || !decoder) {
                LogToFile(FailedWith(hr, L"m_pGraphBuilder->FindFilterByName(L\"MPEG2 Decoder\", &(pFilterSource->p()))"));
                throw long(kMpegSourceError);
            }
            if (source) *source = decoder;
            if (category) *category = nullptr;
            break;
        }
        default: break;
    }
    return S_OK;
}

// Checks the configured rates against what the chosen encoder can carry and tells the user why it
// refuses. ChangeVideoSettings depends on a format other than 1 or 2 failing here.
HRESULT TidewellCore::ValidateVideoBitate() {
    const tTidewellCoreConfig config = ConfigCopy();
    const auto& info = config.videoinfo;
    const size_t streams = config.hasVideo ? info.encVideoInfo.size() : 1;
    // Never larger than the list, so the loops are safe to index even when a session without video
    // counts as one stream.
    const size_t n = std::min(streams, info.encVideoInfo.size());
    if (info.format == 2) {
        const auto profile = H264EncoderProfiles(info.encoderSettings.h264.profile);
        if (profile == kH264NoProfile) {
            MessageOnError(kH264ProfileError);
            return E_FAIL;
        }
        const float level = info.encoderSettings.h264.level;
        if (level == -1.0f) {
            MessageOnError(kH264LevelError, tErrorDetail::Level(-1.0f));
            return E_FAIL;
        }
        int macroblocks = 0, kbps = 0;
        // The two maxima may come from different streams, as one level must carry them all.
        // 1280x720 at 1000 Kbps beside 320x240 at 3000 Kbps is judged as 3600 macroblocks at 3000
        // Kbps.
        for (size_t i = 0; i < n; ++i) {
            macroblocks = std::max(macroblocks, CalculateNumMacroBlocks(info.encVideoInfo[i].width, info.encVideoInfo[i].height));
            kbps = std::max(kbps, int(info.encVideoInfo[i].bitrate));
        }
        if (kbps == 0) WriteToLog(__FILE__, __LINE__, "videoBitrate");
        if (kbps > kMaxH264Kbps) {
            MessageOnError(kH264BitrateError, tErrorDetail::MaxBitrate(kMaxH264Kbps));
            return E_FAIL;
        }
        // The third argument is macroblocks per second: 3600 at 30 fps makes 108000.
        const float nearest =
            FindNearestLevelForMBCountAndBitrate(profile, macroblocks, int(macroblocks * info.frameRate), kbps);
        if (nearest <= 0) {
            // No level carries the demand (beyond 5.1): the stream cannot be encoded as configured.
            WriteToLog(__FILE__, __LINE__, "desiredLevel");
            MessageOnError(kH264LevelError, tErrorDetail::Level(-1.0f));
            return E_FAIL;
        }
        // Levels rank by their place in the level list: 1b (the number 1.6) lies between 1.0 and 1.1.
        if (H264LevelIndex(nearest) > H264LevelIndex(level)) {
            MessageOnError(kH264LevelError, tErrorDetail::Level(nearest));
            return E_FAIL;
        }
        return S_OK;
    }
    if (info.format == 1) {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t kbps = info.encVideoInfo[i].bitrate;
            // Each stream is judged alone, and a single bad one fails the session: 0 and 20001 are
            // refused, 20000 passes.
            if (kbps == 0 || kbps > uint32_t(kMaxVP6Kbps)) {
                MessageOnError(kVP6BitrateError);
                return E_FAIL;
            }
        }
        return S_OK;
    }
    return E_FAIL;
}

}  // namespace TWCore
