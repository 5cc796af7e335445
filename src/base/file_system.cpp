// POSIX files and the XDG folder mapping behind PlatformFileManager; paths cross as UTF-8.
#include "base/file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

#include "base/assertion.h"
#include "base/refused_folders.h"
#include "base/text_conversion.h"

std::atomic<bool> PlatformFileManager::m_bIsBundle{false};

namespace {

constexpr size_t kMaxNameLength = 255;

std::wstring from_native(const std::string& native) {
    return PlatformStringConversion::PlatformUTF8ToUTF32(native);
}

bool is_dir(const std::string& native) {
    struct stat st;
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string strip_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string home_folder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return strip_trailing_slashes(home);
    std::vector<char> buffer(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return strip_trailing_slashes(found->pw_dir);
    return {};
}

// An XDG base folder: the variable when it holds an absolute path, else HOME + fallback.
std::string xdg_folder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return strip_trailing_slashes(value);
    const std::string home = home_folder();
    if (home.empty()) return {};
    return home + "/" + fallback;
}

// Makes every missing level of an absolute folder path with the given mode.
bool make_folders(const std::string& native, mode_t mode) {
    if (native.empty()) return false;
    std::string prefix = native[0] == '/' ? "/" : "";
    size_t start = 0;
    while (start <= native.size()) {
        size_t end = native.find('/', start);
        if (end == std::string::npos) end = native.size();
        if (end > start) {
            if (!prefix.empty() && prefix.back() != '/') prefix += '/';
            prefix.append(native, start, end - start);
            if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
        }
        start = end + 1;
    }
    return is_dir(native);
}

bool base_folder(const char* variable, const char* fallback, std::wstring& path) {
    const std::string native = xdg_folder(variable, fallback);
    if (native.empty()) return false;
    // A fresh account may not have the base folder yet; the XDG rule is to make it private.
    if (!is_dir(native) && !make_folders(native, 0700)) return false;
    path = from_native(native);
    return true;
}

// XDG_VIDEOS_DIR from user-dirs.dirs: "$HOME/..." or an absolute path, in double quotes.
std::string xdg_videos_folder() {
    const std::string config = xdg_folder("XDG_CONFIG_HOME", ".config");
    if (config.empty()) return {};
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_VIDEOS_DIR=\"";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        const size_t close = line.find('"', key.size());
        if (close == std::string::npos) return {};
        std::string value = line.substr(key.size(), close - key.size());
        if (value == "$HOME") return home_folder();
        if (value.compare(0, 6, "$HOME/") == 0) {
            const std::string home = home_folder();
            return home.empty() ? std::string() : home + value.substr(5);
        }
        return value.size() > 0 && value[0] == '/' ? strip_trailing_slashes(value) : std::string();
    }
    return {};
}

bool write_all(int fd, const void* data, unsigned long count) {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        count -= static_cast<unsigned long>(n);
    }
    return true;
}

