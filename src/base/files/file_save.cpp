// FileSave: a new version of a file put in place in one step, keeping what the old one allowed.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/files/access_list.h"
#include "base/files/file_system.h"
#include "base/files/file_system_detail.h"

using namespace file_system_detail;
using namespace access_list;

namespace {

// The file that an open of `native` for writing would reach: the links standing at its last
// element followed, as the kernel follows them; `exists` and `st` tell what stands there. False
// for a loop of links.
bool follow_links(std::string& native, struct stat& st, bool& exists) {
    constexpr int kMaxLinks = 40;  // the kernel's own limit for one lookup
    for (int links = 0;; ++links) {
        exists = ::lstat(native.c_str(), &st) == 0;
        if (!exists || !S_ISLNK(st.st_mode)) return true;
        std::string target;
        if (links == kMaxLinks || !read_link(native, target)) return false;
        const size_t slash = native.rfind('/');
        native = target[0] == '/' || slash == std::string::npos ? target : native.substr(0, slash + 1) + target;
    }
}

// The mode of a renewed file: the old one's where it kept the owner and group. Where it could not,
// no one may do more with it than with the old file. A group it could not keep gets no rights,
// and the others only those the old group also had, as the old group's members are others now;
// likewise for an owner it could not keep, whose place this process takes with the rights it had
// (`mine`).
mode_t narrowed_mode(mode_t mode, bool ownerKept, bool groupKept, mode_t mine) {
    const mode_t owner = (mode >> 6) & 7, group = (mode >> 3) & 7, others = mode & 7;
    const mode_t newOwner = ownerKept ? owner : mine;
    const mode_t newGroup = !groupKept ? 0 : ownerKept ? group : group & owner;
    const mode_t newOthers = others & (groupKept ? 7 : group) & (ownerKept ? 7 : owner);
    mode_t special = mode & S_ISVTX;
    if (ownerKept) special |= mode & S_ISUID;
    if (groupKept) special |= mode & S_ISGID;
    return special | newOwner << 6 | newGroup << 3 | newOthers;
}

// What this process may do with the file at `native`, as owner rights.
mode_t own_rights(const std::string& native) {
    mode_t rights = 0;
    if (::faccessat(AT_FDCWD, native.c_str(), R_OK, AT_EACCESS) == 0) rights |= 4;
    if (::faccessat(AT_FDCWD, native.c_str(), W_OK, AT_EACCESS) == 0) rights |= 2;
    if (::faccessat(AT_FDCWD, native.c_str(), X_OK, AT_EACCESS) == 0) rights |= 1;
    return rights;
}

// Gives the renewed file the old one's (at `native`) owner and group where this process may, then
// its mode and access list, narrowed where either could not be kept. The owner goes first, as a
// change of owner clears the set-id bits; the mode before the list, as a mode rewrites the list's
// owner, mask and others, while a list keeps the mode's set-id bits. The mode alone is narrowed as
// for a list not carried over, so a list that cannot be set leaves no one more than before.
void keep_owner_and_mode(int fd, const std::string& native, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    // The list a folder's default gave the temporary would widen with the mode; only the old
    // file's own may stand.
    (void)::fremovexattr(fd, kAccessListAttribute);
    struct stat now;
    if (::fstat(fd, &now) != 0) return;  // left private, which is never wider than before
    const bool ownerKept = now.st_uid == old.st_uid;
    const bool groupKept = now.st_gid == old.st_gid;
    const mode_t mine = ownerKept ? 0 : own_rights(native);
    const std::optional<AccessList> list = read_access_list(native);
    const mode_t mode = old.st_mode & 07777;
    // A file system without modes keeps the new file private, which is never wider than before.
    (void)::fchmod(fd, narrowed_mode(list ? class_mode(mode, *list, false) : mode, ownerKept, groupKept, mine));
    if (!list || list->empty()) return;
    const mode_t narrowed = narrowed_mode(class_mode(mode, *list, true), ownerKept, groupKept, mine);
    const mode_t oldOwner = entry_rights(*list, kOwnerEntry, 0);
    (void)write_access_list(fd, narrowed_list(*list, narrowed, ownerKept, groupKept, oldOwner));
}

// A temporary of this save's own beside `target`, made as mkstemp makes one: a fresh name that no
// other save uses, created exclusively (never through a link), private. It is the target's name
// with a dot before it and a dot and six random characters after, the name cut so that the whole
// fits the folder's limit wherever the target's own name fits. -1 when none can be made.
int make_temporary(const std::string& target, std::string& temporary) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    const size_t room = (limit > 0 ? static_cast<size_t>(limit) : kMaxNameLength) - std::strlen("..XXXXXX");
    if (name.size() > room) {
        // Never half a character: a file system may refuse a name that is no valid UTF-8.
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    temporary = folder + "." + name + ".XXXXXX";
    return ::mkostemp(temporary.data(), O_CLOEXEC);
}

}  // namespace

bool PlatformFileManager::FileSave(const std::wstring& path, ESaveKind kind,
                                   const std::function<bool(ITWFileReadWrite& file)>& write) {
    std::string target;
    if (!NativePath(path, target) || target.empty()) return false;
    struct stat old;
    bool existed = false;
    if (kind == eSaveUserFile) {
        if (!follow_links(target, old, existed)) return false;
        // Only what an open for writing would let this process write in place is renewed; root
        // may write any file, as such an open allows it.
        if (existed && (!S_ISREG(old.st_mode) || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
            return false;
    }
    std::string temporary;
    const int fd = make_temporary(target, temporary);
    if (fd < 0) return false;
    if (existed) keep_owner_and_mode(fd, target, old);
    bool written;
    {
        HandleWrapper file(fd);
        // On disk before it takes the old file's place, so a crash never leaves a cut file there.
        written = write(file) && ::fsync(fd) == 0;
    }
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
