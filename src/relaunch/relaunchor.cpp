// Relaunchor's pass over the relaunch list.
#include "relaunch/relaunchor.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "base/files/file_system.h"
#include "base/system/process_start.h"
#include "base/files/refused_folders.h"
#include "base/text/text_conversion.h"
#include "cli/cmd_options.h"
#include "cli/console.h"
#include "cli/corvane_child.h"
#include "cli/session_id.h"
#include "cli/shared_file.h"
#include "cli/version.h"
#include "settings/startup_profile.h"
#include "settings/tidewell_utils.h"

namespace Relaunch {

namespace {

// Goes through a stored list of command lines and starts each accepted one again.
// DefaultEnvironment gathers the callbacks, waits and desktop findings that Run works with. For
// each entry Run finds the profile its line names, recomputes the session identifier from that
// profile and compares it with the entry's key, marking the line when they differ. The line is
// then split into arguments, checked against the expected program path and started, in a terminal
// window where one is available.
bool OnPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    // The bound includes size() so that the last entry is handled like the others: for "/a:/b"
    // start goes 0, 3, 6 and the loop ends. An empty PATH makes one pass with an empty entry.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        // Empty entries, which a shell would read as the current directory, are skipped.
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

int FirstInteger(const std::list<WString>& texts) { return texts.empty() ? 0 : texts.front().GetInteger(); }

// Names each private folder refused in the lookups so far, once a run.
void ReportRefusedFolders(const tRelaunchEnvironment& env) {
    for (const std::wstring& line : RefusedFolders::TakeNew()) env.console(CmdConsole::ToUTF8(line + L"\n"));
}

}  // namespace

tRelaunchEnvironment DefaultEnvironment() {
    tRelaunchEnvironment env;
    env.startProcess = [](const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment, bool newSession, bool searchPath) {
        return PlatformProcess::Start(program, args, environment, newSession, searchPath);
    };
    env.wait = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    env.console = CmdConsole::WriteStdout;
    // One value replaces both waits, and 0 removes them. Text without a leading number also parses
    // as 0; a negative value leaves the defaults.
    if (const char* wait = std::getenv("HALVANE_TEST_RELAUNCH_WAIT_MS")) {
        const long ms = std::strtol(wait, nullptr, 10);
        if (ms >= 0) env.settleWait = env.betweenWait = std::chrono::milliseconds(ms);
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    env.display = (display && *display) || (wayland && *wayland);
    env.terminal = OnPath("x-terminal-emulator");
    std::wstring folder;
    // Run compares this path literally with the first argument of each line and starts nothing
    // while it is empty.
    if (PlatformFileManager::DirGetModuleDirPath(folder, false)) env.corvane = CmdConsole::ToUTF8(folder) + "/corvane";
    return env;
}

WString GetProfilePathFromCommandLine(const WString& commandLine) {
    const std::vector<std::string> args = CmdOptions::ConvertStringToArgV(CmdConsole::ToUTF8(commandLine));
    // Starts after the program name and stops one short of the end, since the option needs a
    // value. The first match wins in either letter case; a line ending in a bare "/p" falls
    // through to the default profile.
    for (size_t i = 1; i + 1 < args.size(); ++i)
        if (CmdOptions::Lower(PlatformStringConversion::PlatformUTF8ToUTF32(args[i])) == L"/p")
            return PlatformStringConversion::PlatformUTF8ToUTF32(args[i + 1]);
    std::wstring startup;
    TidewellUtils::GetDefaultProfileFilePath(startup, false);
    return startup;
}

// False when the profile cannot be read or yields no usable stream name; Run then passes the line
// on without a mark.
bool GetUniqueIdentifier(const WString& profilePath, WString& id) {
    CStartupProfile profile;
    profile.Initialize(profilePath);
    WString title, text;
    if (FAILED(profile.Read(title, text))) return false;
    // The values the session would use for its first stream, as Corvane reads them.
    SessionId::tTagValues first;
    first.video = profile.m_videoEnabled;
    first.videoBitrate = FirstInteger(profile.m_videoDatarates);
    // Without an output size, width and height keep the defaults of tTagValues.
    if (!profile.m_outputSizes.empty()) {
        first.width = profile.m_outputSizes.front().m_width.GetInteger();
        first.height = profile.m_outputSizes.front().m_height.GetInteger();
    }
    first.audio = profile.m_audioEnabled;
    first.audioBitrate = profile.m_audioDatarate.GetInteger();
    first.sampleRate = profile.m_audioSampleRate.GetInteger();

    // Stays empty when streaming is off, and the name is then not checked, so a bad stream name
    // cannot fail a profile that only writes a file.
    WString stream;
    if (profile.m_streamEnabled &&
        SessionId::FirstStreamName(profile.m_streamName, first, stream) != SessionId::eFirstName::kOk)
        return false;
    std::wstring movies;
    TidewellUtils::GetMyVideoFolderPath(movies);
    return SessionId::Make(profile.m_streamEnabled, profile.m_serverUrl, stream, profile.m_fileEnabled,
                           SessionId::FirstFileName(profile.m_filePath, first), movies, id);
}

void PrintBanner(const tRelaunchEnvironment& env) {
    env.console(CmdConsole::ToUTF8(WString(L"Halvane OS Relaunch Utility v ") + GetVersionInfo("ProductVersion") +
                                   L"\n" + kCorvaneNotice + L"\n\n"));
}

void Run(const tRelaunchEnvironment& env) {
    std::wstring sessions;
    TidewellUtils::GetTOLVSessionsFilePath(sessions, false);
    // Removed before anything is started, so a file written by a relaunched program is not deleted
    // here.
    if (!sessions.empty() && PlatformFileManager::FileExists(sessions)) PlatformFileManager::FileDelete(sessions);
    env.wait(env.settleWait);

    // Looked up after the settle wait, so a list written during that wait is still found.
    const std::wstring path = CSharedFile::ListPath(false);
    ReportRefusedFolders(env);
    if (path.empty() || !PlatformFileManager::FileExists(path)) {
        env.console("File OSLaunch.dat not found.\n");
        return;
    }
    CSharedFile list(path);
    for (int index = 0;; ++index) {
        std::wstring key, line, message;
        // False ends the pass, at the end of the list or on an error; only a non-empty message is
        // printed.
        if (!list.GetNextKeyValue(index, key, line, message)) {
            if (!message.empty()) env.console(CmdConsole::ToUTF8(message));
            break;
        }
        WString commandLine(line);
        const WString profile = GetProfilePathFromCommandLine(commandLine);
        ReportRefusedFolders(env);
        std::unique_ptr<ITWFileReadOnly> readable(profile.empty() ? nullptr
                                                                  : PlatformFileManager::FileOpenReadOnly(profile));
        WString id;
        // The comparison ignores case: key "ab" and id "AB" leave the line alone, while id "cd"
        // adds /error "ab". An unreadable profile adds nothing.
        if (readable && GetUniqueIdentifier(profile, id) && !id.EqualNoCase(WString(key)))
            commandLine += L" /error \"" + key + L"\"";

        // Split only now, so that an added /error option becomes part of the arguments.
        std::vector<std::string> args = CmdOptions::ConvertStringToArgV(CmdConsole::ToUTF8(commandLine));
        // The match is exact, so an entry naming another program, or the same one by a different
        // path, is reported and passed over. The next entry follows without the wait below.
        if (args.empty() || env.corvane.empty() || args[0] != env.corvane) {
            env.console(CmdConsole::ToUTF8(L"Not started: the line of " + key +
                                           L" does not name the Corvane program beside Relaunchor.\n"));
            continue;
        }
        std::optional<std::string> primary, backup;
        // Must come before the branches, since both hand on args as this call leaves it. The
        // values found travel in the child's environment.
        CorvaneChild::TakeAuthentication(args, primary, backup);
        const std::vector<std::string> secrets = CorvaneChild::AuthenticationEnvironment(primary, backup);
        int rc;
        if (env.display && env.terminal) {
            // The full argument list follows "-e", program path included. The terminal is a bare
            // name and needs the PATH search; the direct start below has a full path and does
            // without.
            std::vector<std::string> terminal = {"x-terminal-emulator", "-e"};
            terminal.insert(terminal.end(), args.begin(), args.end());
            rc = env.startProcess("x-terminal-emulator", terminal, secrets, true, true);
        } else {
            rc = env.startProcess(args[0], args, secrets, true, false);
        }
        // The result is read as an errno value. A failed start is only reported, and the loop goes
        // on to the next entry after the usual wait.
        if (rc != 0) env.console(std::string("Execv failed[") + std::strerror(rc) + "].\n");
        env.wait(env.betweenWait);
    }
}

}  // namespace Relaunch
