// The engine object: creation and destruction, the request protocol of the engine thread, running,
// stopping and removing the graph, and the graph and statistics access of ICoreSettings.
#include "engine/core/tidewell_core.h"

#include <algorithm>
#include <chrono>

#include "base/system/assertion.h"
#include "capture/audio_device_manager.h"
#include "capture/dshow_utils.h"
#include "capture/source_config.h"
#include "capture/video_device_manager.h"
#include "engine/control/auto_adjust.h"
#include "engine/core/session_errors.h"
#include "engine/core/status_vocabulary.h"
#include "graph/graph_manager.h"

namespace TWCore {

namespace {

using WString = velkor::common::TWString<wchar_t>;

// The graph may take this long to report that every filter runs.
constexpr LONG kRunStateTimeoutMs = 5000;

}  // namespace

// The configuration gets its defaults before Start, so the engine thread never sees an unset one.
// A null sink is only logged here; ITWCreateCore does not build an engine without a sink.
TidewellCore::TidewellCore(ITidewellCoreSink* sink) : kaze::OS::Thread(false), m_pSink(sink) {
    if (!sink) WriteToLog(__FILE__, __LINE__, "pSink != 0");
    m_Config.ApplyDefaults();
    RememberSecrets(m_Config);
    Start();
}

// Ends the threads while the members they use still exist: first the controller, then the engine
// thread. After TWExit the thread has normally ended already, and the exit request is skipped.
TidewellCore::~TidewellCore() {
    // The controller's thread calls into this object; it ends while every member still lives.
    StopAutoAdjust();
    // The thread base joins the engine thread; make sure its body has returned by then.
    if (Running()) Request(kRequestExit);
    Close();
}

// ---- IUnknown ----

HRESULT TidewellCore::QueryInterface(REFIID iid, void** ppv) {
    // The engine's own interfaces are cast explicitly before being stored, because each base class
    // has its own address within the object and a void pointer would lose the adjustment.
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown) {
        *ppv = static_cast<ITidewellCore*>(this);
        static_cast<ITidewellCore*>(this)->AddRef();
    } else if (iid == IID_ICoreSettings) {
        *ppv = static_cast<ICoreSettings*>(this);
        static_cast<ICoreSettings*>(this)->AddRef();
    } else if (iid == IID_IAutoAdjustConfig) {
        *ppv = static_cast<IAutoAdjustConfig*>(this);
        static_cast<IAutoAdjustConfig*>(this)->AddRef();
    } else if (iid == IID_IFileConfig) {
        *ppv = static_cast<IFileConfig*>(&m_OutputManager);
    } else if (iid == IID_IConnectionConfig) {
        // The face belongs to the output manager, which lives as long as the engine.
        *ppv = static_cast<IConnectionConfig*>(&m_OutputManager);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return S_OK;
}

// Interlocked because references may be taken on several threads. The count does not control the
// lifetime of the engine.
ULONG TidewellCore::AddRef() { return ULONG(InterlockedIncrement(&m_nReferences)); }

ULONG TidewellCore::Release() {
    // Only ITWDestroyCore deletes the engine; a count that reaches zero is a caller's mistake.
    return kaze::release_reference(m_nReferences, "m_nReferences > 0", [] { WriteToLog(__FILE__, __LINE__, "false"); });
}

// ---- configuration ----

HRESULT TidewellCore::TWDefaultConfig(tTidewellCoreConfig& config) {
    config.ApplyDefaults();
    return S_OK;
}

// Replaces the whole configuration under the lock. Code that already holds a ConfigCopy keeps
// working with the old values until it takes a new one.
HRESULT TidewellCore::TWSetConfig(const tTidewellCoreConfig& config) {
    {
        kaze::OS::Lock lock(m_csConfig, kaze::OS::kInfinite);
        m_Config = config;
    }
    RememberSecrets(config);
    return S_OK;
}

// Returns a copy, so no caller works on m_Config while another thread replaces it. Two calls may
// give different configurations; code that needs consistent values keeps one copy.
tTidewellCoreConfig TidewellCore::ConfigCopy() const {
    kaze::OS::Lock lock(m_csConfig, kaze::OS::kInfinite);
    return m_Config;
}

// ---- requests ----

HRESULT TidewellCore::TWInit() { return HRESULT(Request(kRequestInit)); }

// The engine thread only acknowledges the stop request; the graph itself is stopped by OnCmdStop
// on the calling thread. Cancelling the server waits comes first, or the request could sit behind
// a long wait.
HRESULT TidewellCore::TWStop() {
    // The engine thread may be waiting for a server (a republish): that wait ends now.
    m_OutputManager.CancelServerWaits(false);
    Request(kRequestStop);
    const HRESULT hr = OnCmdStop();
    // Cleared only after the stop is complete. Left set, it would make the next OnCmdEncode give
    // up in PublishToServers; the server waits are enabled again for the same reason.
    m_stopRequested = false;
    m_OutputManager.ResumeServerWaits();
    return hr;
}

// Does not wait for the engine thread, so it can interrupt a session start that is busy on another
// thread. The request stays in force until TWStop clears it.
HRESULT TidewellCore::TWRequestStop() {
    // Set before the waits are cancelled, so a thread woken from its wait already finds the flag.
    m_stopRequested = true;
    m_OutputManager.CancelServerWaits(true);
    return S_OK;
}

// Before TWInit the engine thread answers this with E_UNEXPECTED. Afterwards, 0 only means that
// the request was accepted.
HRESULT TidewellCore::TWRun() { return HRESULT(Request(kRequestRun)); }

// The meaning and type of param depend on the code, as the casts in OnDynamicRequest show. The
// main loop of ThreadProc answers such codes with E_NOTIMPL.
HRESULT TidewellCore::TWDynamicRequest(unsigned int code, void* param) {
    return HRESULT(RequestWithParam(code, param));
}

// The order matters: stop the session, let the engine thread disconnect the servers and leave its
// loop, then take the graph apart and close the thread. The device managers go last, when the
// engine thread can no longer use them.
HRESULT TidewellCore::TWExit() {
    static_cast<ITidewellCore*>(this)->TWStop();
    const HRESULT hr = HRESULT(Request(kRequestExit));
    RemoveGraph();
    Close();
    VideoDeviceManager::DestroyInstance();
    AudioDeviceManager::DestroyInstance();
    return hr;
}

// Body of the engine thread, in two stages: the first loop waits for initialisation, the second
// serves run, stop and exit. Each request taken here gets a Reply, from which the caller has its
// result.
unsigned int TidewellCore::ThreadProc() {
    // Waiting for initialisation: only request 1 starts the engine. Request 10 is honoured too, so
    // an engine that was never initialised can still be destroyed.
    for (;;) {
        const unsigned int code = WaitRequest();
        if (code == kRequestInit) {
            Reply(unsigned(Initialize()));
            // The thread moves on to the second loop whatever Initialize returned; only the caller
            // of TWInit learns the result.
            break;
        }
        if (code == kRequestExit) {
            Reply(unsigned(OnCmdExit()));
            return 0;
        }
        Reply(unsigned(E_UNEXPECTED));
    }
    for (;;) {
        const unsigned int code = WaitRequest();
        switch (code) {
        case kRequestRun:
            // The caller hears 0 at once; success or failure arrives as a status.
            Reply(0);
            // Does not return while the session's event loop runs, so this loop takes its next
            // request only after the session has ended. This is why the reply is sent first.
            OnCmdRun();
            break;
        case kRequestStop:
            // Nothing is left to do on this thread: TWStop stops the graph itself once it has this
            // answer.
            Reply(0);
            break;
        case kRequestExit:
            Reply(unsigned(OnCmdExit()));
            return 0;
        default:
            Reply(unsigned(E_NOTIMPL));
            break;
        }
    }
}

// Fills both device lists on the engine thread. The results of the two refreshes are not passed
// on, so TWInit succeeds even if a list could not be read.
HRESULT TidewellCore::Initialize() {
    RefreshAttachedVideoDevicesList(WString());
    RefreshAttachedAudioDevicesList(WString());
    return S_OK;
}

HRESULT TidewellCore::OnCmdExit() {
    m_OutputManager.UnpublishAll(IConnection::kStateIdle);
    m_OutputManager.DisconnectAll();
    return S_OK;
}

// Runs the graph, announces the outcome as a status and, on success, stays in the event loop. The
// success status goes out before the loop is entered, otherwise it would arrive only when the
// session is over.
HRESULT TidewellCore::OnCmdRun() {
    const HRESULT hr = Run();
    if (SUCCEEDED(hr)) {
        SendStatus(Status::kDShowEvent, Status::kGraphRunSuccess);
        // Automatic adjustment applies only in mode 2, the mode in which StopGraph also ends file
        // writing and publishing.
        if (m_nMode == 2 && ConfigCopy().videoinfo.autoAdjust) StartAutoAdjust();
        GoInEventLoop();
    } else {
        if (m_bShowErrors) MessageOnError(hr);
        SendStatus(Status::kDShowEvent, Status::kGraphRunFailed);
    }
    return hr;
}

// Starts the graph first and then recording on the sources, audio before video. If a source fails,
// the graph is stopped again and later sources are not started.
HRESULT TidewellCore::Run() {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!graph) return E_FAIL;
    kaze::com_ptr<IMediaControl> control;
    HRESULT hr = graph.QueryInterface(control);
    if (FAILED(hr)) return hr;
    hr = control->Run();
    // S_FALSE means that some filters are still changing state. GetState is called for its wait of
    // up to 5000 ms; neither its result nor the state is examined.
    if (hr == S_FALSE) {
        OAFilterState state = 0;
        control->GetState(kRunStateTimeoutMs, &state);
    }
    if (FAILED(hr)) {
        LogToFile(FailedWith(hr, L"pMediaControl->Run()"));
        // A graph that did not run as a whole is not left half running.
        control->Stop();
        return hr;
    }
    // Turns S_FALSE into S_OK, because the video step below tests for exactly S_OK. Without this,
    // a session with video only and a slow graph start would never start recording.
    hr = S_OK;

