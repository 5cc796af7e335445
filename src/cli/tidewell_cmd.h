// CTidewellCmd: Corvane, the window-less encoder. One object per process: it parses the command
// line, carries out a command against other sessions, or runs one encoding session from a profile
// on its encoding worker thread until a stop reason ends it.
//
// Contract
// - Made by main on the main thread, which calls PrintBanner, Initialize, ProcessCMDRequest and
//   StartEncoding in that order, then waits for the worker (Close), takes a scheduled restart's
//   image (FinishRestart, TakeRestart) and destroys the object before it execs that image. The
//   destructor destroys the engine, logs "Closing Application." and closes the session log.
// - The worker thread (ThreadProc) alone calls the engine's session operations. Other threads reach
//   it by numbered requests (eRequest): the main thread and the restart thread with Request, which
//   waits for the reply; the engine sink, the timer and the signal thread with Post, which never
//   waits (a sender that waits for the worker while the worker's TWStop waits for that sender would
//   never return).
// - Threads that log: the main thread, the worker, the engine sink's threads. Log lines are written
//   whole under m_csLog, which is taken last: nothing else is locked or called while it is held.
//   The statistics block on the console is drawn and erased under it too, so any console write
//   from any thread erases the block before its text. m_csUsage guards the usage-report logger (the
//   worker and the sink's DV notice); it is never held together with m_csLog.
// - Signals: OnStopSignal (signal thread) stops a running session on the road of a stop command.
//   Before the session was begun (BeginSession) it only makes BeginSession refuse, so the process
//   ends without a session; a signal during the start ends the start's waits for servers at once
//   (TWRequestStop: the start fails and the process ends), as does a registry stop request
//   ("/s"), which a watcher reads while the engine reaches the servers; repeats are ignored.
//   A stop signal taken during a scheduled restart cancels it (RestartNow, TakeRestart), as does
//   any end of the session that comes before the restart's stop (a stop command the session's
//   look at the registry finds in the same instant): main keeps watching the signals until the
//   restart is over (FinishRestart). Once the watcher has ended, one still pending keeps the
//   process from the exec, and a later one stays pending across it, for the new image's watcher
//   (CAutoRestart::ReplaceProcess).
// - Registry lines kept across a scheduled restart (m_keptLines): the restart's stop keeps the
//   session's line, and the new image (told so by CAutoRestart::kRestartedVariable) takes the
//   lines of its process (its id and start, which the exec keeps) over at registration, or ends
//   before its session when a stop command was left there meanwhile. Lines of this process not
//   handed on are removed when the process ends: at the destructor, or by the image's release
//   when the exec does not happen. A second process that the program the restart ran started
//   instead of replacing itself with it (a wrapper script without "exec") finds the lines its
//   parent kept and leaves them: its session ends before it runs, saying why.
// - Results: 0 success, 0x80000008 failure (negative), unless a step passes an engine result on.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/text/string.h"
#include "base/threads/thread.h"
#include "base/threads/timer.h"
#include "cli/auto_restart.h"
#include "cli/cmd_core_sink.h"
#include "cli/cmd_environment.h"
#include "cli/cmd_params.h"
#include "cli/request_queue.h"
#include "cli/session_id.h"
#include "cli/session_values.h"
#include "cli/shared_memory.h"
#include "engine/config/core_config.h"
#include "engine/core/core_interfaces.h"
#include "settings/config_profile.h"
#include "settings/log_file.h"
#include "settings/lumetrak_logger.h"
#include "settings/startup_profile.h"

class CTidewellCmd : public kaze::OS::Thread {
public:
    using WString = velkor::common::TWString<wchar_t>;

    enum eRequest : unsigned int {
        kStartEncoding = 1,
        kStopForRestart = 2,  // the scheduled restart's stop, which keeps the registry line
        kMaxBufferReached = 4,
        kWrongSampleTimestamp = 6,
        kH264InternalError = 7,
        kInsufficientDiskSpace = 8,
        kNoOutput = 9,
        kTimer = 10,
        kDeviceLost = 11,
        kDeviceAttached = 12,
        kRunFailed = 13,
        kExit = 14,
        kStopCommand = 15,  // a stop signal, on the road of a registry stop request
    };

