// The user's home and the user private group, from the account databases.
#include "base/files/user_accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace user_accounts {

namespace {

// One entry of a database through its reentrant look-up `find(entry, buffer, size, found)`, the
// buffer grown for as long as the entry does not fit; null where there is none. The entry's texts
// live in `buffer`.
template <class Entry, class Find>
Entry* look_up(Entry& entry, std::vector<char>& buffer, Find find) {
    buffer.resize(16384);
    Entry* found = nullptr;
    while (find(&entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    return found;
}

struct passwd* user_entry(uid_t user, struct passwd& entry, std::vector<char>& buffer) {
    return look_up(entry, buffer, [user](struct passwd* e, char* b, size_t n, struct passwd** f) {
        return ::getpwuid_r(user, e, b, n, f);
    });
}

// Whether the member `name` is the user or root; a name the user database does not know could be
// anyone.
bool member_is_user_or_root(const char* name) {
    struct passwd entry;
    std::vector<char> buffer;
    const struct passwd* found = look_up(entry, buffer, [name](struct passwd* e, char* b, size_t n, struct passwd** f) {
        return ::getpwnam_r(name, e, b, n, f);
    });
    return found && IsUserOrRoot(found->pw_uid);
}

// The accounts the user database lists, by primary group: a group's member list never names those
// whose primary group it is. Listed once a process, on first need, as listing a directory service
// may be slow; one that lists nobody leaves the name rule alone to judge.
const std::unordered_multimap<gid_t, uid_t>& accounts_by_primary_group() {
    static const std::unordered_multimap<gid_t, uid_t> accounts = [] {
        std::unordered_multimap<gid_t, uid_t> listed;
        const auto next = [](struct passwd* e, char* b, size_t n, struct passwd** f) {
            return ::getpwent_r(e, b, n, f);
        };
        struct passwd entry;
        std::vector<char> buffer;
        ::setpwent();
        while (const struct passwd* found = look_up(entry, buffer, next)) listed.emplace(found->pw_gid, found->pw_uid);
        ::endpwent();
        return listed;
    }();
    return accounts;
}

// Whether an account besides the user and root has `group` as its primary group.
bool others_have_as_primary_group(gid_t group) {
    const auto [first, last] = accounts_by_primary_group().equal_range(group);
    for (auto account = first; account != last; ++account)
        if (!IsUserOrRoot(account->second)) return true;
    return false;
}

}  // namespace

bool IsUserOrRoot(uid_t owner) { return owner == ::geteuid() || owner == 0; }

std::string DatabaseHome(uid_t user) {
    struct passwd entry;
    std::vector<char> buffer;
    const struct passwd* found = user_entry(user, entry, buffer);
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
    struct passwd user;
    std::vector<char> userBuffer;
    const struct passwd* me = user_entry(::geteuid(), user, userBuffer);
    if (!me || me->pw_gid != group || !me->pw_name) return false;
    struct group entry;
    std::vector<char> buffer;
    const struct group* found = look_up(entry, buffer, [group](struct group* e, char* b, size_t n, struct group** f) {
        return ::getgrgid_r(group, e, b, n, f);
    });
    // A primary group shared by many ("users", a directory's "Domain Users") bears no one's name.
    if (!found || !found->gr_name || std::strcmp(found->gr_name, me->pw_name) != 0) return false;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (!member_is_user_or_root(*member)) return false;
    return !others_have_as_primary_group(group);
}

}  // namespace user_accounts
