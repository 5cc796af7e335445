// Timecode: the capture source's reader hooked to this engine's manager, and every multiplexer
// configured for device and system timecode.
#include "base/system/assertion.h"
#include "capture/source_config.h"
#include "engine/core/session_errors.h"
#include "engine/core/tidewell_core.h"
#include "engine/graphs/mux_stream_pin.h"
#include "mux/flv_mux_interfaces.h"

namespace TWCore {

namespace {

using WString = velkor::common::TWString<wchar_t>;

}  // namespace

// Probes the source for ITimecode, then checks the device, builds the timecode part of the graph
// and hooks the callback, in that order. A failed step ends the call with E_FAIL and leaves
// timecodeSupported false. S_OK can still come with a null *chainFilter, when the reader adds no
// filter of its own, so callers test the result and the pointer.
HRESULT TidewellCore::SetupTimecodeFilter(IBaseFilter* source, IBaseFilter** chainFilter) {
    {
        // Cleared before anything can fail, so that every early return leaves the flag false. The
        // scope ends here to keep the lock from being held across the calls into the source
        // filter.
        std::lock_guard<std::mutex> lock(m_timecodeInfoLock);
        m_TimecodeInfo.timecodeSupported = false;
    }
    if (chainFilter) *chainFilter = nullptr;
    kaze::com_ptr<ITimecode> timecode;
    // A null source takes the same logged path as a source without the interface.
    HRESULT hr = source ? source->QueryInterface(IID_ITimecode, reinterpret_cast<void**>(timecode.out())) : E_POINTER;
    if (FAILED(hr) || !timecode) {
        LogToFile(FailedWith(hr, L"pSourceFilter->QueryInterface(IID_ITimecode, pTimecode.ppv())"));
        return E_FAIL;
    }
    if (FAILED(timecode->QueryDeviceSupport(source))) return E_FAIL;
    IBaseFilter* chain = nullptr;
    if (FAILED(timecode->PrepareTCGraph(Graph(), source, &chain))) return E_FAIL;
    // Bound to this engine's manager: another engine's sessions never see this device's timecode.
    if (FAILED(timecode->SetTCCallBack(m_TimecodeManager.ReaderFunction()))) return E_FAIL;
    if (chainFilter && chain) {
        // The caller receives its own reference and must release it or attach it to a smart
        // pointer.
        chain->AddRef();
        *chainFilter = chain;
    }
    std::lock_guard<std::mutex> lock(m_timecodeInfoLock);
    m_TimecodeInfo.timecodeSupported = true;
    return S_OK;
}

// Swaps the source for the timecode chain if there is one, then configures the multiplexer of each
// stream. Failures are thrown as long codes, not returned, so callers need a handler. The
// multiplexers are looked up by name and must already be in the graph.
HRESULT TidewellCore::ConfigureTimecodeSettings(kaze::com_ptr<IBaseFilter>* source, const GUID** category) {
    const tTidewellCoreConfig config = ConfigCopy();
    const auto& tc = config.videoinfo.timecodeinfo;
    bool readerActive = false;
    if (tc.deviceTimecode && source) {
        IBaseFilter* chain = nullptr;
        // A device without usable timecode does not end the session: source and category stay as
        // they were, and the loop below skips the callback registration.
        if (SUCCEEDED(SetupTimecodeFilter(*source, &chain)) && chain) {
            kaze::com_ptr<IBaseFilter> next;
            // attach takes over the reference that SetupTimecodeFilter added, so no extra Release
            // is needed.
            next.attach(chain);
            *source = next;
            // The category belonged to the replaced source, so it is cleared together with the
            // swap.
            if (category) *category = nullptr;
            readerActive = true;
        }
    }
    // A session without a frame rate has no frame interval to speak of.
    const long long interval = TimecodeInterval(tc.frameInterval, config.videoinfo.frameRate);
    // Checked before the loop, so a bad interval is refused before any multiplexer has been
    // changed.
    if (interval < 0) {
        LogToFile(FailedWith(E_INVALIDARG, L"TimecodeInterval(frameInterval, m_Config.videoinfo.frameRate)"));
        throw long(kTimecodeError);
    }

    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    // A session without video still has one multiplexer, hence one pass.
    const size_t streams = config.hasVideo ? config.videoinfo.encVideoInfo.size() : 1;
    for (size_t i = 0; i < std::min<size_t>(streams, kMaxStreams); ++i) {
        WString name;
        HRESULT hr = GetMuxNameByIndex(i, name);
        if (FAILED(hr)) {
            LogToFile(FailedWith(hr, L"GetMuxNameByIndex(index,strMuxerName)"));
            throw long(kMuxError);
        }
        kaze::com_ptr<IBaseFilter> mux;
        hr = graph ? graph->FindFilterByName(name.c_str(), mux.out()) : E_FAIL;
        if (FAILED(hr)) {
            LogToFile(FailedWith(hr, L"m_pGraphBuilder->FindFilterByName(strMuxerName.c_str(), &pFilterMux.p())"));
            throw long(kTimecodeError);
        }
        // A lookup can report success and give no filter, so the pointer is tested apart from hr.
        if (!mux) {
            WriteToLog(__FILE__, __LINE__, "pFilterMux");
            throw long(kTimecodeError);
        }
        kaze::com_ptr<BrixFlvSDK::IFlvMuxConfig> muxConfig;
        eMuxStep failed = eMuxStep::kNone;
        // The failed step only selects the log text; a missing pin and a missing interface both
        // throw kMuxError.
        if (FAILED(hr = MuxStreamInterface(mux.get(), muxConfig, &failed))) {
            LogToFile(FailedWith(hr, failed == eMuxStep::kPin
                                         ? L"pFilterMux->FindPin(L\"stream\", &mux_outpin.p())"
                                         : L"mux_outpin->QueryInterface(BrixFlvSDK::IID_IFlvMuxConfig, (void**)&mux_config)"));
            throw long(kMuxError);
        }
        // Callbacks are registered only when a reader feeds m_TimecodeManager; otherwise nothing
        // from this device would reach them.
        if (readerActive) {
            BrixFlvSDK::tTimecodeCallback callback;
            hr = muxConfig->GetTimecodeCallback(callback);
            if (FAILED(hr)) {
                LogToFile(FailedWith(hr, L"mux_config->GetTimecodeCallback(callback)"));
                throw long(kTimecodeError);
            }
            m_TimecodeManager.Register(callback);
        }
        // Both switches are passed even when false, so the multiplexer is told explicitly what is
        // off.
        hr = muxConfig->SetDeviceTimecodeEnabled(tc.deviceTimecode);
        if (FAILED(hr)) {
            LogToFile(FailedWith(hr, L"mux_config->SetDeviceTimecodeEnabled(m_Config.videoinfo.timecodeinfo.deviceTimecode)"));
            throw long(kTimecodeError);
        }
        hr = muxConfig->SetSystemTimecodeEnabled(tc.systemTimecode);
        if (FAILED(hr)) {
            LogToFile(FailedWith(hr, L"mux_config->SetSystemTimecodeEnabled(m_Config.videoinfo.timecodeinfo.systemTimecode)"));
            throw long(kTimecodeError);
        }
        hr = muxConfig->SetTimecodeFrameInterval(interval);
        if (FAILED(hr)) {
            LogToFile(FailedWith(hr, L"mux_config->SetTimecodeFrameInterval(frameinterval)"));
            throw long(kTimecodeError);
        }
    }
    return S_OK;
}

}  // namespace TWCore
