// CTidewellDlg: Halvane's application object and the controller of its one main window. It owns
// the engine, the engine sink, the session and expert profiles, the session log, the start-up
// message queue and the usage-report logger; KAZEWorkspace builds the window on it.
//
// Contract
// - One per program run, made by main (or a test) on the UI thread; everything here runs on that
//   thread: the shell's hooks, the window's handlers, the timers and the quit question. The engine
//   calls that wait for servers (TWEncode, ConnectAll) run on a thread of their own meanwhile
//   (WaitForServers), while the window takes no input that could reach the engine.
// - The engine comes from the EngineFactory given at construction (ITWCreateCore and
//   ITWDestroyCore by default); pCore may stay null when creation fails, and every engine call
//   checks it first.
// - Lifetime: constructed -> Initialize (hooks, InitApplication builds the window and runs
//   InitializeUI) -> RunEventLoop -> Terminate (TerminateApplication destroys the engine, writes
//   the start-up profile, releases the controls) -> destroyed.
// - Control references are non-owning (the window owns its widgets) and null-safe.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/system/assertion.h"
#include "desktop/shell/core_sink.h"
#include "desktop/settings_panel/profile_exchange.h"
#include "desktop/settings_panel/tab_settings.h"
#include "platform/ui/app_shell.h"
#include "graph/com_ptr.h"
#include "settings/config_profile.h"
#include "settings/log_file.h"
#include "settings/lumetrak_logger.h"
#include "settings/startup_profile.h"

class CEncodingLog;

// The busy cursor while the UI thread waits for the engine; with `windowLive`, the one that says
// the window still answers meanwhile (an engine call beside the event loop).
class BusyCursor {
public:
    explicit BusyCursor(bool windowLive = false);
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
class CLaunchHelp;
class CTabSettings;
class DialogPreview;
struct IVideoWindow;
class KAZEPictureTextButton;

struct EngineFactory {
    std::function<void(TWCore::ITidewellCore**, TWCore::ITidewellCoreSink*)> create;
    std::function<void(TWCore::ITidewellCore*)> destroy;
    static EngineFactory Default();
};

// The profile path of Halvane's command line: the argument after the last "/p" (any case); a "/p"
// with nothing after it is ignored.
std::wstring ProfilePathFromArguments(int argc, const char* const* argv);

class CTidewellDlg : public zep::app::App {
public:
    using IdMap = mrkui::ui::IdMap;
    template <typename T>
    using Ref = mrkui::ui::UI_NodeRef<T>;

    struct tStructError {
        std::wstring title;
        std::wstring text;
    };
    enum eState { kStatsTimer = 1, kStartupTimer = 2 };
    // Menu command ids; the sub-menus' and the separator's carry no command.
    enum eCommand {
        kCmdFileMenu = 50000,
        kCmdProfileOpen = 50001,
        kCmdProfileSave = 50002,
        kCmdHelpMenu = 50003,
        kCmdHelp = 50004,
        kCmdAbout = 50005,
        kCmdHelpSeparator = 50007,
        kCmdUsageReport = 50008,
    };
    enum eErrorCode {
        kErrorNoVideoDevice = 1,
        kErrorNoAudioDevice = 2,
        kErrorDeviceLost = 3,
        kErrorEncodingRestart = 4,
        kErrorLogFile = 5,
    };

    explicit CTidewellDlg(const std::wstring& profilePath, EngineFactory engine = EngineFactory::Default());
    ~CTidewellDlg() override;

    static CTidewellDlg* Get() { return static_cast<CTidewellDlg*>(App::GetApp()); }

