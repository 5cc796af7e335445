// CTidewellCmd: construction and teardown, the preparation and command dispatch of the main thread,
// the worker's request loop and the ways a session stops.
#include "cli/tidewell_cmd.h"

#include "base/system/assertion.h"
#include "base/files/file_system.h"
#include "settings/tidewell_utils.h"

namespace {
// The worker's reply to a request code that its switch does not know.
constexpr unsigned int kNotImplemented = 0x80004001;
// Handed to the request queue when the worker closes it at the end of its loop.
constexpr unsigned int kUnexpected = 0x8000FFFF;
}  // namespace

CTidewellCmd::CTidewellCmd(int argc, char** argv, tCmdEnvironment environment)
    : kaze::OS::Thread(false), m_env(std::move(environment)), m_argc(argc), m_argv(argv) {
    PlatformFileManager::SetIsBundle(false);
    std::wstring folder;
    if (PlatformFileManager::DirGetModuleDirPath(folder, false)) m_programFolder = folder;
    // The string is reused. Without clearing it, a movies folder lookup that writes nothing would
    // leave the program folder in its place.
    folder.clear();
    TidewellUtils::GetMyVideoFolderPath(folder);
    m_moviesFolder = folder;
}

// The order matters: restarts and the timer end first, then the worker, then the engine the worker
// uses. The log closes after the steps that may still write to it.
CTidewellCmd::~CTidewellCmd() {
    // A restart under way ends the worker first and then still logs and notes the new image: it
    // finishes before the teardown frees what it uses.
    StopAutoRestart();
    m_autoRestart.Close();
    m_timer.Stop();
    if (Running()) {
        // The worker runs TWExit on its own thread for this request, before the engine is
        // destroyed below.
        m_requests.Send(kExit);
        Close();
    }
    if (m_pCore != nullptr) {
        m_env.destroyCore(m_pCore);
        m_pCore = nullptr;
    }
    // Set when a restart kept the session's line, or when this process took such lines over. The
    // exchange clears the flag, so the removal is done once.
    if (m_keptLines.exchange(false)) RemoveKeptLines(m_registry);
    LogString(L"Closing Application.\n");
    LogClose();
    CloseUsageReport();
}

// An engine whose TWInit fails stays in m_pCore, and the destructor destroys it.
HRESULT CTidewellCmd::CreateEngine() {
    m_env.createCore(&m_pCore, &m_sink);
    if (m_pCore == nullptr) {
        WriteToLog(__FILE__, __LINE__, "m_pCore");
        return kFail;
    }
    return m_pCore->TWInit();
}

// A DVR start counts only with a session id. Registration is left out: it is followed by a
// session, so Initialize must still create the engine and load the profile for it.
bool CTidewellCmd::HasCommand() const {
    return m_params.bStop || m_params.bUnregister || (m_params.bDVRStart && !m_params.strDVRStartId.empty()) ||
           m_params.bDVRStop || m_params.bDVRState;
}

HRESULT CTidewellCmd::Initialize(int argc, char** argv) {
    const CAutoRestart::eRestartedMark mark = CAutoRestart::TakeRestartedMark();
    // Noted before anything can fail, so the destructor removes the kept lines even when the
    // command line or the profile is refused.
    if (mark == CAutoRestart::eRestartedMark::kThisProcess) m_keptLines = true;
    m_restartedParent = mark == CAutoRestart::eRestartedMark::kParent;
    if (FAILED(ParseCommandLine(argc, argv))) return kFail;
    if (m_params.bGUIMode) {
        LaunchAppGUIMode();
        // Ends the console path here: with the GUI launched, neither engine nor profile is set up.
        return kFail;
    }
    // A command for another session needs no engine and no profile, so both are skipped.
    if (HasCommand()) {
        RemoveStaleShrdMemEnties();
        return 0;
    }
    if (FAILED(CreateEngine())) return kFail;
    if (FAILED(LoadProfile())) return kFail;
    RemoveStaleShrdMemEnties();
    // A stop command sent while this process restarted ends it before its session, as a stop
    // signal would have.
    if (m_keptLines.load() && RemoveKeptLinesIfStopped(m_registry)) {
        // Moves the state from 0 to 1, as OnStopSignal does. Initialize still returns 0; the stop
        // takes effect when BeginSession finds the state is no longer 0.
        int expected = 0;
        m_sessionState.compare_exchange_strong(expected, 1);
    }
    return 0;
}

