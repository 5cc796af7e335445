// TWCore::TidewellCore: the encoding session engine behind ITWCreateCore. It owns the graph of the
// current preview or encoding session, the session configuration and the engine thread, which
// answers numbered requests and runs and supervises the graph. Everything it reports goes through
// the front end's ITidewellCoreSink.
//
// Contract
// - Created by ITWCreateCore (its constructor starts the engine thread, which is why the class is
//   final: a derived constructor would rewrite the object under the running thread) and deleted
//   only by ITWDestroyCore, which calls TWExit first; Release never deletes. Tests reach the
//   internals through TidewellCoreTestPeer, which they define.
// - Threads: the front end's threads call ITidewellCore and ICoreSettings (TWPreview, TWEncode and
//   the graph stop after request 4 run on the caller's thread); the engine thread runs ThreadProc,
//   OnCmdRun, Run and the event loop; the output manager calls IOutputManagerSink on the connection
//   manager's and multiplexers' threads; auto-adjust calls IAutoAdjustConfig and IAutoAdjustSink on
//   its own. OnStatus is therefore called on any of these threads, never under an engine lock.
// - Requests (kaze::OS::Thread channel, one at a time): 1 TWInit, 4 TWStop, 5 TWRun, 6 to 9 the
//   dynamic requests, 10 TWExit. Before request 1 every request but 10 is answered 0x8000FFFF;
//   request 10 is honoured at any time, so an engine may be destroyed without initialising it.
//   While no graph runs: 4 → 0, 5 → 0 at once and the graph runs afterwards, 10 → 0 and the thread
//   ends, others → 0x80004001. After the thread ended every request is answered 0.
// - Blocking: TWInit waits for both device probes; TWStop waits for the event loop to notice the
//   request (at most about a second) and then stops the graph; TWExit waits for the thread to end.
//   TWEncode and a republish wait for servers; TWRequestStop (any thread) ends those waits at once
//   and TWStop ends any that would hold its request up.
// - Locks: m_csConfig guards m_Config (TWSetConfig against the dynamic requests and every reader);
//   m_csGraph guards the two graph pointers, which callers copy out and use without the lock;
//   m_csStats guards m_EncodingStats; m_secretsLock guards m_secrets; m_autoAdjustLock guards
//   m_AutoAdjust; m_encoderLock orders
//   the encoder setter calls of the engine and auto-adjust threads; m_filesLock guards
//   m_listChannels and m_listOpenFiles. No two are held together, and none is held while the sink, a graph object or
//   the output manager is called, except m_encoderLock around the encoder filter's own calls. The output manager's own locks are written in
//   engine/outputs/output_manager.h; its file adapters report under a channel lock, so a front end's
//   OnStatus must not call back into the engine's file operations on that thread.
// - States (m_nMode): 0 no graph, 1 preview graph, 2 encoding graph. Transitions: ResetParams → 0;
//   the preview build → 1; the encoding build → 2; RemoveGraph leaves no graph.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/text/string.h"
#include "base/threads/sync_object.h"
#include "base/threads/thread.h"
#include "engine/control/auto_adjust_interfaces.h"
#include "engine/config/core_config.h"
#include "engine/core/core_interfaces.h"
#include "engine/core/encoding_stats.h"
#include "engine/core/event_loop_hooks.h"
#include "engine/graphs/filter_factories.h"
#include "engine/config/h264_levels.h"
#include "engine/outputs/output_manager.h"
#include "engine/graphs/timecode_manager.h"
#include "engine/outputs/output_manager_sink.h"
#include "graph/com_ptr.h"
#include "mux/flv_mux_interfaces.h"

namespace brixds {
struct IVP62Glint8E2;
struct IH264Compressor;
}