    const tTidewellCoreConfig config = ConfigCopy();
    // Takes the getter as a member pointer so that audio and video share the same steps. It passes
    // false, so only a source already in the graph is used; a missing filter, interface or failed
    // start all give kCaptureDeviceError.
    auto start_record = [this](HRESULT (TidewellCore::*get)(IBaseFilter**, bool)) -> HRESULT {
        kaze::com_ptr<IBaseFilter> source;
        kaze::com_ptr<ISourceConfig> sourceConfig;
        if (FAILED((this->*get)(source.out(), false)) || FAILED(source.QueryInterface(sourceConfig)) ||
            FAILED(sourceConfig->StartRecord()))
            return kCaptureDeviceError;
        return S_OK;
    };
    if (config.hasAudio) hr = start_record(&TidewellCore::GetAudioSourceFilter);
    if (hr == S_OK && config.hasVideo) hr = start_record(&TidewellCore::GetVideoSourceFilter);
    if (FAILED(hr)) control->Stop();
    return hr;
}

HRESULT TidewellCore::OnDynamicRequest(unsigned int code, void* param) {
    switch (code) {
    case kRequestAutoAdjust:
        // A null param is logged there and changes nothing, yet the handler below still runs with
        // the existing configuration.
        UpdateAutoAdjustConfig(static_cast<tTidewellCoreConfig::tAutoAdjustInfo*>(param));
        return OnCmdHandleAutoAdjust();
    case kRequestPreviewSelection:
        if (!param) {
            WriteToLog(__FILE__, __LINE__, "pIndex");
            return S_OK;
        }
        // A selection beyond the session's streams is refused; a missing encoder is only logged.
        return OnCmdChangePreview(*static_cast<int32_t*>(param)) == E_INVALIDARG ? E_INVALIDARG : S_OK;
    case kRequestDVRSettings:
        UpdateDVRInfoInConfig(static_cast<tTidewellCoreConfig::tDVRInfo*>(param));
        if (!param) return S_OK;
        // The settings must reach the output manager before the command that acts on them.
        SendDVRInfoToOutputManager();
        m_OutputManager.IssueDVRCmd(true);
        return S_OK;
    case kRequestDVRState:
        m_OutputManager.IssueDVRCmd(false);
        return S_OK;
    default:
        // Unknown codes count as success, unlike in ThreadProc, which answers E_NOTIMPL.
        return S_OK;
    }
}