    // Shell hooks.
    mrkcore::config::ErrorManager* InitErrorManager(zep::app::AppInitArgs&) override;
    mrkcore::config::Localizer* InitLocalizer(zep::app::AppInitArgs&) override;
    std::unique_ptr<mrkcore::xml::DocParserFactory> InitParserFactory() override;
    zep::workspace::Workspace* InitWorkspace(zep::app::AppInitArgs&) override;
    void InitDrawing() override {}
    void TerminateDrawing() override {}
    std::u16string GetAppName() const override { return u"Halvane"; }
    std::u16string GetAppVersion() const override { return u"3.0.1"; }
    std::u16string GetAppInternalVersion() const override { return u"3.0.1"; }
    std::u16string GetAppCompany() const override { return u"Velkor"; }
    std::u16string GetAppBuildNumber() const override { return u"3.0.0.4743"; }
    int InitApplication(zep::app::AppInitArgs& args) override;
    void TerminateApplication() override;
    bool DoAppCanQuit() override;
    std::unique_ptr<QWidget> GetNewSplashScreen() override;

    // Menus: the command dispatch (always true; a command DoCommandEnabled refuses now does
    // nothing), which commands may run, and the commands of this object. Help starts the launcher
    // thread after its previous run has ended.
    bool DoHandleCommand(int id) override;
    void DoCommandEnabled(int id, bool& enabled, bool& checked, std::u16string& text) override;
    bool CommandEnabled(int id);  // DoCommandEnabled's answer for `id` now
    void OnCmdHelp();
    void OnCmdAbout();
    // The engine's property page of the video device; the engine's result.
    HRESULT ShowVideoDevicePropertyPage();
    // The usage report: the question at start-up, from the Help menu, and a session's start.
    void LaunchLumetrakDialog();
    void OnCmdTurnLumetrakOnOff();
    void InitializeLumetrak();

    // Start-up of the window's logic, run once by the window construction.
    void InitializeUI();
    void SetupCustomTimer(eState id, float seconds);
    void KillCustomTimer(eState id);
    // The statistics tick, and the start-up tick half a second after the window appeared: the
    // usage-report question and the queued start-up messages, put off while a wait for the servers runs.
    void OnTimer(int id);
    zep::workspace::TopLevelWindow* GetTopLevelWindow() const;

    // Main window construction and layout.
    QWidget* ReadResource(const char* name, const char* type, IdMap& ids);
    QWidget* BuildCustomNodes(const std::u16string& typeName);
    void InitializeDialogControls(const IdMap& ids);
    void RegisterCallBacksForControls();
    void ResizeControls(const mrkui::RectT<float>& rect);
    void OnBnClickedShowHideTabs();
    // The preview panel made `width` wide and as high as the room above the tab area, re-laid out
    // with the preview callbacks taken out meanwhile.
    void FitPreviewPanel(float width);

    // Picture supply of the Start and Stop buttons and the status picture.
    void GetStartBtnImage(mrkui::controls::UI_PictureSupplyMessage* message);
    void GetStopBtnImage(mrkui::controls::UI_PictureSupplyMessage* message);
    void GetStatusImage(mrkui::controls::UI_PictureSupplyMessage* message);

    // Reports: the log panel, the session log file and message boxes. LogToDisplay and LogToFile may
    // be called from any thread; the rest run on the UI thread.
    static std::wstring TimeStamp();  // local "%a %b %d %Y %H:%M:%S" + " : "
    void LogString(const std::wstring& text, bool stamped);
    HRESULT LogToFile(const std::wstring& text, bool stamped);
    HRESULT LogToDisplay(const std::wstring& text, bool stamped);
    bool LogInit();
    void LogClose();
    bool IsLogOpen();
    // Names each private folder refused since the last call (RefusedFolders) in the log panel and
    // the session log, once a run; called where folders were looked up.
    void ReportRefusedFolders();
    // The log panel's log-to-file switch, as engine threads read it.
    void SetLogToFile(bool on);
    // 1 when the box was answered with OK or YES. `type`: ErrorDlgBox flags.
    int ErrorDialog(const wchar_t* title, const wchar_t* text, bool toFile, bool toDisplay, int type, bool colon);
    void OnErrorDialog(const std::wstring& title, const std::wstring& text, bool toFile, bool toDisplay, int type);
    // The fixed message of `code` (3: which variant follows `lossStoppedEncoding`); always 0.
    int OnError(eErrorCode code, bool lossStoppedEncoding = false);
    void OnUpdateLog(const std::wstring& line);
    void SetTabLogInstance(CEncodingLog* panel);
    void SetTabSettingsInstance(CTabSettings* panel);
    CTabSettings* TabSettings() const { return pTabSettings.get(); }
    CEncodingLog* TabLog() const { return pTabLog.get(); }