// Handles one command per run, the first that matches: with both DVR stop and stop given, only the
// DVR stop is sent. A return of 0 means a command was handled; kFail means there was none, also
// after a registration.
HRESULT CTidewellCmd::ProcessCMDRequest() {
    if (m_params.bDVRStart && !m_params.strDVRStartId.empty()) {
        SendDVRCmdToKAZE(true, false, false);
        return 0;
    }
    if (m_params.bDVRStop) {
        SendDVRCmdToKAZE(false, true, false);
        return 0;
    }
    if (m_params.bDVRState) {
        SendDVRCmdToKAZE(false, false, true);
        return 0;
    }
    if (m_params.bStop) {
        StopRunningTOLVProcess();
        return 0;
    }
    if (m_params.bUnregister) {
        UnregisterForOsLaunch();
        return 0;
    }
    if (m_params.bRegister) RegisterBeforeSession();
    return kFail;
}

// m_sessionState is 0 before a session, 1 when a stop came first and 2 once a session has begun.
// Both sides move it from 0 atomically, so either the stop or the session wins. A second call
// returns false.
bool CTidewellCmd::BeginSession() {
    int expected = 0;
    return m_sessionState.compare_exchange_strong(expected, 2);
}

HRESULT CTidewellCmd::StartEncoding() {
    // The thread must run before the request is sent, since the worker is what answers it; its
    // reply becomes the result.
    if (!Start()) return kFail;
    return static_cast<HRESULT>(m_requests.Send(kStartEncoding));
}

void CTidewellCmd::OnStopSignal() {
    int expected = 0;
    if (m_sessionState.compare_exchange_strong(expected, 1)) return;  // no session yet: none will run
    // The failed exchange has loaded the real state into expected. At 2 the first signal posts a
    // stop and later ones post none; at 1 nothing more happens.
    if (expected == 2 && !m_stopSignalled.exchange(true)) m_requests.Post(kStopCommand);
    // A start that waits for servers ends its waits now (see StartWatch for the other side).
    if (expected == 2 && m_starting.load()) m_pCore->TWRequestStop();
}

unsigned int CTidewellCmd::ThreadProc() {
    while (!m_bStop) {
        const CmdRequestQueue::tItem item = m_requests.Next();
        // Read once per request, after it arrives, so it reflects what the previous request did to
        // the session.
        const bool encoding = m_encoding.load();
        switch (item.code) {
            case kStartEncoding: {
                const HRESULT hr = OnStartEncoding();
                // Answered before a pending stop is acted on, so the caller gets the result of the
                // start itself.
                m_requests.Reply(item, static_cast<unsigned int>(hr));
                // A stop signal that came during the start acts now that the session runs.
                if (SUCCEEDED(hr) && m_stopSignalled.load()) OnStopOperation();
                break;
            }
            case kStopForRestart:
                // The stop runs while the reply's argument is worked out, so the sender is
                // answered only after the engine has stopped.
                m_requests.Reply(item, static_cast<unsigned int>(encoding ? OnStopForRestart() : kFail));
                break;
            case kMaxBufferReached:
                m_requests.Reply(item, 0);
                // Only reports the error; this case does not end the session itself.
                OnError(kEncodingProblem);
                break;
            case kWrongSampleTimestamp:
            case kH264InternalError:
            case kInsufficientDiskSpace:
            case kNoOutput:
            case kDeviceLost:
            case kRunFailed:
            case kStopCommand:
            case kTimer:
                m_requests.Reply(item, 0);
                // Requests can queue up behind a stop: a kTimer handled after kStopForRestart
                // finds encoding false and is dropped, though still answered.
                if (!encoding) break;  // the session has already stopped
                if (item.code == kWrongSampleTimestamp) OnWrongSampleTimestamp();
                if (item.code == kH264InternalError) OnH264InternalError();
                if (item.code == kInsufficientDiskSpace) OnInsufficientDiskSpace();
                if (item.code == kNoOutput) OnNoOutput();
                if (item.code == kDeviceLost) OnDeviceLost();
                // Unlike the other endings, this one leaves the automatic restart alone and writes
                // no profile.
                if (item.code == kRunFailed) OnStopEncodingInternal();
                if (item.code == kStopCommand) OnStopOperation();
                if (item.code == kTimer) OnTimer();
                break;
            case kDeviceAttached:
                m_requests.Reply(item, 0);
                break;
            case kExit:
                if (m_pCore != nullptr) m_pCore->TWExit();
                m_requests.Reply(item, 0);
                m_bStop = true;
                break;
            default:
                m_requests.Reply(item, kNotImplemented);
        }
    }
    m_requests.Close(kUnexpected);
    return 0;
}