void TidewellCore::UpdateAutoAdjustConfig(const tTidewellCoreConfig::tAutoAdjustInfo* info) {
    if (!info) {
        WriteToLog(__FILE__, __LINE__, "autoAdjustInfo");
        return;
    }
    kaze::OS::Lock lock(m_csConfig, kaze::OS::kInfinite);
    auto& video = m_Config.videoinfo;
    // A buffer size of zero is the off switch: only the flag changes, and the earlier limits stay
    // stored. Any other size turns adjustment on and replaces the limits listed below.
    if (info->maxBufferSize == 0) {
        video.autoAdjust = false;
        return;
    }
    video.autoAdjust = true;
    video.autoAdjustInfo.maxBufferSize = info->maxBufferSize;
    video.autoAdjustInfo.dropFrames = info->dropFrames;
    video.autoAdjustInfo.degradeQuality = info->degradeQuality;
    video.autoAdjustInfo.minVideoBitrate = info->minVideoBitrate;
    video.autoAdjustInfo.preservePFQ = info->preservePFQ;
}

// Stores new settings and marks recording as requested; nothing here clears that mark. They take
// effect only when SendDVRInfoToOutputManager passes them on.
void TidewellCore::UpdateDVRInfoInConfig(const tTidewellCoreConfig::tDVRInfo* info) {
    if (!info) {
        WriteToLog(__FILE__, __LINE__, "dvrInfo");
        return;
    }
    kaze::OS::Lock lock(m_csConfig, kaze::OS::kInfinite);
    m_Config.rtmpinfo.dvr = true;
    m_Config.rtmpinfo.dvrInfo = *info;
}

