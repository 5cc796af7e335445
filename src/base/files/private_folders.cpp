// DirEnsurePrivate: the private folders that hold the programs' settings and state.
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files/file_system.h"
#include "base/files/file_system_detail.h"
#include "base/files/refused_folders.h"

using namespace file_system_detail;

namespace {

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

}  // namespace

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
