// Tests that try files as other users: a child process that has become the user, and what its
// opens of each file find. Needs root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/child_wait.h"

namespace test_support {

// A user who tries the saved files, with the groups it belongs to (the first its own).
struct Identity {
    const char* name;
    uid_t uid;
    std::vector<gid_t> groups;
};

// Starts `act` in a child that has become `who`, and leaves it running; answers its id, or -1.
inline pid_t start_as_user(const Identity& who, const std::function<int()>& act) {
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t own = who.groups[0];
        if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setresgid(own, own, own) != 0 ||
            ::setresuid(who.uid, who.uid, who.uid) != 0)
            ::_exit(100);
        ::_exit(act());
    }
    return child;
}

// Runs `act` in a child that has become `who`; answers its exit code, or -1.
inline int as_user(const Identity& who, const std::function<int()>& act) {
    return test_support::ExitCodeWithin(start_as_user(who, act));
}

// Runs `act` as in as_user, handing it a pipe to write to; `told` is what it wrote.
inline int as_user_telling(const Identity& who, const std::function<int(int fd)>& act, std::string& told) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    const int rc = as_user(who, [&] { return act(ends[1]); });
    ::close(ends[1]);
    char buffer[512];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) told.append(buffer, size_t(n));
    ::close(ends[0]);
    return rc;
}

// Runs the program `command[0]` with the arguments after it as `who`, with `environment` its whole
// environment; `told` is what it printed on standard output. Answers its exit code, or -1 where it
// did not run, died of a signal, or had not ended within `limit` (it is then ended).
inline int run_as_user(const Identity& who, const std::vector<std::string>& command,
                       const std::vector<std::string>& environment, std::string& told,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<char*> argv, envp;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int ends[2];
    if (command.empty() || ::pipe2(ends, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t own = who.groups[0];
        if (::dup2(ends[1], STDOUT_FILENO) < 0 || ::setgroups(who.groups.size(), who.groups.data()) != 0 ||
            ::setresgid(own, own, own) != 0 || ::setresuid(who.uid, who.uid, who.uid) != 0)
            ::_exit(100);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return ms.count() > 0 ? int(ms.count()) : 0;
    };
    char buffer[512];
    while (child > 0) {
        pollfd readable{ends[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, left());
        if (ready < 0 && errno == EINTR) continue;
        const ssize_t n = ready > 0 ? ::read(ends[0], buffer, sizeof buffer) : 0;
        if (n <= 0) break;
        told.append(buffer, size_t(n));
    }
    ::close(ends[0]);
    if (child < 0) return -1;
    return test_support::ExitCodeWithin(child, (left() + 999) / 1000);
}

// What `who` may do with each file, as its opens find: 1 read, 2 write. Empty when it could not try.
inline std::vector<int> rights_of(const Identity& who, const std::vector<std::filesystem::path>& files) {
    std::string told;
    const int rc = as_user_telling(who, [&](int fd) {
        for (const std::filesystem::path& file : files) {
            char rights = 0;
            for (const auto& [flag, bit] : {std::pair{O_RDONLY, 1}, std::pair{O_WRONLY, 2}}) {
                const int opened = ::open(file.c_str(), flag | O_CLOEXEC);
                if (opened >= 0) rights = static_cast<char>(rights | bit);
                if (opened >= 0) ::close(opened);
            }
            if (::write(fd, &rights, 1) != 1) return 1;
        }
        return 0;
    }, told);
    if (rc != 0 || told.size() != files.size()) return {};
    return std::vector<int>(told.begin(), told.end());
}

}  // namespace test_support