namespace TWCore {

class CAutoAdjust;

// The argument of an error report, typed by the code it belongs to.
struct tErrorDetail {
    std::wstring text;     // -113 the file name; -132 and -133 the server label
    std::wstring streams;  // -133 the streams that failed to publish
    std::wstring count;    // -133 "1" for one stream, anything else for several
    std::optional<int> maxBitrate;  // -126
    std::optional<float> frameRate;  // -127
    std::optional<float> level;      // -129; a level below zero means none was found
    bool oneStream = false;          // -133: the server carries one stream per connection

    static tErrorDetail File(const std::wstring& name) { return {name, {}, {}, {}, {}, {}}; }
    static tErrorDetail Server(const std::wstring& label) { return {label, {}, {}, {}, {}, {}}; }
    static tErrorDetail Publish(const std::wstring& label, const std::wstring& streams, const std::wstring& count,
                                bool oneStream = false) {
        return {label, streams, count, {}, {}, {}, oneStream};
    }
    static tErrorDetail MaxBitrate(int kbps) { return {{}, {}, {}, kbps, {}, {}}; }
    static tErrorDetail FrameRate(float fps) { return {{}, {}, {}, {}, fps, {}}; }
    static tErrorDetail Level(float level) { return {{}, {}, {}, {}, {}, level}; }
};

// Why a session's files were lost: the error told while a server still streams, the error told
// when the session stops, and the status it stops with.
struct tFileOutputEnd {
    HRESULT streamingError;
    HRESULT error;
    const wchar_t* status;
};

class TidewellCore final : public kaze::OS::Thread,
                     public ITidewellCore,
                     public ICoreSettings,
                     public IOutputManagerSink,
                     public IAutoAdjustConfig,
                     public IAutoAdjustSink {
public:
    // Request codes of the engine thread.
    enum : unsigned int {
        kRequestInit = 1,
        kRequestStop = 4,
        kRequestRun = 5,
        kRequestAutoAdjust = 6,
        kRequestPreviewSelection = 7,
        kRequestDVRSettings = 8,
        kRequestDVRState = 9,
        kRequestExit = 10,
    };

    explicit TidewellCore(ITidewellCoreSink* sink);
    ~TidewellCore() override;

    // IUnknown (one identity for every face)
    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ITidewellCore
    HRESULT TWDefaultConfig(tTidewellCoreConfig& config) override;
    HRESULT TWSetConfig(const tTidewellCoreConfig& config) override;
    HRESULT TWInit() override;
    HRESULT TWRefreshVideoDevicesList(const velkor::common::TWString<wchar_t>& name) override;
    HRESULT TWRefreshAudioDevicesList(const velkor::common::TWString<wchar_t>& name) override;
    HRESULT TWPreview(bool reportErrors, HRESULT* videoResult, HRESULT* audioResult) override;
    HRESULT TWEncode() override;
    HRESULT TWStop() override;
    HRESULT TWRun() override;
    HRESULT TWDynamicRequest(unsigned int code, void* param) override;
    HRESULT TWExit() override;
    HRESULT TWRequestStop() override;

    // ICoreSettings
    HRESULT GetVideoSourceFilter(IBaseFilter** filter, bool create) override;
    HRESULT GetAudioSourceFilter(IBaseFilter** filter, bool create) override;
    HRESULT GetFilterByName(const wchar_t* name, IBaseFilter** filter) override;
    HRESULT GetGraphBuilder(IGraphBuilder** graph) override;
    HRESULT GetCaptureGraphBuilder(ICaptureGraphBuilder2** builder) override;
    HRESULT GetTimecodeInfo(tTimecodeInfo& info) override;
    HRESULT GetEncodingStatistics(tEncodingStats& stats) override;
    HRESULT GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& stats) override;
    HRESULT SetAudioVolume(int volume) override;
    HRESULT GetAudioVolume(int& volume) override;
    HRESULT ShowPropertyPage(bool unused) override;

    // IOutputManagerSink (connection manager's and multiplexers' threads)
    void OnMessage(const char* text) override;
    void NotifyStateChange() override;
    void NotifyReconnectExpire(std::string url, bool disconnected) override;
    void NotifyFileWriteFailed() override;
    void NotifyFileCreateFailed() override;

