// Corvane starting other programs: itself again in its own process for the scheduled restart, the
// desktop program for "/g", and the help client for "/help". Every start takes an argument vector,
// never a shell.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <utility>

#include "base/system/start_path.h"
#include "base/text/text_conversion.h"
#include "cli/console.h"
#include "cli/corvane_child.h"
#include "cli/tidewell_cmd.h"
#include "platform/help_client/help_client.h"

namespace {

std::string Utf8(const std::wstring& text) { return CmdConsole::ToUTF8(text); }

CTidewellCmd::WString ErrorText(int error) {
    return PlatformStringConversion::PlatformUTF8ToUTF32(std::strerror(error));
}

}  // namespace

unsigned int CTidewellCmd::StopEncodingForRestart() {
    m_timer.KillTimer(kTimerId);
    return Request(kStopForRestart);
}

void CTidewellCmd::StartAutoRestart() { m_autoRestart.Begin(); }

void CTidewellCmd::StopAutoRestart() {
    if (m_autoRestart.Running()) m_autoRestart.SetStopEvent(true);
}

int CTidewellCmd::StartProgram(const std::string& program, std::vector<std::string> args, bool newSession,
                               bool searchPath) {
    return m_env.startProcess(program, args, {}, newSession, searchPath);
}

void CTidewellCmd::RestartNow() {
    // The minute's end and the session's look at the registry come in the same instant: a stop
    // command found there, like any other end of the session, may come first. The worker has then
    // ended (or no longer encodes) and the restart's stop fails: the process ends for good, as
    // after a stop signal that came meanwhile.
    const bool endedFirst = StopEncodingForRestart() != 0;
    Request(kExit);
    if (endedFirst || m_stopSignalled.load()) return;
    LogString(L"Restarting Application...");

    // The program by the path it was started by, so a file renamed over it meanwhile (a rebuild,
    // an upgrade, a flipped link) is the one that runs; where none was had, or it runs nothing
    // then, the program this process runs (CAutoRestart::ReplaceProcess).
    CAutoRestart::tImage image;
    for (int i = 0; i < m_argc; ++i) image.args.emplace_back(m_argv[i] ? m_argv[i] : "");
    image.program = kaze::OS::StartPath();
    std::optional<std::string> primary, backup;
    CorvaneChild::TakeAuthentication(image.args, primary, backup);
    primary.reset();
    backup.reset();
    if (m_params.bPrimaryAuth) primary = Utf8(m_params.strPrimaryAuth);
    if (m_params.bBackupAuth) backup = Utf8(m_params.strBackupAuth);
    image.environment = CorvaneChild::AuthenticationEnvironment(primary, backup);
    for (std::string& entry : CAutoRestart::HandedOn(image.program)) image.environment.push_back(std::move(entry));
    m_restartImage = std::move(image);
}

void CTidewellCmd::FinishRestart() {
    StopAutoRestart();
    m_autoRestart.Close();
}

std::optional<CAutoRestart::tImage> CTidewellCmd::TakeRestart() {
    // A stop signal the watcher took after RestartNow's check ends the process for good as well;
    // the destructor then removes the line kept for the new image.
    if (m_stopSignalled.load() || !m_restartImage) return std::nullopt;
    std::optional<CAutoRestart::tImage> image = std::exchange(m_restartImage, std::nullopt);
    image->console = m_env.console;
    image->consoleIsTerminal = m_env.consoleIsTerminal;
    {
        std::lock_guard lock(m_csLog);
        if (m_logFile.IsOpen() && m_logLevel.load() != 0) image->log = m_logFile.SharedFile();
    }
    if (m_keptLines.exchange(false)) {
        image->release = [] {
            CSharedMemory registry;
            RemoveKeptLines(registry);
        };
    }
    return image;
}

HRESULT CTidewellCmd::LaunchAppGUIMode() {
    if (m_programFolder.empty()) return 0;
    const std::string program = Utf8(m_programFolder) + "/halvane";
    std::vector<std::string> args = {program};
    if (m_params.bProfile) {
        args.push_back("/p");
        args.push_back(Utf8(m_params.strProfilePath));
    }
    const int rc = StartProgram(program, args, false, false);
    if (rc != 0) {
        LogString(L"Execv failed[" + ErrorText(rc) + L"].");
        return kFail;
    }
    return 0;
}

CTidewellCmd::WString CTidewellCmd::InstallationFolder() const {
    const size_t slash = m_programFolder.rfind(L'/');
    return slash == WString::npos ? WString() : WString(m_programFolder.substr(0, slash));
}

void CTidewellCmd::OpenHelpGuide() {
    using Initialize = int (*)(const char*, const char*, int);
    using PageCall = int (*)(const char*);
    const std::string path = Utf8(InstallationFolder()) + "/Frameworks/" HALVANE_HELP_FRAMEWORK "/" HALVANE_HELP_LIBRARY;
    bool opened = false;
    if (void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
        auto initialize = reinterpret_cast<Initialize>(dlsym(library, "HelpClientInitialize"));
        auto validate = reinterpret_cast<PageCall>(dlsym(library, "HelpClientValidatePage"));
        auto display = reinterpret_cast<PageCall>(dlsym(library, "HelpClientDisplayPage"));
        opened = initialize && validate && display && initialize("Halvane/3.1", "en_US", 1) == 0 &&
                 validate(HALVANE_HELP_HOME_PAGE) == 0 && display(HALVANE_HELP_HOME_PAGE) == 0;
        dlclose(library);
    }
    if (!opened)
        LogString(L"Error encountered while opening help. Please check if " +
                  PlatformStringConversion::PlatformUTF8ToUTF32(HALVANE_HELP_FRAMEWORK) +
                  L" is present, your internet connection is working or try re-installing the application");
}