// Gathers the values under the configuration lock but calls the output manager after releasing it.
// The manager's callback NotifyReconnectExpire takes the same lock, so holding it across the call
// could block both sides.
void TidewellCore::SendDVRInfoToOutputManager() {
    ConnectionModule::tDVRInfo info;
    {
        kaze::OS::Lock lock(m_csConfig, kaze::OS::kInfinite);
        const auto& rtmp = m_Config.rtmpinfo;
        info.request = rtmp.dvr;
        info.startNow = rtmp.dvrInfo.startRecNow;
        info.stopNow = rtmp.dvrInfo.stopRecNow;
        info.startTime = rtmp.dvrInfo.startRec;
        info.stopTime = rtmp.dvrInfo.stopRec;
        info.begOffset = rtmp.dvrInfo.begOffset;
        info.endOffset = rtmp.dvrInfo.endOffset;
        info.maxLen = rtmp.dvrInfo.maxLen;
        info.append = rtmp.dvrInfo.append;
    }
    m_OutputManager.SetDVRInfo(info);
}

// Without a graph it returns E_FAIL and sends no status, so stopping an engine that never had a
// session stays silent to the sink.
HRESULT TidewellCore::OnCmdStop() {
    if (!Graph()) return E_FAIL;
    const HRESULT hr = StopGraph();
    SendStatus(Status::kDShowEvent, SUCCEEDED(hr) ? Status::kGraphStopSuccess : Status::kGraphStopFailed);
    return hr;
}

HRESULT TidewellCore::Stop() {
    // Comes before the graph is looked up, so the controller ends even if there is no graph left
    // to stop.
    StopAutoAdjust();
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!graph) return E_FAIL;
    kaze::com_ptr<IMediaControl> control;
    if (FAILED(graph.QueryInterface(control))) return E_FAIL;
    return control->Stop();
}