    // IAutoAdjustConfig (auto-adjust thread)
    HRESULT SetVideoBitrateDynamic(unsigned long stream, int kbps) override;
    HRESULT SetVideoOutputFPSDynamic(unsigned long stream, int percent) override;
    HRESULT GetCurrentVideoBitrate(unsigned long stream, int* kbps) override;

    // IAutoAdjustSink (auto-adjust thread)
    HRESULT LogAutoAdjustMsg(velkor::common::TWString<wchar_t> text) override;
    HRESULT LogAutoAdjustMsgToFile(velkor::common::TWString<wchar_t> text) override;

    // Logging and status (any thread).
    HRESULT LogToFile(const velkor::common::TWString<wchar_t>& text);
    HRESULT LogString(const velkor::common::TWString<wchar_t>& text);
    void DVFixInvokedCallback();
    // Reports a session error as "DShowEvent" / "Error" (title, message); 0, 1 and 0x80000008 stay
    // silent, an unknown code gives the generic pair and a display-log line with the code.
    void MessageOnError(HRESULT code, const tErrorDetail& detail = {});

    // Output files (building and engine threads). CreateNewFile moves an older file of the name
    // aside, then makes the file adapter of `channelId`; 0 or 0x80000008, the failure logged.
    HRESULT CreateNewFile(const std::wstring& fileName, uint32_t channelId, uint32_t maxFileSizeMB,
                          uint32_t maxDurationS, int32_t width, int32_t height);
    // Renames an existing item of that name to the first free "<name>.<n><ext>"; 0 when none exists.
    HRESULT RenameFileIfExist(const std::wstring& fileName);
    // Releases one file (0 also when the id is unknown), or every file (0 when any was released).
    HRESULT StopFileWriting(uint32_t fileId);
    HRESULT StopAllFileWriting();

    // Capture sources (caller's thread). The set-up operations report failures they do not
    // return by throwing the session error code as a `long`, which the graph builders catch.
    HRESULT SetVideoCaptureFormat();
    HRESULT SetupVideoSourceForPreview(const std::wstring& name, kaze::com_ptr<IBaseFilter>* source);
    HRESULT SetupVideoSourceForCapture(const std::wstring& name, kaze::com_ptr<IBaseFilter>* source,
                                       const GUID** category);
    HRESULT ValidateVideoBitate();
    HRESULT SetupAudioSourceForPreview(const std::wstring& name, kaze::com_ptr<IBaseFilter>* source,
                                       const std::wstring& videoName, bool flag);
    HRESULT SetupAudioSourceForCapture(const std::wstring& name, kaze::com_ptr<IBaseFilter>* source,
                                       const std::wstring& videoName, bool flag);
    HRESULT SetupAudioSourcePCM(const std::wstring& name, kaze::com_ptr<IBaseFilter>* source, bool capture);
    HRESULT SetupAudioSourceMPEG(const std::wstring& name, kaze::com_ptr<IBaseFilter>* source);
    HRESULT ConfigureAudioResampler();
    HRESULT AudioBitRate(ICaptureGraphBuilder2* builder);
    HRESULT ChangeAACSettings(ICaptureGraphBuilder2* builder);
    HRESULT SetAudioInputVolume(int volume);
    // Timecode: the device's reader hooked to this engine's manager; every multiplexer configured.
    HRESULT SetupTimecodeFilter(IBaseFilter* source, IBaseFilter** chainFilter);
    HRESULT ConfigureTimecodeSettings(kaze::com_ptr<IBaseFilter>* source, const GUID** category);
    CTimecodeManager& TimecodeManager() { return m_TimecodeManager; }

