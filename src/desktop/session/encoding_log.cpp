/*
 * Keeps one log-to-file value in step between a checkbox, the folder controls and the owning
 * dialog. Changes to m_logToFile go through SetLogToFile, which stores the value and forwards it
 * to the owner. The folder controls are enabled from the stored value, so it has to be set before
 * EnableLogDirBtnAndText runs. The folder is held in m_logDir and moves to and from its text
 * control through UpdateData, or is replaced by the folder picker.
 */
#include "desktop/session/encoding_log.h"

#include "desktop/shell/framework_adapters.h"
#include "desktop/shell/tidewell_dlg.h"
#include "settings/tidewell_utils.h"

using namespace mrkui::controls;
using mrkui::ui::GetTypedControlForID;

CEncodingLog::CEncodingLog(const mrkui::ui::IdMap& ids, CTidewellDlg* owner) : m_owner(owner) {
    log_to_file_check = GetTypedControlForID<UI_Checkbox>(ids, "log_to_file_check");
    log_dir_btn = GetTypedControlForID<UI_TextButton>(ids, "log_dir_btn");
    dir_static = GetTypedControlForID<UI_StaticText>(ids, "dir_static");
    tab_container_stats = GetTypedControlForID<UI_TabContainer>(ids, "tab_container_stats");
    auto* view = new UI_TextEdit();
    view->SetMaximumLines(kMaxLogLines);
    m_logView = view;
    log_to_file_check->NotifyWhenChanged([this] { OnBnClickedLogToFile(); });
    log_dir_btn->NotifyWhenChanged([this] { OnBnClickedLogDirectory(); });
    auto* host = GetTypedControlForID<UI_View>(ids, "display_log_view");
    const auto frame = host->UI_GetLocalRectF(true);
    view->setParent(host);
    view->UI_SetLocalRect({0, 0, frame.width, frame.height});
    view->Show(true);
    // Sends the initial value to the owner, so both sides agree before the user touches the box.
    SetLogToFile(m_logToFile);
}

CEncodingLog::~CEncodingLog() {
    m_encodingStats.reset();
    m_serverStats.reset();
}

void CEncodingLog::SetLogToFile(bool on) {
    m_logToFile = on;
    if (m_owner) m_owner->SetLogToFile(on);
}

void CEncodingLog::SetLogToFileChecked(bool on) {
    SetLogToFile(on);
    if (log_to_file_check) log_to_file_check->SetChecked(on);
    EnableLogDirBtnAndText(on);
}

void CEncodingLog::UpdateData(bool fromControls) {
    if (fromControls) {
        SetLogToFile(log_to_file_check->IsChecked());
        m_logDir = dir_static->GetText();
    } else {
        log_to_file_check->SetChecked(m_logToFile);
        dir_static->SetText(m_logDir);
    }
}

// Changes the stored values only; the controls show them after UpdateData(false).
void CEncodingLog::Default(bool logToFile) {
    SetLogToFile(logToFile);
    std::wstring folder;
    TidewellUtils::GetMyVideoFolderPath(folder);
    m_logDir = mrkutils::ConvertToUTF16(folder);
}

void CEncodingLog::SetLogDir(const std::wstring& folder) { m_logDir = mrkutils::ConvertToUTF16(folder); }

std::wstring CEncodingLog::GetLogDir() const { return mrkutils::ConvertToWstring(m_logDir); }

void CEncodingLog::EnableControls(bool enable) {
    log_to_file_check->Enable(enable);
    EnableLogDirBtnAndText(enable);
}

void CEncodingLog::EnableLogDirBtnAndText(bool enable) {
    // Both conditions must hold: EnableControls(true) with logging off still leaves the folder
    // button and text disabled.
    const bool on = enable && m_logToFile;
    if (log_dir_btn) log_dir_btn->Enable(on);
    if (dir_static) dir_static->Enable(on);
}

void CEncodingLog::UpdateLog(const std::wstring& line) {
    if (!m_logView) return;
    m_logView->AppendText(mrkutils::ConvertToUTF16(line));
    m_logView->ScrollToEnd();
}

void CEncodingLog::CreateStatsTab(QWidget* content, const mrkui::ui::IdMap& ids, const std::string& name) {
    if (!tab_container_stats || !content) return;
    auto* page = new UI_TabView();
    content->setParent(page);
    tab_container_stats->AddTab(page, mrkcore::UTF8ToUTF16(name));
    content->show();
    // The name is matched exactly; any other name still gets a tab, but no statistics object is
    // made for it.
    if (name == "Encoding") m_encodingStats = std::make_unique<DialogStatsEncoding>(ids);
    else if (name == "Publishing") m_serverStats = std::make_unique<DialogStatsServer>(ids);
    tab_container_stats->SetFrontTabIndex(0);
}

void CEncodingLog::OnBnClickedLogToFile() {
    SetLogToFile(log_to_file_check->IsChecked());
    EnableLogDirBtnAndText(m_logToFile);
    if (m_owner && !m_owner->IsLogOpen()) m_owner->LogInit();
}

void CEncodingLog::OnBnClickedLogDirectory() {
    std::u16string chosen;
    auto* window = m_owner ? m_owner->GetTopLevelWindow() : nullptr;
    const bool picked = mrkui::dialogs::ChooseFolder(u"Select a directory for encoding log files", m_logDir, chosen,
                                                     window ? window->GetPlatformWindow() : nullptr);
    // A cancelled dialog or the same folder leaves the open log alone.
    if (picked && chosen != m_logDir) {
        if (m_owner) m_owner->LogClose();
        // Kept so that a failed LogInit can put the old folder back before the text control is
        // refreshed. With logging off or no owner, LogInit is not tried and the new folder simply
        // stays.
        const std::u16string former = m_logDir;
        m_logDir = chosen;
        if (m_logToFile && m_owner && !m_owner->LogInit()) {
            m_owner->OnError(CTidewellDlg::kErrorLogFile);
            m_logDir = former;
        }
        dir_static->SetText(m_logDir);
    }
    // Runs on every path, so focus returns to the button after a cancel too.
    log_dir_btn->SetKeyboardFocus();
}
