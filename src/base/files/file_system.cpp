// POSIX files and the XDG folder mapping behind PlatformFileManager; paths cross as UTF-8.
#include "base/files/file_system.h"
#include "base/files/file_system_detail.h"
#include "base/files/refused_folders.h"
#include "base/files/user_accounts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "base/system/assertion.h"
#include "base/text/text_conversion.h"

std::atomic<bool> PlatformFileManager::m_bIsBundle{false};

namespace {

std::string strip_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

namespace file_system_detail {

std::wstring from_native(const std::string& native) {
    return PlatformStringConversion::PlatformUTF8ToUTF32(native);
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

bool current_folder(std::string& folder) {
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return false;
        buffer.resize(buffer.size() * 2);
    }
    folder = buffer.data();
    return true;
}

std::string home_folder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return strip_trailing_slashes(home);
    const std::string listed = user_accounts::DatabaseHome(::geteuid());
    return listed.empty() ? listed : strip_trailing_slashes(listed);
}

long fuse_mount_owner(const std::string& mountinfo, uint64_t id) {
    std::istringstream lines(mountinfo);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        uint64_t mount = 0;
        if (!(fields >> mount) || mount != id) continue;
        // The optional fields end at " - ", after which come the type, the source and the options.
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) return -1;
        std::istringstream rest(line.substr(dash + 3));
        std::string type, source, options;
        if (!(rest >> type >> source >> options)) return -1;
        if (type != "fuse" && type != "fuseblk" && type.rfind("fuse.", 0) != 0) return -1;
        for (size_t at = 0; at <= options.size();) {
            size_t comma = options.find(',', at);
            if (comma == std::string::npos) comma = options.size();
            const std::string option = options.substr(at, comma - at);
            if (option.rfind("user_id=", 0) == 0) {
                char* end = nullptr;
                const unsigned long owner = std::strtoul(option.c_str() + 8, &end, 10);
                return end != option.c_str() + 8 && *end == 0 && owner <= 0xFFFFFFFFul ? long(owner) : -1;
            }
            at = comma + 1;
        }
        return -1;
    }
    return -1;
}

}  // namespace file_system_detail

using namespace file_system_detail;

