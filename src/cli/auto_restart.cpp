// CAutoRestart: the restart interval, the restart, and the exec that ends it.
#include "cli/auto_restart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/files/file_system.h"
#include "base/files/refused_folders.h"
#include "base/system/ignored_stop_signals.h"
#include "base/system/process_start.h"
#include "base/system/start_path.h"
#include "base/text/text_conversion.h"
#include "cli/tidewell_cmd.h"
#include "settings/log_file.h"

namespace {

std::wstring Wide(const std::string& text) { return PlatformStringConversion::PlatformUTF8ToUTF32(text); }

std::wstring Reason(int error) { return Wide(std::strerror(error)); }

// One stamped line of the exec step: on the console as every console write, and in the session
// log after what the session wrote there last.
void Say(const CAutoRestart::tImage& image, const std::wstring& text) {
    const std::wstring line = CmdConsole::TimeStamp() + text;
    if (image.console) image.console(CmdConsole::Framed(CmdConsole::ToUTF8(line + L"\n"), image.consoleIsTerminal));
    if (image.log) CLogFile::WriteTo(*image.log, CLogFile::Line(line));
}

// One that came after main stopped watching was meant for this process: it ends here.
bool StopSignalPending() {
    sigset_t pending;
    sigpending(&pending);
    const sigset_t inUse = kaze::OS::StopSignalsInUse();
    for (const int signal : kaze::OS::kStopSignals)
        if (sigismember(&inUse, signal) && sigismember(&pending, signal)) return true;
    return false;
}

// The owner of the program's own file, trusted with its installation; root where it cannot be told.
uid_t ProgramOwner() {
    struct stat st;
    return ::stat("/proc/self/exe", &st) == 0 ? st.st_uid : 0;
}

// "<program> is not run: <why>." for a start path refused, naming the item of its way refused.
std::wstring Refused(const std::string& program, const tDirRefusal& refusal) {
    const std::wstring link = refusal.target.empty() ? L"" : L" (a link to " + refusal.target + L")";
    const std::wstring item = refusal.folder == Wide(program) && link.empty() ? L"" : refusal.folder + link + L": ";
    return Wide(program) + L" is not run: " + item + RefusedFolders::Reason(refusal) + L".";
}

// Why the exec of the judged file failed. An exec that finds no file where the file stands (a script
// run by its name, still there; a program run through its descriptor) misses the interpreter it
// names (a script's "#!" line, a program's loader), or, where its start could not be read, it may
// be a script, which its interpreter must read: one its user may not read never runs so.
std::wstring ExecFailure(int error, bool opened, const PlatformFileManager::tProgramRun& run) {
    struct stat st;
    if (error != ENOENT || !opened || (run.script && ::stat(run.trustedPath.c_str(), &st) != 0))
        return Reason(error);
    if (run.startRead) return L"the interpreter it names cannot be found";
    return run.startReadError == EACCES ? L"it cannot be read"
                                        : L"it cannot be read, or the interpreter it names cannot be found";
}

// Whether the restart's mark names process `pid`.
bool RestartedMarkNames(pid_t pid) {
    const char* mark = std::getenv(CAutoRestart::kRestartedVariable);
    return mark != nullptr && std::string(mark) == std::to_string(pid);
}

}  // namespace

CAutoRestart::CAutoRestart(CTidewellCmd* owner, std::chrono::milliseconds minute)
    : kaze::OS::Thread(false), m_owner(owner), m_minute(minute) {}

CAutoRestart::~CAutoRestart() {
    SetStopEvent(true);
    Close();
}

bool CAutoRestart::Begin() {
    {
        std::lock_guard lock(m_lock);
        m_stop = false;
    }
    return Start();
}

void CAutoRestart::SetStopEvent(bool stop) {
    {
        std::lock_guard lock(m_lock);
        m_stop = stop;
    }
    m_wake.notify_all();
}

unsigned int CAutoRestart::ThreadProc() {
    if (m_owner == nullptr) return 0;
    const int interval = m_owner->RestartMinutes();
    if (interval <= 0) return 0;
    while (m_minutesElapsed.load() < interval) {
        std::unique_lock lock(m_lock);
        const auto deadline = std::chrono::steady_clock::now() + m_minute;
        m_wake.wait_until(lock, deadline, [&] { return m_stop; });
        if (m_stop) return 0;
        ++m_minutesElapsed;
    }
    m_owner->RestartNow();
    return 0;
}