// Returns the result of stopping the graph, but the clean-up after it runs in any case, also when
// there is no graph. That lets OnCmdEncode and RemoveGraph call it without checking the state
// first.
HRESULT TidewellCore::StopGraph() {
    const HRESULT hr = Stop();
    if (m_nMode == 2) {
        StopAllFileWriting();
        m_OutputManager.UnpublishAll(IConnection::kStateIdle);
        std::list<uint32_t> channels;
        {
            std::lock_guard<std::mutex> lock(m_filesLock);
            // Swapping empties the shared list under the lock, and the channels are released
            // outside it. A second call finds no channels, so none is released twice.
            channels.swap(m_listChannels);
        }
        for (uint32_t id : channels) m_OutputManager.ReleaseChannel(id);
    }
    // The sinks stay advised until the graph has stopped, so notifications sent while stopping
    // still arrive.
    UnadviseMuxNotification();
    return hr;
}

// Empties and drops the graph, one filter per pass. With three filters of which one refuses to
// leave, it takes four passes: three handle one filter each, and the fourth finds only the refused
// one and ends the loop.
HRESULT TidewellCore::RemoveGraph() {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!graph) return E_FAIL;
    StopGraph();
    // Asks the graph manager to give up a lengthy operation in progress before the filters are
    // taken out.
    graph->Abort();

    // Start the enumeration again after every removal; a filter that refuses to leave is passed
    // over, so the loop always ends.
    std::vector<kaze::com_ptr<IBaseFilter>> refused;
    for (;;) {
        kaze::com_ptr<IEnumFilters> filters;
        if (FAILED(graph->EnumFilters(filters.out())) || !filters) break;
        kaze::com_ptr<IBaseFilter> next;
        for (;;) {
            IBaseFilter* f = nullptr;
            ULONG fetched = 0;
            if (filters->Next(1, &f, &fetched) != S_OK || !f) break;
            kaze::com_ptr<IBaseFilter> candidate;
            // Next hands over a reference that the caller owns; attach takes it without adding
            // another, so the filter is not leaked.
            candidate.attach(f);
            if (std::find(refused.begin(), refused.end(), candidate.get()) == refused.end()) {
                next = candidate;
                break;
            }
        }
        if (!next) break;
        if (FAILED(graph->RemoveFilter(next))) {
            LogToFile(L"Failed to remove a filter from the graph");
            // The list holds a reference, so the address compared in later passes cannot be reused
            // by another filter.
            refused.push_back(next);
        }
    }

    {
        // Both pointers go under one lock, so the getters never see them half reset. Code that
        // took its own reference through Graph() keeps the graph object alive until it lets go.
        kaze::OS::Lock lock(m_csGraph, kaze::OS::kInfinite);
        m_pCaptureGraphBuilder.reset();
        m_pGraphBuilder.reset();
    }
    // The multiplexers whose callbacks the list holds are gone.
    m_TimecodeManager.Unregister();
    {
        // FirstPacketReceived copies this list under the same lock, so it gets either the full
        // list or an empty one.
        std::lock_guard<std::mutex> lock(m_muxConfigsLock);
        m_muxConfigs.clear();
        m_muxMetadata.clear();
    }
    return S_OK;
}

HRESULT TidewellCore::ResetParams() {
    // Clears the pointers without releasing them, so UnadviseMuxNotification must have run before;
    // it releases the sinks.
    for (int i = 0; i < kMaxStreams; ++i) m_pMuxSink[i] = nullptr;
    m_nMode = 0;
    m_nVideoDeviceType = 8;
    m_nAudioDeviceType = 8;
    m_bNeedYV12 = false;
    m_bVideoPreview = false;
    m_bAudioPreview = false;
    m_bTimecodeReader = false;
    m_bDiskShortage = false;
    m_mapRtmpWarnings.clear();
    m_bShowErrors = true;
    m_nTick = 0;
    {
        std::lock_guard<std::mutex> lock(m_timecodeInfoLock);
        m_TimecodeInfo = tTimecodeInfo{};
    }
    m_bPrimaryDown = false;
    m_bBackupDown = false;
    m_bFileDown = false;
    m_bDisconnected = false;
    // Every session stop deletes the controller; one left over is stopped rather than leaked.
    if (HasAutoAdjust()) {
        WriteToLog(__FILE__, __LINE__, "!m_AutoAdjust");
        StopAutoAdjust();
    }
    std::fill(std::begin(m_bRateWarned), std::end(m_bRateWarned), false);
    std::fill(std::begin(m_bStreamEncoderInfo), std::end(m_bStreamEncoderInfo), false);
    m_nRateControlTicks = 0;
    return S_OK;
}

