/*
 * Carries the main window from launch to exit. InitApplication prepares theme and toolkit, while
 * InitializeUI creates the engine, loads the profiles and fills the controls. Messages raised
 * before startupDone is set wait in startupMessages until OnTimer shows them on the start-up
 * timer. On the way out DoAppCanQuit asks about a running encode, and TerminateApplication
 * destroys the engine, writes the session profile from the panels and only then lets the panels
 * go. The remaining functions choose pictures for the buttons and the status image.
 */
#include "desktop/shell/tidewell_dlg.h"

#include <QLocale>

#include <map>
#include <strings.h>

#include "base/files/file_system.h"
#include "base/text/text_conversion.h"
#include "desktop/preview/dialog_preview.h"
#include "desktop/session/encoding_log.h"
#include "desktop/dialogs/error_dlg_box.h"
#include "desktop/settings_panel/metadata_panel.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/shell/launch_help.h"
#include "platform/ui/device_settings_dialog.h"
#include "settings/tidewell_utils.h"

namespace {

// Keeps the low byte of each character, which is exact for plain ASCII names only: U+0141 would
// come out as 0x41, "A".
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(char(c & 0xFF));
    return out;
}

}  // namespace

// The two functions belong together: an engine made by `create` is given back to `destroy`.
// InitializeUI calls `create` without a null check, so a factory passed to the constructor must
// set it.
EngineFactory EngineFactory::Default() { return {&ITWCreateCore, &ITWDestroyCore}; }

// The switch is matched without regard to case and the last one wins: "/P a.xml /p b.xml" gives
// b.xml. The word after a switch is consumed as its path, so it is not itself tested as a switch.
// Without the switch the result is empty, which the constructor takes as no custom profile.
std::wstring ProfilePathFromArguments(int argc, const char* const* argv) {
    std::wstring path;
    for (int i = 1; i < argc; ++i) {
        if (strcasecmp(argv[i], "/p") != 0) continue;
        if (i + 1 >= argc) break;  // a trailing "/p" names nothing
        // Paths reach the program as UTF-8.
        path = PlatformStringConversion::PlatformUTF8ToUTF32(argv[++i]);
    }
    return path;
}

// Only remembers the path; InitializeUI reads the profile later.
CTidewellDlg::CTidewellDlg(const std::wstring& path, EngineFactory engine)
    : coreSink(this), m_engine(std::move(engine)) {
    startupMessages.clear();
    if (!path.empty()) {
        customProfileGiven = true;
        customProfilePath = path;
    }
}

// TerminateApplication sets pCore to null after destroying the engine, so the engine is not
// destroyed twice.
CTidewellDlg::~CTidewellDlg() {
    // A run that never reached Terminate still ends its engine.
    if (pCore && m_engine.destroy) m_engine.destroy(pCore);
    pCore = nullptr;
}

mrkcore::config::ErrorManager* CTidewellDlg::InitErrorManager(zep::app::AppInitArgs&) {
    return new TestErrorManager();
}

mrkcore::config::Localizer* CTidewellDlg::InitLocalizer(zep::app::AppInitArgs&) { return new CustomLocalizer(); }

std::unique_ptr<mrkcore::xml::DocParserFactory> CTidewellDlg::InitParserFactory() {
    return std::make_unique<mrkcore::xml::LibXML2ParserFactory>();
}

zep::workspace::Workspace* CTidewellDlg::InitWorkspace(zep::app::AppInitArgs&) { return new KAZEWorkspace(); }

int CTidewellDlg::InitApplication(zep::app::AppInitArgs&) {
    PlatformFileManager::SetIsBundle(true);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // The theme must be in force before the window is first drawn; a theme that does not parse
    // leaves the toolkit's colours.
    auto& theme = mrkui::ui::Theme::Get();
    std::string bytes;
    zep::app::ReadResource("KAZETheme", "xml", bytes);
    if (auto parser = mrkcore::xml::GetParser(std::make_unique<mrkui::ui::ThemeParseHandler>(theme)))
        parser->ParseBuffer(bytes);
    theme.SetBrightness(0.5f);
    theme.NotifyThemeChanged();

    PlatformFileManager::DirGetModuleDirPath(moduleDir, true);
    // A camera's settings page is this program's dialog; installed before any device is opened.
    mrkui::ui::InstallDeviceSettingsDialog(true);
    const int result = OS_InitApplication();
    // From here on ShowMessage opens its box at once. What was queued earlier is shown by the
    // timer set next, half a second later and only if the toolkit started.
    startupDone = true;
    if (result == 0) SetupCustomTimer(kStartupTimer, 0.5f);
    return result;
}

