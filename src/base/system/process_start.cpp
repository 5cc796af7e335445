// PlatformProcess: program starts over posix_spawn, and the exec that replaces the caller.
#include "base/system/process_start.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/system/ignored_stop_signals.h"
#include "base/system/process_end.h"

extern char** environ;

namespace {

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The caller's environment with `environment` entries added or put in place of ones of the same name.
std::vector<std::string> Merged(const std::vector<std::string>& environment) {
    std::vector<std::string> merged;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& extra : environment) replaced = replaced || NameOf(extra) == NameOf(entry);
        if (!replaced) merged.push_back(entry);
    }
    merged.insert(merged.end(), environment.begin(), environment.end());
    return merged;
}

// The null-terminated vector exec takes, pointing into `strings`.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

void CloseOnExecAbove2() {
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // A kernel older than the flag: each descriptor /proc lists.
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == own) continue;
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(dir);
}

// A start set up in full before it runs: the vectors exec takes and the spawn's attributes, so that
// the middle child of a detached start, forked from a threaded caller, has only the spawn to do.
class CSpawn {
public:
    CSpawn(const std::vector<std::string>& args, const std::vector<std::string>& environment, bool newSession)
        : m_merged(Merged(environment)), m_argv(Pointers(args)), m_envp(Pointers(m_merged)) {
        posix_spawnattr_init(&m_attributes);
        sigset_t none, reset;
        sigemptyset(&none);
        sigfillset(&reset);
        // A stop signal this process started with ignored is left ignored in the child (the child
        // inherits SIG_IGN), as nohup and shells expect of every program down the line.
        const sigset_t ignored = kaze::OS::IgnoredStopSignals();
        for (const int signal : kaze::OS::kStopSignals)
            if (sigismember(&ignored, signal)) sigdelset(&reset, signal);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        posix_spawnattr_setsigdefault(&m_attributes, &reset);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (newSession) flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&m_attributes, flags);
        posix_spawn_file_actions_init(&m_actions);
        posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
    }
    ~CSpawn() {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    CSpawn(const CSpawn&) = delete;
    CSpawn& operator=(const CSpawn&) = delete;

    // 0 and the child's id in `pid` (when given), or the errno of the failed start.
    int Run(const std::string& program, bool searchPath, pid_t* pid) const {
        pid_t child = 0;
        const int rc = searchPath ? posix_spawnp(&child, program.c_str(), &m_actions, &m_attributes, m_argv.data(),
                                                 m_envp.data())
                                  : posix_spawn(&child, program.c_str(), &m_actions, &m_attributes, m_argv.data(),
                                                m_envp.data());
        if (rc == 0 && pid != nullptr) *pid = child;
        return rc;
    }

private:
    const std::vector<std::string> m_merged;
    const std::vector<char*> m_argv, m_envp;
    posix_spawnattr_t m_attributes;
    posix_spawn_file_actions_t m_actions;
};

}  // namespace

int PlatformProcess::Start(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, bool newSession, bool searchPath,
                           pid_t* pid) {
    return CSpawn(args, environment, newSession).Run(program, searchPath, pid);
}

int PlatformProcess::StartDetached(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& environment, bool searchPath) {
    const CSpawn spawn(args, environment, true);
    // The middle child of a threaded caller may only spawn: no handler of the caller's may run in it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t middle = fork();
    if (middle == 0) _exit(spawn.Run(program, searchPath, nullptr));
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (middle < 0) return forkError;
    int status = 0;
    while (waitpid(middle, &status, 0) < 0)
        if (errno != EINTR) return errno;
    // Killed before it could tell: no start to vouch for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD;
}

int PlatformProcess::Replace(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment) {
    return ReplaceBy([&](char* const* argv, char* const* envp) { execve(program.c_str(), argv, envp); }, args,
                     environment);
}

int PlatformProcess::Replace(int program, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment) {
    return ReplaceBy([program](char* const* argv, char* const* envp) { fexecve(program, argv, envp); }, args,
                     environment);
}

int PlatformProcess::ReplaceBy(const std::function<void(char* const*, char* const*)>& exec,
                               const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    const std::vector<std::string> merged = Merged(environment);
    std::vector<char*> argv = Pointers(args), envp = Pointers(merged);
    // What exit would do and the exec skips: the process's end cleanups, the stdio buffers.
    kaze::OS::RunProcessEnd();
    std::fflush(nullptr);
    CloseOnExecAbove2();
    // An empty mask would let a stop signal pending now end the process with its default action
    // at the exec, and one sent before the new main blocks them do the same.
    const sigset_t stops = kaze::OS::StopSignalsInUse();
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, &stops, &before);
    exec(argv.data(), envp.data());
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return error;
}
