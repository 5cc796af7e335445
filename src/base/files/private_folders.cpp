// DirEnsurePrivate: the private folders that hold the programs' settings and state, and the way to
// them that no other user may change; FileOpenTrustedProgram: a program file on such a way, opened
// as it was judged.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "base/files/access_list.h"
#include "base/files/file_system.h"
#include "base/files/file_system_detail.h"
#include "base/files/refused_folders.h"
#include "base/files/user_accounts.h"

using namespace file_system_detail;

namespace {

constexpr int kMostLinks = 40;  // as many as the kernel follows in one path

struct Part {
    std::string name;
    bool makeable;  // a level of the caller's own path that may be made when missing
};

// The parts of `path`, in front of `parts`; those that start at `makeFrom` or later may be made.
void put_parts(std::deque<Part>& parts, const std::string& path, size_t makeFrom) {
    std::deque<Part> found;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".") found.push_back({name, start >= makeFrom});
        start = end + 1;
    }
    parts.insert(parts.begin(), found.begin(), found.end());
}

std::string parent_of(const std::string& folder) {
    const size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Above the user's home the administrator laid the way, as for every other account.
bool above(const std::string& folder, const std::string& home) {
    if (home.empty()) return false;
    if (folder == "/") return home != "/";
    return home.size() > folder.size() && home.compare(0, folder.size(), folder) == 0 && home[folder.size()] == '/';
}

// Who may lay the way: the user, root, and for a program file the owner of the program's own file
// (`also`; root where there is none besides).
struct Trusted {
    uid_t also = 0;
    bool operator()(uid_t owner) const { return user_accounts::IsUserOrRoot(owner) || owner == also; }
};

// Whether someone besides the trusted may write the item through its group class: its owning
// group, or a user or group its access list names, where the list's mask lets them.
bool group_class_may_write_for_others(const std::string& native, const struct stat& st, Trusted trusted) {
    if ((st.st_mode & S_IWGRP) == 0) return false;
    const auto list = access_list::read_access_list(native);
    if (!list) return !user_accounts::GroupIsUsersOwn(st.st_gid);
    if (list->empty()) return true;  // a list that cannot be read could name anyone
    const mode_t mask = access_list::entry_rights(*list, access_list::kMaskEntry, 7);
    for (const access_list::AccessEntry& entry : *list) {
        if ((entry.rights & mask & 2) == 0) continue;
        if (entry.tag == access_list::kUserEntry && !trusted(entry.id)) return true;
        const gid_t group = entry.tag == access_list::kOwningGroupEntry ? st.st_gid : entry.id;
        if ((entry.tag == access_list::kOwningGroupEntry || entry.tag == access_list::kGroupEntry) &&
            !user_accounts::GroupIsUsersOwn(group))
            return true;
    }
    return false;
}

// Whether the item `st` tells of, in a sticky folder others may write, is sure to be the user's own
// doing: a rename keeps a file's owner and anyone may rename a file out of a folder of their own,
// and a hard link is one more name of a file whoever made it; so only the user's own file with one
// name, and for root none.
bool put_there_by_user(const struct stat& st) {
    return st.st_uid == ::geteuid() && st.st_uid != 0 && st.st_nlink == 1;
}

// Whether the file open at `fd` (which `name` named as it was opened) begins with "#!"; `read` false
// where its start cannot be read through that name as that very file, `error` then the errno of the
// open or read that failed (0 where another file stood at the name).
bool begins_as_script(int fd, const std::string& name, bool& read, int& error) {
    read = false;
    error = 0;
    const int in = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) {
        error = errno;
        return false;
    }
    struct stat opened, st;
    char start[2] = {};
    if (::fstat(fd, &opened) != 0 || ::fstat(in, &st) != 0) {
        error = errno;
    } else if (st.st_dev == opened.st_dev && st.st_ino == opened.st_ino) {
        read = ::pread(in, start, sizeof start, 0) >= 0;
        if (!read) error = errno;
    }
    ::close(in);
    return read && start[0] == '#' && start[1] == '!';
}

// An item on the way, a folder or the program file at its end: a trusted owner's, and written by
// no one else, unless it is a sticky folder and not the last (`last`): then only the entry on the
// way must be a trusted owner's (`shared`).
EDirRefusal judge_on_way(const std::string& native, const struct stat& st, bool last, bool& shared,
                         Trusted trusted) {
    shared = false;
    if (const EDirRefusal owner = judge_owner(st, trusted.also); owner != EDirRefusal::kNone) return owner;
    if ((st.st_mode & S_IWOTH) == 0 && !group_class_may_write_for_others(native, st, trusted))
        return EDirRefusal::kNone;
    // In a sticky folder no one may rename or remove another's entry.
    if ((st.st_mode & S_ISVTX) == 0 || last) return EDirRefusal::kOthersMayWrite;
    shared = true;
    return EDirRefusal::kNone;
}

