// Session start: the encoding graph built from the preview, the session metadata, the servers and
// their reports, the absent outputs marked, and one notification sink per multiplexer; the
// callbacks through which the graph's filters reach the engine.
#include <exception>
#include <string>

#include "base/system/assertion.h"
#include "base/text/text_conversion.h"
#include "engine/core/session_errors.h"
#include "engine/graphs/mux_sink.h"
#include "engine/core/tidewell_core.h"
#include "engine/graphs/mux_stream_pin.h"
#include "graph/published_ids.h"

namespace TWCore {

namespace {

using WString = velkor::common::TWString<wchar_t>;

// GetConnectionStatus answers are compared with this value; PublishToServers treats every other
// status as a server that was not reached.
constexpr int kConnected = 1;
// Success is zero here, so a stream status must not be tested as a boolean.
constexpr int kStreamPublishing = 0;

// The connection point of a multiplexer's "stream" pin for its notification sink.
HRESULT SinkConnectionPoint(IGraphBuilder* graph, const std::wstring& muxName, kaze::com_ptr<IConnectionPoint>& point) {
    kaze::com_ptr<IConnectionPointContainer> container;
    eMuxStep failed = eMuxStep::kNone;
    HRESULT hr = MuxStreamInterface(graph, muxName.c_str(), container, &failed);
    // A failure at the filter step goes back as it is, which makes the caller count this
    // multiplexer as an error.
    if (failed == eMuxStep::kFilter) return hr;
    if (FAILED(hr)) {
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
        // S_OK goes back with an empty point, so callers must test the pointer as well as the
        // HRESULT. AdviseMuxNotification then skips this multiplexer without changing its own
        // result.
        return S_OK;
    }
    hr = container->FindConnectionPoint(BrixFlvSDK::IID_IFlvMuxNotifySink, point.out());
    if (FAILED(hr)) WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    return hr;
}

}  // namespace

// Exceptions end here instead of reaching the caller. Whatever SetupPreviewGraph throws becomes a
// logged kEncoderError; the user sees a message only when reportErrors is set.
HRESULT TidewellCore::TWPreview(bool reportErrors, HRESULT* videoResult, HRESULT* audioResult) {
    // Answers 0 also when both chains failed: callers read the two out-results.
    try {
        return SetupPreviewGraph(reportErrors, videoResult, audioResult);
    } catch (const std::exception& e) {
        LogToFile(WString(L"TWPreview: ") + PlatformStringConversion::PlatformUTF8ToUTF32(e.what()).c_str());
    } catch (...) {
    }
    const HRESULT hr = UnexpectedFailure(L"TWPreview", reportErrors);
    // An exception does not tell which chain failed, so both results get the same error, replacing
    // anything written before the throw. Either pointer may be null.
    if (videoResult) *videoResult = hr;
    if (audioResult) *audioResult = hr;
    return hr;
}

// Runs OnCmdEncode on the calling thread, not through a request to the engine thread, and turns
// exceptions into kEncoderError. Unlike TWPreview it reports them to the user in every case.
HRESULT TidewellCore::TWEncode() {
    try {
        return OnCmdEncode();
    } catch (const std::exception& e) {
        LogToFile(WString(L"TWEncode: ") + PlatformStringConversion::PlatformUTF8ToUTF32(e.what()).c_str());
    } catch (...) {
    }
    return UnexpectedFailure(L"TWEncode", true);
}

HRESULT TidewellCore::UnexpectedFailure(const wchar_t* call, bool report) {
    LogToFile(FailedWith(kEncoderError, std::wstring(call) + L": unexpected exception"));
    if (report) MessageOnError(kEncoderError);
    return kEncoderError;
}

// Prepares a session in a fixed order: clear the old state, stop the graph, convert it for
// capture, hand over metadata, reach the servers, then advise the sinks. Running the graph is a
// separate request, handled by OnCmdRun.
HRESULT TidewellCore::OnCmdEncode() {
    ResetEncodingStats();
    m_bPrimaryDown = false;
    m_bBackupDown = false;
    m_bFileDown = false;
    m_bDisconnected = false;
    m_bFileWriteFailed = false;
    m_bFileCreateFailed = false;
    // StopGraph also unadvises the sinks of the former session, so AdviseMuxNotification finds
    // empty slots at the end.
    StopGraph();
    HRESULT hr = ConvertToCaptureGraph();
    if (hr < 0) {
        MessageOnError(hr, m_buildErrorDetail);
        return hr;
    }
    // One snapshot serves all the choices below, so a TWSetConfig call during the server waits
    // cannot switch outputs halfway through.
    const tTidewellCoreConfig config = ConfigCopy();
    m_OutputManager.SetVideoEncodingBeingDone(config.hasVideo);
    if (FAILED(SendMetadataToMux())) WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");

    if (config.streamToServer) {
        const bool published = PublishToServers(config);
        // Tested before the publish result, because a stopped PublishToServers returns false and a
        // session that also saves to file would otherwise carry on.
        if (m_stopRequested) {
            // Asked to stop while the servers were reached: no session starts, none stays connected.
            LogString(L"Session start stopped on request.");
            m_OutputManager.UnpublishAll(IConnection::kStateIdle);
            m_OutputManager.DisconnectAll();
            return E_FAIL;
        }
        // One working output is enough: with file saving on, the session goes on even if no stream
        // was published.
        if (!config.saveToFile && !published) return E_FAIL;
        // With a single connection there is no backup server, so that output counts as down from
        // the start.
        if (config.rtmpinfo.connections.size() < 2) m_bBackupDown = true;
        SendMetadataToOutputManager();
    } else {
        m_bPrimaryDown = true;
        m_bBackupDown = true;
    }
    if (!config.saveToFile) m_bFileDown = true;
    // Comes after ConvertToCaptureGraph because the multiplexers are looked up by name in the
    // finished graph.
    hr = AdviseMuxNotification();
    if (FAILED(hr)) WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    return hr;
}

// Connects and publishes everything, then reads back the state of each server and stream to report
// failures. Returns true as soon as one stream on one server publishes; a stop request gives false
// without any report.
bool TidewellCore::PublishToServers(const tTidewellCoreConfig& config) {
    m_OutputManager.ConnectAll();
    m_OutputManager.PublishAll();
    // What a stop request cut short is no failure of the servers.
    if (m_stopRequested) return false;
    for (const auto& connection : config.rtmpinfo.connections) {
        // Indexing creates the entry for a new URL; for a known one, the warning levels of the
        // last session are cleared so that warnings start afresh.
        auto& warning = m_mapRtmpWarnings[WStringToString(connection.url)];
        warning.level = 0;
        warning.warnedLevel = 0;
    }
    bool published = false;
    for (const auto& connection : config.rtmpinfo.connections) {
        const std::string url = WStringToString(connection.url);
        const std::wstring name = connection.name;
        const bool connected = m_OutputManager.GetConnectionStatus(url) == kConnected;
        if (!connected) {
            if (name == L"Primary") m_bPrimaryDown = true;
            if (name == L"Backup") m_bBackupDown = true;
            // Reported per server, and the loop goes on: the other server may still carry the
            // session.
            MessageOnError(kServerError, tErrorDetail::Server(name));
        }
        std::wstring failed;
        int count = 0;
        bool some = false;  // of this server's streams
        for (const auto& stream : connection.streams) {
            // The missing connection has been reported already, so its streams are not listed as
            // failures too.
            if (!connected) continue;
            if (m_OutputManager.GetStreamStatus(url, WStringToString(stream)) == kStreamPublishing) {
                published = some = true;
                continue;
            }
            // The query publishing appends may carry a token: the name is shown without it.
            const std::wstring shown = std::wstring(stream).substr(0, std::wstring(stream).find(L'?'));
            // Failed streams "a?k=1" and "b" are listed as "a, b". Without a question mark, find
            // returns npos and substr keeps the whole name.
            failed += (failed.empty() ? L"" : L", ") + shown;
            ++count;
        }
        // A server that took the first stream and gave the next the same stream id carries one
        // stream per connection: said once, with the reason, instead of a network problem.
        const bool oneStream = some && m_OutputManager.OneStreamPerConnection(url);
        // The count only separates singular from plural: one failed stream passes "1", while two,
        // three or more pass "2".
        if (!failed.empty())
            MessageOnError(kStreamError, tErrorDetail::Publish(name, failed, count == 1 ? L"1" : L"2", oneStream));
    }
    if (!published && !config.saveToFile) {
        // A session that ends here leaves no server connected or reconnecting behind.
        m_OutputManager.UnpublishAll(IConnection::kStateIdle);
        m_OutputManager.DisconnectAll();
    }
    return published;
}

// Gives each multiplexer of the session its own sink. One that cannot be reached does not stop the
// loop; the last lookup failure becomes the result.
HRESULT TidewellCore::AdviseMuxNotification() {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!graph) return E_FAIL;
    HRESULT result = S_OK;
    for (size_t i = 0; i < SessionStreamCount(); ++i) {
        if (m_pMuxSink[i]) WriteToLog(__FILE__, __LINE__, "m_pMuxSink[index] == NULL");
        if (m_dwMuxSinkCookie[i]) WriteToLog(__FILE__, __LINE__, "m_dwMuxSinkCookie[index] == 0");
        velkor::common::TWString<wchar_t> name;
        HRESULT hr = GetMuxNameByIndex(i, name);
        kaze::com_ptr<IConnectionPoint> point;
        if (SUCCEEDED(hr)) hr = SinkConnectionPoint(graph, name.c_str(), point);
        if (FAILED(hr) || !point) {
            if (FAILED(hr)) result = hr;
            continue;
        }
        // The reference from Make is owned here: it is released if Advise fails, otherwise it
        // moves into m_pMuxSink and UnadviseMuxNotification releases it. Only the first
        // multiplexer's sink gets true.
        MuxSink* sink = MuxSink::Make(this, i == 0);
        DWORD cookie = 0;
        if (FAILED(point->Advise(static_cast<BrixFlvSDK::IFlvMuxNotifySink*>(sink), &cookie))) {
            // Without its sink the multiplexer's final metadata never reaches the file.
            LogToFile(FailedWith(E_FAIL, L"pConnectionPoint->Advise(m_pMuxSink[index], &m_dwMuxSinkCookie[index])"));
            sink->Release();
            continue;
        }
        if (m_pMuxSink[i]) m_pMuxSink[i]->Release();
        m_pMuxSink[i] = static_cast<BrixFlvSDK::IFlvMuxNotifySink*>(sink);
        m_dwMuxSinkCookie[i] = cookie;
    }
    return result;
}