    enum eErrorCode : int {
        kNoError = 0,
        kVideoDeviceNotSelected = 1,
        kAudioDeviceNotSelected = 2,
        kNoOutputSelected = 3,
        kInvalidVideoSize = 4,
        kInvalidCrop = 5,
        kInvalidResize = 6,
        kInvalidOutputFile = 7,
        kInvalidSplitOutputFile = 8,
        kCaptureDeviceRemoved = 9,
        kEncodingProblem = 10,
    };

    static constexpr HRESULT kFail = static_cast<HRESULT>(0x80000008u);
    // A start that found a stop command left for this process during its scheduled restart.
    static constexpr HRESULT kStoppedBeforeStart = static_cast<HRESULT>(0x80004004u);
    static constexpr unsigned int kTimerId = 10;

    // `argv` stays the caller's: "/r" and the authentication values are blanked in it.
    CTidewellCmd(int argc, char** argv, tCmdEnvironment environment = DefaultCmdEnvironment());
    ~CTidewellCmd() override;

    // Main thread.
    void PrintBanner();
    HRESULT Initialize(int argc, char** argv);
    HRESULT ProcessCMDRequest();
    // Marks the session as begun; false when a stop signal came first (then no session runs).
    bool BeginSession();
    HRESULT StartEncoding();

    // Requests to the worker (see the contract).
    unsigned int Request(unsigned int code) { return m_requests.Send(code); }
    void Post(unsigned int code, bool coalesce = false) { m_requests.Post(code, coalesce); }

    // Signal thread.
    void OnStopSignal();

    // Main thread, after the worker ended: waits for a scheduled restart under way (the stop
    // signals must still be watched meanwhile, see OnStopSignal).
    void FinishRestart();
    // Main thread, after FinishRestart and once the stop signals are no longer watched: what the
    // restart replaces the process with, none without a restart or when a stop signal came first.
    // The image shares the session log and takes over the registry lines kept for it.
    std::optional<CAutoRestart::tImage> TakeRestart();

    // Command line.
    HRESULT ParseCommandLine(int argc, char** argv);
    WString ArgVToWString(const std::vector<WString>& args) const;
    void PrintUsages();

    // Session log and console; any thread.
    void LogString(const WString& text, bool stamped = false);
    void LogToFile(const WString& text, bool stamped = false);
    void LogToDisplay(const WString& text, bool stamped = false);
    HRESULT ErrorDialog(const WString& title, const WString& text);
    HRESULT LogInit(bool profileLoaded);
    void LogClose();
    // Names each private folder refused since the last call (RefusedFolders), once a run; called
    // where folders were looked up, so the line comes where the user meets the folder's absence.
    void ReportRefusedFolders();

    // Profile and engine configuration.
    HRESULT LoadAndValidateStartupProfile(const WString& path, WString& messages);
    HRESULT InitializeCmdParams();
    void Default();
    void InitializeProfileParam();
    void CreateCoreConfig(TWCore::tTidewellCoreConfig& config);
    WString ReplaceTags(const WString& name, int index) const;
    SessionId::tTagValues TagValues(int index) const;
    int GetMaxTime() const;

    // Worker thread.
    HRESULT OnStartEncoding();
    // The scheduled restart's stop: the session ends and its registry line stays for the new image.
    // Fails where the session had already ended for another reason: then there is no restart.
    HRESULT OnStopForRestart();
    HRESULT OnStopEncodingInternal();
    void OnStopOperation();
    void OnDeviceLost();
    void OnNoOutput();
    void OnInsufficientDiskSpace();
    void OnH264InternalError();
    void OnWrongSampleTimestamp();
    void OnTimer();
    void OnError(int code);

    // Console statistics and usage report (worker; the sink's DV notice on an engine thread).
    HRESULT LogEncodingInfo();
    void UpdateStatsAndStatusIndicator();
    WString GetStatusIndicator();
    int GetConnectionState(const WString& url);
    int GetStreamState(const WString& url, const WString& stream);
    int GetFileState(const WString& name);
    void InitializeLumetrak();
    void LogStatsForSession();
    void LogLumetrakDVFixInvoked();

