// The video encoder of a session: its configuration when the graph is built, the changes the
// auto-adjust controller makes while it runs, and the VP6 bit-rate control of streams that share
// an output size.
#include <vector>

#include "base/assertion.h"
#include "engine/tidewell_core.h"
#include "engine/video_encoder_values.h"
#include "graph/own_ids.h"
#include "mux/flv_mux_interfaces.h"
#include "video_encoders/vp6_encoder_interfaces.h"

namespace TWCore {

namespace {

using WString = velkor::common::TWString<wchar_t>;

// Finds the VP6 encoder filter in the graph by name, configures it, and adjusts it while the
// session runs. ChangeVideoSettings applies the whole configuration and records which streams
// share an output size; ControlVP6Bitrate later uses those flags, with the wanted and measured bit
// rates, to correct the quantizer limits. The dynamic setters and the bit-rate getter look the
// encoder up afresh on each call, and they return kNoEncoderError for format 2, as does the setup
// once its checks pass. Configuration is read from a copy, while m_encoderLock covers the use of
// the encoder and the sharing flags.
constexpr HRESULT kNoEncoderError = -101;

// The call text is appended after formatting, so a percent sign in it is not read as a conversion.
// E_FAIL gives "Failed with error 80004005:" followed by the call.
WString FailedWith(HRESULT hr, const wchar_t* call) {
    return WString().Format(L"Failed with error %x:", unsigned(hr)) + call;
}

}  // namespace

// Takes no lock itself; the callers here hold m_encoderLock around both the lookup and the use of
// the result. An empty pointer comes back with a failure code in hr, so a caller may return hr as
// it is.
kaze::com_ptr<brixds::IVP62Glint8E2> TidewellCore::VP6Encoder(HRESULT& hr, bool logCalls) {
    kaze::com_ptr<brixds::IVP62Glint8E2> encoder;
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    kaze::com_ptr<IBaseFilter> filter;
    hr = graph ? graph->FindFilterByName(L"VP62_GL8 Compressor", filter.out()) : E_FAIL;
    if (FAILED(hr) || !filter) {
        // A success code without a filter becomes E_FAIL; otherwise callers that return hr would
        // report success with no encoder.
        if (SUCCEEDED(hr)) hr = E_FAIL;
        if (logCalls) LogToFile(FailedWith(hr, L"m_pGraphBuilder->FindFilterByName(L\"VP62_GL8 Compressor\", &pFilterVP62.p())"));
        return encoder;
    }
    hr = filter->QueryInterface(brixds::IID_VP62Glint8E2, reinterpret_cast<void**>(encoder.out()));
    if ((FAILED(hr) || !encoder) && logCalls)
        LogToFile(FailedWith(FAILED(hr) ? hr : E_FAIL, L"pFilterVP62->QueryInterface(IID_VP62Glint8E2, pVP62Glint8E.ppv())"));
    if (SUCCEEDED(hr) && !encoder) hr = E_FAIL;
    return encoder;
}

HRESULT TidewellCore::ChangeVideoSettings() {
    if (!Graph()) WriteToLog(__FILE__, __LINE__, "m_pGraphBuilder");
    const tTidewellCoreConfig config = ConfigCopy();
    const auto& info = config.videoinfo;
    // Without video one stream is still counted, and the cap keeps later indexes inside the arrays
    // of kMaxStreams entries.
    const size_t n = std::min<size_t>(config.hasVideo ? info.encVideoInfo.size() : 1, kMaxStreams);
    HRESULT hr = ValidateVideoBitate();
    if (FAILED(hr)) return hr;
    // A configuration nobody validated may carry no frame rate or an empty size.
    const int spacing = KeyFrameSpacing(info.frameRate, info.format == 2 ? info.encoderSettings.h264.keyframeFrequency
                                                                          : info.encoderSettings.vp6.keyframeFrequency);
    // The size test matters when there is no video: n is then 1, and an empty stream list would be
    // read out of bounds in the loop below.
    if (spacing < 0 || n > info.encVideoInfo.size()) return E_INVALIDARG;
    for (size_t i = 0; i < n; ++i)
        if (!info.encVideoInfo[i].width || !info.encVideoInfo[i].height) return E_INVALIDARG;

    if (info.format == 2) {
        // The H.264 encoder filter is configured through its own interface once it is in the build.
        kaze::com_ptr<IBaseFilter> filter;
        hr = Graph() ? Graph()->FindFilterByName(L"H264 Compressor", filter.out()) : E_FAIL;
        // Either way this path ends in kNoEncoderError; the log tells a missing filter (the
        // FindFilterByName error) from one that is present but has no usable interface
        // (E_NOINTERFACE).
        LogToFile(FailedWith(FAILED(hr) ? hr : E_NOINTERFACE,
                             FAILED(hr) ? L"m_pGraphBuilder->FindFilterByName(L\"H264 Compressor\", &pFilterH264.p())"
                                        : L"pFilterH264->QueryInterface(IID_H264Compressor, pH264Interface.ppv())"));
        return kNoEncoderError;
    }

    std::lock_guard<std::mutex> lock(m_encoderLock);
    const kaze::com_ptr<brixds::IVP62Glint8E2> vp6 = VP6Encoder(hr, true);
    if (!vp6) return kNoEncoderError;
    const auto& vp6Settings = info.encoderSettings.vp6;
    std::vector<int> kbps(n), q(n);
    std::vector<brixds::IVP62Glint8E::tSize> sizes(n);
    for (size_t i = 0; i < n; ++i) {
        const tEncVideoInfo& out = info.encVideoInfo[i];
        kbps[i] = int(out.bitrate);
        sizes[i] = {out.width, out.height};
        // Each stream gets its own quantizer limit, worked out from its bit rate and size together
        // with the common frame rate and quality.
        q[i] = VP6MaxQuantizer(out.bitrate, info.frameRate, out.width, out.height, vp6Settings.quality);
    }
    const int buffer = VP6BufferLevelMs(vp6Settings.datarateWindow);
    vp6->set_OutputStreams(int(n));
    vp6->set_MultiTargetBitRate(int(n), kbps.data());
    vp6->set_OutputVideoSizes(int(n), sizes.data());
    vp6->set_Mode(0);
    vp6->set_EndUsage(0);
    vp6->set_AllowDF(1);
    vp6->set_NoiseSensitivity(VP6NoiseSensitivity(vp6Settings.noiseReduction));
    vp6->set_Speed(VP6Speed(vp6Settings.cpuUsage));
    // Maximum, optimal and starting level all get the same value, derived from the one data rate
    // window setting.
    vp6->set_MaximumBufferLevel(buffer);
    vp6->set_OptimalBufferLevel(buffer);
    vp6->set_StartingBufferLevel(buffer);
    vp6->set_MultiQuantizerMax(int(n), q.data());
    vp6->set_ForceKeyFrameEvery(spacing);
    vp6->set_KeyFrameInterval(VP6KeyFrameIntervalMs(vp6Settings.keyframeFrequency));
    // The encoder plans its instances when it starts; before that the configuration tells which
    // streams share an output size.
    for (size_t i = 0; i < n; ++i) {
        // An answer of true from the encoder is final; otherwise the sizes are compared. With
        // 640x360, 640x360 and 320x180 and no sharing reported, the flags become true, true,
        // false.
        bool shared = false;
        vp6->get_StreamEncoderInfo(int(i), &shared);
        for (size_t j = 0; j < n && !shared; ++j)
            shared = j != i && info.encVideoInfo[j].width == info.encVideoInfo[i].width &&
                     info.encVideoInfo[j].height == info.encVideoInfo[i].height;
        m_bStreamEncoderInfo[i] = shared;
    }
    return S_OK;
}

HRESULT TidewellCore::SetVideoBitrateDynamic(unsigned long, int kbps) {
    const tTidewellCoreConfig config = ConfigCopy();
    if (config.videoinfo.format == 2) return kNoEncoderError;  // see ChangeVideoSettings
    std::lock_guard<std::mutex> lock(m_encoderLock);
    HRESULT hr = S_OK;
    const kaze::com_ptr<brixds::IVP62Glint8E2> vp6 = VP6Encoder(hr, false);
    if (!vp6) {
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
        return hr;
    }
    if (config.videoinfo.encVideoInfo.empty()) return E_INVALIDARG;
    const tEncVideoInfo& first = config.videoinfo.encVideoInfo.front();
    int q = VP6MaxQuantizer(kbps, config.videoinfo.frameRate, first.width, first.height,
                            config.videoinfo.encoderSettings.vp6.quality);
    // Checked before any setter runs, so a rejected bit rate leaves the encoder as it was.
    if (q < 0) return E_INVALIDARG;
    const HRESULT quantizer = vp6->set_MultiQuantizerMax(1, &q);
    hr = vp6->set_TargetBitRateDynamic(0, kbps, true);
    // The bit rate is set even if the quantizer call failed. The quantizer's error then takes
    // precedence in the result, and the success line is logged only when both calls succeeded.
    if (FAILED(quantizer)) hr = quantizer;
    if (SUCCEEDED(hr)) LogString(WString().Format(L"Auto Adjust : Video bitrate set to %d Kbps", kbps));
    return hr;
}

HRESULT TidewellCore::SetVideoOutputFPSDynamic(unsigned long, int percent) {
    // The unsigned comparison also refuses negative values, since -1 converts to a huge number.
    // Accepted values below 50 are raised rather than refused: 30 becomes 50, 80 stays 80.
    if (unsigned(percent) > 100u) return E_FAIL;
    percent = std::max(percent, 50);
    if (ConfigCopy().videoinfo.format == 2) return kNoEncoderError;  // see ChangeVideoSettings
    std::lock_guard<std::mutex> lock(m_encoderLock);
    HRESULT hr = S_OK;
    const kaze::com_ptr<brixds::IVP62Glint8E2> vp6 = VP6Encoder(hr, false);
    if (!vp6) {
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
        return hr;
    }
    vp6->set_OutputFrameRateDynamic(0, percent);
    LogString(WString().Format(L"Auto Adjust : Output frame rate set to %d percent of input frame rate.", percent));
    return S_OK;
}

HRESULT TidewellCore::GetCurrentVideoBitrate(unsigned long stream, int* kbps) {
    if (!kbps) return E_POINTER;
    *kbps = 0;
    // The output is already zero here, so a caller that ignores the error reads 0 and not an old
    // value.
    if (ConfigCopy().videoinfo.format == 2) return kNoEncoderError;  // see ChangeVideoSettings
    std::lock_guard<std::mutex> lock(m_encoderLock);
    HRESULT hr = S_OK;
    const kaze::com_ptr<brixds::IVP62Glint8E2> vp6 = VP6Encoder(hr, false);
    if (!vp6) return hr;
    hr = vp6->get_TargetBitRate(int(stream), kbps);
    if (FAILED(hr)) {
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
        *kbps = 0;
    }
    return hr;
}

HRESULT TidewellCore::ControlVP6Bitrate() {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!graph) return E_FAIL;
    const tTidewellCoreConfig config = ConfigCopy();
    // Only one call in keyframeFrequency + 1 does the work: with a frequency of 5, five calls
    // return S_OK at once and the sixth goes on and restarts the count.
    if (++m_nRateControlTicks % (config.videoinfo.encoderSettings.vp6.keyframeFrequency + 1) != 0) return S_OK;
    m_nRateControlTicks = 0;
    const int n = int(std::min<size_t>(config.hasVideo ? config.videoinfo.encVideoInfo.size() : 1, kMaxStreams));
    int desired[kMaxStreams] = {};
    long actual[kMaxStreams] = {};
    // Must stay ahead of the lock taken below: GetCurrentVideoBitrate locks m_encoderLock itself,
    // and a std::mutex cannot be locked twice by one thread. A failed read leaves that stream's
    // desired rate at 0.
    for (int i = 0; i < n; ++i)
        if (FAILED(GetCurrentVideoBitrate(unsigned(i), &desired[i]))) WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    for (int i = 0; i < n; ++i) {
        WString name;
        GetMuxNameByIndex(unsigned(i), name);
        kaze::com_ptr<IBaseFilter> mux;
        HRESULT hr = graph->FindFilterByName(name.c_str(), mux.out());
        // A missing mux or pin ends the whole pass with an error, whereas a pin without the
        // statistics interface only leaves its stream's actual rate at 0.
        if (FAILED(hr) || !mux) return FAILED(hr) ? hr : E_FAIL;
        kaze::com_ptr<IPin> pin;
        hr = mux->FindPin(L"stream", pin.out());
        if (FAILED(hr) || !pin) return FAILED(hr) ? hr : E_FAIL;
        kaze::com_ptr<BrixFlvSDK::IFlvMuxStats> stats;
        pin->QueryInterface(BrixFlvSDK::IID_IFlvMuxStats, reinterpret_cast<void**>(stats.out()));
        if (!stats) {
            WriteToLog(__FILE__, __LINE__, "pFlvMuxStats");
            continue;
        }
        stats->GetVideoCurrentBitRate(&actual[i]);
    }
    // Taken only after the graph searches, so the encoder is not held up while the muxes are
    // queried.
    std::lock_guard<std::mutex> lock(m_encoderLock);
    HRESULT hr = S_OK;
    const kaze::com_ptr<brixds::IVP62Glint8E2> vp6 = VP6Encoder(hr, false);
    if (!vp6) {
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
        return S_OK;
    }
    int q[kMaxStreams] = {};
    // The limits now in force are the starting point; the step works on this array, and it is
    // written back only when the step returns true.
    vp6->get_QuantizerMax(q);
    bool shared[kMaxStreams];
    // Copies every entry, not just the first n, because the local array starts uninitialised.
    for (int i = 0; i < kMaxStreams; ++i) shared[i] = m_bStreamEncoderInfo[i];
    // Captures nothing and gets the object through self. Streams count from 0 in the code but from
    // 1 in the message, so stream 0 is reported as 1. It runs with m_encoderLock held, so nothing
    // it calls may take that lock.
    const auto warn = [](void* self, int stream) {
        static_cast<TidewellCore*>(self)->LogString(WString().Format(
            L"Video bitrate warning: The bitrate for video stream %d is insufficient in present scenario. "
            L"Increasing the bitrate or reducing the size, might solve the problem.",
            stream + 1));
    };
    if (VP6RateControlStep(n, desired, actual, shared, q, m_bRateWarned, warn, this) &&
        FAILED(vp6->set_MultiQuantizerMax(n, q)))
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    return S_OK;
}

}  // namespace TWCore
