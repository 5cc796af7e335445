// The program's menus and their commands: File (Open and Save Profile), Help (help, the
// usage-report question) and About in the application menu; which command may run; the About box,
// the splash screen, help, the usage report's question and session, and the capture device's
// settings page.
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "desktop/shell/about_dialog.h"
#include "desktop/dialogs/error_dlg_box.h"
#include "desktop/shell/launch_help.h"
#include "desktop/dialogs/lumetrak_dlg.h"
#include "desktop/shell/tidewell_dlg.h"
#include "platform/usage_report/usage_report.h"

void KAZEWorkspace::SetupMenuBar() {
    auto* app = CTidewellDlg::Get();
    if (!app) return;
    // The application menu with Quit comes from the menu resource; it is the first sub-menu.
    app->BuildMenuBar();
    QMenuBar* bar = app->GetMenuBar();
    if (!bar) return;
    using namespace zep::uisupport;
    using Id = CTidewellDlg;
    QMenu* file = AppendSubMenu(bar, u"File", Id::kCmdFileMenu);
    AppendItem(file, u"Open Profile", Id::kCmdProfileOpen);
    AddKeyMapping(bar, Id::kCmdProfileOpen, QKeySequence(Qt::CTRL | Qt::Key_O));
    AppendItem(file, u"Save Profile", Id::kCmdProfileSave);
    AddKeyMapping(bar, Id::kCmdProfileSave, QKeySequence(Qt::CTRL | Qt::Key_S));
    QMenu* help = AppendSubMenu(bar, u"Help", Id::kCmdHelpMenu);
    AppendItem(help, u"Halvane Help", Id::kCmdHelp);
    AddKeyMapping(bar, Id::kCmdHelp, QKeySequence(Qt::CTRL | Qt::Key_H));
    AddKeyMapping(bar, Id::kCmdHelp, QKeySequence(Qt::Key_F1));
    AppendSeparator(help, Id::kCmdHelpSeparator);
    AppendItem(help, u"Halvane Usage Report...", Id::kCmdUsageReport);
    if (QMenu* first = GetSubMenu(bar, 0)) InsertItem(first, 0, u"About Halvane...", Id::kCmdAbout);
}

bool CTidewellDlg::DoHandleCommand(int id) {
    // A shortcut reaches here with its menu closed, its item as the menu last showed it: the command
    // runs only when DoCommandEnabled allows it now.
    if (!CommandEnabled(id)) return true;
    switch (id) {
        case kCmdProfileOpen: OnCmdProfileOpen(); break;
        case kCmdProfileSave: OnCmdProfileSave(); break;
        case kCmdHelp: OnCmdHelp(); break;
        case kCmdAbout: OnCmdAbout(); break;
        case kCmdUsageReport: OnCmdTurnLumetrakOnOff(); break;
        default: break;
    }
    return true;
}

void CTidewellDlg::DoCommandEnabled(int id, bool& enabled, bool&, std::u16string&) {
    // While a start or connect waits for the servers no command of the program runs: each opens a
    // dialog (help may show one, and first waits on this thread for its previous run), and a dialog
    // still open when the servers answer would hold the start or connect until it closed. Quit is
    // the shell's own and stays.
    enabled = !WaitingForServers();
    if (!enabled || id != kCmdProfileOpen) return;
    // A profile is not opened under a running session or a server connected or reconnecting.
    if (graphMode == 1) {
        enabled = false;
        return;
    }
    if (graphMode != 0 || !pTabSettings) return;
    for (const std::u16string& url : {pTabSettings->primaryUrl, pTabSettings->backupUrl}) {
        const int32_t state = GetConnectionState(std::wstring(url.begin(), url.end()));
        if (state == 1 || state == 2) enabled = false;
    }
}

bool CTidewellDlg::CommandEnabled(int id) {
    bool enabled = true, checked = false;
    std::u16string text;
    DoCommandEnabled(id, enabled, checked, text);
    return enabled;
}

void CTidewellDlg::OnCmdHelp() {
    if (!m_help) {
        std::weak_ptr<const void> alive = m_alive;
        m_help = std::make_unique<CLaunchHelp>(std::string(), [alive](const std::wstring& title, const std::wstring& text) {
            mrkui::ui::UI_NodeManager::Get(false)->GetExecutor().Post(alive, [title, text] {
                if (auto* app = CTidewellDlg::Get())
                    app->OnErrorDialog(title, text, false, false, ErrorDlgBox::kInformation | ErrorDlgBox::kOkOnly);
            });
        });
    }
    m_help->Launch();
}

void CTidewellDlg::OnCmdAbout() {
    auto* window = GetTopLevelWindow();
    AboutDialog about(AboutDialog::kAbout, window ? window->GetPlatformWindow() : nullptr);
    about.RunModal();
}

std::unique_ptr<QWidget> CTidewellDlg::GetNewSplashScreen() {
    return AboutDialog(AboutDialog::kSplash, nullptr).Release();
}

HRESULT CTidewellDlg::ShowVideoDevicePropertyPage() {
    TWCore::ICoreSettings* settings = nullptr;
    const HRESULT hr = pCore ? pCore->QueryInterface(TWCore::IID_ICoreSettings, reinterpret_cast<void**>(&settings))
                             : E_FAIL;
    if (FAILED(hr) || !settings) {
        ErrorDialog(L"Device Settings", L"Problem showing device properties. Please try again", true, false,
                    ErrorDlgBox::kInformation | ErrorDlgBox::kOkOnly, true);
        return FAILED(hr) ? hr : E_FAIL;
    }
    const HRESULT shown = settings->ShowPropertyPage(true);
    settings->Release();
    return shown;
}

void CTidewellDlg::LaunchLumetrakDialog() {
    std::string frameworks;
    for (wchar_t c : moduleDir + L"/Frameworks") frameworks.push_back(char(c & 0xFF));
    UTInitialize("KAZE", 1, frameworks.c_str());
    const std::string prefs = LumetrakDlg::PrefsPath();
    // The usage report's folder and the product's, looked up just now: named before any question.
    ReportRefusedFolders();
    LumetrakDlg::Launch(true, prefs);
    if (start_btn) start_btn->SetKeyboardFocus();
}

void CTidewellDlg::OnCmdTurnLumetrakOnOff() {
    const int before = UTGetOptIn();
    LumetrakDlg::Launch(false);
    const int after = UTGetOptIn();
    if (after == before) return;
    if (after == 0) usageLogger.CloseSession();
    else if (after == 1) InitializeLumetrak();
}

void CTidewellDlg::InitializeLumetrak() {
    usageLogger.Initialize();
    usageLogger.LogEvent("ON_LAUNCH", "LAUNCH_TYPE", "GUI_MODE");
}