    // The video encoder: configured when the graph is built (caller's thread); one VP6 bit-rate
    // control step per key-frame interval (engine thread).
    HRESULT ChangeVideoSettings();
    HRESULT ControlVP6Bitrate();
    // Request 7: the encoded stream the output preview shows; 0, -101 without an encoder, or
    // 0x80000003 for an index beyond the session's streams.
    HRESULT OnCmdChangePreview(int index);

    // Encoding statistics (engine thread) and the data rate of one output stream (kbit/s).
    HRESULT UpdateEncodingStats();
    void ResetEncodingStats();
    HRESULT ComputeTotalDatarateOfStream(unsigned long stream, int& total);

    // Preview chains (caller's thread; the two command handlers on the engine thread). A failed
    // set-up leaves none of the filters it added in the graph.
    HRESULT SetupInputVideoPreview(IBaseFilter* start, const GUID* category);
    HRESULT SetupVideoPreview(IBaseFilter* start);
    HRESULT SetupAudioPreview(IBaseFilter* start);
    HRESULT SetupAudioPreview2(IBaseFilter* start, IBaseFilter* encoder);
    HRESULT RemoveVideoPreviewGraph();
    HRESULT RemoveAudioPreviewGraph();
    // After a source changed its format: the video chain rebuilt from "MPEG2 Decoder" and the graph
    // run again; a failure is reported (the graph stays stopped) and returned.
    HRESULT OnCmdDynamicFormatChange();

    // Session graphs (caller's thread). TWPreview's body: 0 (also when both chains failed; the
    // out-results tell) or -103. The encoding graph: 0 or a session error code.
    HRESULT SetupPreviewGraph(bool showErrors, HRESULT* videoResult, HRESULT* audioResult);
    HRESULT ConvertToCaptureGraph();
    double MuxVideoBufferMaxSize() const;
    double MuxAudioBufferMaxSize() const;
    // The crop filter's rectangle: an odd span gives one pixel back, never below a margin of 0.
    static RECT CropRectangle(const tTidewellCoreConfig::tCropRect& r);

    // Session start (caller's thread) and the multiplexers' sinks.
    HRESULT OnCmdEncode();
    // An exception that escaped a session call: logged with `call`, reported as -101 when
    // `report`; returns -101.
    HRESULT UnexpectedFailure(const wchar_t* call, bool report);
    HRESULT AdviseMuxNotification();
    HRESULT UnadviseMuxNotification();
    // Filter threads: the first video or sound sample of the session.
    void FirstPacketReceived(bool isAudio);
    // Multiplexer threads: the multiplexer's final metadata into the open files.
    void WriteMetadataToFile(long value);

    // Stream metadata: the engine's keys into every multiplexer's onMetaData, the server message
    // of every stream to the output manager, and each multiplexer's array to its channel's files.
    HRESULT SendMetadataToMux();
    HRESULT SendMetadataToOutputManager();
    void SetChIdToMetaData();

    // Multiplexer of stream `index`: "Mux", then "Mux1", "Mux2", ...
    HRESULT GetMuxNameByIndex(unsigned long index, velkor::common::TWString<wchar_t>& name) const;

    // H.264 level look-ups over the shared tables.
    int CalculateNumMacroBlocks(int width, int height) const { return TWCore::CalculateNumMacroBlocks(width, height); }
    float FindNearestLevelForMBCountAndBitrate(H264EncoderProfiles profile, int mbPerFrame, int mbPerSecond,
                                               int kbps) const {
        return TWCore::FindNearestLevelForMBCountAndBitrate(profile, mbPerFrame, mbPerSecond, kbps);
    }

    // A server URL (wide) as the UTF-8 key of the connection and output managers.
    static std::string WStringToString(const std::wstring& text);
    // The time-stamped line the log statuses carry: "%a %b %d %Y %H:%M:%S" + " : " + text.
    static std::wstring MakeLogLine(const std::wstring& text);
    // The session log's text of a failed call: "Failed with error %x:" and the call.
    static velkor::common::TWString<wchar_t> FailedWith(HRESULT hr, const std::wstring& call);

private:
    friend struct TidewellCoreTestPeer;