// The order matters. The video folder comes first because LogInit falls back on it, and the
// controls are filled only after the profile's values or the defaults are in the panels.
void CTidewellDlg::InitializeUI() {
    TidewellUtils::GetMyVideoFolderPath(videoFolder);
    if (customProfileGiven) profilePath = customProfilePath;
    else TidewellUtils::GetDefaultProfileFilePath(profilePath, false);

    // The engine comes back through pCore and reports to coreSink. If none is made the window
    // still opens, so other code must allow for a null pCore.
    m_engine.create(&pCore, &coreSink);
    if (!pCore) {
        LogString(L"The encoding engine could not be created.", false);
    } else {
        pCore->TWInit();
    }

    // Comes before the session profile, whose Validator checks it together with this
    // configuration.
    LoadConfigProfile();
    std::wstring warnings;
    // Asked before loading, so a named file that does not exist yet can be told from one that was
    // refused: with `existed` false m_keepProfileFile stays false, and the file is written at
    // exit.
    const bool existed = PlatformFileManager::FileExists(profilePath);
    bool refused = false;
    if (LoadAndValidateStartupProfile(profilePath, warnings, &refused) < 0) Default(true);
    else InitializeDlgParams();
    // A file the user named that is no profile (a text file given by mistake) is theirs, not ours to
    // replace; our own start-up profile is still written, which mends a damaged one.
    m_keepProfileFile = customProfileGiven && existed && refused;
    // Done before InitControls, which runs the metadata panel's Init.
    if (pTabSettings)
        for (const wchar_t* key : {L"title", L"author", L"copyright", L"description", L"keywords", L"rating"})
            pTabSettings->Metadata().InsertMissing(key, L"");
    InitControls();
    // The start-up profile's folder refused in the lookup above: named now the log is open.
    ReportRefusedFolders();
    // The user's notice is queued for the start-up timer, while the details go to the log now,
    // after InitControls has had its chance to open the file.
    if (!warnings.empty()) {
        startupMessages.push_back({L"Profile Validation",
                                   L"Some of the tags in the profile have incorrect or no values. Halvane will use "
                                   L"default values for these tags. For details, please refer to encoding logs."});
        LogString(warnings, false);
    }
    if (pTabSettings) pTabSettings->UpdateTotalBitrate();
    outputFileNames.clear();
    streamNames.clear();
    SetupPreviewGraph(true);
    if (pTabSettings && pTabSettings->audioOn) SetAudioInputVolume(pTabSettings->volume);
    UpdateStatusIndicator();
    // Ends the deferral that InitControls began, once the preview graph has been set up from the
    // final values.
    if (pTabSettings) pTabSettings->DeferPreviewSetup(false);
}

// The timer lives on the main window's node, so without a window none is installed.
void CTidewellDlg::SetupCustomTimer(eState id, float seconds) {
    if (auto* window = GetTopLevelWindow()) window->GetNode()->UI_InstallTimer(seconds, id);
}

void CTidewellDlg::KillCustomTimer(eState id) {
    if (auto* window = GetTopLevelWindow()) window->GetNode()->UI_RemoveTimer(id);
}

// Null while there is no workspace, so callers check before use.
zep::workspace::TopLevelWindow* CTidewellDlg::GetTopLevelWindow() const {
    return GetWorkspace() ? GetWorkspace()->GetMainTopLevelWindow() : nullptr;
}

void CTidewellDlg::OnTimer(int id) {
    if (id == kStatsTimer) {
        RefreshStatistics();
        return;
    }
    if (id != kStartupTimer) return;
    // A question or message opened inside a wait for the servers would hold the start or connect
    // the server answers until it closed: the timer comes again, and asks once the wait is over.
    if (WaitingForServers()) return;
    // Stopped before anything is shown: the message boxes below run their own event loop, in which
    // this timer would otherwise fire again and start a second round.
    KillCustomTimer(kStartupTimer);
    LaunchLumetrakDialog();
    while (!startupMessages.empty()) {
        // Copied, because pop_front destroys the original before the box uses its text.
        const tStructError message = startupMessages.front();
        startupMessages.pop_front();
        ErrorDialog(message.title.c_str(), message.text.c_str(), true, false,
                    ErrorDlgBox::kInformation | ErrorDlgBox::kOkOnly, true);
    }
}

// Until startupDone is set the message is queued for OnTimer; afterwards it is shown and logged at
// once.
void CTidewellDlg::ShowMessage(const std::wstring& title, const std::wstring& text) {
    if (!startupDone) {
        startupMessages.push_back({title, text});
        return;
    }
    ErrorDialog(title.c_str(), text.c_str(), true, false, ErrorDlgBox::kInformation | ErrorDlgBox::kOkOnly, true);
}

// The panel's present choice counts before the loaded profile's, which may be out of date.
bool CTidewellDlg::StreamToServerChosen() const {
    return pTabSettings ? pTabSettings->streamOn : startupProfile.m_streamEnabled;
}