// Undoes AdviseMuxNotification and may be called repeatedly, since emptied slots are skipped.
HRESULT TidewellCore::UnadviseMuxNotification() {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    HRESULT result = S_OK;
    // Walks all slots rather than SessionStreamCount, because the configuration may have changed
    // since the sinks were advised.
    for (size_t i = 0; i < size_t(kMaxStreams); ++i) {
        if (!m_pMuxSink[i]) continue;
        velkor::common::TWString<wchar_t> name;
        kaze::com_ptr<IConnectionPoint> point;
        // Without a graph nothing can be unadvised, but the sink is still released and its slot
        // cleared below.
        HRESULT hr = graph ? GetMuxNameByIndex(i, name) : E_FAIL;
        if (SUCCEEDED(hr)) hr = SinkConnectionPoint(graph, name.c_str(), point);
        if (point) point->Unadvise(m_dwMuxSinkCookie[i]);
        if (FAILED(hr)) {
            WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
            result = hr;
        }
        m_pMuxSink[i]->Release();
        m_pMuxSink[i] = nullptr;
        m_dwMuxSinkCookie[i] = 0;
    }
    return result;
}

// Audio alone uses one multiplexer; video uses one per encoder entry, so three entries give 3. The
// cap at kMaxStreams keeps indexes inside the sink and cookie arrays.
size_t TidewellCore::SessionStreamCount() const {
    const tTidewellCoreConfig config = ConfigCopy();
    return std::min<size_t>(config.hasVideo ? config.videoinfo.encVideoInfo.size() : 1, kMaxStreams);
}

void TidewellCore::FirstPacketReceived(bool isAudio) {
    if (!ConfigCopy().streamSync) return;
    std::vector<kaze::com_ptr<BrixFlvSDK::IFlvMuxConfig>> muxes;
    {
        std::lock_guard<std::mutex> lock(m_muxConfigsLock);
        // The list is copied so that the calls below run without the lock; the copied pointers
        // keep the multiplexers alive even if RemoveGraph clears the list meanwhile.
        muxes = m_muxConfigs;
    }
    for (const auto& mux : muxes) mux->SetStreamOffset(isAudio);
}

void TidewellCore::WriteMetadataToFile(long value) { m_OutputManager.WriteMetadataToFile(int32_t(value)); }

}  // namespace TWCore
