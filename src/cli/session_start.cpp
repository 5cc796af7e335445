// The start of a Corvane session on the worker: every check of the working values, the capture
// graph, the stream and file names, registration, and the engine's encode and run.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/text/url.h"
#include "cli/tidewell_cmd.h"
#include "graph/com_ptr.h"
#include "settings/file_utils.h"
#include "settings/server_names.h"

namespace {

using WString = CTidewellCmd::WString;

const wchar_t* const kInvalidStreamName = L"Invalid Orvo Stream name";

WString TrimTrailing(WString text, wchar_t c) { return text.TrimRight(c); }

}  // namespace

// While TWEncode reaches the servers it may wait on one for minutes. A stop signal (OnStopSignal,
// through m_starting) or a stop request in the registry ("/s") meanwhile ends those waits at once:
// the engine starts no session, and the process ends as after any failed start. The registry is
// read here, on a thread of its own, while the worker (its only other user) waits in TWEncode.
class CTidewellCmd::StartWatch {
public:
    // A stop request in the registry is noticed after about 100 ms. The end of the watch does not
    // wait for this interval, since the destructor wakes the thread.
    static constexpr std::chrono::milliseconds kPoll{100};

    explicit StartWatch(CTidewellCmd& cmd) : m_cmd(cmd) {
        // The flag must go up before the test below. The other way round, a signal arriving
        // between the two would be missed by both sides.
        m_cmd.m_starting = true;
        // A signal that came before the flag was up is seen here (OnStopSignal sets its flag first).
        if (m_cmd.m_stopSignalled.load()) m_cmd.m_pCore->TWRequestStop();
        WString id;
        // Without a registry or an id there is no entry to poll, so no thread is started. Signals
        // still work through m_starting, and the destructor's joinable test covers the absent
        // thread.
        if (!m_cmd.m_registry.IsInitialized() || FAILED(m_cmd.GetUniqueIdentifier(id))) return;
        // The id is captured by value because the local one is gone once the constructor returns.
        m_thread = std::thread([this, id] { Watch(id); });
    }
    ~StartWatch() {
        {
            // m_done changes under the lock, so Watch cannot miss it between testing the predicate
            // and falling asleep. The block ends before the join because Watch needs the lock to
            // leave its wait; joining while holding it would hang both threads.
            std::lock_guard<std::mutex> g(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
        m_cmd.m_starting = false;
    }
    StartWatch(const StartWatch&) = delete;
    StartWatch& operator=(const StartWatch&) = delete;

private:
    void Watch(const WString& id) {
        std::unique_lock<std::mutex> g(m_lock);
        // wait_for returns the predicate's value: false after a timeout, which leads to one
        // registry lookup, and true once m_done is set, which ends the loop. The lock is free only
        // during the wait, so a lookup under way finishes before the destructor can go on.
        while (!m_wake.wait_for(g, kPoll, [this] { return m_done; })) {
            EntryType entry;
            if (m_cmd.m_registry.FindValueOfKey(id, entry) && entry.stopRequested != 0) {
                // One request is enough, so the thread ends here and the destructor merely joins
                // it.
                m_cmd.m_pCore->TWRequestStop();
                return;
            }
        }
    }

    CTidewellCmd& m_cmd;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;  // guarded by m_lock
    std::thread m_thread;
};

// Checks that need no engine come first, then the preview, the names, the registration, and last
// encode and run. A return before the registration has nothing to undo; a failure after it must
// take the registry line back. The result is kFail for a refused setting, otherwise the code of
// the engine or registration step that decided it.
HRESULT CTidewellCmd::OnStartEncoding() {
    LogEncodingInfo();
    tCmdSessionValues& v = m_values;

    if (m_params.bRegistrationError) {
        LogString(L"\n");
        const WString& id = m_params.strRegistrationId;
        const WString text = L"Error: Unable to Start Encoding at OS Launch because the Unique Identifier at the time "
                             L"of OS Launch registration has been changed in profile. \nPlease unregister previous "
                             L"Unique Identifier [" + id + L"] and re register with updated profile or change the "
                             L"Unique Identifier of profile to [" + id + L"].";
        LogString(text);
        return kFail;
    }
    if (!v.fileEnabled && !v.streamEnabled) {
        OnError(kNoOutputSelected);
        return kFail;
    }
    if (v.videoEnabled) {
        if (v.videoDevice.empty()) {
            ErrorDialog(L"No Video Device Connected to System", L"Please connect a Video Device to System and try again !!");
            return kFail;
        }
        LogString(L"Selected video input device: " + v.videoDevice);
    }
    if (v.audioEnabled) {
        if (v.audioDevice.empty()) {
            ErrorDialog(L"No Audio Device Connected to System", L"Please connect a Audio Device to System and try again !!");
            return kFail;
        }
        LogString(L"Selected audio input device: " + v.audioDevice);
    }

    m_streamNames.clear();
    m_fileNames.clear();
    TWCore::tTidewellCoreConfig config;
    // The engine is configured twice. This first configuration serves the preview; the names are
    // not known yet, and the timecode options may still change.
    CreateCoreConfig(config);
    m_pCore->TWSetConfig(config);
    HRESULT videoResult = 0, audioResult = 0;
    HRESULT hr = m_pCore->TWPreview(true, &videoResult, &audioResult);
    if (hr < 0) return hr;
    // The overall result can be a success while a single device failed, so the video and audio
    // results are tested on their own.
    if (videoResult < 0) return videoResult;
    if (audioResult < 0) return audioResult;

    // Placed between the two configurations: an option switched off here is already off in
    // m_values when the second one is built.
    ApplyTimecodeSupport();

    if (v.audioEnabled) {
        kaze::com_ptr<TWCore::ICoreSettings> settings;
        // A device that refuses the volume is only logged and the start goes on. A missing
        // settings interface is passed over without a message.
        if (SUCCEEDED(m_pCore->QueryInterface(TWCore::IID_ICoreSettings, reinterpret_cast<void**>(&settings))) &&
            settings && FAILED(settings->SetAudioVolume(v.inputVolume)))
            LogString(L"Audio Device Error. The selected audio device \"" + v.audioDevice +
                      L"\" doesn't allow setting volume intensity.");
    }

    if (v.streamEnabled && !CheckStreaming()) {
        m_streamNames.clear();
        return kFail;
    }
    if (v.fileEnabled && !CheckOutputFiles()) return kFail;

    // Registration has to follow the name checks, because the session's id is formed from the
    // first stream name or the first file.
    const HRESULT registered = RegisterAppShrdMem();
    // Tested ahead of the error branches, so that a session stopped before its start is not
    // reported as an id already in use.
    if (registered == kStoppedBeforeStart) return registered;
    // This special case must precede the general one below, which would blame a duplicate id and
    // advise changing the name.
    if (registered < 0 && LineHeldByRestartedParent()) {
        LogString(L"KAZE was restarted as a second process: the program at the path it was started by ran it as a "
                  L"child of its own instead of replacing itself with it, so the session, registered to the first "
                  L"process, cannot go on here. A wrapper script at that path must start KAZE with \"exec\". "
                  L"Stopping encoding session.");
        return registered;
    }
    if (registered < 0) {
        WString id;
        GetUniqueIdentifier(id);
        LogString(L"KAZE with UID \"" + id +
                  L"\" is already registered in Shared memory. Please try changing your first output streamname or "
                  L"filename(if not streaming to Orvo). Stopping encoding session.");
        return registered;
    }

    // Built again from the checked values: trimmed URLs, final stream and file names, and the
    // timecode options the device supports.
    CreateCoreConfig(config);
    m_pCore->TWSetConfig(config);
    {
        // The inner block limits the watch to TWEncode. Its destructor joins the polling thread,
        // so the worker is again the only user of the registry before anything below touches it.
        const StartWatch watch(*this);
        hr = m_pCore->TWEncode();
    }
    // Done before the result is looked at, so the log holds the profile of a failed start too.
    InitializeProfileParam();
    WriteProfileToLog();
    if (SUCCEEDED(hr)) hr = m_pCore->TWRun();
    if (FAILED(hr)) {
        // A session that never ran leaves no line behind, whichever call failed.
        if (registered == 0) UnregisterAppShrdMem();
        return hr;
    }

    // Only a start whose encode and run both succeeded gets here, and none of the following steps
    // changes the result.
    StartUsageReport(config);
    if (v.streamEnabled && m_params.bDVRStart) {
        ClearFirstDvrCommand();
        CheckIfStreamHasMP4Prefix();
    }
    m_encoding = true;
    // The callback does not touch the session itself. It queues a request, and since this method
    // runs on the worker, a tick that comes early is handled only after the start has returned.
    m_timer.SetTimer(1000, kTimerId, [this](unsigned int) {
        m_requests.Post(kTimer, true);
        return 0u;
    });
    if (m_restartArmed) StartAutoRestart();
    return hr;
}

void CTidewellCmd::WriteProfileToLog() {
    const WString rule = WString(58, L'=') + L"\r\n";
    // Held across all three writes, so that the two rules and the profile between them stay
    // together in the log.
    std::lock_guard lock(m_csLog);
    if (!m_logFile.IsOpen()) return;
    m_logFile.Write(L"\r\n\r\n" + rule);
    // Server URLs may carry credentials: the log gets the masked copy of the profile.
    m_profile.WriteMasked(m_logFile.File());
    m_logFile.Write(rule + L"\r\n\r\n");
}

// Every failure counts as "not supported": no engine, no settings interface, or a failed query.
// Callers therefore get a plain yes or no and switch the option off when in doubt.
bool CTidewellCmd::IsSupportedTimecode() {
    if (m_pCore == nullptr) return false;
    kaze::com_ptr<TWCore::ICoreSettings> settings;
    TWCore::tTimecodeInfo info;
    if (FAILED(m_pCore->QueryInterface(TWCore::IID_ICoreSettings, reinterpret_cast<void**>(&settings))) || !settings)
        return false;
    return SUCCEEDED(settings->GetTimecodeInfo(info)) && info.timecodeSupported;
}

// Answers like IsSupportedTimecode, but for burning the timecode into the picture, which a device
// may lack although it delivers timecode.
bool CTidewellCmd::IsSupportedBurnTimecode() {
    if (m_pCore == nullptr) return false;
    kaze::com_ptr<TWCore::ICoreSettings> settings;
    TWCore::tTimecodeInfo info;
    if (FAILED(m_pCore->QueryInterface(TWCore::IID_ICoreSettings, reinterpret_cast<void**>(&settings))) || !settings)
        return false;
    return SUCCEEDED(settings->GetTimecodeInfo(info)) && info.burnSupported;
}

void CTidewellCmd::ApplyTimecodeSupport() {
    tCmdSessionValues& v = m_values;
    if (!v.timecodeEnabled) return;
    // What remains depends on the system timecode. If that is on as well, only the device source
    // is dropped and the feature continues with system time; if not, no source is left and the
    // whole feature goes off. Burning is switched off in both cases.
    if (v.deviceTimecode && !IsSupportedTimecode()) {
        if (v.systemTimecode) {
            v.deviceTimecode = false;
            v.burnTimecode = false;
            ErrorDialog(L"Device Timecode not supported",
                        L"The selected video device doesn't support timecode generation. Disabling Device timecode "
                        L"generation option.");
        } else {
            v.deviceTimecode = false;
            v.burnTimecode = false;
            v.timecodeEnabled = false;
            ErrorDialog(L"Device Timecode not supported",
                        L"The selected video device doesn't support timecode generation. Disabling Timecode feature.");
        }
    }
    // Only burning is withdrawn here; the device timecode stays on. The flags are read after the
    // block above may have cleared them, so one start never shows both messages.
    if (v.timecodeEnabled && v.deviceTimecode && v.burnTimecode && IsSupportedTimecode() && !IsSupportedBurnTimecode()) {
        v.burnTimecode = false;
        ErrorDialog(L"Burn Device Timecode not supported",
                    L"The selected video device doesn't support burning of device timecode. Disabling Burn Device "
                    L"timecode option.");
    }
}

// Trims the URLs and the stream name in m_values itself, so later steps see the same texts that
// were checked. m_streamNames is filled only at the very end, when each name has passed.
bool CTidewellCmd::CheckStreaming() {
    tCmdSessionValues& v = m_values;
    if (v.primaryUrl.empty() || v.streamName.empty()) {
        ErrorDialog(L"Invalid Orvo Server specification.", L"Both Orvo Server URL and Stream name must be provided.");
        return false;
    }
    v.primaryUrl.TrimRight(L'/');
    v.backupUrl.TrimRight(L'/');
    v.streamName.TrimRight(L' ');
    if (!ServerNames::UrlIsValid(v.primaryUrl)) {
        ErrorDialog(L"Invalid Primary Orvo URL",
                    L"Please enter Primary URL in rtmp[t]://hostname:[portno]/applicationpath format. Special "
                    L"characters in URL are not allowed.");
        return false;
    }
    if (!v.backupUrl.empty() && !ServerNames::UrlIsValid(v.backupUrl)) {
        ErrorDialog(L"Invalid Backup Orvo URL",
                    L"Please enter Backup URL in rtmp[t]://hostname:[portno]/applicationpath format. Special "
                    L"characters in URL are not allowed.");
        return false;
    }
    if (v.primaryUrl.EqualNoCase(v.backupUrl)) {
        ErrorDialog(L"Invalid Orvo URL's", L"Primary and backup Orvo Server URL's are the same.");
        return false;
    }
    // The first test saw the untrimmed text. A name made of blanks only passes that one and
    // becomes empty through the trim.
    if (v.streamName.empty()) {
        ErrorDialog(kInvalidStreamName, L"Stream name can not be left blank. Please enter valid stream name.");
        return false;
    }

    // Each video stream needs its own name; a session without video publishes one stream.
    const size_t streams = v.videoEnabled ? v.streams.size() : 1;
    std::list<std::wstring> listed;
    std::vector<WString> names;
    if (TWCore::FileUtils::IsNameSeparatedByDelimiter(v.streamName, L';', listed)) {
        // With video, too few names end the start: "a;b" for three streams is refused. Without
        // video, one name is enough.
        if (listed.empty() || (v.videoEnabled && listed.size() < streams)) {
            ErrorDialog(kInvalidStreamName,
                        L"The number of stream names provided is less than the number of streams being published. "
                        L"Please provide names for all the streams being published, or use parameterized stream name");
            return false;
        }
        // Too many names are no error: with two streams, "a;b;c" logs this notice and goes on with
        // "a" and "b".
        if (v.videoEnabled && listed.size() > streams) {
            WString text;
            text.Format(streams == 1 ? L"The number of stream names provided are more than the number of streams "
                                       L"being published. Considering only first %d stream name."
                                     : L"The number of stream names provided are more than the number of streams "
                                       L"being published. Considering only first %d stream names.",
                        int(streams));
            LogString(text);
        }
        for (const std::wstring& name : listed) {
            // Surplus names are cut off before the checks below, so an empty or repeated name
            // among them does not stop the start.
            if (names.size() == streams) break;
            names.push_back(TrimTrailing(name, L' '));
        }
        for (const WString& name : names) {
            if (name.empty()) {
                ErrorDialog(kInvalidStreamName,
                            L"One of the stream names is empty. Please enter valid stream names separated by a "
                            L"semicolon, or use parameterized stream name.");
                return false;
            }
            if (!ServerNames::StreamNameIsValid(name, m_config.m_allowedPrefixes)) {
                ErrorDialog(kInvalidStreamName, ServerNames::InvalidStreamNameText(m_config.m_allowedPrefixes));
                return false;
            }
        }
        if (ServerNames::HasDuplicateStreams(names)) {
            ErrorDialog(kInvalidStreamName,
                        L"Two or more streams have the same name. Please provide valid and unique names for different "
                        L"streams, or use parameterized stream name.");
            return false;
        }
    } else {
        for (size_t i = 0; i < streams; ++i) {
            // The text is expanded once for each stream with that stream's index. A text without a
            // tag that differs between streams yields equal names, which the duplicate test below
            // refuses.
            names.push_back(ReplaceTags(v.streamName, int(i)));
            if (!ServerNames::StreamNameIsValid(names.back(), m_config.m_allowedPrefixes)) {
                ErrorDialog(kInvalidStreamName, ServerNames::InvalidStreamNameText(m_config.m_allowedPrefixes));
                return false;
            }
        }
        if (ServerNames::HasDuplicateStreams(names)) {
            ErrorDialog(kInvalidStreamName,
                        L"On replacing tags in stream name with their values, two or more streams have the same name. "
                        L"Please use %i tag in stream name to prevent this from happening.");
            return false;
        }
    }
    m_streamNames = std::move(names);
    return true;
}

CTidewellCmd::WString CTidewellCmd::GetAbsoluteOutputFilePath(const WString& name) const {
    WString path;
    // On failure the path is emptied whatever FullPath left in it, so an empty result is the sign
    // of failure that CheckOutputFiles tests.
    if (!TWCore::FileUtils::FullPath(path, m_moviesFolder, name)) path.clear();
    return path;
}

bool CTidewellCmd::CheckOutputFiles() {
    tCmdSessionValues& v = m_values;
    m_fileNames.clear();
    v.filePath.Trim(L' ');
    const bool split = v.splitBySize || v.splitByDuration;
    // Validity is tested twice: here on the text as typed, with its tags still in it, and below on
    // each complete path after the tags are replaced.
    if (v.filePath.empty() || !TWCore::FileUtils::FileIsValid(v.filePath, false)) {
        OnError(kInvalidOutputFile);
        return false;
    }
    // The limit applies to the complete path, so the movies folder counts towards it. A path of
    // 240 characters passes for a single file but is refused when the output is split.
    const size_t limit = split ? 239 : 255;
    const size_t files = v.videoEnabled ? v.streams.size() : 1;
    std::vector<WString> names;
    for (size_t i = 0; i < files; ++i) {
        const WString absolute = GetAbsoluteOutputFilePath(ReplaceTags(v.filePath, int(i)));
        if (absolute.empty() || absolute.size() > limit || TWCore::FileUtils::IsNoFileName(absolute) ||
            !TWCore::FileUtils::FileIsValid(absolute, true)) {
            OnError(split ? kInvalidSplitOutputFile : kInvalidOutputFile);
            return false;
        }
        names.push_back(absolute);
    }
    // Equal paths collapse in the set: two streams that would write to one file give a set of 1
    // against 2 names.
    if (std::set<WString>(names.begin(), names.end()).size() != names.size()) {
        ErrorDialog(L"Invalid Output file name",
                    L"On replacing tags in filename with their values, two or more files have the same name. Please "
                    L"use %i tag in filename to prevent this from happening.");
        return false;
    }
    m_fileNames = std::move(names);
    return true;
}

void CTidewellCmd::CheckIfStreamHasMP4Prefix() {
    const tCmdSessionValues& v = m_values;
    // The warning concerns only H.264 video (2) and AAC or HE-AAC audio (3 and 4); a session with
    // neither returns at once.
    const bool h264 = v.videoEnabled && v.videoFormat == 2;
    const bool aac = v.audioEnabled && (v.audioFormat == 3 || v.audioFormat == 4);
    if (!h264 && !aac) return;
    for (const WString& name : m_streamNames) {
        const size_t colon = name.find(L':');
        // "mp4:cam" yields "mp4" and passes in any case of letters. "cam" has no colon, is
        // compared as a whole and leads to the warning.
        WString prefix = colon == WString::npos ? name : WString(name.substr(0, colon));
        if (!prefix.EqualNoCase(WString(L"mp4"))) {
            LogString(L"Warning : Please prefix 'mp4:' to the stream name to record H264/AAC/HE-AAC encoded data at "
                      L"Orvo using DVR feature.");
            // One warning covers the session, however many names lack the prefix. The start is not
            // affected.
            return;
        }
    }
}
