// PlatformProcess: program starts over posix_spawn, and the exec that replaces the caller.
#include "base/system/process_start.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

}  // namespace

int PlatformProcess::Start(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, bool newSession, bool searchPath,
                           pid_t* pid) {
    const std::vector<std::string> merged = Merged(environment);
    std::vector<char*> argv = Pointers(args), envp = Pointers(merged);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, reset;
    sigemptyset(&none);
    sigfillset(&reset);
    // A stop signal this process started with ignored is left ignored in the child (the child
    // inherits SIG_IGN), as nohup and shells expect of every program down the line.
    const sigset_t ignored = kaze::OS::IgnoredStopSignals();
    for (const int signal : kaze::OS::kStopSignals)
        if (sigismember(&ignored, signal)) sigdelset(&reset, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &reset);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t child = 0;
    const int rc = searchPath ? posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data())
                              : posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc == 0 && pid != nullptr) *pid = child;
    return rc;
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
