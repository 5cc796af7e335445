// CEncodingLog: the "Encoding Log" tab: the log view, the log-to-file switch and the log folder, and
// the two statistics tabs it owns.
//
// Contract
// - Made by the window construction from the "EncodingLog" layout's id map and owned by
//   CTidewellDlg; UI thread only. It keeps a non-owning pointer to its CTidewellDlg, which
//   outlives it, and tells it every change of the log-to-file value (the copy engine threads read).
// - The log view keeps at most kMaxLogLines lines; older ones scroll away.
#pragma once

#include <memory>
#include <string>

#include "desktop/session/stats_panels.h"
#include "platform/ui/controls.h"

class CTidewellDlg;

class CEncodingLog {
public:
    static constexpr int kMaxLogLines = 20000;

    CEncodingLog(const mrkui::ui::IdMap& ids, CTidewellDlg* owner);
    ~CEncodingLog();
    CEncodingLog(const CEncodingLog&) = delete;
    CEncodingLog& operator=(const CEncodingLog&) = delete;

    void UpdateData(bool fromControls);
    void Default(bool logToFile);
    void SetLogDir(const std::wstring& folder);
    std::wstring GetLogDir() const;
    bool LogToFile() const { return m_logToFile; }
    void SetLogToFile(bool on);
    // Clears or sets the switch and its box together (a log file that cannot be made).
    void SetLogToFileChecked(bool on);
    void EnableControls(bool enable);
    void EnableLogDirBtnAndText(bool enable);
    void UpdateLog(const std::wstring& line);
    void CreateStatsTab(QWidget* content, const mrkui::ui::IdMap& ids, const std::string& name);
    void OnBnClickedLogToFile();
    void OnBnClickedLogDirectory();

    DialogStatsEncoding* EncodingStats() const { return m_encodingStats.get(); }
    DialogStatsServer* ServerStats() const { return m_serverStats.get(); }
    mrkui::controls::UI_TextEdit* LogView() const { return m_logView.get(); }

private:
    CTidewellDlg* m_owner;
    std::unique_ptr<DialogStatsEncoding> m_encodingStats;
    std::unique_ptr<DialogStatsServer> m_serverStats;
    mrkui::ui::UI_NodeRef<mrkui::controls::UI_Checkbox> log_to_file_check;
    mrkui::ui::UI_NodeRef<mrkui::controls::UI_TextButton> log_dir_btn;
    mrkui::ui::UI_NodeRef<mrkui::controls::UI_StaticText> dir_static;
    mrkui::ui::UI_NodeRef<mrkui::controls::UI_TextEdit> m_logView;
    mrkui::ui::UI_NodeRef<mrkui::controls::UI_TabContainer> tab_container_stats;
    bool m_logToFile = true;
    std::u16string m_logDir;
};
