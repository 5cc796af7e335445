// Starts a program for a test with an environment edited from the test's own and what it prints in
// a log, without waiting for it (child_wait.h waits).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

// Starts `argv` (its first a path, not looked up) with this process's standard input, its standard
// output and error in `log` (made anew), nothing else open, and this process's environment with
// the entries `set` ("NAME=value") and without the variables `unset`; in a process group of its own,
// as a shell starts a job, where `ownGroup`, and then with Ctrl-C and Ctrl-\ as they are by default
// (a shell without job control starts a command in the background with both ignored, and the test
// may run as one). Its id, or -1.
inline pid_t StartProgram(std::vector<std::string> argv, const std::string& log, const std::vector<std::string>& set,
                          std::vector<std::string> unset = {}, bool ownGroup = false) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (const std::string& entry : set) unset.push_back(entry.substr(0, entry.find('=')));
    std::vector<std::string> environment = set;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (std::find(unset.begin(), unset.end(), entry.substr(0, entry.find('='))) == unset.end())
            environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t output;
    posix_spawn_file_actions_init(&output);
    posix_spawn_file_actions_addopen(&output, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&output, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&output, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        sigset_t keyboard;
        sigemptyset(&keyboard);
        sigaddset(&keyboard, SIGINT);
        sigaddset(&keyboard, SIGQUIT);
        posix_spawnattr_setsigdefault(&attributes, &keyboard);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &output, &attributes, args.data(), envp.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&output);
    return pid;
}

}  // namespace test_support
