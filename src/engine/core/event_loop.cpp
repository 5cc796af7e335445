// The engine thread's loop while a graph runs: the dynamic requests, the graph's events, and
// during an encoding session the statistics, the free disk space, the servers' send buffers, the
// outputs left and the VP6 bit-rate control.
#include <cstdio>
#include <filesystem>
#include <set>

#include "base/system/assertion.h"
#include "base/system/system.h"
#include "engine/core/session_errors.h"
#include "engine/core/status_vocabulary.h"
#include "engine/core/tidewell_core.h"
#include "graph/published_ids.h"

namespace TWCore {

namespace {

// Runs the engine thread while a graph is up: GoInEventLoop answers requests as they come and
// makes one EventLoopPass per period until a pass returns a result or a stop or exit request
// arrives. A pass first handles what the graph has queued, then, in mode 2 only, the file
// failures, the disk space, the send buffers and the outputs left. The checks share m_nTick, which
// paces them, and the flags m_bPrimaryDown, m_bBackupDown, m_bFileDown and m_bDiskShortage. An
// empty optional means carry on; a value ends the loop and becomes its result. A full queue or a
// changed format restarts the graph within the pass.
constexpr std::chrono::milliseconds kLoopPeriod{1000};
// Counted in passes, so about 30 seconds. It should stay a multiple of kOutputTicks: the disk
// check sets m_nTick back to 0, and the output check falls due in that same pass.
constexpr uint32_t kDiskTicks = 30;
constexpr uint32_t kOutputTicks = 10;
constexpr uint64_t kMinFreeDiskMB = 64;
// Returned when a stop or exit request ends the loop, and also when the connection statistics
// cannot be read.
constexpr HRESULT kSessionFailed = HRESULT(0x80000008);

constexpr long kDeviceLostEvent = 0x1F;
// The values from 0x8000 up are the range DirectShow leaves to applications, so these events come
// from the program's own filters and not from the system.
constexpr long kMaxBufferEvent = 0x8001;
constexpr long kWrongTimestampEvent = 0x8003;
constexpr long kH264InternalEvent = 0x8004;
constexpr long kFormatChangedEvent = 0x8005;

// The connected value of IServerSupervision::GetConnectionStatus; the connection statistics are
// compared with it too.
constexpr int kConnected = 1;
constexpr int kStreamPublishing = 0;

// What StopFileOutput reports when file writing ends: the first code if a server still carries the
// session, otherwise the second code together with the status of the stopped graph.
constexpr tFileOutputEnd kDiskShort{kDiskFullStreamingError, kDiskFullError, Status::kGraphStoppedInsufficientDiskSpace};
// A file that was never created leaves no output behind; nothing of it speaks of disk space.
constexpr tFileOutputEnd kFileNotCreated{kFileError, kFileError, Status::kGraphStoppedNoOutput};

// Fill levels of a send buffer and the percent each one prints.
constexpr int kLevelPercent[] = {0, 50, 70, 90, 100};
// The last index of kLevelPercent. The level search in CheckRtmpBuffers stops here and so never
// reads past the table; a level added to the table has to raise this as well.
constexpr int kFullLevel = 4;

// Formats up to three integers. A format that uses only two, like the one for a full buffer,
// ignores the third, which the language allows.
std::wstring Printf(const wchar_t* format, int a, int b, int c = 0) {
    wchar_t text[512];
    std::swprintf(text, std::size(text), format, a, b, c);
    return text;
}

}  // namespace

tEventLoopHooks TidewellCore::LoopHooks() {
    // Works on a copy, so the defaults never reach m_LoopHooks and a hook that was set keeps
    // precedence over its default. The defaults capture this or point into the engine, so the
    // result must not outlive it.
    tEventLoopHooks hooks = m_LoopHooks;
    if (!hooks.clock) hooks.clock = [] { return std::chrono::steady_clock::now(); };
    if (!hooks.sleep)
        hooks.sleep = [this](std::chrono::milliseconds wait) {
            unsigned int code = 0;
            // The code received here is not used: the wait only has to end early, after which the
            // loop comes round and takes the request through CheckRequest.
            WaitRequestFor(unsigned(wait.count()), code);
        };
    if (!hooks.servers) hooks.servers = &m_OutputManager;
    if (!hooks.freeSpaceMB)
        hooks.freeSpaceMB = [](const std::string& folder, uint64_t& freeMB) {
            // A read-only file system is not short of space: its files fail at creation, which is
            // told as such, and the free space it shows would blame the disk instead.
            if (PlatformSystem::IsReadOnlyFileSystem(folder.c_str())) return false;
            double megabytes = 0;
            // A negative figure counts as a failed query; converting it to an unsigned type would
            // have no defined result.
            if (!PlatformSystem::GetFreeDiskSpaceInMB(folder.c_str(), megabytes) || megabytes < 0) return false;
            // The fraction is dropped, so 63.9 MB counts as 63 and falls below the limit of 64.
            freeMB = uint64_t(megabytes);
            return true;
        };
    return hooks;
}

// Runs until a request or a pass ends it. Requests are taken first and one by one, each followed
// by a fresh look at the channel, so all waiting requests are answered before the clock is asked.
HRESULT TidewellCore::GoInEventLoop() {
    const tEventLoopHooks hooks = LoopHooks();
    // Starting at 0 makes the first encoding pass run the disk and output checks at once, not
    // after their first interval.
    m_nTick = 0;
    // A request is served at once, but it never brings the next pass forward: the passes, and the
    // checks their ticks pace, keep to one a second.
    auto nextPass = hooks.clock();
    for (;;) {
        unsigned int code = 0;
        if (CheckRequest(code)) {
            // 4 and 10 stay pending: ThreadProc answers them once the loop has returned.
            if (code == kRequestStop || code == kRequestExit) return kSessionFailed;
            // The dynamic requests form one unbroken range of codes, so a new one must lie between
            // these two limits to reach OnDynamicRequest. Any other code is answered with
            // E_UNEXPECTED, so its sender still gets a reply.
            Reply(unsigned(code >= kRequestAutoAdjust && code <= kRequestDVRState ? OnDynamicRequest(code, GetParam())
                                                                                   : E_UNEXPECTED));
            continue;
        }
        const auto now = hooks.clock();
        if (now < nextPass) {
            // Rounded up: with 0.4 ms left, rounding down would wait 0 ms and the loop would spin
            // until the period ended.
            hooks.sleep(std::chrono::ceil<std::chrono::milliseconds>(nextPass - now));
            continue;
        }
        // A pass that took longer than its period is followed by the next one at once.
        nextPass = now + kLoopPeriod;
        if (const std::optional<HRESULT> ended = EventLoopPass()) return *ended;
        // Counted after the pass, so a reset to 0 within the pass leaves 1 for the next one, and
        // the disk check comes round every 30 passes.
        ++m_nTick;
    }
}

// One pass. The order matters: the graph's events come first because they can end the session or
// restart the graph, and the checks after them apply to what is left running.
std::optional<HRESULT> TidewellCore::EventLoopPass() {
    const bool encoding = m_nMode == 2;
    if (encoding) UpdateEncodingStats();
    // Stops the graph before sending the status, so the front end hears of the stop when it has
    // been done. The result is that of StopGraph, which then becomes the result of the loop.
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
            // The loop ends here without stopping the graph itself; that is left to whoever called
            // it.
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
            // A failed rebuild has been reported; the video chain is gone, so the session ends as one
            // whose source can no longer be served.
            if (const HRESULT hr = OnCmdDynamicFormatChange(); FAILED(hr)) {
                stopWith(Status::kGraphStoppedDeviceLost);
                return hr;
            }
            break;
        default:
            break;
    }
    if (!encoding) return std::nullopt;
    const tTidewellCoreConfig config = ConfigCopy();
    // A file that could not be created or written is handled at the next pass, not at the next
    // disk check; one that never began is not a disk short of space.
    const bool notCreated = m_bFileCreateFailed.exchange(false);
    const bool notWritten = m_bFileWriteFailed.exchange(false);
    // m_bDiskShortage is set once file output has been ended, so later failures of the same files
    // are not reported again. When both flags are up, the failed creation decides the text.
    if ((notCreated || notWritten) && config.saveToFile && !m_bDiskShortage)
        if (const std::optional<HRESULT> ended = StopFileOutput(config, notCreated ? kFileNotCreated : kDiskShort))
            return ended;
    if (m_nTick % kDiskTicks == 0) {
        // Reset before the output check below, which therefore also runs in this pass: disk checks
        // fall on tick 0 and output checks on ticks 0, 10 and 20.
        m_nTick = 0;
        if (const std::optional<HRESULT> ended = CheckDiskSpace(config)) return ended;
    }
    if (m_nTick % kOutputTicks == 0) {
        CheckRtmpBuffers(config);
        if (m_bPrimaryDown && m_bBackupDown && m_bFileDown) {
            MessageOnError(kNoOutputError);
            return stopWith(Status::kGraphStoppedNoOutput);
        }
    }
    if (config.videoinfo.format == 1) ControlVP6Bitrate();
    return std::nullopt;
}