// Asks only while graphMode is not 0, and not again once the user has agreed. The question speaks
// of streaming if any stream name has state 0 on the primary or the backup server; otherwise it
// speaks of encoding.
bool CTidewellDlg::DoAppCanQuit() {
    if (quitConfirmed || graphMode == 0) return true;
    bool streaming = false;
    if (StreamToServerChosen()) {
        const std::wstring primary = pTabSettings ? mrkutils::ConvertToWstring(pTabSettings->primaryUrl)
                                                  : std::wstring(startupProfile.m_serverUrl);
        const std::wstring backup = pTabSettings ? mrkutils::ConvertToWstring(pTabSettings->backupUrl)
                                                 : std::wstring(startupProfile.m_backupServerUrl);
        for (const auto& name : streamNames) {
            if (GetStreamState(primary, name) == 0 || GetStreamState(backup, name) == 0) {
                streaming = true;
                break;
            }
        }
    }
    constexpr int kQuestion = ErrorDlgBox::kExclamation | ErrorDlgBox::kYesNo;
    const int answer =
        streaming ? ErrorDialog(L"Stop Streaming", L"Streaming will stop if you exit now. Are you sure you want to exit?",
                                false, false, kQuestion, true)
                  : ErrorDialog(L"Stop Encoding", L"Encoding will stop if you exit now. Are you sure you want to exit?",
                                false, false, kQuestion, true);
    // Only the answer 1 lets the program quit; any other result of the box keeps it running.
    if (answer != 1) return false;
    quitConfirmed = true;
    return true;
}

// The engine goes first, while the sink and panels it reports to still exist. The panels must
// outlive InitializeProfileParams, which reads the user's settings from them, so they are released
// after the profile is written.
void CTidewellDlg::TerminateApplication() {
    if (pCore) {
        m_engine.destroy(pCore);
        pCore = nullptr;
    }
    mrkui::ui::InstallDeviceSettingsDialog(false);
    // Reports still waiting for the UI thread have nothing left to act on.
    m_alive.reset();
    if (m_keepProfileFile) {
        LogString(L"The session profile was not written to " + profilePath +
                      L": that file could not be read as a profile at start, so it is left as it was.",
                  false);
    } else {
        ReportRefusedFolders();
        InitializeProfileParams();
        // Open Profile and Save Profile point startupProfile at the file the user chose, while
        // profilePath stays the one from start-up. Without this call the session would be written
        // over that chosen file.
        startupProfile.Initialize(profilePath);
        if (FAILED(startupProfile.Write())) LogString(TidewellUtils::SessionProfileNotWrittenText(profilePath), false);
    }
    SetPreviewDialogInstance(nullptr);
    SetTabSettingsInstance(nullptr);
    SetTabLogInstance(nullptr);
    ReleaseControls();
    OS_TerminateApplication();
    usageLogger.CloseSession();
}

void CTidewellDlg::SetTabSettingsInstance(CTabSettings* panel) { pTabSettings.reset(panel); }

// The flag is lowered before the old panel is let go and raised only once the new one is in place,
// so LogToFile on another thread finds no panel ready during the change.
void CTidewellDlg::SetTabLogInstance(CEncodingLog* panel) {
    m_logPanelReady = false;
    pTabLog.reset(panel);
    m_logPanelReady = panel != nullptr;
}

// Called at exit before OS_TerminateApplication, so these members hold no controls when the
// toolkit shuts down.
void CTidewellDlg::ReleaseControls() {
    preview_check_static.reset();
    input_video_preview_check.reset();
    output_video_preview_check.reset();
    audio_preview_check.reset();
    showhide_btn.reset();
    tab_container.reset();
    enc_status_image.reset();
    enc_status_text.reset();
    start_btn.reset();
    stop_btn.reset();
    tab_settings_view.reset();
    dvr_chk.reset();
    dvr_record_pause_btn.reset();
}

// State 0 is the button at rest. When several bits are set, disabled wins over pressed and pressed
// over focus: a disabled button with focus shows "start_disabled". A state with none of these bits
// leaves the message's picture as it was.
void CTidewellDlg::GetStartBtnImage(mrkui::controls::UI_PictureSupplyMessage* message) {
    using M = mrkui::controls::UI_PictureSupplyMessage;
    const int s = message->state;
    const char* name = s == 0 ? "start_up"
                       : (s & M::kDisabled) ? "start_disabled"
                       : (s & M::kPressed) ? "start_down"
                       : (s & (M::kFocused | M::kHighlighted)) ? "start_focus"
                                                                : nullptr;
    if (name) message->picture = zep::app::GetNamedPicture(name);
}

// Ranks the states as GetStartBtnImage does, with the stop pictures.
void CTidewellDlg::GetStopBtnImage(mrkui::controls::UI_PictureSupplyMessage* message) {
    using M = mrkui::controls::UI_PictureSupplyMessage;
    const int s = message->state;
    const char* name = s == 0 ? "stop_up"
                       : (s & M::kDisabled) ? "stop_disabled"
                       : (s & M::kPressed) ? "stop_down"
                       : (s & (M::kFocused | M::kHighlighted)) ? "stop_focus"
                                                                : nullptr;
    if (name) message->picture = zep::app::GetNamedPicture(name);
}

// With no status name set the message keeps its picture.
void CTidewellDlg::GetStatusImage(mrkui::controls::UI_PictureSupplyMessage* message) {
    if (!statusImageName.empty()) message->picture = zep::app::GetNamedPicture(Narrow(statusImageName));
}