    // Engine reports, posted to the UI thread by the sink.
    void OnGraphRunSuccessful();
    void OnUpdateStatus();
    void OnGraphRunUnSuccessful();
    void OnWrongSampleTimestamp();
    void OnH264InternalError();
    void OnInsufficientDiskSpace();
    void OnNoOutput();
    void OnDeviceLost();
    void OnDeviceAttached();
    void OnCoreUpdateFramerate(const std::wstring& text);
    void LogLumetrakDVFixInvoked();

    // The profile's two copies with the panels (profile_values.cpp) and the profile roads
    // (profile_loading.cpp). LoadAndValidateStartupProfile: 0 or more loaded (`warnings` may be set),
    // negative not loaded; `refused`, when given, tells whether the reader refused the file (missing,
    // unreadable, or no profile) rather than the validator its values.
    int InitializeDlgParams();
    int InitializeProfileParams();
    void Default(bool on);
    int LoadConfigProfile();
    void SetCustomStartupProfile(std::wstring path);
    int LoadAndValidateStartupProfile(std::wstring& path, std::wstring& warnings, bool* refused = nullptr);
    void InitControls();
    void OnCmdProfileOpen();
    void OnCmdProfileSave();

    // A session: Start and its checks (encoding_start.cpp), its run, stop and status
    // (encoding_run.cpp). TWStop blocks the UI thread under a busy cursor; TWEncode and the connect
    // button's ConnectAll, which wait for the servers, run beside the event loop (WaitForServers).
    void OnBnClickedStart();
    int32_t StartEncoding();
    bool IsF4VOutput() const;
    std::wstring FileExtension() const;
    void CheckIfStreamHasMP4Prefix();
    bool IsConnectionTimeout() const;
    int32_t GetConnectionTimeout() const;  // milliseconds
    int32_t SetupCaptureGraph();
    int32_t StopEncoding();
    void StopEncodingFinal(bool rebuildPreview);
    // Stop: the stop of a running session, or a start's wait for the servers called off.
    void OnBnClickedStop();
    void UpdateStatusIndicator();
    // The engine's connection state of `url` (1 connected, 2 reconnecting; 0 without an engine) and
    // file state of `file` (1 being written; 0 without an engine).
    int32_t GetConnectionState(const std::wstring& url);
    int32_t GetFileState(const std::wstring& file);
    void OnBnClickedRecordPause();
    void EnableDVRCheckBox(bool enable);
    void EnableStartBtn(bool enable);
    void EnableStopBtn(bool enable);
    void EnableDVRRecPauseBtn(bool enable);
    void EnableDVRControls(bool enable);
    void EnableControls(bool enable);

    // Runs `work`, an engine call that may wait minutes for the servers, on a thread of its own
    // (server_wait.cpp). The window repaints, closes and quits on a signal meanwhile (Quit stays in
    // its menu), but takes no input except `keep`, the control that calls the wait off: nothing else
    // calls the engine while `work` runs, no session starts, and no command of the menus opens a
    // dialog that would hold the start or connect once the servers answered (their items and
    // shortcuts are disabled meanwhile and come back as they were).
    // Calls the engine posts to the UI thread wait until it is over. When the program begins to quit
    // first, `callOff` ends the engine's waits and the answer is false (`work` has returned then).
    bool WaitForServers(QWidget* keep, const std::function<void()>& work, const std::function<void()>& callOff);
    bool WaitingForServers() const { return m_serverWait; }