// Empties the queue and returns one number for EventLoopPass to act on, or -1 when nothing
// relevant was queued or there is no graph. If several known events are waiting, the last one
// decides.
int TidewellCore::CheckGraphManagerQueue() {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    kaze::com_ptr<IMediaEvent> events;
    if (!graph || FAILED(graph.QueryInterface(events))) return -1;
    int found = -1;
    LONG code = 0;
    LONG_PTR first = 0, second = 0;
    // A timeout of 0 makes GetEvent return at once when the queue is empty, so the engine thread
    // is never held up here.
    while (events->GetEvent(&code, &first, &second, 0) == S_OK) {
        switch (code) {
        case kDeviceLostEvent:
            // The second parameter tells a device that went away (0) from one that came back (1);
            // other values are passed over.
            if (second == 0 || second == 1) found = int(second);
            break;
        case kMaxBufferEvent: found = 2; break;
        case kWrongTimestampEvent: found = 4; break;
        case kH264InternalEvent: found = 5; break;
        case kFormatChangedEvent: found = 7; break;
        default: break;
        }
        // Needed for every event taken, known or not, because the parameters may hold resources
        // that are released only here.
        events->FreeEventParams(code, first, second);
    }
    return found;
}

// Drops what is queued without acting on it. Having no graph counts as success, since there is
// nothing to clear.
HRESULT TidewellCore::ClearGraphManagerQueue() {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    kaze::com_ptr<IMediaEvent> events;
    if (!graph || FAILED(graph.QueryInterface(events))) return S_OK;
    LONG code = 0;
    LONG_PTR first = 0, second = 0;
    while (events->GetEvent(&code, &first, &second, 0) == S_OK) events->FreeEventParams(code, first, second);
    return S_OK;
}