// Builds both objects in local pointers and publishes them together at the end. If any step fails,
// the members keep their former values and the locals release what was made.
HRESULT TidewellCore::CreateGraph() {
    kaze::com_ptr<IGraphBuilder> graph;
    kaze::com_ptr<ICaptureGraphBuilder2> builder;
    HRESULT hr = BrixFlvSDK::CreateInstance_FilterGraphManager(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                                               IID_IGraphBuilder, reinterpret_cast<void**>(graph.out()));
    if (FAILED(hr)) return hr;
    hr = BrixFlvSDK::CreateInstance_CaptureGraphBuilder(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                                        IID_ICaptureGraphBuilder2,
                                                        reinterpret_cast<void**>(builder.out()));
    if (FAILED(hr)) return hr;
    // The capture builder works on the graph it is given here; without this step it would not use
    // the one the engine keeps.
    hr = builder->SetFiltergraph(graph);
    if (FAILED(hr)) return hr;
    kaze::OS::Lock lock(m_csGraph, kaze::OS::kInfinite);
    m_pGraphBuilder = graph;
    m_pCaptureGraphBuilder = builder;
    return S_OK;
}

// Returns a counted reference, or null when no graph exists, so callers must check it. They can
// then use the graph without holding the lock.
kaze::com_ptr<IGraphBuilder> TidewellCore::Graph() const {
    kaze::OS::Lock lock(m_csGraph, kaze::OS::kInfinite);
    return m_pGraphBuilder;
}

kaze::com_ptr<ICaptureGraphBuilder2> TidewellCore::CaptureGraph() const {
    kaze::OS::Lock lock(m_csGraph, kaze::OS::kInfinite);
    return m_pCaptureGraphBuilder;
}

// ---- operations built with the graph-building, source and session parts ----

HRESULT TidewellCore::GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& stats) {
    stats.clear();
    Servers()->GetConnectionStatistics(stats);
    return S_OK;
}

// A hook set in m_LoopHooks takes the place of the output manager. Code that calls m_OutputManager
// directly bypasses it.
IServerSupervision* TidewellCore::Servers() {
    return m_LoopHooks.servers ? m_LoopHooks.servers : static_cast<IServerSupervision*>(&m_OutputManager);
}

// ---- devices ----

HRESULT TidewellCore::TWRefreshVideoDevicesList(const WString& name) { return RefreshAttachedVideoDevicesList(name); }

HRESULT TidewellCore::TWRefreshAudioDevicesList(const WString& name) { return RefreshAttachedAudioDevicesList(name); }


// ---- ICoreSettings ----

HRESULT TidewellCore::GetVideoSourceFilter(IBaseFilter** filter, bool create) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    const tTidewellCoreConfig config = ConfigCopy();
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!config.hasVideo || !graph) return E_FAIL;
    HRESULT hr = graph->FindFilterByName(L"SOURCE", filter);
    // Without create, a missing filter is simply the failed lookup. With it, the configured device
    // is opened below and added under the name that later lookups use.
    if (SUCCEEDED(hr) || !create) return hr;
    IBaseFilter* made = nullptr;
    hr = DShowUtils::FilterInstance(CLSID_VideoInputDeviceCategory, config.videoinfo.deviceName, made);
    if (FAILED(hr)) return hr;
    kaze::com_ptr<IBaseFilter> source;
    source.attach(made);
    graph->AddFilter(source, L"SOURCE");
    // Looking the filter up again gives the caller a reference of its own. It also covers the
    // unchecked AddFilter: if adding failed, the lookup fails and its error is returned.
    return graph->FindFilterByName(L"SOURCE", filter);
}