    // The preview panel and the engine's preview graph. UI thread; the callbacks handed to the
    // engine's preview filters are taken back (Disable...) around every re-layout.
    void SetPreviewDialogInstance(DialogPreview* panel);
    DialogPreview* Preview() const { return pPreview.get(); }
    int SetupPreviewGraph(bool reportErrors);
    void UpdatePreview(bool dropLastFrames);
    void DisablePreviewCallbacks();
    void EnablePreviewCallbacks();
    void DisableVideoPreviewCallbacks();
    void EnableVideoPreviewCallbacks();
    void DisableAudioPreviewCallbacks();
    void EnableAudioPreviewCallbacks();
    void ChangeOutputPreview(int index);
    void UpdateCropValues(int top, int bottom, int left, int right);
    void OnBnClickedPreviewVideoIn();
    void OnBnClickedPreviewVideoOut();
    void OnBnClickedPreviewAudio();
    HRESULT SetAudioInputVolume(int volume);
    void OnMute(bool mute);
    bool IsMute() const;
    void SetMute(bool mute);
    // What the capture device offers for timecode; false without an engine.
    bool IsSupportedTimecode();
    bool IsSupportedBurnTimecode();
    void EnableVideoPreviewControls(bool enable);
    void EnableAudioPreviewControls(bool enable);

    // Calls posted for this object carry this token and are dropped once it is gone.
    std::weak_ptr<const void> AliveToken() const { return m_alive; }

    // The window's preview switches and their check boxes, one way or the other.
    void UpdateData(bool fromControls);
    // Every panel value brought up to date from its control.
    void ExtractControls();
    // The engine's session description from the panels, the window's members and the expert
    // configuration; always 0.
    int32_t CreateCoreConfig(TWCore::tTidewellCoreConfig& cfg);
    // The streams of a session: the panel's enabled rows, then the profile's bit rates past the
    // third.
    void GetCompleteStreamList(std::vector<CTabSettings::tBitrateSizeInfo>& out);
    // Hands the panel's auto-adjust choice to a running session (dynamic request 6).
    void CreateAutoAdjustConfigAndSend();
    bool IsDVRAutoStart() const { return dvr_chk && dvr_chk->IsChecked(); }

    // `text` with the %-tags of file and stream names replaced for stream `index` of `streams`.
    std::wstring ReplaceTags(const std::wstring& text, unsigned long index,
                             const std::vector<CTabSettings::tBitrateSizeInfo>& streams);

    // The engine's stream state of `stream` on `url`: 0 publishing; 1 when unknown or no engine.
    int32_t GetStreamState(const std::wstring& url, const std::wstring& stream);
    // Queues a message before start-up has ended, shows it at once afterwards (information box,
    // also written to the session log).
    void ShowMessage(const std::wstring& title, const std::wstring& text);

    TWCore::ITidewellCore* pCore = nullptr;
    CoreSink coreSink;
    int32_t graphMode = 0;
    CStartupProfile startupProfile;
    CConfigProfile configProfile;
    std::unique_ptr<CTabSettings> pTabSettings;
    std::unique_ptr<CEncodingLog> pTabLog;
    std::unique_ptr<DialogPreview> pPreview;

    Ref<mrkui::controls::UI_StaticText> preview_check_static;
    Ref<mrkui::controls::UI_Checkbox> input_video_preview_check;
    Ref<mrkui::controls::UI_Checkbox> output_video_preview_check;
    Ref<mrkui::controls::UI_Checkbox> audio_preview_check;
    Ref<mrkui::controls::UI_DisclosureButton> showhide_btn;
    Ref<mrkui::controls::UI_TabContainer> tab_container;
    Ref<mrkui::controls::UI_StaticImage> enc_status_image;
    Ref<mrkui::controls::UI_StaticText> enc_status_text;
    Ref<mrkui::controls::UI_PictureButton> start_btn;
    Ref<mrkui::controls::UI_PictureButton> stop_btn;
    Ref<mrkui::controls::UI_View> tab_settings_view;
    Ref<mrkui::controls::UI_Checkbox> dvr_chk;
    Ref<mrkui::controls::UI_TextButton> dvr_record_pause_btn;