std::optional<HRESULT> TidewellCore::CheckDiskSpace(const tTidewellCoreConfig& config) {
    if (!config.saveToFile || m_bDiskShortage || config.fileNames.empty()) return std::nullopt;
    // Every output file's folder counts: pieces of one session may go to different disks. Folders
    // are asked for in UTF-8, the form the file system takes.
    std::set<std::string> folders;
    // The set keeps one entry per folder: "/video/a.flv" and "/video/b.flv" cause a single query.
    // A bare name such as "out.flv" has an empty parent path and is looked up as ".".
    for (const auto& name : config.fileNames) {
        std::string folder = std::filesystem::path(WStringToString(std::wstring(name))).parent_path().string();
        folders.insert(folder.empty() ? std::string(".") : folder);
    }
    const tEventLoopHooks hooks = LoopHooks();
    bool short_of_space = false;
    for (const std::string& folder : folders) {
        uint64_t freeMB = 0;
        // One short folder is enough. A folder whose query fails does not count as short, so an
        // unreadable figure never stops the files; exactly 64 MB is still accepted.
        if (hooks.freeSpaceMB(folder, freeMB) && freeMB < kMinFreeDiskMB) short_of_space = true;
    }
    if (!short_of_space) return std::nullopt;
    return StopFileOutput(config, kDiskShort);
}

