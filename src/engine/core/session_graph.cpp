// The two graphs of a session: the preview graph (capture sources with their previews) that every
// session starts from, and the encoding graph built on top of it (a multiplexer, channel and file
// per stream, one video encoder for all streams, a sound tee to every multiplexer).
#include <algorithm>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "audio_encoders/aac_filter.h"
#include "audio_encoders/resampler.h"
#include "base/system/assertion.h"
#include "capture/device_query.h"
#include "capture/dshow_utils.h"
#include "capture/source_config.h"
#include "engine/core/session_errors.h"
#include "engine/core/tidewell_core.h"
#include "engine/graphs/mux_stream_pin.h"
#include "filters/crop.h"
#include "filters/fps_controller.h"
#include "filters/resize.h"
#include "graph/allocator.h"
#include "graph/published_ids.h"
#include "mux/flv_mux_interfaces.h"

namespace TWCore {

namespace {

using WString = velkor::common::TWString<wchar_t>;

}  // namespace

// ---- preview graph ----

HRESULT TidewellCore::SetupPreviewGraph(bool showErrors, HRESULT* videoResult, HRESULT* audioResult) {
    // A device that fails does not fail the preview: its code goes to videoResult or audioResult,
    // its branch is removed, and the other device is still tried. The call ends early just for a
    // graph that cannot be created. Neither result is written on success, so a caller that reads
    // them has to preset them.
    ResetParams();
    RemoveGraph();
    m_bShowErrors = showErrors;
    m_nMode = 1;
    // The whole build works from this one copy, so both device branches and the clock linking see
    // the same settings even if the live configuration changes meanwhile.
    const tTidewellCoreConfig config = ConfigCopy();
    // The device types found here outlive the preview: BuildEncodingGraph reads them to decide
    // behind which filter it cuts the old chain.
    if (config.hasVideo) m_nVideoDeviceType = DShowUtils::GetVideoSourceFormat(DeviceName(config.videoinfo.deviceName));
    if (config.hasAudio)
        m_nAudioDeviceType = DShowUtils::GetAudioSourceFormat(DeviceName(config.audioinfo.deviceName), false);
    RemoveGraph();
    HRESULT hr = CreateGraph();
    if (FAILED(hr)) {
        LogToFile(FailedWith(hr, L"m_pCaptureGraphBuilder->SetFiltergraph(m_pGraphBuilder)"));
        return kGraphError;
    }

    // Shared by both branches. The code is stored and, if messages are on, shown before the
    // half-built branch is taken out. A null result pointer just means that the caller does not
    // want the code.
    const auto failChain = [&](HRESULT code, HRESULT* result, bool video) {
        if (result) *result = code;
        if (m_bShowErrors) MessageOnError(code);
        video ? RemoveVideoPreviewGraph() : RemoveAudioPreviewGraph();
    };
    // Turns true as soon as the video source setup returns without throwing, before the preview
    // behind it is tried. The sound setup takes it as an argument, which is why video has to be
    // built first.
    bool videoBuilt = false;
    if (config.hasVideo) {
        HRESULT code = S_OK;
        const std::wstring name = config.videoinfo.deviceName;
        if (name.empty()) {
            LogToFile(FailedWith(E_FAIL, L"videodevice.empty() ? E_FAIL : S_OK"));
            code = kNoVideoDevice;
        } else {
            // The setup steps may report a failure by throwing the code. The handler matches type
            // long exactly, because C++ converts no arithmetic or enum types here: a thrown int or
            // a bare SessionError would pass it by and leave this function.
            try {
                kaze::com_ptr<IBaseFilter> source;
                SetupVideoSourceForPreview(name, &source);
                videoBuilt = true;
                // A failed preview is reported as kVideoDeviceError and its own HRESULT goes to
                // the log, whereas a thrown code is kept as it is.
                if (FAILED(hr = SetupVideoPreview(source))) {
                    LogToFile(FailedWith(hr, L"SetupVideoPreview(pFilterSource)"));
                    code = kVideoDeviceError;
                }
            } catch (long thrown) {
                code = thrown;
            }
        }
        // FAILED works on the session codes because they are negative: kNoVideoDevice, -118, is
        // 0xFFFFFF8A and has the top bit set like any failing HRESULT.
        if (FAILED(code)) failChain(code, videoResult, true);
    }
    if (config.hasAudio) {
        HRESULT code = S_OK;
        const std::wstring name = config.audioinfo.deviceName;
        if (name.empty()) {
            LogToFile(FailedWith(E_FAIL, L"audiodevice.empty() ? E_FAIL : S_OK"));
            code = kNoAudioDevice;
        } else {
            try {
                kaze::com_ptr<IBaseFilter> source;
                hr = SetupAudioSourceForPreview(name, &source, config.videoinfo.deviceName, videoBuilt);
                // Unlike the preview step after it, the source setup returns a code that is passed
                // on unchanged to audioResult and the message.
                if (FAILED(hr)) {
                    LogToFile(FailedWith(hr, L"hr1"));
                    code = hr;
                } else if (FAILED(hr = SetupAudioPreview(source))) {
                    LogToFile(FailedWith(hr, L"SetupAudioPreview(pFilterSource)"));
                    code = kAudioDeviceError;
                }
            } catch (long thrown) {
                code = thrown;
            }
        }
        if (FAILED(code)) failChain(code, audioResult, false);
    }

    // The two flags tell what was configured, not what was built. LinkSourceClocks looks for both
    // sources itself and does nothing if one is not found.
    if (config.hasVideo && config.hasAudio) LinkSourceClocks(config);
    // A timing failure is shown but leaves the preview running and the result S_OK.
    // BuildEncodingGraph treats the same failure as fatal.
    if (FAILED(hr = SetGraphTiming()) && m_bShowErrors) MessageOnError(kGraphError);
    if (config.hasAudio) SetAudioInputVolume(config.audioinfo.volume);
    return S_OK;
}

// Passes data both ways between the sources: the video source receives the sound source's time
// base and, with dvSync on, the sound source receives the video grabber's restart callback and the
// two thresholds. The link is optional, so a missing source or interface ends the call without an
// error or a log entry.
void TidewellCore::LinkSourceClocks(const tTidewellCoreConfig& config) {
    kaze::com_ptr<IBaseFilter> video, sound;
    kaze::com_ptr<ISourceConfig> videoConfig, soundConfig;
    if (FAILED(static_cast<ICoreSettings*>(this)->GetVideoSourceFilter(video.out(), false)) || !video ||
        FAILED(static_cast<ICoreSettings*>(this)->GetAudioSourceFilter(sound.out(), false)) || !sound ||
        FAILED(video.QueryInterface(videoConfig)) || FAILED(sound.QueryInterface(soundConfig)))
        return;
    // The pointer is tested as well as the result, so a success that delivers no record leaves the
    // video source's time base alone.
    TimeBaseRecord* timeBase = nullptr;
    if (SUCCEEDED(soundConfig->GetSoundTimeBase(timeBase)) && timeBase) videoConfig->SetSoundTimeBase(timeBase);
    if (config.dvSync) {
        CameraRestartFunction restart;
        if (SUCCEEDED(videoConfig->GetGrabberRestartCallback(restart)) && restart)
            soundConfig->SetGrabberRestartCallback(restart, config.dvSyncLowerThreshold, config.dvSyncUpperThreshold);
    }
}

// Applies the timing to the whole graph, for preview and encoding alike. It stops at the first
// failing step and returns that raw HRESULT, or E_FAIL when there is no graph; the callers turn it
// into kGraphError.
HRESULT TidewellCore::SetGraphTiming() {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    kaze::com_ptr<IAMGraphStreams> streams;
    HRESULT hr = graph ? graph.QueryInterface(streams) : E_FAIL;
    if (FAILED(hr)) {
        LogToFile(FailedWith(hr, L"m_pGraphBuilder->QueryInterface(IID_IAMGraphStreams, pGraphStreams.ppv())"));
        return hr;
    }
    // Stream offsets have to be switched on first, since the latency limit set next takes effect
    // through them.
    if (FAILED(hr = streams->SyncUsingStreamOffset(TRUE))) {
        LogToFile(FailedWith(hr, L"pGraphStreams->SyncUsingStreamOffset(TRUE)"));
        return hr;
    }
    // DirectShow counts time in units of 100 ns, so 1000000 is 0.1 second.
    if (FAILED(hr = streams->SetMaxGraphLatency(1000000))) {
        LogToFile(FailedWith(hr, L"pGraphStreams->SetMaxGraphLatency(1000000)"));
        return hr;
    }
    return S_OK;
}

// ---- encoding graph ----

double TidewellCore::MuxVideoBufferMaxSize() const { return 30.0; }

// The size depends on the video format, not the sound format: with format 2, which BuildVideoChain
// treats as H.264, it is 120, otherwise 30. BuildMultiplexers passes it to each multiplexer as the
// sound buffer's notify size.
double TidewellCore::MuxAudioBufferMaxSize() const { return ConfigCopy().videoinfo.format == 2 ? 120.0 : 30.0; }

// Creates a filter and adds it to the graph in one step. Either failure returns the caller's
// session code, while the real HRESULT is found in the log beside createText or addText. On
// success the caller's pointer and the graph each hold a reference. The graph must exist, as
// Graph() is not tested here.
HRESULT TidewellCore::AddBuiltFilter(const std::function<HRESULT(void**)>& create, const wchar_t* name, HRESULT code,
                                     const wchar_t* createText, const wchar_t* addText, kaze::com_ptr<IBaseFilter>& filter) {
    HRESULT hr = create(reinterpret_cast<void**>(filter.out()));
    // A creator that reports success but delivers nothing is turned into a failure, so AddFilter
    // is not handed a null filter.
    if (SUCCEEDED(hr) && !filter) hr = E_FAIL;
    if (FAILED(hr)) {
        LogToFile(FailedWith(hr, createText));
        return code;
    }
    if (FAILED(hr = Graph()->AddFilter(filter, name))) {
        LogToFile(FailedWith(hr, addText));
        // The caller must not be left holding a filter that is in no graph, so a failed call
        // returns with the pointer empty.
        filter.reset();
        return code;
    }
    return S_OK;
}

// Adapts the three-argument factories to AddBuiltFilter, passing null as the outer object because
// nothing is aggregated. The null renderer's creator takes five arguments, so BuildVideoChain
// wraps that one itself.
HRESULT TidewellCore::AddFactoryFilter(FilterFactory factory, const wchar_t* name, HRESULT code, const wchar_t* createText,
                                       const wchar_t* addText, kaze::com_ptr<IBaseFilter>& filter) {
    return AddBuiltFilter([&](void** out) { return factory(nullptr, IID_IBaseFilter, out); }, name, code, createText,
                          addText, filter);
}

// Runs the build and empties m_buildMuxes on each way out. The list holds a reference to each
// multiplexer and is filled by push_back, so leftovers would shift the next build's entries and
// stream 0 would be connected to a multiplexer of an earlier graph. A thrown long becomes the
// return value; other exceptions travel on after the clean-up.
HRESULT TidewellCore::ConvertToCaptureGraph() {
    try {
        const HRESULT hr = BuildEncodingGraph();
        m_buildMuxes.clear();
        return hr;
    } catch (long code) {
        m_buildMuxes.clear();
        return code;
    } catch (...) {
        m_buildMuxes.clear();
        throw;
    }
}

// Checks the configuration before touching the graph, then cuts off the preview, adds the
// multiplexers, joins the video and sound chains to them, and finally attaches channels, files and
// servers. The first failure ends the build with its code, and what was built so far stays in the
// graph for the caller to deal with.
HRESULT TidewellCore::BuildEncodingGraph() {
    m_bShowErrors = true;
    m_nMode = 2;
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    const kaze::com_ptr<ICaptureGraphBuilder2> builder = CaptureGraph();
    if (!graph || !builder) {
        WriteToLog(__FILE__, __LINE__, "m_pGraphBuilder");
        return kGraphError;
    }
    // Cleared so that a publish detail from an earlier attempt is not shown with a different
    // failure of this one.
    m_buildErrorDetail = tErrorDetail();
    const tTidewellCoreConfig config = ConfigCopy();
    const auto& video = config.videoinfo;
    // The stream count that the rest of the build uses as its index range: one per video size, or
    // a single stream for sound alone. Three sizes give three multiplexers, three channels and,
    // when saving, three files.
    const size_t n = config.hasVideo ? video.encVideoInfo.size() : 1;
    // The multiplexer slots, the resize filter and the sinks hold ten streams at most.
    if (n == 0 || n > size_t(kMaxStreams)) {
        LogToFile(WString().Format(L"Failed with error %x:", unsigned(E_INVALIDARG)) +
                  WString().Format(L"%d output streams (1 to %d)", int(n), kMaxStreams));
        return kResizeError;
    }
    // The command line hands these lists over unvalidated: a stream without its file name, or a
    // server stream without its stream, cannot be built.
    if (config.saveToFile && config.fileNames.size() < n) {
        // Too few names would make the file loop below read past the end of the list. Surplus
        // names are accepted and not used.
        LogToFile(WString().Format(L"Failed with error %x:", unsigned(E_INVALIDARG)) +
                  WString().Format(L"%d file names for %d streams", int(config.fileNames.size()), int(n)));
        return kFileError;
    }
    // A connection may publish fewer streams than are encoded, but not more, as each name needs a
    // channel of its own index.
    if (config.streamToServer)
        for (const auto& connection : config.rtmpinfo.connections)
            if (connection.streams.size() > n) {
                LogToFile(WString().Format(L"Failed with error %x:", unsigned(E_INVALIDARG)) +
                          WString().Format(L"%d stream names for %d streams", int(connection.streams.size()), int(n)));
                // The names without a stream are the ones that cannot be published.
                std::wstring names;
                // With n = 2 and the streams a, b, c?x=1 and d, the loop starts at index 2 and
                // produces "c, d". The text from the question mark on is left out; a name without
                // one stays whole because find returns npos.
                for (size_t i = n; i < connection.streams.size(); ++i) {
                    const std::wstring name = connection.streams[i];
                    names += (names.empty() ? L"" : L", ") + name.substr(0, name.find(L'?'));
                }
                // The last argument is "1" for one surplus name and "2" for two or more, so it
                // separates one from several and is not the count.
                m_buildErrorDetail =
                    tErrorDetail::Publish(connection.name, names, connection.streams.size() - n == 1 ? L"1" : L"2");
                return kStreamError;
            }

    // Clear what the preview hung behind the sources.
    const auto clearBehind = [&](const wchar_t* name, const wchar_t* text, bool video) {
        // A source that is not in the graph is no error here, as the chain builders look for their
        // sources again and report it. A failed removal is logged and the build goes on.
        kaze::com_ptr<IBaseFilter> source;
        if (FAILED(graph->FindFilterByName(name, source.out())) || !source) return;
        const HRESULT hr = DShowUtils::RemoveFiltersDownstreamFromSources(graph, source);
        if (FAILED(hr)) LogString(FailedWith(hr, text));
        kaze::com_ptr<ISourceConfig> sourceConfig;
        // The callback holds a bare this, so the core has to outlive the source's use of it.
        if (video && SUCCEEDED(source.QueryInterface(sourceConfig)))
            sourceConfig->SetDVFixInvokedCallback([this] { DVFixInvokedCallback(); });
    };
    const int videoKind = m_nVideoDeviceType, audioKind = m_nAudioDeviceType;
    // For device types 5 and 6 the cut starts behind the decoder (for sound, behind the resample
    // filter) instead of the source, because the filters up to that point are needed again by the
    // encoding chain.
    clearBehind(videoKind == 5 || videoKind == 6 ? L"MPEG2 Decoder" : L"SOURCE",
                L"RemoveFiltersDownstreamFromSources(m_pGraphBuilder, pFilterVideoSource)", true);
    clearBehind(audioKind == 5 || audioKind == 6 ? L"Audio Resample" : L"AUDIO SOURCE",
                L"RemoveFiltersDownstreamFromSources(m_pGraphBuilder, pFilterAudioSource)", false);

    // The multiplexers come first because both chains end in m_buildMuxes[i] and rely on it
    // holding n entries in stream order.
    HRESULT hr = BuildMultiplexers(config, n);
    if (FAILED(hr)) return hr;
    if (config.hasVideo && FAILED(hr = BuildVideoChain(config, n))) return hr;
    if (config.hasAudio && FAILED(hr = BuildSoundChain(config, n))) return hr;
    if (FAILED(SetGraphTiming())) return kGraphError;

    // Maps a stream index to its channel id. Files and servers are attached by these ids, so the
    // channels must exist before either is set up.
    std::vector<uint32_t> channels(n, 0);
    for (size_t i = 0; i < n; ++i) {
        PacketReceiver receiver;
        uint32_t id = 0;
        if (!m_OutputManager.CreateChannel(receiver, id)) {
            // A stream without a channel would encode into nothing.
            WriteToLog(__FILE__, __LINE__, "FALSE");
            return kMuxError;
        }
        {
            // The id is listed before the multiplexer is given the channel, so a failure further
            // down still leaves it on record. The lock covers just the list, which is shared
            // beyond this build.
            std::lock_guard<std::mutex> lock(m_filesLock);
            m_listChannels.push_back(id);
        }
        channels[i] = id;
        kaze::com_ptr<BrixFlvSDK::IFlvMuxConfig> muxConfig;
        eMuxStep failed = eMuxStep::kNone;
        // The failed step is needed for the log alone: it tells a missing stream pin from a pin
        // without the interface.
        if (FAILED(hr = MuxStreamInterface(m_buildMuxes[i].get(), muxConfig, &failed))) {
            LogToFile(FailedWith(hr, failed == eMuxStep::kPin
                                         ? L"pFlvMuxFilters[index]->FindPin(L\"stream\", &mux_outpin.p())"
                                         : L"mux_outpin->QueryInterface(IID_IFlvMuxConfig, pMuxConfig.ppv())"));
            return kMuxError;
        }
        if (FAILED(hr = muxConfig->SetOutputChannel(id, receiver))) {
            LogToFile(FailedWith(hr, L"pMuxConfig->SetOutputChannel(chID,channel)"));
            return kMuxError;
        }
    }
    if (config.saveToFile)
        for (size_t i = 0; i < n; ++i) {
            // Sound alone has no picture size, so its file is created with 320 by 240.
            const int32_t width = config.hasVideo ? video.encVideoInfo[i].width : 320;
            const int32_t height = config.hasVideo ? video.encVideoInfo[i].height : 240;
            if (FAILED(hr = CreateNewFile(config.fileNames[i], channels[i], config.saveFileSettings.maxFileSize,
                                          config.saveFileSettings.maxTime, width, height))) {
                LogToFile(FailedWith(hr, L"CreateNewFile(strOutputFileName,pListChannels[index], "
                                         L"m_Config.saveFileSettings.maxFileSize, m_Config.saveFileSettings.maxTime, "
                                         L"width, height)"));
                return kFileError;
            }
        }
    // Servers come last, when each channel already has a multiplexer feeding it. This step returns
    // nothing, so it cannot turn a finished graph into a failed build.
    if (config.streamToServer) ConfigureServers(config, channels);
    return S_OK;
}

// Translates the configured connections into the output manager's form and hands them over
// together with the channel ids. It reports no failure to the build.
void TidewellCore::ConfigureServers(const tTidewellCoreConfig& config, const std::vector<uint32_t>& channels) {
    const auto& video = config.videoinfo;
    // The key-frame interval in seconds, as publish announces it.
    const int32_t keyframes = !config.hasVideo ? 0
                              : video.format == 2 ? int32_t(video.encoderSettings.h264.keyframeFrequency) + 1
                                                  : int32_t(video.encoderSettings.vp6.keyframeFrequency) + 1;
    std::list<IConnectionConfig::tConnectionDetail> details;
    for (const auto& connection : config.rtmpinfo.connections) {
        IConnectionConfig::tConnectionDetail detail;
        detail.sURL = WStringToString(connection.url);
        detail.sConnectionName = WStringToString(connection.name);
        detail.sAuthentication = WStringToString(connection.authentication);
        // Bounded by both lists. BuildEncodingGraph has already refused a longer stream list, and
        // the second test keeps channels[j] in range regardless.
        for (size_t j = 0; j < connection.streams.size() && j < channels.size(); ++j) {
            int total = 0;
            ComputeTotalDatarateOfStream(j, total);
            // Name j goes with channel j, so a connection has to list its streams in the order of
            // the encoded sizes. Several connections can publish the same channel, since each
            // starts again at index 0.
            detail.listStreams.push_back({WStringToString(connection.streams[j]), channels[j], keyframes, total});
        }
        details.push_back(std::move(detail));
    }
    ConnectionModule::tConnectionConfig servers;
    // The manager's flag has the opposite sense of the configuration's.
    servers.headless = !config.interactive;
    servers.customReconnect = config.rtmpinfo.customReconnect;
    // The settings are unsigned and the target is int. Without the limit 4294967295 would turn
    // into -1; with it the value becomes 2147483647.
    servers.reconnectAttempts = int(std::min<uint32_t>(config.rtmpinfo.reconnectAttempts, INT32_MAX));
    servers.reconnectInterval = int(std::min<uint32_t>(config.rtmpinfo.reconnectInterval, INT32_MAX));
    servers.customTimeout = config.connectionTimeoutSet;
    servers.connectTimeout = int(std::min<uint32_t>(config.connectionTimeout, INT32_MAX));
    m_OutputManager.SetConfig(servers);
    // Connections that are already set are kept. The ids passed below are sent in either case,
    // because they belong to the channels this build has just created.
    if (!m_OutputManager.IsConnectionsSet()) m_OutputManager.SetConnections(details);
    SendDVRInfoToOutputManager();
    m_OutputManager.SetAutoAdjustInfo(video.autoAdjust);
    // The details must still be complete here, for the loop below overwrites their authentication
    // strings. It writes through volatile so that clearing memory about to be freed is not
    // optimised away.
    m_OutputManager.SetStreamsAndChannelsIDs(details);
    // The authentication strings were handed over; no copy stays behind.
    for (auto& detail : details)
        for (char& c : detail.sAuthentication) reinterpret_cast<volatile char&>(c) = 0;
}

// Adds one multiplexer per stream, prepares its input pins and collects the interfaces of its
// output. The member lists are replaced at the very end, so a failure on the way leaves the
// previous ones unchanged.
HRESULT TidewellCore::BuildMultiplexers(const tTidewellCoreConfig& config, size_t n) {
    std::vector<kaze::com_ptr<BrixFlvSDK::IFlvMuxConfig>> configs;
    std::vector<kaze::com_ptr<BrixGlint::IMetadata>> metadata;
    for (size_t i = 0; i < n; ++i) {
        WString name;
        HRESULT hr = GetMuxNameByIndex(i, name);
        if (FAILED(hr)) {
            LogToFile(FailedWith(hr, L"GetMuxNameByIndex(index,strMuxerName)"));
            return kMuxError;
        }
        kaze::com_ptr<IBaseFilter> mux;
        if (FAILED(hr = AddFactoryFilter(m_Factories.flvMux, name.c_str(), kMuxError,
                                         L"FlvMuxCreateInstance(__null, IID_IBaseFilter, pFlvMuxFilters[index].ppv())",
                                         L"m_pGraphBuilder->AddFilter(pFlvMuxFilters[index], strMuxerName.c_str())", mux)))
            return hr;
        // The position in this list is the stream index that both chains and the channel loop use.
        m_buildMuxes.push_back(mux);
        // Both inputs go through the same three steps; the table supplies the pin name and the log
        // text for each step.
        const struct {
            const wchar_t* pin;
            const wchar_t* findText;
            const wchar_t* queryText;
            const wchar_t* growText;
        } inputs[] = {
            {L"video", L"pFlvMuxFilters[index]->FindPin(L\"video\", &pPinMuxVideo.p())",
             L"pPinMuxVideo->QueryInterface(IID_IAllocatorConfig, pAllocatorConfig.ppv())", L"pAllocatorConfig->SetAutoGrow(true)"},
            {L"audio", L"pFlvMuxFilters[index]->FindPin(L\"audio\", &pPinMuxOutAudio.p())",
             L"pPinMuxOutAudio->QueryInterface(IID_IAllocatorConfig, pAllocatorConfigAudio.ppv())",
             L"pAllocatorConfigAudio->SetAutoGrow(true)"},
        };
        // Growth is enabled while the pins are still unconnected, because DirectShow settles the
        // allocator during connection.
        for (const auto& input : inputs) {
            kaze::com_ptr<IPin> pin;
            kaze::com_ptr<BrixFlvSDK::IAllocatorConfig> allocator;
            // A success without a pin counts as a failure and is logged as E_FAIL.
            if (FAILED(hr = mux->FindPin(input.pin, pin.out())) || !pin) {
                LogToFile(FailedWith(FAILED(hr) ? hr : E_FAIL, input.findText));
                return kMuxError;
            }
            if (FAILED(hr = pin.QueryInterface(allocator))) {
                LogToFile(FailedWith(hr, input.queryText));
                return kMuxError;
            }
            if (FAILED(hr = allocator->SetAutoGrow(TRUE))) {
                LogToFile(FailedWith(hr, input.growText));
                return kMuxError;
            }
        }
        kaze::com_ptr<BrixFlvSDK::IFlvMuxConfig> muxConfig;
        eMuxStep failed = eMuxStep::kNone;
        if (FAILED(hr = MuxStreamInterface(mux.get(), muxConfig, &failed))) {
            LogToFile(FailedWith(hr, failed == eMuxStep::kPin
                                         ? L"pFlvMuxFilters[index]->FindPin(L\"stream\", &pPinMuxOut.p())"
                                         : L"pPinMuxOut->QueryInterface(IID_IFlvMuxConfig, pFcsConfig.ppv())"));
            return kMuxError;
        }
        muxConfig->SetVideoBufferNotifySize(MuxVideoBufferMaxSize());
        muxConfig->SetAudioBufferNotifySize(MuxAudioBufferMaxSize());
        // The reference month and year are passed on just when stream synchronization is on;
        // useReferenceTime alone has no effect.
        if (config.streamSync) {
            muxConfig->SetStreamSynchronization(true);
            if (config.useReferenceTime)
                muxConfig->SetReferenceTime(unsigned(config.referenceMonth), unsigned(config.referenceYear));
        }
        configs.push_back(muxConfig);
        // This interface is optional, so the result is not tested. The entry is stored even when
        // it is null, which keeps index i the same stream in both lists; whoever reads the list
        // has to check for null.
        kaze::com_ptr<BrixGlint::IMetadata> face;
        MuxStreamInterface(mux.get(), face);
        metadata.push_back(face);
    }
    // Kept for the first-sample callback, which runs on filter threads and must not search the
    // running graph.
    std::lock_guard<std::mutex> lock(m_muxConfigsLock);
    // Both lists change under one lock, so a reader holding it finds entries of the same build
    // side by side.
    m_muxConfigs = configs;
    m_muxMetadata = metadata;
    return S_OK;
}

// Builds the chain from the Video Tee through a first FPS controller, the optional Deinterlace,
// YV12 and Crop filters, Resize and a second FPS controller to the encoder. The encoder then feeds
// the multiplexers and a null renderer. Requires m_buildMuxes to be filled and encVideoInfo to
// hold n entries.
HRESULT TidewellCore::BuildVideoChain(const tTidewellCoreConfig& config, size_t n) {
    const auto& video = config.videoinfo;
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    const kaze::com_ptr<ICaptureGraphBuilder2> builder = CaptureGraph();
    HRESULT hr = S_OK;
    if (video.deviceName.empty()) {
        LogToFile(FailedWith(E_FAIL, L"videodevice.empty() ? E_FAIL : S_OK"));
        return kNoVideoDevice;
    }
    kaze::com_ptr<IBaseFilter> source;
    if (FAILED(graph->FindFilterByName(L"SOURCE", source.out())) || !source) {
        LogString(L"Selected Camera not working properly.");
        return kVideoDeviceError;
    }
    // The capture category is the starting value; the source setup receives its address and can
    // replace it.
    const GUID* category = &PIN_CATEGORY_CAPTURE;
    if (FAILED(hr = SetupVideoSourceForCapture(video.deviceName, &source, &category))) {
        LogToFile(FailedWith(hr, L"SetupVideoSourceForCapture(m_Config.videoinfo.deviceName, &pFilterSource, &pguidCategory)"));
        return hr;
    }
    if (FAILED(hr = SetupInputVideoPreview(source, category))) {
        LogToFile(FailedWith(hr, L"SetupInputVideoPreview(pFilterSource, pguidCategory)"));
        return kChainFilterError;
    }
    // The current end of the chain, which moves forward with each filter that connects.
    kaze::com_ptr<IBaseFilter> end;
    if (FAILED(hr = graph->FindFilterByName(L"Video Tee", end.out())) || !end) {
        LogToFile(FailedWith(FAILED(hr) ? hr : E_FAIL, L"m_pGraphBuilder->FindFilterByName(L\"Video Tee\", &pFilterVideo.p())"));
        return kChainFilterError;
    }
    // Each new filter is connected after the chain end and becomes it; only the first connection
    // uses the source's pin category.
    const auto connect = [&](IBaseFilter* next) {
        // A failure leaves end and category as they were, so the next filter can be tried from the
        // same place. Dropping the Deinterlace filter below depends on this.
        const HRESULT result = DShowUtils::ConnectWithCategory(builder, end, next, category, true);
        if (SUCCEEDED(result)) {
            end = next;
            category = nullptr;
        }
        return result;
    };

    kaze::com_ptr<IBaseFilter> fpsResize;
    if (FAILED(hr = AddFactoryFilter(m_Factories.fpsController, L"FPS Controller Resize", kFpsControllerError,
                                     L"CreateInstance_FpsController(NULL, IID_IBaseFilter, pFilterFpsController.ppv())",
                                     L"m_pGraphBuilder->AddFilter(pFilterFpsController, L\"FPS Controller Resize\")", fpsResize)))
        return hr;
    if (FAILED(hr = connect(fpsResize))) {
        LogToFile(FailedWith(hr, L"ConnectWithCategory(m_pCaptureGraphBuilder, pFilterVideo, pFilterFpsController, pguidCategory)"));
        return kFpsControllerError;
    }
    // A controller without this interface still passes as a chain member, but then the core gets
    // no first-packet notice from the video side.
    kaze::com_ptr<brixds::IFpsController> fps;
    if (SUCCEEDED(fpsResize.QueryInterface(fps))) {
        fps->set_LogFilesName(L"FpsControllerResize");
        // Tells the core when the first packet arrives; BuildSoundChain sets the counterpart on
        // the resampler. The bare this requires the core to outlive the running filter.
        fps->SetCallbackToCore([this](bool audio) { FirstPacketReceived(audio); });
    } else {
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    }

    if (video.deinterlace) {
        kaze::com_ptr<IBaseFilter> deinterlace;
        if (FAILED(hr = AddFactoryFilter(m_Factories.deinterlace, L"Deinterlace", kChainFilterError,
                                         L"CreateInstance_Deinterlace(NULL, IID_IBaseFilter, pFilterDeinterlace.ppv())",
                                         L"m_pGraphBuilder->AddFilter(pFilterDeinterlace, L\"Deinterlace\")", deinterlace)))
            return hr;
        // Deinterlacing is optional once the filter exists: if it will not connect, it is removed
        // so that it does not stay loose in the graph, and the chain continues from the previous
        // filter.
        if (FAILED(connect(deinterlace))) {
            graph->RemoveFilter(deinterlace);
            LogString(L"Error connecting Deinterlace filter. Proceeding without Deinterlace filter.");
        }
    }
    if (m_bNeedYV12) {
        kaze::com_ptr<IBaseFilter> yv12;
        if (FAILED(hr = AddFactoryFilter(m_Factories.yuv12, L"YV12", kChainFilterError,
                                         L"CreateInstance_YUV12(NULL, IID_IBaseFilter, pFilterYUV12.ppv())",
                                         L"m_pGraphBuilder->AddFilter(pFilterYUV12, L\"YV12\")", yv12)))
            return hr;
        // Here a failed connection does end the build, since YV12 is added just when m_bNeedYV12
        // asks for it. The raw HRESULT is returned, not a session code.
        if (FAILED(hr = connect(yv12))) {
            graph->RemoveFilter(yv12);
            LogString(L"Error connecting YV12 filter.");
            return hr;
        }
    }
    if (video.crop) {
        kaze::com_ptr<IBaseFilter> crop;
        kaze::com_ptr<brixds::ICrop> cropFace;
        if (FAILED(hr = AddFactoryFilter(m_Factories.crop, L"Crop", kCropError,
                                         L"CreateInstance_Crop(NULL, IID_IBaseFilter, pFilterCrop.ppv())",
                                         L"m_pGraphBuilder->AddFilter(pFilterCrop, L\"Crop\")", crop)))
            return hr;
        if (FAILED(hr = crop.QueryInterface(cropFace))) {
            LogToFile(FailedWith(hr, L"pFilterCrop->QueryInterface(IID_ICrop, pCrop.ppv())"));
            return kCropError;
        }
        if (FAILED(hr = connect(crop))) {
            LogToFile(FailedWith(hr, L"ConnectWithCategory(m_pCaptureGraphBuilder, pFilterVideo, pFilterCrop, pguidCategory)"));
            return kCropError;
        }
        // The margins are in place before Resize is connected behind this filter.
        cropFace->set_crop(CropRectangle(video.cropRect));
    }

    kaze::com_ptr<IBaseFilter> resize;
    if (FAILED(hr = AddFactoryFilter(m_Factories.resize, L"Resize", kResizeError,
                                     L"CreateInstance_Resize(NULL, IID_IBaseFilter, pFilterResize.ppv())",
                                     L"m_pGraphBuilder->AddFilter(pFilterResize, L\"Resize\")", resize)))
        return hr;
    if (FAILED(hr = connect(resize))) {
        LogToFile(FailedWith(hr, L"ConnectWithCategory(m_pCaptureGraphBuilder, pFilterVideo, pFilterResize, pguidCategory)"));
        return kResizeError;
    }
    // Entry i is the size of stream i, in the order of the multiplexers: streams of 640x480 and
    // 320x240 give n = 2 and the sizes in that order.
    std::vector<brixds::IResize::tSize> sizes;
    for (size_t i = 0; i < n; ++i) sizes.push_back({video.encVideoInfo[i].width, video.encVideoInfo[i].height});
    kaze::com_ptr<brixds::IResize> resizeFace;
    if (FAILED(hr = resize.QueryInterface(resizeFace))) {
        LogToFile(FailedWith(hr, L"pFilterResize->QueryInterface(IID_IResize, pResize.ppv())"));
        return kResizeError;
    }
    // The number of outputs is announced before the sizes that fill them. It was limited to
    // kMaxStreams at the start of the build.
    if (FAILED(hr = resizeFace->set_OutputStreams(int(n)))) {
        LogToFile(FailedWith(hr, L"pResize->set_OutputStreams((int)nStreams)"));
        return kResizeError;
    }
    if (FAILED(hr = resizeFace->set_size(int(n), sizes.data()))) {
        LogToFile(FailedWith(hr, L"pResize->set_size((int)nStreams,pListOutputSizes)"));
        return kResizeError;
    }

    kaze::com_ptr<IBaseFilter> fpsEncoder;
    if (FAILED(hr = AddFactoryFilter(m_Factories.fpsController, L"FPS Controller Encoder", kFpsControllerError,
                                     L"CreateInstance_FpsController(NULL, IID_IBaseFilter, pFilterFpsController.ppv())",
                                     L"m_pGraphBuilder->AddFilter(pFilterFpsController, L\"FPS Controller Encoder\")", fpsEncoder)))
        return hr;
    if (FAILED(hr = connect(fpsEncoder))) {
        LogToFile(FailedWith(hr, L"ConnectWithCategory(m_pCaptureGraphBuilder, pFilterVideo, pFilterFpsController, pguidCategory)"));
        return kFpsControllerError;
    }
    // The pointer still holds the first controller's interface and has to let go of it before
    // taking the second one.
    fps.reset();
    if (SUCCEEDED(fpsEncoder.QueryInterface(fps))) {
        fps->set_MultiMediaSampleSupport(true);
        fps->set_LogFilesName(L"FpsControllerEncoder");
    } else {
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    }

    const bool h264 = video.format == 2;
    // Without this test an unknown format would fall into the VP6 side of the choices below, as
    // they ask just whether it is H.264.
    if (video.format != 1 && video.format != 2) {
        LogToFile(WString().Format(L"Failed with error %x:", unsigned(E_FAIL)) + WString().Format(L"video format %d", int(video.format)));
        return kEncoderError;
    }
    kaze::com_ptr<IBaseFilter> encoder;
    if (FAILED(hr = AddFactoryFilter(h264 ? m_Factories.h264Encoder : m_Factories.vp6Encoder,
                                     h264 ? L"H264 Compressor" : L"VP62_GL8 Compressor", kEncoderError,
                                     h264 ? L"FlvEncH264CreateInstance(NULL, IID_IBaseFilter, pFilterH264.ppv())"
                                          : L"FlvEncVP6CreateInstance(NULL, IID_IBaseFilter, pFilterVP62.ppv())",
                                     h264 ? L"m_pGraphBuilder->AddFilter(pFilterH264, L\"H264 Compressor\")"
                                          : L"m_pGraphBuilder->AddFilter(pFilterVP62, L\"VP62_GL8 Compressor\")",
                                     encoder)))
        return hr;
    // Runs after the encoder has joined the graph and before it is connected, so the settings are
    // in place when the connection is negotiated. Its code is returned unchanged.
    if (FAILED(hr = ChangeVideoSettings())) {
        LogToFile(FailedWith(hr, L"hr=ChangeVideoSettings()"));
        return hr;
    }
    if (FAILED(hr = DShowUtils::ConnectDirect(graph, end, encoder))) {
        LogToFile(FailedWith(hr, h264 ? L"ConnectDirect(m_pGraphBuilder, pFilterVideo, pFilterH264)"
                                      : L"ConnectDirect(m_pGraphBuilder, pFilterVideo, pFilterVP62)"));
        return kEncoderError;
    }
    // The outputs are connected in stream order, the order in which Resize was given the sizes.
    for (size_t i = 0; i < n; ++i)
        if (FAILED(hr = DShowUtils::ConnectDirect(graph, encoder, m_buildMuxes[i]))) {
            LogToFile(FailedWith(hr, h264 ? L"ConnectDirect(m_pGraphBuilder, pFilterH264, pFlvMuxFilters[index])"
                                          : L"ConnectDirect(m_pGraphBuilder, pFilterVP62, pFlvMuxFilters[index])"));
            return kEncoderError;
        }

    kaze::com_ptr<IBaseFilter> renderer;
    const RendererFactory makeRenderer = m_Factories.nullRenderer;
    if (FAILED(hr = AddBuiltFilter(
                   [&](void** out) { return makeRenderer(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, out); },
                   L"Output Video Renderer", kChainFilterError,
                   L"CreateInstance_NullRenderer(CLSID_NullRenderer, NULL, CLSCTX_INPROC, IID_IBaseFilter, pFilterVideoRenderer.ppv())",
                   L"m_pGraphBuilder->AddFilter(pFilterVideoRenderer, L\"Output Video Renderer\")", renderer)))
        return hr;
    // The second way is tried just when the direct connection fails, and the build fails when both
    // do. The log then shows the HRESULT of the second attempt.
    if (FAILED(DShowUtils::ConnectDirect(graph, encoder, renderer)) &&
        FAILED(hr = builder->RenderStream(&PIN_CATEGORY_PREVIEW, nullptr, encoder, nullptr, renderer))) {
        LogToFile(FailedWith(hr, h264 ? L"m_pCaptureGraphBuilder->RenderStream(&PIN_CATEGORY_PREVIEW, 0, pFilterH264, 0, pFilterVideoRenderer)"
                                      : L"m_pCaptureGraphBuilder->RenderStream(&PIN_CATEGORY_PREVIEW, 0, pFilterVP62, 0, pFilterVideoRenderer)"));
        return kChainFilterError;
    }
    return S_OK;
}

// Converts crop margins into a RECT whose members remain margins, not corner coordinates. Left 3
// and right 4 add up to 7, so right drops to 3; left 5 and right 0 become 4 and 0; left 2 and
// right 4 stay. Top and bottom follow the same rule.
RECT TidewellCore::CropRectangle(const tTidewellCoreConfig::tCropRect& r) {
    // An even picture stays even: when the two margins of a side sum to an odd number, the far
    // margin gives one pixel, or the near one when the far one is 0 (an odd sum leaves one of them
    // above 0), so no margin ever turns negative.
    const auto even = [](long nearMargin, long farMargin, LONG& nearOut, LONG& farOut) {
        nearOut = LONG(nearMargin);
        farOut = LONG(farMargin);
        if ((nearMargin + farMargin) % 2 == 0) return;
        if (farMargin > 0)
            --farOut;
        else
            --nearOut;
    };
    RECT out{};
    even(r.left, r.right, out.left, out.right);
    even(r.top, r.bottom, out.top, out.bottom);
    return out;
}

// Leads the sound source to one encoder and from there through a tee to each multiplexer, so the
// sound is encoded once however many streams there are. Like the video chain, it needs
// m_buildMuxes to be filled.
HRESULT TidewellCore::BuildSoundChain(const tTidewellCoreConfig& config, size_t n) {
    const auto& audio = config.audioinfo;
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    const kaze::com_ptr<ICaptureGraphBuilder2> builder = CaptureGraph();
    HRESULT hr = S_OK;
    if (audio.deviceName.empty()) {
        LogToFile(FailedWith(E_FAIL, L"audiodevice.empty() ? E_FAIL : S_OK"));
        return kNoAudioDevice;
    }
    kaze::com_ptr<IBaseFilter> source;
    if (FAILED(graph->FindFilterByName(L"AUDIO SOURCE", source.out())) || !source) {
        LogString(L"Selected Audio Device not working properly.");
        return kAudioDeviceError;
    }
    if (FAILED(hr = SetupAudioSourceForCapture(audio.deviceName, &source, config.videoinfo.deviceName, true))) {
        LogToFile(FailedWith(hr, L"hr"));
        return hr;
    }
    kaze::com_ptr<IBaseFilter> resampler;
    kaze::com_ptr<BrixReTrans::IRetrans> retrans;
    // The resampler is not required at this point: if it or its interface is absent, the build
    // continues without a first-packet notice for sound.
    if (SUCCEEDED(graph->FindFilterByName(L"Audio Resampler", resampler.out())) && resampler &&
        SUCCEEDED(resampler.QueryInterface(retrans)))
        retrans->SetCallbackToCore([this](bool isAudio) { FirstPacketReceived(isAudio); });
    SetAudioInputVolume(audio.volume);

    kaze::com_ptr<IBaseFilter> encoder;
    // Starts as a failure for formats outside 1 to 4. Those leave the encoder empty, pass the
    // creation check, which covers the known formats alone, and are stopped by the null test
    // before AddFilter with kMp3Error.
    hr = E_FAIL;
    HRESULT code = kMp3Error;
    const wchar_t* createText = L"";
    switch (audio.format) {
        case 1:
            hr = m_Factories.mp3Encoder(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(encoder.out()));
            createText = L"MP3TransCreateInstance(NULL, IID_IBaseFilter, pFilterAudioEncoder.ppv())";
            break;
        case 2:
            hr = m_Factories.nellymoserEncoder(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(encoder.out()));
            code = kNellymoserError;
            createText = L"FlvEncNMCreateInstance(NULL, IID_IBaseFilter, pFilterAudioEncoder.ppv())";
            break;
        case 3:
        case 4: {
            hr = m_Factories.aacEncoder(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(encoder.out()));
            code = kAacError;
            createText = L"AACTransCreateInstance(NULL, IID_IBaseFilter, pFilterAudioEncoder.ppv())";
            kaze::com_ptr<AACTrans::IAACparams> params;
            // Formats 3 and 4 share this encoder and both go through ChangeAACSettings later. An
            // encoder without this interface is used as it is.
            if (SUCCEEDED(hr) && encoder && SUCCEEDED(encoder.QueryInterface(params))) params->SetAACParams(1, 1);
            break;
        }
        default: break;
    }
    if (FAILED(hr) && audio.format >= 1 && audio.format <= 4) {
        LogToFile(FailedWith(hr, createText));
        return code;
    }
    // Both a missing encoder and a failed AddFilter return kMp3Error, whatever the sound format;
    // the log holds the actual HRESULT.
    if (!encoder || FAILED(hr = graph->AddFilter(encoder, L"Audio Encoder"))) {
        LogToFile(FailedWith(encoder ? hr : E_FAIL, L"m_pGraphBuilder->AddFilter(pFilterAudioEncoder, L\"Audio Encoder\")"));
        return kMp3Error;
    }
    // A sound chain that did not reach the encoder is no success.
    if (FAILED(hr = SetupAudioPreview2(source, encoder))) return hr;
    // The MP3 and AAC settings are applied after the chain has reached the encoder and before its
    // output is connected to the tee. Format 2 has no such step.
    if (audio.format == 1 && FAILED(hr = AudioBitRate(builder))) {
        LogToFile(FailedWith(hr, L"AudioBitRate(m_pCaptureGraphBuilder)"));
        return kMp3Error;
    }
    if ((audio.format == 3 || audio.format == 4) && FAILED(hr = ChangeAACSettings(builder))) {
        LogToFile(FailedWith(hr, L"ChangeAACSettings(m_pCaptureGraphBuilder)"));
        return kAacSettingsError;
    }
    kaze::com_ptr<IBaseFilter> tee;
    if (FAILED(hr = AddFactoryFilter(m_Factories.infTee, L"Audio Encoder Tee", kChainFilterError,
                                     L"CreateInstance_InfTee(NULL, IID_IBaseFilter, pFilterTee.ppv())",
                                     L"m_pGraphBuilder->AddFilter(pFilterTee, L\"Audio Encoder Tee\")", tee)))
        return hr;
    if (FAILED(hr = DShowUtils::ConnectDirect(graph, encoder, tee))) {
        LogToFile(FailedWith(hr, L"ConnectDirect(m_pGraphBuilder, pFilterAudioEncoder, pFilterTee)"));
        return kChainFilterError;
    }
    // Each multiplexer gets its own connection from the tee, so all streams carry the same encoded
    // sound.
    for (size_t i = 0; i < n; ++i)
        if (FAILED(hr = DShowUtils::ConnectDirect(graph, tee, m_buildMuxes[i]))) {
            LogToFile(FailedWith(hr, L"ConnectDirect(m_pGraphBuilder, pFilterTee, pFlvMuxFilters[index])"));
            return kAudioDeviceError;
        }
    return S_OK;
}

}  // namespace TWCore