namespace {

bool is_dir(const std::string& native) {
    struct stat st;
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An XDG base folder: the variable when it holds an absolute path, else HOME + fallback.
std::string xdg_folder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return strip_trailing_slashes(value);
    const std::string home = home_folder();
    if (home.empty()) return {};
    return home + "/" + fallback;
}

// Where the user application-support folder is: its lookup, its naming and the videos folder's
// user-dirs.dirs all start from here.
std::string user_config_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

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

bool base_folder(const std::string& native, std::wstring& path) {
    if (native.empty()) return false;
    // A fresh account may not have the base folder yet; the XDG rule is to make it private, and
    // nothing is made where another user could steer it.
    if (!is_dir(native)) {
        const tDirRefusal refusal = judge_private_way(native, 0, true);
        if (refusal.reason != EDirRefusal::kNone) {
            if (refusal.reason != EDirRefusal::kCannotMake && refusal.reason != EDirRefusal::kCannotReach)
                RefusedFolders::Note(refusal);
            return false;
        }
    }
    path = from_native(native);
    return true;
}

// Whether the configuration folder `config` may hold the user's user-dirs.dirs; where `note`, a
// refusal is noted, as DirEnsurePrivate notes its own.
bool user_dirs_readable(const std::string& config, bool note) {
    tDirRefusal refusal = judge_private_way(config, std::string::npos, false);
    if (refusal.reason == EDirRefusal::kNone) return true;
    // Not there yet: no file of the user's to read, and the lookup that makes it takes it.
    if (refusal.reason == EDirRefusal::kMissingInSharedFolder || !note) return false;
    // A sticky folder still holds the settings folder (the user's entry in it): only the file in it
    // is refused, and is named as such.
    struct stat st;
    if (refusal.reason == EDirRefusal::kOthersMayWrite && refusal.folder == from_native(config) &&
        ::stat(config.c_str(), &st) == 0 && (st.st_mode & S_ISVTX) != 0)
        refusal.file = L"user-dirs.dirs";
    RefusedFolders::Note(refusal);
    return false;
}

enum class EMount { kNone, kTrusted, kOtherUsers };

// Whether the item `entry` (lstat's `st`) is the root of a mount, and whose: a file system only
// root, or the user through a mount of their own, can put there, whoever its files show as their
// owner; but an ordinary user may mount a user-space file system on a folder of theirs, and it
// then shows its files as owned by whomever it likes: that mount is its user's. The kernel tells a
// mount root, bind mounts of the home's own file system included; where it cannot, a file system
// other than that of the folder it lies in (stat's `folder`) tells it.
EMount mount_at(const std::string& entry, const struct stat& st, const struct stat& folder) {
    struct statx sx;
    if (::statx(AT_FDCWD, entry.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0 ||
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0)
        return st.st_dev != folder.st_dev ? EMount::kTrusted : EMount::kNone;
    if ((sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0) return EMount::kNone;
    if ((sx.stx_mask & STATX_MNT_ID) == 0) return EMount::kTrusted;
    std::ifstream table("/proc/self/mountinfo");
    const std::string text{std::istreambuf_iterator<char>(table), std::istreambuf_iterator<char>()};
    const long owner = fuse_mount_owner(text, sx.stx_mnt_id);
    return owner < 0 || user_accounts::IsUserOrRoot(uid_t(owner)) ? EMount::kTrusted : EMount::kOtherUsers;
}

// Whether another user put the entry `name` in the home, reached as `reached` (`home` its stat): the
// recordings and session logs would go where they chose. The user's own link is followed wherever
// it leads, as the user chose that folder; a mount (but another user's own), and an entry of
// whoever owns the home (a file system that shows one owner for all), are no other user's. Where
// `note`, one passed over is noted, named in the home as HOME names it, however the way to it was
// spelled.
bool another_users_entry(const std::string& reached, const struct stat& home, const std::string& name, bool note) {
    const std::string entry = reached + "/" + name;
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0) return false;
    const EMount mount = S_ISLNK(st.st_mode) ? EMount::kNone : mount_at(entry, st, home);
    if (mount == EMount::kTrusted || (mount == EMount::kNone && st.st_uid == home.st_uid)) return false;
    tDirRefusal refusal;
    refusal.reason = mount == EMount::kOtherUsers ? EDirRefusal::kOtherOwner : judge_owner(st);
    if (refusal.reason == EDirRefusal::kNone) return false;
    if (note) {
        refusal.folder = from_native(home_folder() + "/" + name);
        std::string target;
        if (S_ISLNK(st.st_mode) && read_link(entry, target)) refusal.target = from_native(target);
        RefusedFolders::Note(refusal);
    }
    return true;
}

// Whether the absolute `path` passes through an entry another user put in the home. Every level of
// it whose folder is the home itself (the same file, reached by whatever spelling or link) is
// judged, so no way of writing it ("//", "./", "..", the home's path through a link) slips past.
bool placed_by_another_user(const std::string& path, bool note) {
    const std::string home = home_folder();
    struct stat homeSt;
    if (home.empty() || ::stat(home.c_str(), &homeSt) != 0) return false;
    std::string reached;  // the levels passed, as written; empty for /
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        struct stat folder;
        if (name != ".." && ::stat(reached.empty() ? "/" : reached.c_str(), &folder) == 0 &&
            folder.st_dev == homeSt.st_dev && folder.st_ino == homeSt.st_ino &&
            another_users_entry(reached, homeSt, name, note))
            return true;
        reached += "/" + name;
    }
    return false;
}

// XDG_VIDEOS_DIR from user-dirs.dirs: "$HOME/..." or an absolute path, in double quotes.
std::string xdg_videos_folder(bool note) {
    const std::string config = user_config_folder();
    // Where another user may change the way to the configuration, the file could be theirs, and
    // the recordings and session logs would go where they chose.
    if (config.empty() || !user_dirs_readable(config, note)) return {};
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_VIDEOS_DIR=\"";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        const size_t close = line.find('"', key.size());
        if (close == std::string::npos) return {};
        std::string value = line.substr(key.size(), close - key.size());
        if (value == "$HOME" || value.compare(0, 6, "$HOME/") == 0) {
            const std::string home = home_folder();
            if (home.empty()) return {};
            value = home + value.substr(5);
        }
        if (value.empty() || value[0] != '/' || placed_by_another_user(value, note)) return {};
        return strip_trailing_slashes(value);
    }
    return {};
}

// ~/Videos, unless another user put it in the home.
std::string home_videos_folder(const std::string& home, bool note) {
    if (home.empty()) return {};
    const std::string videos = home + "/Videos";
    return !placed_by_another_user(videos, note) && is_dir(videos) ? videos : std::string();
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

bool delete_item(const std::string& native) {
    if (::unlink(native.c_str()) == 0) return true;
    return errno == EISDIR && ::rmdir(native.c_str()) == 0;
}

}  // namespace

namespace file_system_detail {

std::string videos_folder(bool note) {
    const std::string chosen = xdg_videos_folder(note);
    if (!chosen.empty() && is_dir(chosen)) return chosen;
    // Looked at only where the user chose no folder: a ~/Videos passed over is said only where
    // the videos would have gone there.
    const std::string home = home_folder();
    const std::string videos = home_videos_folder(home, note);
    if (!videos.empty()) return videos;
    return !home.empty() && is_dir(home) ? home : std::string();
}

}  // namespace file_system_detail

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
    const std::string native = videos_folder(true);
    if (native.empty()) return false;
    path = from_native(native);
    return true;
}

bool PlatformFileManager::DirGetUserApplicationSupportFolderPath(std::wstring& path, bool) {
    return base_folder(user_config_folder(), path);
}

bool PlatformFileManager::DirNameUserApplicationSupportFolderPath(std::wstring& path) {
    const std::string native = user_config_folder();
    if (native.empty()) return false;
    path = from_native(native);
    return true;
}

bool PlatformFileManager::DirGetAllUsersApplicationSupportFolderPath(std::wstring& path, bool) {
    return base_folder(xdg_folder("XDG_STATE_HOME", ".local/state"), path);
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
    std::string cwd;
    if (!current_folder(cwd)) return false;
    path = from_native(cwd == "/" ? cwd : cwd + "/") + name;
    return true;
}

bool PlatformFileManager::SameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}