    unsigned int ThreadProc() override;

    // Engine thread.
    HRESULT Initialize();
    HRESULT OnCmdRun();
    HRESULT OnCmdExit();
    HRESULT Run();
    // Runs while the graph runs; ends when the session stops or request 4 or 10 arrives (left
    // pending for ThreadProc). Returns 0x80000008 when a request ended it. Requests are served at
    // once; passes keep to one a second on the loop's clock whatever arrives.
    HRESULT GoInEventLoop();
    // One pass of the loop; a value when the session ended (the graph stopped, or a device came back).
    std::optional<HRESULT> EventLoopPass();
    // The class of the last classified graph event: -1 none, 0 device lost, 1 attached, 2 maximum
    // buffer reached, 4 wrong time stamp, 5 H.264 internal error, 7 format changed.
    int CheckGraphManagerQueue();
    HRESULT ClearGraphManagerQueue();
    // Watchdogs of an encoding session; a value when the session ended.
    std::optional<HRESULT> CheckDiskSpace(const tTidewellCoreConfig& config);
    // The files are lost to the session (a disk short of space or a write that failed: -135 and
    // -134; a file that could not be created: -112): with a server still streaming only the files
    // stop, else the session stops.
    std::optional<HRESULT> StopFileOutput(const tTidewellCoreConfig& config, const tFileOutputEnd& end);
    void CheckRtmpBuffers(const tTidewellCoreConfig& config);
    // The graph restarted with every file reopened and every server republished; 0 or -112 (the
    // graph then stays stopped).
    HRESULT OnCmdMaxBufferReached();
    // Fill of one server's send buffer: 0, or 0x80000008 when the statistics cannot be read.
    HRESULT ComputeTotalDataInRTMPBuffer(std::string url, long& kbytes);
    HRESULT ComputeMaxBufferLengthInRTMP(std::string url, double& seconds);
    // The loop's outside world with its defaults filled in.
    tEventLoopHooks LoopHooks();
    // Requests 6 to 9 while a graph runs.
    HRESULT OnDynamicRequest(unsigned int code, void* param);
    void UpdateAutoAdjustConfig(const tTidewellCoreConfig::tAutoAdjustInfo* info);
    // The auto-adjust controller made and started for the running encoding session, or stopped
    // and deleted; OnCmdHandleAutoAdjust replaces it after a change of its settings (request 6).
    void StartAutoAdjust();
    void StopAutoAdjust();
    HRESULT OnCmdHandleAutoAdjust();
    bool HasAutoAdjust();
    void UpdateDVRInfoInConfig(const tTidewellCoreConfig::tDVRInfo* info);

    // Caller's thread.
    HRESULT OnCmdStop();
    HRESULT Stop();
    HRESULT StopGraph();
    HRESULT RemoveGraph();
    HRESULT ResetParams();
    // A new graph manager with its capture-graph builder attached; replaces no existing graph.
    HRESULT CreateGraph();

    HRESULT RefreshAttachedVideoDevicesList(const velkor::common::TWString<wchar_t>& name);
    HRESULT RefreshAttachedAudioDevicesList(const velkor::common::TWString<wchar_t>& name);

    // Copies of the graph pointers, taken under m_csGraph.
    kaze::com_ptr<IGraphBuilder> Graph() const;
    kaze::com_ptr<ICaptureGraphBuilder2> CaptureGraph() const;
    // A copy of the configuration taken under m_csConfig.
    tTidewellCoreConfig ConfigCopy() const;
    // Server text and every log or error text: control characters replaced, URLs and
    // authentication strings masked.
    std::wstring SafeText(const std::wstring& text) const;
    void SendStatus(const wchar_t* category, const wchar_t* event, const std::wstring& text1 = {},
                    const std::wstring& text2 = {});

    struct tFileDetails {
        std::wstring fileName;
        uint32_t channelId = 0;
        int32_t width = 0;
        int32_t height = 0;
    };
    struct tStructWatningDetails {
        int32_t level = 0;
        int32_t warnedLevel = 0;
    };

