// The desktop's reports: lines for the log panel and the session log file, and the message boxes.
#include <QApplication>
#include <QPointer>

#include <ctime>
#include <cwchar>

#include "base/files/refused_folders.h"
#include "desktop/session/encoding_log.h"
#include "desktop/dialogs/error_dlg_box.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/shell/tidewell_dlg.h"
#include "settings/file_utils.h"

// Uses localtime_r with a local buffer because engine threads log as well, and localtime would
// share one static result between them. The trailing " : " separates the stamp from the text.
std::wstring CTidewellDlg::TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t buffer[1024];
    const size_t n = std::wcsftime(buffer, 1024, L"%a %b %d %Y %H:%M:%S", &local);
    return std::wstring(buffer, n) + L" : ";
}

// The text is stamped once here and passed on as already stamped, so the panel and the file show
// the same time and neither adds a second stamp.
void CTidewellDlg::LogString(const std::wstring& text, bool stamped) {
    const std::wstring line = stamped ? text : TimeStamp() + text;
    LogToDisplay(line, true);
    LogToFile(line, true);
}

// Can run on engine threads, so it asks the two atomic flags and does not touch the log panel
// itself. Without a panel it returns E_FAIL; with file logging switched off it writes nothing and
// still returns S_OK.
HRESULT CTidewellDlg::LogToFile(const std::wstring& text, bool stamped) {
    if (!m_logPanelReady.load()) return E_FAIL;
    if (!m_logToFile.load()) return S_OK;
    // Built before the lock is taken, so other writers wait only for the write itself.
    const std::wstring line = (stamped ? text : TimeStamp() + text) + L"\r\n";
    // Engine threads write here too: one line at a time.
    std::lock_guard lock(m_logFileMutex);
    logFile.Write(line);
    return S_OK;
}

// The panel belongs to the UI thread, so the line is posted there, moved into the task because the
// caller's text may be gone by then. The task is tied to m_alive, which TerminateApplication
// resets. Without a node manager the line is dropped, and the result is still S_OK.
HRESULT CTidewellDlg::LogToDisplay(const std::wstring& text, bool stamped) {
    std::wstring line = (stamped ? text : TimeStamp() + text) + L"\r\n";
    if (auto* manager = mrkui::ui::UI_NodeManager::Get(false))
        manager->GetExecutor().Post(m_alive, [this, line = std::move(line)] { OnUpdateLog(line); });
    return S_OK;
}

// Looks for the panel when the posted line arrives, not when it was sent, since the panel may have
// been released in between.
void CTidewellDlg::OnUpdateLog(const std::wstring& line) {
    if (pTabLog) pTabLog->UpdateLog(line);
}

// Sets only the flag that LogToFile reads; the file itself is opened by LogInit and closed by
// LogClose.
void CTidewellDlg::SetLogToFile(bool on) { m_logToFile = on; }

// Runs from InitControls, so once at start-up and again for each opened profile, where
// OnCmdProfileOpen has closed the earlier file first. False means either that file logging is off
// or that the file could not be opened.
bool CTidewellDlg::LogInit() {
    if (!pTabLog || !pTabLog->LogToFile()) return false;
    // InitializeUI fills videoFolder before it calls InitControls, so the fallback is known here;
    // UpdateData(false) then shows it in the panel.
    if (pTabLog->GetLogDir().empty()) {
        pTabLog->SetLogDir(videoFolder);
        pTabLog->UpdateData(false);
    }
    TWCore::FileUtils::WString name;
    TWCore::FileUtils::LogFileName(pTabLog->GetLogDir(), name);
    std::wstring notice;
    bool opened = false;
    {
        // The header is written under the same lock as the opening, so no engine line can get in
        // ahead of it. The block must end before LogString below, which takes this mutex again
        // through LogToFile.
        std::lock_guard lock(m_logFileMutex);
        opened = logFile.Open(name, notice);
        if (opened) TWCore::FileUtils::LogHeader(logFile.File());
    }
    if (opened) {
        if (!notice.empty()) LogString(notice, false);
        return true;
    }
    pTabLog->SetLogToFileChecked(false);
    ErrorDialog(L"Log file cannot be created.", L"Error opening log file.The application cannot create the log file.",
                true, false, ErrorDlgBox::kInformation | ErrorDlgBox::kOkOnly, true);
    return false;
}