// Runs on the worker. The line is kept only if asked for and the registry is open; otherwise the
// session is unregistered before the engine stops.
void CTidewellCmd::EndSession(bool keepLine) {
    m_timer.KillTimer(kTimerId);
    m_encoding = false;
    if (keepLine && m_registry.IsInitialized())
        m_keptLines = true;
    else
        UnregisterAppShrdMem();
    if (m_pCore != nullptr) m_pCore->TWStop();
    StopUsageReport();
}

HRESULT CTidewellCmd::OnStopForRestart() {
    // The same process goes on as the new image, which takes the line over: a stop command sent
    // meanwhile still finds the session.
    EndSession(true);
    // Without TWExit or m_bStop the worker stays in its loop and can still take kExit.
    return 0;
}

HRESULT CTidewellCmd::OnStopEncodingInternal() {
    EndSession(false);
    if (m_pCore != nullptr) m_pCore->TWExit();
    // Ends the worker's loop once the current request is done.
    m_bStop = true;
    return 0;
}

void CTidewellCmd::OnStopOperation() {
    // Comes first, so that no automatic restart revives a session that is being ended for good.
    StopAutoRestart();
    OnStopEncodingInternal();
    std::wstring path;
    TidewellUtils::GetDefaultProfileFilePath(path, true);
    ReportRefusedFolders();
    m_profile.Initialize(path);
    // The next start without /p would take the old profile without a word.
    if (FAILED(m_profile.Write())) LogString(TidewellUtils::SessionProfileNotWrittenText(path), false);
}

void CTidewellCmd::OnDeviceLost() {
    OnError(kCaptureDeviceRemoved);
    OnStopOperation();
}

void CTidewellCmd::OnNoOutput() {
    // The last update of the figures: the stop below kills the timer that drives them.
    UpdateStatsAndStatusIndicator();
    OnStopOperation();
}

void CTidewellCmd::OnInsufficientDiskSpace() {
    UpdateStatsAndStatusIndicator();
    OnStopOperation();
}

void CTidewellCmd::OnH264InternalError() {
    UpdateStatsAndStatusIndicator();
    OnStopOperation();
}

void CTidewellCmd::OnWrongSampleTimestamp() {
    UpdateStatsAndStatusIndicator();
    OnStopOperation();
}

void CTidewellCmd::OnTimer() {
    UpdateStatsAndStatusIndicator();
    // A stop found through the registry ends the session the same way as a stop signal.
    if (PollRegistry()) OnStopOperation();
}

void CTidewellCmd::OnError(int code) {
    // Indexed by error code, so the rows must keep the order of the codes; row 0 is a placeholder
    // without text.
    static const wchar_t* const kErrors[][2] = {
        {nullptr, nullptr},
        {L"Video capture device not selected.", L"Please select video capture device connected to your system."},
        {L"Audio capture device not selected.", L"Please select audio capture device connected to your system."},
        {L"Unable to start encoding",
         L"Please provide Orvo Url/stream name to publish or provide output file name to encode in XML profile."},
        {L"Invalid Video Size.", L"Please select a valid size."},
        {L"Invalid Crop Value", L"Please enter positive value."},
        {L"Invalid Resize Value", L"Please enter positive value."},
        {L"Invalid output file name.",
         L"Filename cannot be empty or invalid, absolute file path cannot exceed 255 characters, and the directory "
         L"you are trying to store the file into must exist."},
        {L"Invalid output file name.",
         L"Filename cannot be empty or invalid, absolute file path cannot exceed 255 characters(including "
         L"date_timestamp), and the directory you are trying to store the file into must exist."},
        {L"Problem capturing audio/video data",
         L"Encoding process is stopped due to audio/video capture device removal. Please attach the capture device "
         L"and start encoding again."},
        {L"Problem capturing audio/video data",
         L"Encoding process is stopped due to an error encountered in the encoding process. Restarting the encoding "
         L"session."},
    };
    // Keeps the placeholder row and codes past the table's end from reaching the dialog.
    if (code <= kNoError || code > kEncodingProblem) return;
    ErrorDialog(kErrors[code][0], kErrors[code][1]);
}

// Only stores the size in m_values; the engine is not called here.
void CTidewellCmd::SetCaptureSize(int width, int height) {
    m_values.captureWidth = width;
    m_values.captureHeight = height;
}

void CTidewellCmd::SetFrameRate(double rate) { m_values.frameRate = rate; }
