// Corvane's session log and console lines: one time-stamped line to the console and, when open, to
// the session log file.
#include "base/files/file_system.h"
#include "base/files/refused_folders.h"
#include "cli/tidewell_cmd.h"
#include "settings/file_utils.h"
#include "settings/tidewell_utils.h"

namespace {

CTidewellCmd::WString Stamped(const CTidewellCmd::WString& text, bool stamped) {
    return stamped ? text : CTidewellCmd::WString(CmdConsole::TimeStamp() + text);
}

}  // namespace

void CTidewellCmd::ToConsole(const std::string& utf8) {
    std::lock_guard lock(m_csLog);
    std::string erase;
    if (m_statsPrinted) {
        // The count is that of the block on the screen: a block with more streams follows one
        // with fewer.
        erase = TidewellUtils::EraseLinesText(m_statsLineCount);
        m_statsPrinted = false;
    }
    m_env.console(CmdConsole::Framed(utf8, m_env.consoleIsTerminal, erase));
}

void CTidewellCmd::WriteConsole(const WString& text) { ToConsole(CmdConsole::ToUTF8(text)); }

void CTidewellCmd::LogString(const WString& text, bool stamped) {
    const WString line = Stamped(text, stamped);
    std::lock_guard lock(m_csLog);
    LogToFile(line, true);
    LogToDisplay(line, true);
}

void CTidewellCmd::LogToFile(const WString& text, bool stamped) {
    if (m_logLevel.load() == 0) return;
    const std::wstring line = CLogFile::Line(Stamped(text, stamped));
    std::lock_guard lock(m_csLog);
    m_logFile.Write(line);
}

void CTidewellCmd::LogToDisplay(const WString& text, bool stamped) {
    const WString line = Stamped(text, stamped) + L"\n";
    ToConsole(CmdConsole::ToUTF8(line));
}

HRESULT CTidewellCmd::ErrorDialog(const WString& title, const WString& text) {
    LogString(L"Error: " + title + L" : " + text);
    return 0;
}

HRESULT CTidewellCmd::LogInit(bool profileLoaded) {
    WString path;
    if (m_params.bLogFile) {
        path = m_params.strLogFilePath;
        bool valid = TWCore::FileUtils::FileIsValid(path, true);
        if (valid && path.find(L'/') == WString::npos)
            TWCore::FileUtils::FullPath(path, m_moviesFolder, m_params.strLogFilePath);
        // Only an older log (or a link) may stand at the path, to be moved aside; a device or a
        // FIFO there is refused and left as it is.
        valid = valid && !PlatformFileManager::FileIsOther(path);
        if (!valid) {
            ErrorDialog(L"Invalid log file.", L"The application cannot find the specified log file path or invalid file path.");
            return kFail;
        }
    } else {
        const WString folder = m_values.logDirectory.empty() ? m_moviesFolder : m_values.logDirectory;
        TWCore::FileUtils::LogFileName(folder, path);
    }
    if (m_logLevel.load() <= 0 && profileLoaded) return 0;

    std::wstring notice;
    bool opened;
    {
        std::lock_guard lock(m_csLog);
        opened = m_logFile.Open(path, notice);
        if (opened) TWCore::FileUtils::LogHeader(m_logFile.File());
    }
    if (!opened) {
        ErrorDialog(L"Log file cannot be created.", L"The application cannot create the log file.");
        return kFail;
    }
    if (!notice.empty()) LogString(notice);
    return 0;
}

void CTidewellCmd::ReportRefusedFolders() {
    for (const std::wstring& line : RefusedFolders::TakeNew()) LogString(line);
}

void CTidewellCmd::LogClose() {
    std::lock_guard lock(m_csLog);
    if (m_logFile.IsOpen()) m_logFile.Close();
}