    mutable kaze::OS::CriticalSection m_csConfig;
    tTidewellCoreConfig m_Config;  // guarded by m_csConfig
    ITidewellCoreSink* const m_pSink;
    LONG m_nReferences = 1;  // atomic through InterlockedIncrement/Decrement

    mutable kaze::OS::CriticalSection m_csGraph;
    kaze::com_ptr<IGraphBuilder> m_pGraphBuilder;                 // guarded by m_csGraph
    kaze::com_ptr<ICaptureGraphBuilder2> m_pCaptureGraphBuilder;  // guarded by m_csGraph

    mutable kaze::OS::CriticalSection m_csStats;
    tEncodingStats m_EncodingStats;  // guarded by m_csStats

    // The multiplexer notification sink of each stream, one counted reference each.
    IUnknown* m_pMuxSink[kMaxStreams] = {};         // engine's building thread
    uint32_t m_dwMuxSinkCookie[kMaxStreams] = {};   // engine's building thread
    std::atomic<int32_t> m_nMode{0};
    std::atomic<bool> m_bNeedYV12{false};
    std::atomic<bool> m_bVideoPreview{false};
    std::atomic<bool> m_bAudioPreview{false};
    std::atomic<bool> m_bTimecodeReader{false};
    std::atomic<bool> m_bDiskShortage{false};
    std::atomic<bool> m_bFileWriteFailed{false};   // set by a multiplexer thread, read by the loop
    std::atomic<bool> m_bFileCreateFailed{false};  // set by a multiplexer thread, read by the loop
    std::atomic<bool> m_bShowErrors{true};
    std::map<std::string, tStructWatningDetails> m_mapRtmpWarnings;  // engine thread
    uint32_t m_nTick = 0;                                           // engine thread
    std::list<uint32_t> m_listChannels;                              // guarded by m_filesLock
    std::mutex m_filesLock;  // the session's channels and files
    std::map<uint32_t, tFileDetails> m_listOpenFiles;                // guarded by m_filesLock
    tTimecodeInfo m_TimecodeInfo;                                    // guarded by m_timecodeInfoLock
    std::atomic<bool> m_bPrimaryDown{false};
    std::atomic<bool> m_bBackupDown{false};
    std::atomic<bool> m_bFileDown{false};
    std::atomic<bool> m_bDisconnected{false};
    std::atomic<bool> m_stopRequested{false};  // TWRequestStop until the next TWStop
    // Started on the engine thread, stopped there or on the caller's thread inside Stop; the
    // controller itself is stopped and deleted outside the lock, which its thread never takes.
    std::mutex m_autoAdjustLock;
    std::unique_ptr<CAutoAdjust> m_AutoAdjust;  // guarded by m_autoAdjustLock
    bool m_bRateWarned[kMaxStreams] = {};
    bool m_bStreamEncoderInfo[kMaxStreams] = {};
    int32_t m_nRateControlTicks = 0;
    std::atomic<int32_t> m_nVideoDeviceType{8};
    std::atomic<int32_t> m_nAudioDeviceType{8};

    // The engine and the auto-adjust thread set encoder values under this lock, one at a time;
    // nothing is logged or reported while it is held.
    std::mutex m_encoderLock;
    kaze::com_ptr<brixds::IVP62Glint8E2> VP6Encoder(HRESULT& hr, bool logCalls);
    kaze::com_ptr<brixds::IH264Compressor> H264Encoder(HRESULT& hr, bool logCalls);
    // The encoder filter `name` and its interface; the failed call's text (when given) goes to the log.
    template <class I>
    kaze::com_ptr<I> EncoderFilter(const wchar_t* name, REFIID iid, HRESULT& hr, const wchar_t* findText,
                                   const wchar_t* queryText);
    HRESULT ChangeH264Settings(const tTidewellCoreConfig& config, size_t n, int spacing);
    HRESULT ChangeVideoBitrate(const tTidewellCoreConfig& config, int kbps);

