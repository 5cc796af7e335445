// PlatformProcess: program starts over posix_spawn.
#include "base/system/process_start.h"

#include <signal.h>
#include <spawn.h>

#include "base/system/ignored_stop_signals.h"

extern char** environ;

namespace {

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

int PlatformProcess::Start(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, bool newSession, bool searchPath,
                           pid_t* pid) {
    std::vector<std::string> merged;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& extra : environment) replaced = replaced || NameOf(extra) == NameOf(entry);
        if (!replaced) merged.push_back(entry);
    }
    merged.insert(merged.end(), environment.begin(), environment.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : merged) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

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
