// The video encoder of a session: its configuration when the graph is built, the changes the
// auto-adjust controller makes while it runs, and the VP6 bit-rate control of streams that share
// an output size.
#include <functional>
#include <vector>

#include "base/system/assertion.h"
#include "engine/core/session_errors.h"
#include "engine/core/tidewell_core.h"
#include "engine/control/video_encoder_values.h"
#include "engine/graphs/mux_stream_pin.h"
#include "graph/own_ids.h"
#include "mux/flv_mux_interfaces.h"
#include "video_encoders/h264_encoder_interfaces.h"
#include "video_encoders/vp6_encoder_interfaces.h"

namespace TWCore {

namespace {

using WString = velkor::common::TWString<wchar_t>;

}  // namespace

// Looks up a filter of the graph by name and asks it for an interface. Success without a pointer
// is turned into a failure code at both steps, so a null return goes with a failed hr and callers
// may test either. A null text silences the log line for its step.
template <class I>
kaze::com_ptr<I> TidewellCore::EncoderFilter(const wchar_t* name, REFIID iid, HRESULT& hr, const wchar_t* findText,
                                             const wchar_t* queryText) {
    kaze::com_ptr<I> encoder;
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    kaze::com_ptr<IBaseFilter> filter;
    hr = graph ? graph->FindFilterByName(name, filter.out()) : E_FAIL;
    if (SUCCEEDED(hr) && !filter) hr = E_FAIL;
    if (FAILED(hr)) {
        if (findText) LogToFile(FailedWith(hr, findText));
        return encoder;
    }
    hr = filter->QueryInterface(iid, reinterpret_cast<void**>(encoder.out()));
    if (SUCCEEDED(hr) && !encoder) hr = E_NOINTERFACE;
    if (FAILED(hr) && queryText) LogToFile(FailedWith(hr, queryText));
    return encoder;
}

// Callers that configure the encoder pass logCalls as true; those that run during the session pass
// false and write their own shorter entry. The lookup does not take m_encoderLock, so it may run
// with or without that lock held.
kaze::com_ptr<brixds::IVP62Glint8E2> TidewellCore::VP6Encoder(HRESULT& hr, bool logCalls) {
    return EncoderFilter<brixds::IVP62Glint8E2>(
        L"VP62_GL8 Compressor", brixds::IID_VP62Glint8E2, hr,
        logCalls ? L"m_pGraphBuilder->FindFilterByName(L\"VP62_GL8 Compressor\", &pFilterVP62.p())" : nullptr,
        logCalls ? L"pFilterVP62->QueryInterface(IID_VP62Glint8E2, pVP62Glint8E.ppv())" : nullptr);
}

kaze::com_ptr<brixds::IH264Compressor> TidewellCore::H264Encoder(HRESULT& hr, bool logCalls) {
    return EncoderFilter<brixds::IH264Compressor>(
        L"H264 Compressor", brixds::IID_H264Compressor, hr,
        logCalls ? L"m_pGraphBuilder->FindFilterByName(L\"H264 Compressor\", &pFilterH264.p())" : nullptr,
        logCalls ? L"pFilterH264->QueryInterface(IID_H264Compressor, pH264Interface.ppv())" : nullptr);
}

// Validates the whole configuration before touching an encoder, then sends H.264 sessions to
// ChangeH264Settings and sets up VP6 here. ValidateVideoBitate refuses formats other than 1 and 2,
// so the code after the H.264 branch sees only format 1.
HRESULT TidewellCore::ChangeVideoSettings() {
    if (!Graph()) WriteToLog(__FILE__, __LINE__, "m_pGraphBuilder");
    const tTidewellCoreConfig config = ConfigCopy();
    const auto& info = config.videoinfo;
    // Without video n is 1 even if the list is empty; the size check below catches that before the
    // list is indexed.
    const size_t n = std::min<size_t>(config.hasVideo ? info.encVideoInfo.size() : 1, kMaxStreams);
    HRESULT hr = ValidateVideoBitate();
    if (FAILED(hr)) return hr;
    // A configuration nobody validated may carry no frame rate or an empty size.
    const int spacing = KeyFrameSpacing(info.frameRate, info.format == 2 ? info.encoderSettings.h264.keyframeFrequency
                                                                          : info.encoderSettings.vp6.keyframeFrequency);
    // A negative spacing marks an unusable frame rate or key-frame setting. The second test keeps
    // encVideoInfo[i] in range here and in ChangeH264Settings.
    if (spacing < 0 || n > info.encVideoInfo.size()) return E_INVALIDARG;
    for (size_t i = 0; i < n; ++i)
        if (!info.encVideoInfo[i].width || !info.encVideoInfo[i].height) return E_INVALIDARG;

    if (info.format == 2) return ChangeH264Settings(config, n, spacing);

    const kaze::com_ptr<brixds::IVP62Glint8E2> vp6 = VP6Encoder(hr, true);
    if (!vp6) return kEncoderError;
    // Held to the end of the method, so that ControlVP6Bitrate never sees half of the new settings
    // or of the sharing flags.
    std::lock_guard<std::mutex> lock(m_encoderLock);
    const auto& vp6Settings = info.encoderSettings.vp6;
    // Each vector holds one entry per stream, because the calls below hand the encoder bare
    // pointers together with the count n.
    std::vector<int> kbps(n), q(n);
    std::vector<brixds::IVP62Glint8E::tSize> sizes(n);
    for (size_t i = 0; i < n; ++i) {
        const tEncVideoInfo& out = info.encVideoInfo[i];
        kbps[i] = int(out.bitrate);
        sizes[i] = {out.width, out.height};
        // The quantizer ceiling depends on rate, frame rate and size together, so it is worked out
        // for each stream and not once for the session.
        q[i] = VP6MaxQuantizer(out.bitrate, info.frameRate, out.width, out.height, vp6Settings.quality);
    }
    // One figure serves as maximum, optimal and starting level of the buffer.
    const int buffer = VP6BufferLevelMs(vp6Settings.datarateWindow);
    vp6->set_OutputStreams(int(n));
    vp6->set_MultiTargetBitRate(int(n), kbps.data());
    vp6->set_OutputVideoSizes(int(n), sizes.data());
    vp6->set_Mode(0);
    vp6->set_EndUsage(0);
    vp6->set_AllowDF(1);
    vp6->set_NoiseSensitivity(VP6NoiseSensitivity(vp6Settings.noiseReduction));
    vp6->set_Speed(VP6Speed(vp6Settings.cpuUsage));
    vp6->set_MaximumBufferLevel(buffer);
    vp6->set_OptimalBufferLevel(buffer);
    vp6->set_StartingBufferLevel(buffer);
    vp6->set_MultiQuantizerMax(int(n), q.data());
    // The key-frame setting reaches the encoder in two forms: a spacing derived with the frame
    // rate, and an interval derived without it.
    vp6->set_ForceKeyFrameEvery(spacing);
    vp6->set_KeyFrameInterval(VP6KeyFrameIntervalMs(vp6Settings.keyframeFrequency));
    // The encoder plans its instances when it starts; before that the configuration tells which
    // streams share an output size.
    for (size_t i = 0; i < n; ++i) {
        // The encoder's own answer wins if it is true; otherwise sizes are compared with every
        // other stream. For 640x480, 320x240 and 640x480 the flags become true, false, true. The
        // test j != i keeps a stream from matching itself.
        bool shared = false;
        vp6->get_StreamEncoderInfo(int(i), &shared);
        for (size_t j = 0; j < n && !shared; ++j)
            shared = j != i && info.encVideoInfo[j].width == info.encVideoInfo[i].width &&
                     info.encVideoInfo[j].height == info.encVideoInfo[i].height;
        // ControlVP6Bitrate copies these flags under the same lock and hands them to
        // VP6RateControlStep.
        m_bStreamEncoderInfo[i] = shared;
    }
    return S_OK;
}

// Relies on ChangeVideoSettings for the checks on n, the sizes and the spacing, and indexes
// encVideoInfo without repeating them. Bit rate and size differ by stream; profile, level, frame
// rate and key-frame spacing are the same for all.
HRESULT TidewellCore::ChangeH264Settings(const tTidewellCoreConfig& config, size_t n, int spacing) {
    const auto& info = config.videoinfo;
    const auto& settings = info.encoderSettings.h264;
    HRESULT hr = S_OK;
    const kaze::com_ptr<brixds::IH264Compressor> h264 = H264Encoder(hr, true);
    if (!h264) return kEncoderError;
    // A unique_lock, because the failure exits below release it before they write to the log.
    std::unique_lock<std::mutex> lock(m_encoderLock);
    if (FAILED(h264->set_OutputStreams(int(n)))) WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    if (settings.profile == kH264NoProfile || settings.level == -1.0f) lock.unlock();
    if (settings.profile == kH264NoProfile) {
        WriteToLog(__FILE__, __LINE__, "profile != kH264NoProfile");
        return E_FAIL;
    }
    if (settings.level == -1.0f) {
        WriteToLog(__FILE__, __LINE__, "level != -1");
        return E_FAIL;
    }
    // These vectors must outlive the step table: its lambdas capture by reference and read them
    // only when the loop runs.
    std::vector<int> kbps(n), spacings(n, spacing);
    std::vector<brixds::IH264Compressor::tSize> sizes(n);
    std::vector<H264Profiles> profiles(n, H264Profiles(H264EncoderProfile(settings.profile)));
    std::vector<H264Levels> levels(n, H264Levels(H264LevelCode(settings.level)));
    std::vector<double> rates(n, info.frameRate);
    for (size_t i = 0; i < n; ++i) {
        kbps[i] = int(info.encVideoInfo[i].bitrate);
        sizes[i] = {info.encVideoInfo[i].width, info.encVideoInfo[i].height};
    }
    // Pairs each encoder call with the code to return and the text to log if it fails. Bit rate,
    // profile and level have codes of their own; the others give E_FAIL.
    const struct {
        std::function<HRESULT()> call;
        HRESULT code;
        const wchar_t* text;
    } steps[] = {
        {[&] { return h264->set_TargetBitRates(int(n), kbps.data()); }, kH264BitrateError,
         L"pH264Interface->set_TargetBitRates((int)nStreams,pListBitrates)"},
        {[&] { return h264->set_Profiles(int(n), profiles.data()); }, kH264ProfileError,
         L"pH264Interface->set_Profiles((int)nStreams, pListProfiles)"},
        {[&] { return h264->set_Levels(int(n), levels.data()); }, kH264LevelError,
         L"pH264Interface->set_Levels((int)nStreams,pListLevels)"},
        {[&] { return h264->set_FrameRates(int(n), rates.data()); }, E_FAIL,
         L"pH264Interface->set_FrameRates((int)nStreams,pListFrameRates)"},
        {[&] { return h264->set_KeyFrameIntervals(int(n), spacings.data()); }, E_FAIL,
         L"pH264Interface->set_KeyFrameIntervals((int)nStreams,pListKeyFrameInterval)"},
        {[&] { return h264->set_OutputVideoSizes(int(n), sizes.data()); }, E_FAIL,
         L"pH264Interface->set_OutputVideoSizes((int)nStreams, pListOutputSizes)"},
    };
    // The steps run in table order and the first failure ends the loop without undoing earlier
    // ones. If set_Levels fails, bit rates and profiles are already applied, frame rates and later
    // settings are not, and the caller gets kH264LevelError.
    for (const auto& step : steps) {
        hr = step.call();
        if (FAILED(hr)) {
            lock.unlock();
            LogToFile(FailedWith(hr, step.text));
            return step.code;
        }
    }
    return S_OK;
}

// The stream argument is ignored, since the change applies to the first stream. The message is
// logged only after ChangeVideoBitrate has returned and so released the encoder lock, and only if
// the rate was accepted.
HRESULT TidewellCore::SetVideoBitrateDynamic(unsigned long, int kbps) {
    const tTidewellCoreConfig config = ConfigCopy();
    const HRESULT hr = ChangeVideoBitrate(config, kbps);
    if (SUCCEEDED(hr)) LogString(WString().Format(L"Auto Adjust : Video bitrate set to %d Kbps", kbps));
    return hr;
}

// Takes the configuration as a snapshot from the caller, so format, size and quality stay
// consistent during the change and no configuration copy is made under the encoder lock.
HRESULT TidewellCore::ChangeVideoBitrate(const tTidewellCoreConfig& config, int kbps) {
    std::lock_guard<std::mutex> lock(m_encoderLock);
    HRESULT hr = S_OK;
    if (config.videoinfo.format == 2) {
        const kaze::com_ptr<brixds::IH264Compressor> h264 = H264Encoder(hr, false);
        if (!h264) {
            WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
            // hr holds the lookup's failure here, so the controller learns that nothing changed.
            return hr;
        }
        hr = h264->set_TargetBitRatesDynamic(0, &kbps, true);
    } else {
        const kaze::com_ptr<brixds::IVP62Glint8E2> vp6 = VP6Encoder(hr, false);
        if (!vp6) {
            WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
            return hr;
        }
        if (config.videoinfo.encVideoInfo.empty()) return E_INVALIDARG;
        const tEncVideoInfo& first = config.videoinfo.encVideoInfo.front();
        // A new rate needs a new quantizer ceiling, computed from the first stream's size because
        // that stream's rate is the one being changed.
        int q = VP6MaxQuantizer(kbps, config.videoinfo.frameRate, first.width, first.height,
                                config.videoinfo.encoderSettings.vp6.quality);
        // A negative quantizer marks values it cannot be computed from; leaving here keeps the
        // encoder at its old settings.
        if (q < 0) return E_INVALIDARG;
        // The encoder's answers count: the controller must know whether the rate took.
        const HRESULT quantizer = vp6->set_MultiQuantizerMax(1, &q);
        hr = vp6->set_TargetBitRateDynamic(0, kbps, true);
        // The rate is attempted even after a refused quantizer, but that refusal is what the
        // caller gets. With quantizer E_FAIL and rate S_OK the result is E_FAIL, so no success is
        // logged.
        if (FAILED(quantizer)) hr = quantizer;
    }
    return hr;
}

// Accepts 0 to 100 percent and raises anything below 50 to 50: 30 becomes 50, 80 stays 80, 101
// gives E_FAIL.
HRESULT TidewellCore::SetVideoOutputFPSDynamic(unsigned long, int percent) {
    // The cast folds both bounds into one test, as -1 becomes a huge unsigned value and fails it.
    if (unsigned(percent) > 100u) return E_FAIL;
    percent = std::max(percent, 50);
    const bool h264Session = ConfigCopy().videoinfo.format == 2;
    HRESULT hr = S_OK;
    {
        // The lock covers just the lookup and the call; the logging below happens after the scope
        // has released it.
        std::lock_guard<std::mutex> lock(m_encoderLock);
        if (h264Session) {
            if (const auto h264 = H264Encoder(hr, false)) h264->set_OutputFrameRateDynamic(0, percent);
        } else if (const auto vp6 = VP6Encoder(hr, false)) {
            vp6->set_OutputFrameRateDynamic(0, percent);
        }
    }
    if (FAILED(hr)) {
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
        return hr;
    }
    LogString(WString().Format(L"Auto Adjust : Output frame rate set to %d percent of input frame rate.", percent));
    return S_OK;
}

// Takes m_encoderLock itself. That mutex is not recursive, so a caller that already holds it would
// deadlock; ControlVP6Bitrate therefore reads the rates before it locks. On failure *kbps is 0,
// whatever the encoder may have written. For H.264 the stream argument has no effect.
HRESULT TidewellCore::GetCurrentVideoBitrate(unsigned long stream, int* kbps) {
    if (!kbps) return E_POINTER;
    *kbps = 0;
    const bool h264Session = ConfigCopy().videoinfo.format == 2;
    std::lock_guard<std::mutex> lock(m_encoderLock);
    HRESULT hr = S_OK;
    if (h264Session) {
        // The H.264 encoder changes only its first stream's rate while running.
        if (const auto h264 = H264Encoder(hr, false)) hr = h264->get_TargetBitRate(0, kbps);
    } else if (const auto vp6 = VP6Encoder(hr, false)) {
        hr = vp6->get_TargetBitRate(int(stream), kbps);
    }
    // Covers a missing encoder as well as a failed query, since both leave their code in hr.
    if (FAILED(hr)) {
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
        *kbps = 0;
    }
    return hr;
}

// Selects which stream the encoder previews. With three streams the indexes 0 to 2 are accepted; 3
// and -1 are logged and refused. A format other than 1 or 2 changes nothing and returns S_OK.
HRESULT TidewellCore::OnCmdChangePreview(int index) {
    const tTidewellCoreConfig config = ConfigCopy();
    const size_t streams = config.hasVideo ? config.videoinfo.encVideoInfo.size() : 1;
    // The encoders keep one preview per stream; another index would select nothing.
    if (index < 0 || size_t(index) >= std::min<size_t>(streams, kMaxStreams)) {
        LogToFile(WString().Format(L"Preview selection %d refused: the session has %d streams", index, int(streams)));
        return E_INVALIDARG;
    }
    HRESULT hr = S_OK;
    if (config.videoinfo.format == 2) {
        const auto h264 = EncoderFilter<brixds::IH264Compressor>(
            L"H264 Compressor", brixds::IID_H264Compressor, hr,
            L"m_pGraphBuilder->FindFilterByName(L\"H264 Compressor\", &pFilterH264.p())",
            L"pFilterH264->QueryInterface(brixds::IID_H264Compressor, pH264Interface.ppv())");
        if (!h264) return kEncoderError;
        // Locked only now, so that a failed lookup is logged without holding up the other users of
        // the encoder.
        std::lock_guard<std::mutex> lock(m_encoderLock);
        h264->set_PreviewIndex(index);
    } else if (config.videoinfo.format == 1) {
        // Asks for IVP62Glint8E directly, not through VP6Encoder, which would require the E2
        // interface.
        const auto vp6 = EncoderFilter<brixds::IVP62Glint8E>(
            L"VP62_GL8 Compressor", brixds::IID_VP62Glint8E, hr,
            L"m_pGraphBuilder->FindFilterByName(L\"VP62_GL8 Compressor\", &pFilterVP6.p())",
            L"pFilterVP6->QueryInterface(IID_VP62Glint8E, pVP6Interface.ppv())");
        if (!vp6) return kEncoderError;
        std::lock_guard<std::mutex> lock(m_encoderLock);
        vp6->set_PreviewIndex(index);
    }
    return S_OK;
}

// Compares the rate wanted of each stream with the rate its multiplexer measures, and lets
// VP6RateControlStep move the quantizer ceilings. It is meant to be called repeatedly and does its
// work only on some of the calls.
HRESULT TidewellCore::ControlVP6Bitrate() {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!graph) return E_FAIL;
    const tTidewellCoreConfig config = ConfigCopy();
    // With a key-frame frequency of 4 the divisor is 5: calls one to four return at once, the
    // fifth goes on and restarts the count. A frequency of 0 lets every call through.
    if (++m_nRateControlTicks % (config.videoinfo.encoderSettings.vp6.keyframeFrequency + 1) != 0) return S_OK;
    m_nRateControlTicks = 0;
    const int n = int(std::min<size_t>(config.hasVideo ? config.videoinfo.encVideoInfo.size() : 1, kMaxStreams));
    // Zero-filled, so a stream whose query fails enters the control step with a rate of 0 and not
    // with stray data.
    int desired[kMaxStreams] = {};
    long actual[kMaxStreams] = {};
    for (int i = 0; i < n; ++i)
        if (FAILED(GetCurrentVideoBitrate(unsigned(i), &desired[i]))) WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    for (int i = 0; i < n; ++i) {
        WString name;
        GetMuxNameByIndex(unsigned(i), name);
        kaze::com_ptr<BrixFlvSDK::IFlvMuxStats> stats;
        eMuxStep failed = eMuxStep::kNone;
        const HRESULT hr = MuxStreamInterface(graph.get(), name.c_str(), stats, &failed);
        // Without the multiplexer or its pin the whole step is given up. A missing statistics
        // interface is milder: it is logged, that stream's actual rate stays 0 and the loop goes
        // on.
        if (failed == eMuxStep::kFilter || failed == eMuxStep::kPin) return hr;
        if (!stats) {
            WriteToLog(__FILE__, __LINE__, "pFlvMuxStats");
            continue;
        }
        stats->GetVideoCurrentBitRate(&actual[i]);
    }
    HRESULT hr = S_OK;
    const kaze::com_ptr<brixds::IVP62Glint8E2> vp6 = VP6Encoder(hr, false);
    // The missing encoder is logged but not reported as an error, so the caller sees S_OK.
    if (!vp6) {
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
        return S_OK;
    }
    std::vector<int> warnings;  // logged once the encoder lock is released
    // Taken only after the rate queries, which lock the same mutex themselves.
    std::unique_lock<std::mutex> lock(m_encoderLock);
    int q[kMaxStreams] = {};
    // The step starts from the encoder's present ceilings and edits q in place; the array has room
    // for kMaxStreams entries.
    vp6->get_QuantizerMax(q);
    bool shared[kMaxStreams];
    for (int i = 0; i < kMaxStreams; ++i) shared[i] = m_bStreamEncoderInfo[i];
    // The lambda captures nothing; the list reaches it through the untyped pointer passed after
    // it.
    const auto warn = [](void* list, int stream) { static_cast<std::vector<int>*>(list)->push_back(stream); };
    // The encoder is written to only if the step reports a change, because && skips the second
    // call otherwise.
    if (VP6RateControlStep(n, desired, actual, shared, q, m_bRateWarned, warn, &warnings) &&
        FAILED(vp6->set_MultiQuantizerMax(n, q)))
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    lock.unlock();
    for (int stream : warnings)
        LogString(WString().Format(
            L"Video bitrate warning: The bitrate for video stream %d is insufficient in present scenario. "
            L"Increasing the bitrate or reducing the size, might solve the problem.",
            stream + 1));
    return S_OK;
}

}  // namespace TWCore