// Ends file output once. While streaming with at least one server up, only the files stop and the
// empty result keeps the loop running; otherwise no output remains, so the graph stops and the
// session ends.
std::optional<HRESULT> TidewellCore::StopFileOutput(const tTidewellCoreConfig& config, const tFileOutputEnd& end) {
    m_bDiskShortage = true;
    if (config.streamToServer) {
        m_bFileDown = true;
        if (!(m_bPrimaryDown && m_bBackupDown)) {
            MessageOnError(end.streamingError);
            StopAllFileWriting();
            return std::nullopt;
        }
    }
    MessageOnError(end.error);
    const HRESULT hr = StopGraph();
    SendStatus(Status::kDShowEvent, end.status);
    return hr;
}

void TidewellCore::CheckRtmpBuffers(const tTidewellCoreConfig& config) {
    if (!config.streamToServer || !config.rtmpBufferControl) return;
    IServerSupervision* const servers = Servers();
    // The limits are read as unsigned 32-bit numbers, so a -1 would count as 4294967295. A limit
    // of 0 switches its measure off, because its percentage below is then fixed at 0.
    const double maxSize = double(uint32_t(config.maxRtmpBufferSize));
    const double maxLength = double(uint32_t(config.maxRtmpBufferLength));
    for (const auto& connection : config.rtmpinfo.connections) {
        const std::string key = WStringToString(std::wstring(connection.url));
        tStructWatningDetails& warning = m_mapRtmpWarnings[key];
        const int previous = warning.level;
        // A server that is not connected loses its record, so its warnings start afresh once it is
        // back. This line also guarantees that servers is not null further down.
        if (!servers || servers->GetConnectionStatus(key) != kConnected) {
            warning = {};
            continue;
        }
        long kbytes = 0;
        double seconds = 0;
        ComputeTotalDataInRTMPBuffer(key, kbytes);
        ComputeMaxBufferLengthInRTMP(key, seconds);
        const double sizePercent = maxSize == 0 ? 0 : double(kbytes) * 100.0 / maxSize;
        const double timePercent = maxLength == 0 ? 0 : seconds * 100.0 / maxLength;
        // The worse of the two measures counts. With 1500 of 2000 KB and 3 of 10 seconds the
        // shares are 75 and 30 percent; 75 passes the steps 50 and 70 but not 90, so the level is
        // 2 and the log says 70.
        const double fill = std::max(sizePercent, timePercent);
        int level = 0;
        while (level < kFullLevel && fill >= double(kLevelPercent[level + 1])) ++level;
        warning.level = level;
        // Warns only on the way up, and not twice in a row for one level: a buffer moving from
        // level 2 to 1 and back to 2 is reported once. After level 3 has been reported, a later
        // rise to 2 is reported again.
        if (level > previous && level != warning.warnedLevel) {
            warning.warnedLevel = level;
            const std::wstring text =
                level == kFullLevel
                    ? Printf(L"RTMP buffer exceeded the specified threshold values (Max buffer size %d KB or Max "
                             L"buffer duration %d sec). Flushing the RTMP buffer  and re-publishing the streams.",
                             config.maxRtmpBufferSize, config.maxRtmpBufferLength)
                    : Printf(L"More than %d %% of the specified threshold values (Max buffer size %d KB or Max buffer "
                             L"duration %d sec) of RTMP buffer reached. Current network conditions are unfavorable "
                             L"to publish data at the specified bitrate. RTMP buffer will be flushed and streams "
                             L"will be re-published when the threshold value is reached. ",
                             kLevelPercent[level], config.maxRtmpBufferSize, config.maxRtmpBufferLength);
            LogString(std::wstring(connection.name) + L" - " + text);
        }
        if (level == kFullLevel) {
            // Cleared before the streams are published again, so a buffer that is still full at
            // the next check is reported and flushed once more. If republishing fails, the server
            // is marked for reconnection.
            warning = {};
            if (!servers->Republish(key, true)) servers->SetReconnect(key);
        }
    }
}