CAutoRestart::tHandedOn CAutoRestart::TakeHandedOn() {
    const bool handedOn = RestartedMarkNames(getpid());
    tHandedOn taken;
    for (auto [variable, value] :
         {std::pair{kStartPathVariable, &taken.startPath}, std::pair{kProcessNameVariable, &taken.processName}}) {
        const char* handed = std::getenv(variable);
        if (handed && handedOn) *value = handed;
        unsetenv(variable);
    }
    return taken;
}

void CAutoRestart::KeepProcessName(const std::string& name) {
    if (!name.empty()) prctl(PR_SET_NAME, name.c_str());
}

std::vector<std::string> CAutoRestart::HandedOn(const std::string& startPath) {
    std::vector<std::string> entries = {std::string(kRestartedVariable) + "=" + std::to_string(getpid())};
    if (!startPath.empty()) entries.push_back(std::string(kStartPathVariable) + "=" + startPath);
    char name[16] = {};
    if (prctl(PR_GET_NAME, name) == 0 && name[0] != 0)
        entries.push_back(std::string(kProcessNameVariable) + "=" + name);
    return entries;
}

CAutoRestart::eRestartedMark CAutoRestart::TakeRestartedMark() {
    eRestartedMark named = eRestartedMark::kNone;
    if (RestartedMarkNames(getpid()))
        named = eRestartedMark::kThisProcess;
    else if (RestartedMarkNames(getppid()))
        named = eRestartedMark::kParent;
    unsetenv(kRestartedVariable);
    return named;
}

void CAutoRestart::ReplaceProcess(const tImage& image) {
    if (StopSignalPending()) {
        if (image.release) image.release();
        return;
    }
    // The file at the start path is judged as it is run: another user may have put a file there
    // since the program started (its own removed by a rebuild, in a folder others may write).
    std::wstring why;
    if (!image.program.empty()) {
        tDirRefusal refusal;
        PlatformFileManager::tProgramRun run;
        const int program = PlatformFileManager::FileOpenTrustedProgram(image.program, ProgramOwner(), refusal, &run);
        int error = refusal.error;
        // A script's interpreter opens it again by its name: it runs by a name only the trusted may
        // point at another file, and not where others may put one there.
        if (program >= 0 && run.script && run.trustedPath.empty()) {
            refusal.reason = EDirRefusal::kScriptInSharedFolder;
            refusal.folder = Wide(image.program);
        } else if (program >= 0) {
            error = run.script ? PlatformProcess::Replace(run.trustedPath, image.args, image.environment)
                               : PlatformProcess::Replace(program, image.args, image.environment);
        }
        why = refusal.reason == EDirRefusal::kNone
                  ? Wide(image.program) + L": " + ExecFailure(error, program >= 0, run) + L"."
                  : Refused(image.program, refusal);
        if (program >= 0) ::close(program);
    }
    // The start path runs nothing now: the file is away for a moment (a rebuild removes it before
    // it writes the new one), its folder was moved, it was removed, or it is not the user's to run.
    // The program this process runs goes on, through the running image itself, which the link
    // reaches even once the file is unlinked. Its file is named where it now stands elsewhere; where
    // that is the start path, the file there is the one not run, and only its running image goes on.
    const kaze::OS::tRunningProgram running = kaze::OS::RunningProgram();
    if (why.empty() && running.file.empty() && !running.named.empty())
        why = Wide(running.named) + L" was removed or replaced.";
    const bool standsElsewhere = !running.file.empty() && running.file != image.program;
    if (!why.empty())
        Say(image, why + L" Restarting " + (standsElsewhere ? Wide(running.file) : L"the running program") +
                       L" instead.");
    const std::string& tried = running.file.empty() ? running.image : running.file;
    const int self = ::open(running.image.c_str(), O_PATH | O_CLOEXEC);
    const int error = self < 0 ? errno : PlatformProcess::Replace(self, image.args, image.environment);
    if (self >= 0) ::close(self);
    if (image.release) image.release();
    Say(image, L"exec failed. " + Wide(tried) + L": " + Reason(error));
}