// What a walk is for. The way to a private folder: the levels of the caller's own path from byte
// `makeFrom` on may be made where `create`, and above the user's home the way is the
// administrator's. The way to a program file: judged from the root, with the owner of the
// program's own file (`alsoTrusted`) counted with the user and root, nothing made, and a regular
// file at its end.
struct ToFolder {
    size_t makeFrom;
    bool create;
};
struct ToProgram {
    uid_t alsoTrusted;
};

// The walk along `written`, as the kernel resolves it, judging each folder and link it passes.
class Way {
public:
    Way(const std::string& written, ToFolder rule)
        : m_create(rule.create), m_toProgram(false), m_home(user_accounts::Home()) {
        put_parts(m_parts, written, rule.makeFrom);
    }
    Way(const std::string& written, ToProgram rule)
        : m_create(false), m_toProgram(true), m_trusted{rule.alsoTrusted} {
        put_parts(m_parts, written, std::string::npos);
    }

    tDirRefusal Judge() {
        Walk();
        return m_found;
    }

    // The program file a passed way to a program ended in: its path with no link in it, and what
    // lstat found there; an empty path where none stands there yet.
    const std::string& ProgramFile() const { return m_file; }
    const struct stat& ProgramStat() const { return m_fileStat; }
    // Whether others may put another file at ProgramFile()'s name: it lies in a sticky folder they
    // write (the walk ends in the folder that holds it).
    bool ProgramInSharedFolder() const { return m_shared; }

private:
    // False with the refusal in m_found; true where every level passed or the rest is not there yet.
    bool Walk() {
        if (!Enter("/", false)) return false;
        while (!m_parts.empty()) {
            const Part part = m_parts.front();
            m_parts.pop_front();
            const bool end = m_inLink && m_parts.size() == m_linkRest;
            if (part.name == "..") {
                if (!Enter(parent_of(m_current), end)) return false;
                continue;
            }
            const std::string next = join(m_current, part.name);
            struct stat st;
            if (::lstat(next.c_str(), &st) != 0) {
                if (errno != ENOENT) return Refuse(EDirRefusal::kCannotReach, next, end, errno);
                // Nothing is made where a link points.
                if (m_inLink) return Refuse(EDirRefusal::kLinkLeadsNowhere, next, true);
                if (!part.makeable || !m_create) {
                    if (m_create) return Refuse(EDirRefusal::kCannotMake, next, end, ENOENT);
                    // Not there yet: only the user or root may put it there, but in a shared folder.
                    return !m_shared || Refuse(EDirRefusal::kMissingInSharedFolder, next, end);
                }
                if (::mkdir(next.c_str(), 0700) != 0 && errno != EEXIST)
                    return Refuse(EDirRefusal::kCannotMake, next, end, errno);
                if (::lstat(next.c_str(), &st) != 0) return Refuse(EDirRefusal::kCannotMake, next, end, errno);
            }
            if (S_ISLNK(st.st_mode)) {
                if (!Follow(next, st)) return false;
            } else if (m_toProgram && m_parts.empty() && S_ISREG(st.st_mode)) {
                bool shared;
                const EDirRefusal reason = judge_on_way(next, st, true, shared, m_trusted);
                if (reason != EDirRefusal::kNone) return Refuse(reason, next, end);
                if (m_shared && !put_there_by_user(st)) return Refuse(EDirRefusal::kOthersMayHavePutIt, next, end);
                m_file = next;
                m_fileStat = st;
                return true;
            } else if (!S_ISDIR(st.st_mode)) {
                return Refuse(EDirRefusal::kNotAFolder, next, end);
            } else if (!Enter(next, end)) {
                return false;
            }
        }
        // A way to a program that ends in a folder has no program at its end.
        return !m_toProgram || Refuse(EDirRefusal::kNotAFolder, m_current, true);
    }