    bool previewInputVideo = false;
    bool previewOutputVideo = false;
    bool previewAudio = false;
    bool tabsShown = true;
    bool reconnectEnabled = false;
    int32_t reconnectAttempts = 0;
    int32_t reconnectInterval = 0;
    std::wstring statusImageName;
    CLogFile logFile;
    std::wstring videoFolder;
    std::wstring profilePath;
    std::wstring moduleDir;
    bool startupDone = false;
    std::list<tStructError> startupMessages;
    bool quitConfirmed = false;
    std::vector<std::wstring> outputFileNames;
    std::vector<std::wstring> streamNames;
    bool firstDvrCommand = true;
    bool customProfileGiven = false;
    std::wstring customProfilePath;
    LumetrakLogger usageLogger;

private:
    // An engine face for one call; null (and reported to the assertion sink) when the engine lacks
    // it, null without a report when there is no engine.
    template <class T>
    kaze::com_ptr<T> QueryEngine() const {
        kaze::com_ptr<T> face;
        if (!pCore) return face;
        if (FAILED(pCore->QueryInterface(kaze::iid_of<T>(), reinterpret_cast<void**>(face.out())))) face.reset();
        if (!face) WriteToLog(__FILE__, __LINE__, "m_p != 0");
        return face;
    }
    WindowValues GatherWindowValues();
    // Stop pressed while a start waits for the servers: the engine is asked to end its waits.
    void CallOffStart();
    // "Stopping..." in the status row, painted at once: what follows blocks this thread or waits.
    void ShowStopping();
    void RefreshStatistics();
    std::u16string DvrButtonText() const;

    // The settings panel's stream-to-server choice (the profile's before the panel exists).
    bool StreamToServerChosen() const;
    void ReleaseControls();
    // The engine's settings face, or null (logged) when it has none; the caller releases it.
    TWCore::ICoreSettings* CoreSettings();
    // The preview renderer `name`'s display face, or null; the caller releases it.
    IVideoWindow* PreviewRenderer(const wchar_t* name);

    EngineFactory m_engine;
    std::unique_ptr<CLaunchHelp> m_help;     // made by the first help request
    std::wstring m_deviceFramerate;          // the engine's last word on the device's frame rate
    std::shared_ptr<const int> m_alive = std::make_shared<const int>(0);
    std::mutex m_logFileMutex;               // one line at a time into logFile
    std::atomic<bool> m_logToFile{false};    // the log panel's switch, for engine threads
    std::atomic<bool> m_logPanelReady{false};
    bool m_serverWait = false;      // WaitForServers runs
    bool m_quitDuringWait = false;  // the last wait ended because the program quits
    bool m_startWaiting = false;    // the wait is a start's TWEncode
    bool m_startCalledOff = false;  // Stop was pressed during that wait
    // The profile named with /p was there at start but was no profile we could read: exit leaves
    // the user's file as it is instead of writing the settings over it.
    bool m_keepProfileFile = false;
};

// The workspace of the one main window.
class KAZEWorkspace : public zep::workspace::Workspace {
public:
    std::shared_ptr<zep::workspace::TopLevelWindow> CreateMainTopLevelWindow() override;
    void SetupMenuBar();
};

class KAZETopLevelWindow : public zep::workspace::TopLevelWindow {
public:
    explicit KAZETopLevelWindow(zep::workspace::Workspace& workspace);
    void UI_SizeChanged(const mrkui::RectT<float>& rect) override;
    void SetMinimumSize() override;
    void SetMaximumSize() override {}
};

class KAZEOSViewContainer : public mrkui::ui::OS_ViewContainer {
public:
    KAZEOSViewContainer() : OS_ViewContainer(true) {}

protected:
    void UI_Draw(QPainter& painter) override;
};
