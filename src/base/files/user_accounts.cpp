// The user's home and the user private groups, from the account databases.
#include "base/files/user_accounts.h"

#include <grp.h>
#include <pwd.h>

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

bool is_user_or_root(uid_t uid, uid_t user) { return uid == user || uid == 0; }

}  // namespace

std::string HomeOf(uid_t user) {
    static std::mutex lock;
    static bool known = false;  // guarded by lock
    static uid_t knownUser = 0;  // guarded by lock
    static std::string home;     // guarded by lock
    std::lock_guard<std::mutex> guard(lock);
    if (known && knownUser == user) return home;
    home.clear();
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    while (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir && found->pw_dir[0] == '/') {
        if (char* resolved = ::realpath(found->pw_dir, nullptr)) {
            home = resolved;
            std::free(resolved);
        }
    }
    known = true;
    knownUser = user;
    return home;
}

bool GroupIsUsersOwn(gid_t group, uid_t user) {
    std::vector<char> buffer(16384);
    struct group entry;
    struct group* found = nullptr;
    while (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    for (char** member = found ? found->gr_mem : nullptr; member && *member; ++member) {
        uid_t uid = 0;
        // A member the user database does not know could be anyone.
        if (!uid_of(*member, uid) || !is_user_or_root(uid, user)) return false;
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
        if (next->pw_gid == group && !is_user_or_root(next->pw_uid, user)) {
            own = false;
            break;
        }
    }
    ::endpwent();
    return own;
}

}  // namespace user_accounts