int open_file(const std::wstring& path, int flags, mode_t mode = 0666) {
    std::string native;
    if (!PlatformFileManager::NativePath(path, native)) return -1;
    int fd;
    do {
        fd = ::open(native.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::wstring cut_name(const std::wstring& name) {
    return name.size() > kMaxNameLength ? name.substr(0, kMaxNameLength) : name;
}

bool read_link(const std::string& link, std::string& target) {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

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

// One level of a private folder, made first when missing (`create`), judged by where it leads: a
// link is followed, since only the user or root could have put it in a folder that passed. A
// level that is missing and not to be made sets `missing`; `target` is where a link leads.
EDirRefusal judge_private_level(const std::string& native, bool create, bool& missing, int& error,
                                std::string& target) {
    // mkdir never follows a link, dangling or not: nothing is made wherever one points.
    if (create && ::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errno;
        return EDirRefusal::kCannotMake;
    }
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) {
        error = errno;
        missing = !create && error == ENOENT;
        return missing ? EDirRefusal::kNone : create && error == ENOENT ? EDirRefusal::kCannotMake
                                                                          : EDirRefusal::kCannotReach;
    }
    if (S_ISLNK(st.st_mode)) {
        if (!read_link(native, target)) target.clear();
        if (::stat(native.c_str(), &st) != 0) {
            error = errno;
            if (error == ELOOP) return EDirRefusal::kLinkLoop;
            if (error == ENOENT || error == ENOTDIR) return EDirRefusal::kLinkLeadsNowhere;
            return EDirRefusal::kCannotReach;
        }
    }
    if (!S_ISDIR(st.st_mode)) return EDirRefusal::kNotAFolder;
    if (st.st_uid != ::geteuid()) return EDirRefusal::kOtherOwner;
    if ((st.st_mode & 022) != 0) return EDirRefusal::kOthersMayWrite;
    return EDirRefusal::kNone;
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

// A file's access list as the kernel keeps it in this attribute: a little-endian version, then
// one entry (tag, rights, id) for the owner, each user named, the owning group, each group named,
// the mask and the others, in that order.
constexpr char kAccessListAttribute[] = "system.posix_acl_access";
constexpr uint32_t kAccessListVersion = 2;
enum : uint16_t {
    kOwnerEntry = 0x01,
    kUserEntry = 0x02,
    kOwningGroupEntry = 0x04,
    kGroupEntry = 0x08,
    kMaskEntry = 0x10,
    kOthersEntry = 0x20,
};
constexpr uint16_t kGroupClass = kUserEntry | kOwningGroupEntry | kGroupEntry | kMaskEntry;

struct AccessEntry {
    uint16_t tag;
    uint16_t rights;
    uint32_t id;
};
using AccessList = std::vector<AccessEntry>;

uint32_t little_endian(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// The access list of the file at `native`: none where its mode says all, empty where it has one
// that cannot be read.
std::optional<AccessList> read_access_list(const std::string& native) {
    std::vector<unsigned char> bytes;
    ssize_t size;
    do {
        size = ::lgetxattr(native.c_str(), kAccessListAttribute, nullptr, 0);
        if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) return std::nullopt;
        if (size < 0) return AccessList();
        bytes.resize(static_cast<size_t>(size));
        size = ::lgetxattr(native.c_str(), kAccessListAttribute, bytes.data(), bytes.size());
    } while (size < 0 && errno == ERANGE);  // it grew between the two looks
    AccessList list;
    if (size < 4 || (size - 4) % 8 != 0 || little_endian(bytes.data(), 4) != kAccessListVersion) return list;
    for (size_t at = 4; at < static_cast<size_t>(size); at += 8)
        list.push_back({static_cast<uint16_t>(little_endian(&bytes[at], 2)),
                        static_cast<uint16_t>(little_endian(&bytes[at + 2], 2) & 7), little_endian(&bytes[at + 4], 4)});
    return list;
}

bool write_access_list(int fd, const AccessList& list) {
    std::vector<unsigned char> bytes;
    auto put = [&bytes](uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    put(kAccessListVersion, 4);
    for (const AccessEntry& entry : list) {
        put(entry.tag, 2);
        put(entry.rights, 2);
        put(entry.id, 4);
    }
    return ::fsetxattr(fd, kAccessListAttribute, bytes.data(), bytes.size(), 0) == 0;
}

// The rights of the list's entry of `tag`, or `otherwise` where it has none.
mode_t entry_rights(const AccessList& list, uint16_t tag, mode_t otherwise) {
    for (const AccessEntry& entry : list)
        if (entry.tag == tag) return entry.rights;
    return otherwise;
}

// The old file's rights by the classes of a mode, as narrowed_mode takes them, from its mode and
// its access list (empty where it cannot be read). With a list the mode's group bits are its mask,
// so the owning group's own rights (as the mask lets them) stand there instead. Where the list is
// not carried over, each user and group it names falls among the owning group or the others, so
// both get no more than the narrowest entry of the group class; a list that cannot be read gives
// them nothing.
mode_t class_mode(mode_t mode, const AccessList& list, bool carried) {
    const mode_t owner = entry_rights(list, kOwnerEntry, (mode >> 6) & 7);
    const mode_t mask = entry_rights(list, kMaskEntry, (mode >> 3) & 7);
    mode_t group = entry_rights(list, kOwningGroupEntry, 0) & mask;
    mode_t others = entry_rights(list, kOthersEntry, mode & 7);
    if (!carried) {
        for (const AccessEntry& entry : list)
            if (entry.tag & kGroupClass) group &= entry.rights;
        others &= group;
    }
    return (mode & 07000) | owner << 6 | group << 3 | others;
}

// The old access list for the renewed file: as it was where owner and group were kept. Else the
// owner, the owning group and the others get what narrowed_mode gives them (`narrowed`), and where
// the owner was not kept, no entry of the group class more than the old owner had (`oldOwner`), as
// the old owner may be among them now.
AccessList narrowed_list(AccessList list, mode_t narrowed, bool ownerKept, bool groupKept, mode_t oldOwner) {
    if (ownerKept && groupKept) return list;
    for (AccessEntry& entry : list) {
        if (entry.tag == kOwnerEntry) entry.rights = (narrowed >> 6) & 7;
        if (entry.tag == kOwningGroupEntry) entry.rights = (narrowed >> 3) & 7;
        if (entry.tag == kOthersEntry) entry.rights = narrowed & 7;
        if (!ownerKept && (entry.tag & (kUserEntry | kGroupEntry | kMaskEntry))) entry.rights &= oldOwner;
    }
    return list;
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

bool delete_item(const std::string& native) {
    if (::unlink(native.c_str()) == 0) return true;
    return errno == EISDIR && ::rmdir(native.c_str()) == 0;
}

}  // namespace

// ---- HandleWrapper ----

HandleWrapper::HandleWrapper(int refNum) : m_refNum(refNum) {
    if (m_refNum < 0) WriteToLog(__FILE__, __LINE__, "m_refNum >= 0");
}

HandleWrapper::~HandleWrapper() {
    if (m_refNum >= 0) ::close(m_refNum);
}

bool HandleWrapper::Tell(long long& position) {
    const off_t at = ::lseek(m_refNum, 0, SEEK_CUR);
    position = at < 0 ? -1 : static_cast<long long>(at);
    return at >= 0;
}

bool HandleWrapper::Size(long long& size) {
    struct stat st;
    if (::fstat(m_refNum, &st) != 0) {
        size = 0;
        return false;
    }
    size = static_cast<long long>(st.st_size);
    return true;
}

bool HandleWrapper::Seek(long long offset, ETWFileSeek origin, long long& newPosition) {
    const int whence = origin == eSeekFromStart ? SEEK_SET : origin == eSeekFromEnd ? SEEK_END : SEEK_CUR;
    if (!kept(::lseek(m_refNum, static_cast<off_t>(offset), whence) >= 0)) {
        newPosition = -1;
        return false;
    }
    return Tell(newPosition);
}

bool HandleWrapper::Read(void* buffer, unsigned long count, unsigned long& read) {
    read = 0;
    char* p = static_cast<char*>(buffer);
    while (read < count) {
        const ssize_t n = ::read(m_refNum, p + read, count - read);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        read += static_cast<unsigned long>(n);
    }
    return read == count || read > 0;
}

bool HandleWrapper::kept(bool ok) {
    if (!ok) m_lastError = errno ? errno : EIO;
    return ok;
}

bool HandleWrapper::Write(const void* data, unsigned long count) { return kept(write_all(m_refNum, data, count)); }

bool HandleWrapper::SetSize(long long size) {
    int result;
    do {
        result = ::ftruncate(m_refNum, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return kept(result == 0);
}

bool HandleWrapper::Write(const std::wstring& text) {
    return Write(text.data(), static_cast<unsigned long>(text.size() * sizeof(wchar_t)));
}

bool HandleWrapper::Append(const void* data, unsigned long count) {
    if (!kept(::lseek(m_refNum, 0, SEEK_END) >= 0)) return false;
    return kept(write_all(m_refNum, data, count));
}

bool HandleWrapper::Append(const std::wstring& text) {
    return Append(text.data(), static_cast<unsigned long>(text.size() * sizeof(wchar_t)));
}

// ---- PlatformFileManager ----

bool PlatformFileManager::NativePath(const std::wstring& path, std::string& native) {
    // An embedded NUL would silently cut the path short at the system call.
    if (path.find(L'\0') != std::wstring::npos) return false;
    return PlatformStringConversion::PlatformUTF32ToUTF8(path, native);
}

bool PlatformFileManager::DirGetModuleFilePath(std::wstring& path) {
    std::string native;
    if (!read_link("/proc/self/exe", native)) return false;
    path = from_native(native);
    return true;
}

bool PlatformFileManager::DirGetModuleDirPath(std::wstring& path, bool bundle) {
    std::wstring file;
    if (!DirGetModuleFilePath(file)) return false;
    const size_t slash = file.rfind(L'/');
    if (slash == std::wstring::npos) return false;
    std::wstring folder = slash == 0 ? L"/" : file.substr(0, slash);
    if (bundle) {
        // The program of an installation lives in bin/; the installation folder holds bin/.
        const size_t up = folder.rfind(L'/');
        if (up == std::wstring::npos) return false;
        folder = up == 0 ? L"/" : folder.substr(0, up);
    }
    path = folder;
    return true;
}

bool PlatformFileManager::DirGetUsersVideoPath(std::wstring& path, bool) {
    std::string candidates[] = {xdg_videos_folder(), home_folder().empty() ? "" : home_folder() + "/Videos",
                                home_folder()};
    for (const auto& native : candidates) {
        if (!native.empty() && is_dir(native)) {
            path = from_native(native);
            return true;
        }
    }
    return false;
}

bool PlatformFileManager::DirGetUserApplicationSupportFolderPath(std::wstring& path, bool) {
    return base_folder("XDG_CONFIG_HOME", ".config", path);
}

bool PlatformFileManager::DirGetAllUsersApplicationSupportFolderPath(std::wstring& path, bool) {
    return base_folder("XDG_STATE_HOME", ".local/state", path);
}

bool PlatformFileManager::DirEnsure(const std::wstring& path) {
    if (path.empty()) return false;
    // Each level's name is cut to 255 characters, as the folder names the system makes always were.
    std::wstring cut = path[0] == L'/' ? L"/" : L"";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'/', start);
        if (end == std::wstring::npos) end = path.size();
        if (end > start) {
            if (!cut.empty() && cut.back() != L'/') cut += L'/';
            cut += cut_name(path.substr(start, end - start));
        }
        start = end + 1;
    }
    std::string native;
    if (!NativePath(cut, native)) return false;
    return make_folders(native, 0700);
}

bool PlatformFileManager::DirEnsurePrivate(const std::wstring& base, const std::wstring& relative, bool create,
                                           tDirRefusal* refusal) {
    if (refusal) *refusal = {};
    std::string native, rest;
    if (!NativePath(base, native) || !NativePath(relative, rest) || native.empty()) return false;
    tDirRefusal found;
    std::string target;
    size_t start = 0;
    while (start < rest.size() && found.reason == EDirRefusal::kNone) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        if (end > start) {
            native += "/" + rest.substr(start, end - start);
            bool missing = false;
            found.reason = judge_private_level(native, create, missing, found.error, target);
            if (missing) return true;
        }
        start = end + 1;
    }
    if (found.reason == EDirRefusal::kNone) return true;
    found.folder = from_native(native);
    found.target = from_native(target);
    RefusedFolders::Note(found);
    if (refusal) *refusal = found;
    return false;
}

bool PlatformFileManager::DirExists(const std::wstring& path) {
    std::string native;
    return NativePath(path, native) && is_dir(native);
}

bool PlatformFileManager::DirDelete(const std::wstring& path) {
    std::string native;
    return NativePath(path, native) && ::rmdir(native.c_str()) == 0;
}

ITWFileReadOnly* PlatformFileManager::FileOpenReadOnly(const std::wstring& path) {
    // Without O_NONBLOCK a FIFO would hold the open until a writer came, deaf to every signal.
    const int fd = open_file(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    return new HandleWrapper(fd);
}

ITWFileAppendOnly* PlatformFileManager::FileOpenAppend(const std::wstring& path, ETruncateOnOpen truncate) {
    const int fd = open_file(path, O_WRONLY | O_APPEND | O_CREAT | (truncate == eTruncate ? O_TRUNC : 0));
    return fd < 0 ? nullptr : new HandleWrapper(fd);
}

ITWFileAppendOnly* PlatformFileManager::FileOpenPrivateAppend(const std::wstring& path) {
    const int fd = open_file(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ((st.st_mode & 077) && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return nullptr;
    }
    return new HandleWrapper(fd);
}

ITWFileReadWrite* PlatformFileManager::FileOpenNew(const std::wstring& path) {
    const int fd = open_file(path, O_RDWR | O_CREAT | O_TRUNC);
    return fd < 0 ? nullptr : new HandleWrapper(fd);
}

bool PlatformFileManager::FileCreate(const std::wstring& path) {
    const size_t slash = path.rfind(L'/');
    const std::wstring folder = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (name.empty()) return false;
    const int fd = open_file(folder + cut_name(name), O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

ITWFileReadWrite* PlatformFileManager::FileCreateNew(const std::wstring& path) {
    const int fd = open_file(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    return fd < 0 ? nullptr : new HandleWrapper(fd);
}

bool PlatformFileManager::FileExists(const std::wstring& path) {
    std::string native;
    struct stat st;
    return NativePath(path, native) && ::lstat(native.c_str(), &st) == 0;
}

namespace {
// The kind of the item at `path` itself (lstat's st_mode), 0 when there is none.
mode_t ItemKind(const std::wstring& path) {
    std::string native;
    struct stat st;
    return PlatformFileManager::NativePath(path, native) && ::lstat(native.c_str(), &st) == 0 ? st.st_mode & S_IFMT
                                                                                                : 0;
}
}  // namespace

bool PlatformFileManager::FileIsRegularOrLink(const std::wstring& path) {
    const mode_t kind = ItemKind(path);
    return kind == S_IFREG || kind == S_IFLNK;
}

bool PlatformFileManager::FileIsOther(const std::wstring& path) {
    const mode_t kind = ItemKind(path);
    return kind != 0 && kind != S_IFREG && kind != S_IFLNK;
}

bool PlatformFileManager::FileDelete(const std::wstring& path) {
    std::string native;
    return NativePath(path, native) && delete_item(native);
}

bool PlatformFileManager::FileTruncate(const std::wstring& path) {
    std::string native;
    return NativePath(path, native) && ::truncate(native.c_str(), 0) == 0;
}

bool PlatformFileManager::FileRename(const std::wstring& newPath, const std::wstring& existingPath) {
    const size_t slash = newPath.rfind(L'/');
    const std::wstring name = slash == std::wstring::npos ? newPath : newPath.substr(slash + 1);
    if (name.empty() || name == L"." || name == L"..") return false;
    const size_t existing_slash = existingPath.rfind(L'/');
    const std::wstring folder =
        existing_slash == std::wstring::npos ? L"" : existingPath.substr(0, existing_slash + 1);
    std::string from, to;
    if (!NativePath(existingPath, from) || !NativePath(folder + name, to)) return false;
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return false;
    // Callers move a file aside to the first free name; replacing an existing one would lose it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::lstat(to.c_str(), &st) == 0) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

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

bool PlatformFileManager::FileGetSize(const std::wstring& path, long long& size) {
    size = 0;
    const int fd = open_file(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0;
    if (ok) size = static_cast<long long>(st.st_size);
    ::close(fd);
    return ok;
}

int PlatformFileManager::FileOpen(const std::wstring& path, int permission) {
    const int flags = permission == 3 ? O_RDWR : permission == 2 ? O_WRONLY : O_RDONLY;
    return open_file(path, flags);
}

bool PlatformFileManager::FileGetAbsolutePath(const std::wstring& name, std::wstring& path) {
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return false;
        buffer.resize(buffer.size() * 2);
    }
    std::string cwd(buffer.data());
    path = from_native(cwd == "/" ? cwd : cwd + "/") + name;
    return true;
}
