// Tests that try files as other users: a child process that has become the user, and what its
// opens of each file find. Needs root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
    const pid_t child = start_as_user(who, act);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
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
