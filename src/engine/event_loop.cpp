// The engine thread's loop while a graph runs: the dynamic requests, the graph's events, and
// during an encoding session the statistics, the free disk space, the outputs left and the VP6
// bit-rate control.
#include <filesystem>

#include "base/assertion.h"
#include "base/system.h"
#include "engine/status_vocabulary.h"
#include "engine/tidewell_core.h"
#include "graph/published_ids.h"

namespace TWCore {

namespace {

// Alternates on one thread between answering requests and making a pass over the running graph,
// then waits before the next round. Requests already pending are answered one after another before
// a pass is made. A pass reduces the graph's queued events to one small code, which lets the
// session go on, restarts it in place or ends the loop with a result. m_nTick counts the passes
// and paces the slower checks of an encoding session, while m_bPrimaryDown, m_bBackupDown and
// m_bFileDown tell those checks which outputs are lost.
constexpr unsigned int kLoopPeriodMs = 1000;
// Counted in passes, not in seconds: 30 passes take about 30 seconds when every wait lasts its
// full 1000 ms.
constexpr uint32_t kDiskTicks = 30;
constexpr uint32_t kOutputTicks = 10;
constexpr double kMinFreeDiskMB = 64.0;
constexpr HRESULT kDiskFullError = -134;
constexpr HRESULT kDiskFullStreamingError = -135;
constexpr HRESULT kWrongTimestampError = -136;
constexpr HRESULT kH264InternalError = -137;
constexpr HRESULT kNoOutputError = -139;
constexpr HRESULT kFileError = -112;

constexpr long kDeviceLostEvent = 0x1F;
// DirectShow leaves the codes from EC_USER (0x8000) upwards to applications, so this one and those
// below cannot collide with system events such as 0x1F.
constexpr long kMaxBufferEvent = 0x8001;
constexpr long kWrongTimestampEvent = 0x8003;
constexpr long kH264InternalEvent = 0x8004;
constexpr long kFormatChangedEvent = 0x8005;

}  // namespace

HRESULT TidewellCore::GoInEventLoop() {
    m_nTick = 0;
    for (;;) {
        unsigned int code = 0;
        if (CheckRequest(code)) {
            // 4 and 10 stay pending: ThreadProc answers them once the loop has returned.
            if (code == kRequestStop || code == kRequestExit) return E_FAIL;
            // Only codes in the inclusive range kRequestAutoAdjust to kRequestDVRState reach
            // OnDynamicRequest; any other code is still answered, with E_UNEXPECTED.
            Reply(unsigned(code >= kRequestAutoAdjust && code <= kRequestDVRState ? OnDynamicRequest(code, GetParam())
                                                                                   : E_UNEXPECTED));
            // Skips the pass, the tick and the wait, so a burst of requests does not advance the
            // disk and output checks.
            continue;
        }
        // The optional is tested, not the HRESULT inside it: an S_OK from the pass ends the loop
        // just as a failure does, and only nullopt goes on.
        if (const std::optional<HRESULT> ended = EventLoopPass()) return *ended;
        ++m_nTick;
        WaitRequestFor(kLoopPeriodMs, code);
    }
}

std::optional<HRESULT> TidewellCore::EventLoopPass() {
    const bool encoding = m_nMode == 2;
    if (encoding) UpdateEncodingStats();
    // Stops the graph before sending the status, and yields the result of StopGraph, not the error
    // code that was reported.
    const auto stopWith = [this](const wchar_t* status) {
        const HRESULT hr = StopGraph();
        SendStatus(Status::kDShowEvent, status);
        return hr;
    };
    switch (CheckGraphManagerQueue()) {
        case 0:
            LogString(L"Problem capturing audio/video data. Stopping encoding process.");
            return stopWith(Status::kGraphStoppedDeviceLost);
        case 1:
            SendStatus(Status::kDShowEvent, Status::kGraphStoppedAttached);
            return S_OK;
        case 2:
            LogString(L"Unexpected error encountered in encoding process.");
            // A restart that could not reopen the files leaves no file output: reported, and the
            // session ends instead of a stopped graph believed to run.
            if (const HRESULT hr = OnCmdMaxBufferReached(); FAILED(hr)) {
                MessageOnError(hr);
                stopWith(Status::kGraphStoppedNoOutput);
                return hr;
            }
            break;
        case 4:
            MessageOnError(kWrongTimestampError);
            return stopWith(Status::kGraphStoppedWrongSampleTimestamp);
        case 5:
            MessageOnError(kH264InternalError);
            return stopWith(Status::kGraphStoppedH264InternalError);
        case 7:
            // A rebuild that failed has been reported; the source cannot be used as it is now.
            if (const HRESULT hr = OnCmdDynamicFormatChange(); FAILED(hr)) {
                stopWith(Status::kGraphStoppedDeviceLost);
                return hr;
            }
            break;
        default: break;
    }
    if (!encoding) return std::nullopt;
    const tTidewellCoreConfig config = ConfigCopy();
    // Tick 0 passes this test, so the disk is checked on the first pass and then every 30th.
    // Resetting at 30 does not disturb the output check below, because 30 is a multiple of 10: it
    // runs at ticks 0, 10, 20 and again at 30, by then reset to 0.
    if (m_nTick % kDiskTicks == 0) {
        m_nTick = 0;
        if (const std::optional<HRESULT> ended = CheckDiskSpace(config)) return ended;
    }
    if (m_nTick % kOutputTicks == 0 && m_bPrimaryDown && m_bBackupDown && m_bFileDown) {
        MessageOnError(kNoOutputError);
        return stopWith(Status::kGraphStoppedNoOutput);
    }
    if (config.videoinfo.format == 1) ControlVP6Bitrate();
    return std::nullopt;
}

// Empties the queue without waiting and returns the code of the last recognised event, or -1 if
// there was none or no graph. With 0x8001 followed by 0x8003 the result is 4; unrecognised events
// leave the result as it was.
int TidewellCore::CheckGraphManagerQueue() {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    kaze::com_ptr<IMediaEvent> events;
    if (!graph || FAILED(graph.QueryInterface(events))) return -1;
    int found = -1;
    LONG code = 0;
    LONG_PTR first = 0, second = 0;
    while (SUCCEEDED(events->GetEvent(&code, &first, &second, 0))) {
        switch (code) {
            // The second parameter tells a lost device (0) from one that is available again (1);
            // any other value keeps what was found before.
            case kDeviceLostEvent: found = second == 0 ? 0 : second == 1 ? 1 : found; break;
            case kMaxBufferEvent: found = 2; break;
            case kWrongTimestampEvent: found = 4; break;
            case kH264InternalEvent: found = 5; break;
            case kFormatChangedEvent: found = 7; break;
            default: break;
        }
        // Event parameters can own memory or references, so every event fetched is freed,
        // including those the switch ignores.
        events->FreeEventParams(code, first, second);
    }
    return found;
}

HRESULT TidewellCore::ClearGraphManagerQueue() {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    kaze::com_ptr<IMediaEvent> events;
    if (!graph || FAILED(graph.QueryInterface(events))) return S_OK;
    LONG code = 0;
    LONG_PTR first = 0, second = 0;
    while (SUCCEEDED(events->GetEvent(&code, &first, &second, 0))) events->FreeEventParams(code, first, second);
    return S_OK;
}

// Returns nullopt to let the session go on, or the result of StopGraph to end it. While
// m_bDiskShortage is set the check is skipped, so one shortage is reported once.
std::optional<HRESULT> TidewellCore::CheckDiskSpace(const tTidewellCoreConfig& config) {
    if (!config.saveToFile || m_bDiskShortage || config.fileNames.empty()) return std::nullopt;
    // The folder of every output file, each encoded whole (never narrowed character by character).
    bool short_ = false;
    for (const auto& name : config.fileNames) {
        const std::wstring folder = std::filesystem::path(std::wstring(name)).parent_path().wstring();
        double freeMB = 0;
        // A bare file name has no parent folder and is measured in the current one. A folder whose
        // space cannot be read does not count as short, and neither does one with exactly 64 MB
        // free. One short folder is enough.
        if (m_freeSpace(folder.empty() ? std::wstring(L".") : folder, freeMB) && kMinFreeDiskMB > freeMB) short_ = true;
    }
    if (!short_) return std::nullopt;
    m_bDiskShortage = true;
    if (config.streamToServer) {
        m_bFileDown = true;
        // With at least one stream still up, only the file writing stops and the session goes on;
        // with both down, nothing is left to keep and the graph is stopped below.
        if (!(m_bPrimaryDown && m_bBackupDown)) {
            MessageOnError(kDiskFullStreamingError);
            StopAllFileWriting();
            return std::nullopt;
        }
    }
    MessageOnError(kDiskFullError);
    const HRESULT hr = StopGraph();
    SendStatus(Status::kDShowEvent, Status::kGraphStoppedInsufficientDiskSpace);
    return hr;
}

// Restarts the session in place: stop, reopen the files under their old names, channels and
// picture sizes, resend the metadata, run. A failure returns before Run, so the graph stays
// stopped and the caller ends the session.
HRESULT TidewellCore::OnCmdMaxBufferReached() {
    Stop();
    const tTidewellCoreConfig config = ConfigCopy();
    // Republishing the server streams belongs to the output manager's connection side.
    if (config.saveToFile) {
        std::map<uint32_t, tFileDetails> files;
        {
            // The copy is taken before StopAllFileWriting, so the loop below does not depend on
            // what that call leaves in the list, and the lock is not held while files are opened.
            std::lock_guard<std::mutex> lock(m_filesLock);
            files = m_listOpenFiles;
        }
        StopAllFileWriting();
        for (const auto& [id, file] : files) {
            const HRESULT hr = CreateNewFile(file.fileName, file.channelId, config.saveFileSettings.maxFileSize,
                                             config.saveFileSettings.maxTime, file.width, file.height);
            if (FAILED(hr)) {
                LogToFile(FailedWith(hr, L"CreateNewFile(strFileName,chID, m_Config.saveFileSettings.maxFileSize, "
                                         L"m_Config.saveFileSettings.maxTime, width, height)"));
                return kFileError;
            }
        }
        if (const HRESULT hr = SendMetadataToMux(); FAILED(hr)) {
            LogToFile(FailedWith(hr, L"SendMetadataToMux()"));
            return kFileError;
        }
    }
    // Events left over from the stopped run are dropped before Run; otherwise a second buffer
    // event still queued would cause another restart on the next pass.
    ClearGraphManagerQueue();
    Run();
    return S_OK;
}

}  // namespace TWCore