    // Makes `folder`, judged, the current folder.
    bool Enter(const std::string& folder, bool end) {
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0) return Refuse(EDirRefusal::kCannotReach, folder, end, errno);
        m_current = folder;
        m_shared = false;
        // A program is run whole: whoever could change a folder above the home could put another
        // program in its place.
        if (m_toProgram || !above(folder, m_home)) {
            const EDirRefusal reason = judge_on_way(folder, st, m_parts.empty(), m_shared, m_trusted);
            if (reason != EDirRefusal::kNone) return Refuse(reason, folder, end);
        }
        if (end) m_inLink = false;
        return true;
    }

    // Puts where the link at `link` leads in front of the rest of the way.
    bool Follow(const std::string& link, const struct stat& st) {
        if (const EDirRefusal owner = judge_owner(st, m_trusted.also); owner != EDirRefusal::kNone)
            return Refuse(owner, link, false);
        // A link to a program, as the program itself.
        if (m_toProgram && m_shared && !put_there_by_user(st))
            return Refuse(EDirRefusal::kOthersMayHavePutIt, link, false);
        if (!m_inLink) {
            m_inLink = true;
            m_link = link;
            m_linkRest = m_parts.size();
        }
        if (++m_links > kMostLinks) return Refuse(EDirRefusal::kLinkLoop, m_link, true);
        std::string target;
        if (!read_link(link, target)) return Refuse(EDirRefusal::kCannotReach, link, false, errno);
        put_parts(m_parts, target, std::string::npos);
        return target.empty() || target[0] != '/' || Enter("/", false);
    }

    // Notes why `item` is refused; always false. Where a chain of links from the caller's path
    // ends (`end`), its first link is named with the item it leads to; a loop names where its
    // first link leads, and another user's link where it leads.
    bool Refuse(EDirRefusal reason, const std::string& item, bool end, int error = 0) {
        m_found.reason = reason;
        m_found.error = error;
        const std::string& named = reason == EDirRefusal::kLinkLoop || (m_inLink && end) ? m_link : item;
        m_found.folder = from_native(named);
        std::string target;
        if (reason == EDirRefusal::kLinkLoop || reason == EDirRefusal::kOtherUsersLink) {
            if (read_link(named, target)) m_found.target = from_native(target);
        } else if (named != item) {
            m_found.target = from_native(item);
        }
        return false;
    }

    const bool m_create;
    const bool m_toProgram;
    const Trusted m_trusted{};
    const std::string m_home;  // unused on a way to a program
    std::string m_file;
    struct stat m_fileStat {};
    std::deque<Part> m_parts;  // the rest of the way
    std::string m_current;     // the folder reached, with no link in its path
    bool m_shared = false;     // the current folder is sticky and others may write it
    int m_links = 0;
    // The chain of links being followed from the caller's path: its first link, and how many parts
    // of the way were left behind it.
    bool m_inLink = false;
    std::string m_link;
    size_t m_linkRest = 0;
    tDirRefusal m_found;
};

}  // namespace

namespace file_system_detail {

EDirRefusal judge_owner(const struct stat& st, uid_t alsoTrusted) {
    if (Trusted{alsoTrusted}(st.st_uid)) return EDirRefusal::kNone;
    return S_ISLNK(st.st_mode) ? EDirRefusal::kOtherUsersLink : EDirRefusal::kOtherOwner;
}

tDirRefusal judge_private_way(const std::string& native, size_t makeFrom, bool create) {
    return Way(native, ToFolder{makeFrom, create}).Judge();
}

}  // namespace file_system_detail

bool PlatformFileManager::DirEnsurePrivate(const std::wstring& base, const std::wstring& relative, bool create,
                                           tDirRefusal* refusal) {
    if (refusal) *refusal = {};
    std::string native, rest;
    if (!NativePath(base, native) || !NativePath(relative, rest) || native.empty()) return false;
    if (native[0] != '/') {
        std::string here;
        if (!current_folder(here)) return false;
        native = here + "/" + native;
    }
    const size_t makeFrom = native.size();
    const tDirRefusal found = judge_private_way(native + "/" + rest, makeFrom, create);
    if (found.reason == EDirRefusal::kNone) return true;
    // Nothing of the user's stands there yet, and the lookup that makes it will take it as the
    // user's own: naming it as refused would be wrong by then.
    if (found.reason != EDirRefusal::kMissingInSharedFolder) RefusedFolders::Note(found);
    if (refusal) *refusal = found;
    return false;
}

int PlatformFileManager::FileOpenTrustedProgram(const std::string& native, uid_t alsoTrusted,
                                                tDirRefusal& refusal, tProgramRun* run) {
    if (run) *run = {};
    // A trusted user may replace the file while it is judged (a rebuild, an upgrade): judged again.
    for (int tries = 0; tries < 3; ++tries) {
        refusal = {};
        if (native.empty() || native[0] != '/') {
            refusal.error = ENOENT;
            return -1;
        }
        Way way(native, ToProgram{alsoTrusted});
        refusal = way.Judge();
        // Not there (yet): nothing to run, whoever could put it there.
        if (refusal.reason == EDirRefusal::kMissingInSharedFolder ||
            (refusal.reason == EDirRefusal::kNone && way.ProgramFile().empty())) {
            refusal = {};
            refusal.error = ENOENT;
            return -1;
        }
        if (refusal.reason != EDirRefusal::kNone) return -1;
        // The very file judged, by a path with no link in it on a way only trusted users may
        // change; the open file, which is what an exec runs, must still be it as it was judged.
        const int fd = ::open(way.ProgramFile().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT || errno == ELOOP) continue;
            refusal.error = errno;
            return -1;
        }
        const struct stat& judged = way.ProgramStat();
        struct stat st;
        if (::fstat(fd, &st) != 0 || st.st_dev != judged.st_dev || st.st_ino != judged.st_ino ||
            st.st_mode != judged.st_mode || st.st_uid != judged.st_uid || st.st_gid != judged.st_gid) {
            ::close(fd);
            continue;
        }
        if (run) {
            run->script = begins_as_script(fd, way.ProgramFile(), run->startRead, run->startReadError);
            if (!way.ProgramInSharedFolder()) run->trustedPath = way.ProgramFile();
        }
        return fd;
    }
    refusal = {};
    refusal.error = EAGAIN;
    return -1;
}