// The create argument is ignored: an audio source is found if it is in the graph already, but
// never made here.
HRESULT TidewellCore::GetAudioSourceFilter(IBaseFilter** filter, bool) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    bool hasAudio;
    {
        kaze::OS::Lock lock(m_csConfig, kaze::OS::kInfinite);
        // Only one flag is needed, so it is read under the lock instead of copying the whole
        // configuration.
        hasAudio = m_Config.hasAudio;
    }
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!hasAudio || !graph) return E_FAIL;
    return graph->FindFilterByName(L"AUDIO SOURCE", filter);
}

HRESULT TidewellCore::GetFilterByName(const wchar_t* name, IBaseFilter** filter) {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!graph) return E_FAIL;
    return graph->FindFilterByName(name, filter);
}

HRESULT TidewellCore::GetGraphBuilder(IGraphBuilder** graph) {
    if (!graph) return E_POINTER;
    *graph = Graph().detach();
    // detach gave the caller the reference taken by Graph(), and the caller must release it. With
    // no graph the result is null and E_FAIL.
    return *graph ? S_OK : E_FAIL;
}

HRESULT TidewellCore::GetCaptureGraphBuilder(ICaptureGraphBuilder2** builder) {
    if (!builder) return E_POINTER;
    *builder = CaptureGraph().detach();
    return *builder ? S_OK : E_FAIL;
}

HRESULT TidewellCore::GetTimecodeInfo(tTimecodeInfo& info) {
    std::lock_guard<std::mutex> lock(m_timecodeInfoLock);
    info = m_TimecodeInfo;
    return S_OK;
}

HRESULT TidewellCore::GetEncodingStatistics(tEncodingStats& stats) {
    kaze::OS::Lock lock(m_csStats, kaze::OS::kInfinite);
    stats = m_EncodingStats;
    return S_OK;
}

// Index 0 gives "Mux", 1 gives "Mux1" and 2 gives "Mux2". The sinks are advised and unadvised by
// these names, so they must match those of the filters in the graph.
HRESULT TidewellCore::GetMuxNameByIndex(unsigned long index, WString& name) const {
    name.assign(L"Mux");
    if (index != 0) name += std::to_wstring(index);
    return S_OK;
}

// ---- IOutputManagerSink ----

void TidewellCore::NotifyFileWriteFailed() { m_bFileWriteFailed = true; }
// Like its neighbour it only records the event, and OnCmdEncode clears both flags at the next
// session start.
void TidewellCore::NotifyFileCreateFailed() { m_bFileCreateFailed = true; }

// Finds out which configured server the URL belongs to and marks that output as down. The
// connection named "Primary" is one side, any other name counts as the backup.
void TidewellCore::NotifyReconnectExpire(std::string url, bool disconnected) {
    std::string primary, backup;
    {
        kaze::OS::Lock lock(m_csConfig, kaze::OS::kInfinite);
        for (const auto& connection : m_Config.rtmpinfo.connections) {
            if (connection.name == L"Primary")
                primary = WStringToString(connection.url);
            else
                backup = WStringToString(connection.url);
        }
    }
    if (url == primary)
        m_bPrimaryDown = true;
    else if (url == backup)
        m_bBackupDown = true;
    // Set for every call, also when the URL matches neither server, so the last notification
    // decides.
    m_bDisconnected = disconnected;
}

}  // namespace TWCore

// ---- C entry points ----

void ITWCreateCore(TWCore::ITidewellCore** core, TWCore::ITidewellCoreSink* sink) {
    // A null sink yields a null engine rather than one that cannot report, so callers must check
    // the result.
    if (!core) return;
    *core = sink ? static_cast<TWCore::ITidewellCore*>(new TWCore::TidewellCore(sink)) : nullptr;
    if (sink && !*core) WriteToLog(__FILE__, __LINE__, "*ppCore != NULL");
}

// The counterpart of ITWCreateCore, and the way to end an engine, since Release does not delete
// it. TWExit goes first so that the session, the engine thread and the graph are finished before
// the object is deleted; null is accepted.
void ITWDestroyCore(TWCore::ITidewellCore* core) {
    if (!core) return;
    core->TWExit();
    delete core;
}