// Adds up the bytes waiting in all publishing streams of one server. An unknown or unconnected
// server gives 0 with S_OK; only a failed statistics call gives an error, and kbytes is 0 then
// too.
HRESULT TidewellCore::ComputeTotalDataInRTMPBuffer(std::string url, long& kbytes) {
    kbytes = 0;
    std::map<std::string, ConnectionModule::tConnectionStatistics> stats;
    if (FAILED(GetConnectionStatistics(stats))) return kSessionFailed;
    const auto it = stats.find(url);
    if (it == stats.end() || it->second.state != kConnected) return S_OK;
    double bytes = 0;
    for (const auto& [name, stream] : it->second.streams)
        if (stream.status == kStreamPublishing) bytes += double(stream.bufferedBytes);
    // A kilobyte is 1000 bytes here and the fraction is dropped: 1,999,999 bytes give 1999.
    kbytes = long(bytes / 1000.0);
    return S_OK;
}

// Takes the longest stream, not the sum, because the streams play side by side: buffers of 3 and 5
// seconds hold 5 seconds of delay.
HRESULT TidewellCore::ComputeMaxBufferLengthInRTMP(std::string url, double& seconds) {
    seconds = 0;
    std::map<std::string, ConnectionModule::tConnectionStatistics> stats;
    if (FAILED(GetConnectionStatistics(stats))) return kSessionFailed;
    const auto it = stats.find(url);
    if (it == stats.end() || it->second.state != kConnected) return S_OK;
    for (const auto& [name, stream] : it->second.streams)
        if (stream.status == kStreamPublishing) seconds = std::max(seconds, stream.bufferedSeconds);
    return S_OK;
}

// Restarts a graph whose queue ran full: stop, publish the servers' streams again, open new files,
// drop old events, run. A failure in the file part returns with the graph still stopped, and
// EventLoopPass then ends the session.
HRESULT TidewellCore::OnCmdMaxBufferReached() {
    Stop();
    const tTidewellCoreConfig config = ConfigCopy();
    if (config.streamToServer) {
        IServerSupervision* const servers = Servers();
        for (const auto& connection : config.rtmpinfo.connections) {
            const std::string key = WStringToString(std::wstring(connection.url));
            if (servers && servers->Republish(key, false)) {
                // Only a successful republish clears the down flag of the server with that name; a
                // failed one leaves the flag alone and asks for a reconnection.
                if (std::wstring(connection.name) == L"Primary")
                    m_bPrimaryDown = false;
                else if (std::wstring(connection.name) == L"Backup")
                    m_bBackupDown = false;
            } else if (servers) {
                servers->SetReconnect(key);
            }
            m_mapRtmpWarnings[key] = {};
        }
    }
    if (config.saveToFile) {
        std::map<uint32_t, tFileDetails> files;
        {
            // The list is copied under the lock and before the files are stopped. The loop below
            // then works on its own copy, whatever closing and creating files does to the list,
            // and no file is opened with the lock held.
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
        // Sent after the new files have been created, so that they are there to receive it.
        if (const HRESULT hr = SendMetadataToMux(); FAILED(hr)) {
            LogToFile(FailedWith(hr, L"SendMetadataToMux()"));
            return kFileError;
        }
    }
    // Events queued before the restart would otherwise be acted on at the next pass, and a
    // leftover full-queue event would cause another restart. It has to happen before Run, or
    // events of the new run would be lost.
    ClearGraphManagerQueue();
    Run();
    if (m_nMode == 2 && config.videoinfo.autoAdjust) StartAutoAdjust();
    return S_OK;
}

}  // namespace TWCore