    // Session registry, stop and DVR commands.
    HRESULT GetUniqueIdentifier(WString& id) const;
    HRESULT RegisterAppShrdMem();
    // Whether the line that kept this session from registering is held by the process this one
    // was meant to carry on: its parent, which a restart ran and which started this program as a
    // second process (see m_restartedParent), by its id and start.
    bool LineHeldByRestartedParent() const;
    HRESULT UnregisterAppShrdMem();
    HRESULT RemoveStaleShrdMemEnties();
    HRESULT StopRunningTOLVProcess();
    HRESULT SendDVRCmdToKAZE(bool start, bool stop, bool state);
    bool IsStopOperation();
    bool IsDVRCmdIssued(bool& start, bool& stop, bool& state);
    HRESULT SendDVRInfo(bool start, bool stop);
    HRESULT GetDVRInfo();

    // Relaunch list.
    HRESULT RegisterForOsLaunch();
    HRESULT UnregisterForOsLaunch();

    // Scheduled restart: StopEncodingForRestart from the restart thread, then RestartNow on it,
    // which ends the session and the worker and notes the process's new image for main
    // (TakeRestart). A session a stop command, a stop signal or a stop reason ended first is not
    // restarted.
    unsigned int StopEncodingForRestart();
    void RestartNow();

    // Other programs.
    HRESULT LaunchAppGUIMode();
    void OpenHelpGuide();

    // Engine sink (engine threads).
    void SetCaptureSize(int width, int height);
    void SetFrameRate(double rate);

    // Read access for the program's own checks and for tests.
    const tCmdParams& Params() const { return m_params; }
    tCmdSessionValues& Values() { return m_values; }
    CStartupProfile& Profile() { return m_profile; }
    CConfigProfile& Config() { return m_config; }
    const std::vector<WString>& StreamNames() const { return m_streamNames; }
    const std::vector<WString>& FileNames() const { return m_fileNames; }
    const WString& SavedCommandLine() const { return m_savedCommandLine; }
    const WString& MoviesFolder() const { return m_moviesFolder; }
    bool RestartArmed() const { return m_restartArmed; }
    int RestartMinutes() const { return m_restartMinutes; }
    TWCore::ITidewellCore* Core() const { return m_pCore; }
    bool Encoding() const { return m_encoding.load(); }

protected:
    unsigned int ThreadProc() override;

private:
    class StartWatch;
    HRESULT CreateEngine();
    HRESULT LoadProfile();
    bool CheckStreaming();
    bool CheckOutputFiles();
    void ApplyTimecodeSupport();
    void CheckIfStreamHasMP4Prefix();
    bool IsSupportedTimecode();
    bool IsSupportedBurnTimecode();
    WString GetAbsoluteOutputFilePath(const WString& name) const;
    void WriteProfileToLog();
    // The block as the console shows it: cut to the terminal's width, asked at each call, and when
    // it is `redrawn` in place to the terminal's height as well.
    WString FitToConsole(const std::wstring& block, bool redrawn) const;
    // The latest block, at the stop: into the session log and, on a terminal, onto the screen,
    // every row of it.
    void LogLastStatistics();
    WString StreamNameForSummary(int index) const;
    void LogEncStats();
    void LogPubStats();
    void StartUsageReport(const TWCore::tTidewellCoreConfig& config);
    void StopUsageReport();
    void CloseUsageReport();
    bool PollRegistry();
    // Ends the session: the engine stops, the usage report is closed, and the registry line goes,
    // unless `keepLine` (the restart's stop) keeps it for the new image.
    void EndSession(bool keepLine);
    // The running session's own line (its id and this process), written again first when it has
    // gone; false without an id or when the registry is not open.
    bool ReadOwnLine(EntryType& entry);
    bool OpenRegistry();
    // The registry lines this process kept across a restart (see m_keptLines), in `registry`,
    // opened quietly where it is not yet. RemoveKeptLines removes them: lines not handed on (the
    // process ends, or its exec did not happen; the object may be gone by then).
    // RemoveKeptLinesIfStopped, for a new image before its session, removes them where a stop
    // command was left in one meanwhile, and answers whether one was.
    static void RemoveKeptLines(CSharedMemory& registry);
    static bool RemoveKeptLinesIfStopped(CSharedMemory& registry);
    void ListRunningSessions();
    // Changes every line of the session id `typed` names (one, unless a second session registered
    // while the first could not keep its line).
    HRESULT ChangeSessionLine(const WString& typed, const std::function<void(EntryType&)>& change,
                              const WString& success);
    void ClearFirstDvrCommand();
    void RegisterBeforeSession();
    void StartAutoRestart();
    void StopAutoRestart();
    WString InstallationFolder() const;  // the parent of the program's folder
    void UsageEvent(const char* event, const char* category, const char* name);
    int StartProgram(const std::string& program, std::vector<std::string> args, bool newSession, bool searchPath);
    void WriteConsole(const WString& text);
    // Every write to the console, one call of its writer. On a terminal the text begins at column 0
    // of a cleared row: the statistics block on the screen is erased first, or else the row the
    // cursor is on is cleared.
    void ToConsole(const std::string& utf8);
    bool HasCommand() const;

