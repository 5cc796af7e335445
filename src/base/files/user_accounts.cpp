// The user's home and the user private groups, from the account databases.
#include "base/files/user_accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace user_accounts {

namespace {

// Answers the entry's uid of a user named `name`; false when there is none.
bool uid_of(const char* name, uid_t& uid) {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    while (::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    if (!found) return false;
    uid = found->pw_uid;
    return true;
}

}  // namespace

bool IsUserOrRoot(uid_t owner) { return owner == ::geteuid() || owner == 0; }

std::string DatabaseHome(uid_t user) {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    while (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    return found && found->pw_dir && found->pw_dir[0] == '/' ? std::string(found->pw_dir) : std::string();
}

std::string Home() {
    static std::mutex lock;
    static bool known = false;  // guarded by lock
    static std::string home;     // guarded by lock
    std::lock_guard<std::mutex> guard(lock);
    if (known) return home;
    const std::string listed = DatabaseHome(::geteuid());
    if (char* resolved = listed.empty() ? nullptr : ::realpath(listed.c_str(), nullptr)) {
        home = resolved;
        std::free(resolved);
    }
    known = true;
    return home;
}

bool GroupIsUsersOwn(gid_t group) {
    std::vector<char> buffer(16384);
    struct group entry;
    struct group* found = nullptr;
    while (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    for (char** member = found ? found->gr_mem : nullptr; member && *member; ++member) {
        uid_t uid = 0;
        // A member the user database does not know could be anyone.
        if (!uid_of(*member, uid) || !IsUserOrRoot(uid)) return false;
    }
    // Enumeration keeps its place in the library, shared by every thread: one walk at a time.
    static std::mutex enumeration;
    std::lock_guard<std::mutex> guard(enumeration);
    bool own = true;
    struct passwd account;
    struct passwd* next = nullptr;
    buffer.assign(16384, 0);
    ::setpwent();
    for (;;) {
        const int error = ::getpwent_r(&account, buffer.data(), buffer.size(), &next);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !next) break;
        if (next->pw_gid == group && !IsUserOrRoot(next->pw_uid)) {
            own = false;
            break;
        }
    }
    ::endpwent();
    return own;
}

}  // namespace user_accounts