    class PreviewChain;
    bool PreviewPrerequisites(const kaze::com_ptr<IGraphBuilder>& graph, const kaze::com_ptr<ICaptureGraphBuilder2>& builder,
                              IBaseFilter* start);
    HRESULT BuildInputVideoPreview(PreviewChain& chain, IBaseFilter* start, const GUID* category);
    HRESULT SetupAudioChain(IBaseFilter* start, IBaseFilter* encoder);
    void RemoveChainFrom(std::initializer_list<const wchar_t*> names);
    HRESULT RebuildAfterFormatChange();

    void LinkSourceClocks(const tTidewellCoreConfig& config);
    HRESULT SetGraphTiming();
    HRESULT AddBuiltFilter(const std::function<HRESULT(void**)>& create, const wchar_t* name, HRESULT code,
                           const wchar_t* createText, const wchar_t* addText, kaze::com_ptr<IBaseFilter>& filter);
    HRESULT AddFactoryFilter(FilterFactory factory, const wchar_t* name, HRESULT code, const wchar_t* createText,
                             const wchar_t* addText, kaze::com_ptr<IBaseFilter>& filter);
    HRESULT BuildEncodingGraph();
    HRESULT BuildMultiplexers(const tTidewellCoreConfig& config, size_t n);
    HRESULT BuildVideoChain(const tTidewellCoreConfig& config, size_t n);
    HRESULT BuildSoundChain(const tTidewellCoreConfig& config, size_t n);
    // Reports every server that was not reached; true when any stream was published.
    // Connects and publishes every server of the session and reports what failed; true when at
    // least one stream published.
    bool PublishToServers(const tTidewellCoreConfig& config);
    // The servers, their streams on `channels` (one per stream), the DVR and auto-adjust settings
    // handed to the output manager while the encoding graph is built.
    void ConfigureServers(const tTidewellCoreConfig& config, const std::vector<uint32_t>& channels);
    // The DVR settings of the configuration handed to the output manager.
    void SendDVRInfoToOutputManager();
    // The loop's server supervision: the hook when a test set one, else the output manager.
    IServerSupervision* Servers();
    size_t SessionStreamCount() const;

    // The multiplexers of the encoding graph while it is built (building thread).
    std::vector<kaze::com_ptr<IBaseFilter>> m_buildMuxes;
    // What the report of a refused build names (building thread).
    tErrorDetail m_buildErrorDetail;
    // Each multiplexer's configuration and metadata faces, kept at build time for the callbacks on
    // filter and multiplexer threads, which must not search the running graph.
    std::mutex m_muxConfigsLock;
    std::vector<kaze::com_ptr<BrixFlvSDK::IFlvMuxConfig>> m_muxConfigs;  // guarded by m_muxConfigsLock
    std::vector<kaze::com_ptr<BrixGlint::IMetadata>> m_muxMetadata;      // guarded by m_muxConfigsLock

    // Device timecode to this engine's multiplexers.
    CTimecodeManager m_TimecodeManager;
    std::mutex m_timecodeInfoLock;  // m_TimecodeInfo is read by front ends while a build writes it

    // Clock, wait, free space and servers of the running loop (set before a graph runs).
    tEventLoopHooks m_LoopHooks;

    // The filter factories the graph builders call (tests put recording fakes here).
    tFilterFactories m_Factories = DefaultFilterFactories();  // building thread

    // Routes every multiplexer's packets to the files and streams; lives as long as the engine.
    COutputManager m_OutputManager{this};

    // Authentication strings of the configured servers, masked in every text that leaves the engine.
    mutable std::mutex m_secretsLock;
    std::vector<std::wstring> m_secrets;  // guarded by m_secretsLock
    void RememberSecrets(const tTidewellCoreConfig& config);
};

}  // namespace TWCore