    tCmdEnvironment m_env;
    TWCore::ITidewellCore* m_pCore = nullptr;
    CmdCoreSink m_sink{this};
    bool m_bStop = false;  // worker only
    tCmdParams m_params;
    CStartupProfile m_profile;
    CConfigProfile m_config;
    bool m_configRead = false;  // "config.xml" was found and read

    // Session log; the file and the level are guarded by m_csLog once the worker runs.
    std::recursive_mutex m_csLog;
    CLogFile m_logFile;
    std::atomic<int> m_logLevel{100};

    WString m_programFolder;
    WString m_moviesFolder;
    WString m_savedCommandLine;
    CTimer m_timer;
    tCmdSessionValues m_values;
    std::vector<WString> m_streamNames;  // worker: the expanded publishing names, one per stream
    std::vector<WString> m_fileNames;    // worker: the absolute output names, one per stream
    bool m_restartArmed = false;
    int m_restartMinutes = 0;
    CAutoRestart m_autoRestart{this, m_env.minute};
    int m_argc;
    char** m_argv;

    CSharedMemory m_registry;         // opened by the first registry operation; main, then worker
    bool m_firstDvrCommand = true;    // worker: no DVR request went to the engine yet
    uint8_t m_lastCmdSequence = 0;    // worker: the sequence of the last DVR command acted on
    std::mutex m_csUsage;             // guards m_lumetrak: the worker and the DV notice's engine thread
    LumetrakLogger m_lumetrak;

    // Statistics copies for the usage report: worker.
    TWCore::tEncodingStats m_lastEncodingStats;
    bool m_encodingStatsValid = false;
    std::map<std::string, ConnectionModule::tConnectionStatistics> m_lastConnectionStats;
    bool m_connectionStatsValid = false;
    // The block on the console: guarded by m_csLog (a log line from any thread erases it).
    int m_statsLineCount = 0;  // lines of the block on the screen, as drawn to fit the terminal
    WString m_lastStatsText;   // the latest block whole, uncut: the session log's copy at the stop
    WString m_statsOnScreen;   // the block as drawn last
    bool m_statsPrinted = false;

    CmdRequestQueue m_requests;
    std::atomic<bool> m_encoding{false};  // a session runs (TWRun succeeded, not yet stopped)

    // 0 nothing begun, 1 a stop signal came before the session, 2 the session was begun.
    std::atomic<int> m_sessionState{0};
    // The worker is in TWEncode, reaching the servers (see StartWatch).
    std::atomic<bool> m_starting{false};
    std::atomic<bool> m_stopSignalled{false};
    // Set by the restart thread before it ends; read by main once FinishRestart has joined it.
    std::optional<CAutoRestart::tImage> m_restartImage;
    // Registry lines of this process are kept across a scheduled restart: the previous image's,
    // set at Initialize until the session takes them over at registration (worker); or this
    // session's, from the restart's stop (worker) until TakeRestart hands them to the image (main).
    std::atomic<bool> m_keptLines{false};
    // The restart's mark named this process's parent (set at Initialize): the program a restart ran
    // started this one as a second process instead of replacing itself with it.
    bool m_restartedParent = false;
    // The value of the process whose line of this session's id the registration found running and
    // left (worker); empty where it took or wrote the line, or could not.
    std::wstring m_lineHolder;
};