void CTidewellDlg::ReportRefusedFolders() {
    for (const std::wstring& line : RefusedFolders::TakeNew()) LogString(line, false);
}

// Waits for a line being written by another thread to finish; does nothing when no file is open.
void CTidewellDlg::LogClose() {
    std::lock_guard lock(m_logFileMutex);
    if (logFile.IsOpen()) logFile.Close();
}

// The answer holds only for the moment of the call, since the lock is released on return.
bool CTidewellDlg::IsLogOpen() {
    std::lock_guard lock(m_logFileMutex);
    return logFile.IsOpen();
}

// The line is logged before the box opens, so it is on record while the user is still reading.
// With `colon` a title "A" and text "B" are logged as "A:B", otherwise as "A B"; a null title or
// text counts as empty in that line. Returns the box's answer, which DoAppCanQuit compares with 1.
int CTidewellDlg::ErrorDialog(const wchar_t* title, const wchar_t* text, bool toFile, bool toDisplay, int type,
                              bool colon) {
    const std::wstring line = std::wstring(title ? title : L"") + (colon ? L":" : L" ") + (text ? text : L"");
    if (toFile) LogToFile(line, false);
    if (toDisplay) LogToDisplay(line, false);
    // A QPointer turns null if the widget is destroyed while the box is up, so focus goes back
    // only to a widget that still exists.
    QPointer<QWidget> focus = QApplication::focusWidget();
    int answer = 0;
    {
        // The inner block destroys the box before focus is given back.
        ErrorDlgBox box(title, text, type);
        answer = box.RunModal();
    }
    if (focus) focus->setFocus(Qt::OtherFocusReason);
    return answer;
}

// For callers that need no answer: the box's result is dropped, and the logged title and text are
// joined by a space.
void CTidewellDlg::OnErrorDialog(const std::wstring& title, const std::wstring& text, bool toFile, bool toDisplay,
                                 int type) {
    ErrorDialog(title.c_str(), text.c_str(), toFile, toDisplay, type, false);
}

// Turns an engine error code into a logged message box. `lossStoppedEncoding` matters only for
// kErrorDeviceLost, where it chooses between the text for a stopped encode and the one for a mere
// disconnect. A code without a case shows nothing, and the result is 0 either way.
int CTidewellDlg::OnError(eErrorCode code, bool lossStoppedEncoding) {
    struct Message {
        const wchar_t* title;
        const wchar_t* text;
        int type;
    };
    constexpr int kInfo = ErrorDlgBox::kInformation | ErrorDlgBox::kOkOnly;
    constexpr int kWarn = ErrorDlgBox::kExclamation | ErrorDlgBox::kOkOnly;
    Message message{};
    switch (code) {
        case kErrorNoVideoDevice:
            message = {L"Video capture device not selected",
                       L"Please select video capture device connected to your system.", kWarn};
            break;
        case kErrorNoAudioDevice:
            message = {L"Audio capture device not selected",
                       L"Please select audio capture device connected to your system.", kWarn};
            break;
        case kErrorDeviceLost:
            message = lossStoppedEncoding
                          ? Message{L"Problem capturing audio/video data",
                                    L"Encoding process is stopped due to audio/video device removal. Please attach the "
                                    L"capture device and start encoding again",
                                    kInfo}
                          : Message{L"Audio/video device disconnected",
                                    L"Please reattach the capture device or select another device", kInfo};
            break;
        case kErrorEncodingRestart:
            message = {L"Problem capturing audio/video data",
                       L"Encoding process is stopped due to an error encountered in the encoding process. "
                       L"Restarting the encoding process.",
                       kWarn};
            break;
        case kErrorLogFile:
            message = {L"Problem writing log file",
                       L"Could not create the log file. Please check that the path is valid and path specified has "
                       L"write permissions.",
                       kWarn};
            break;
        default:
            return 0;
    }
    ErrorDialog(message.title, message.text, true, false, message.type, true);
    return 0;
}
