// Tests that try files as other users: a child process that has become the user, and what its
// opens of each file find. Needs root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

// What `who` may do with each file, as its opens find: 1 read, 2 write. Empty when it could not try.
inline std::vector<int> rights_of(const Identity& who, const std::vector<std::filesystem::path>& files) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const int rc = as_user(who, [&] {
        for (const std::filesystem::path& file : files) {
            char rights = 0;
            for (const auto& [flag, bit] : {std::pair{O_RDONLY, 1}, std::pair{O_WRONLY, 2}}) {
                const int fd = ::open(file.c_str(), flag | O_CLOEXEC);
                if (fd >= 0) rights = static_cast<char>(rights | bit);
                if (fd >= 0) ::close(fd);
            }
            if (::write(ends[1], &rights, 1) != 1) return 1;
        }
        return 0;
    });
    ::close(ends[1]);
    std::vector<int> found;
    char rights;
    while (::read(ends[0], &rights, 1) == 1) found.push_back(rights);
    ::close(ends[0]);
    return rc == 0 && found.size() == files.size() ? found : std::vector<int>();
}

}  // namespace test_support
