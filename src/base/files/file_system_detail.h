// What the parts of the file layer share inside src/base/files: paths back from the system, links
// read whole, the longest name a folder takes, the home, the private way to a folder, who put an
// item, and the videos folder.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/files/file_system.h"

namespace file_system_detail {

constexpr size_t kMaxNameLength = 255;

std::wstring from_native(const std::string& native);
// The text of the link at `link`, however long; false when it is none or cannot be read.
bool read_link(const std::string& link, std::string& target);
// The process's working folder, however long; false when it cannot be told.
bool current_folder(std::string& folder);
// The user's home: $HOME where it is absolute, else the one the user database gives; empty where
// neither names one. Trailing slashes are dropped.
std::string home_folder();
// The user a FUSE mount belongs to (its "user_id=" option), for mount `id` of the mount table
// `mountinfo` (as /proc/self/mountinfo gives it); -1 where that mount is another kind or unlisted.
long fuse_mount_owner(const std::string& mountinfo, uint64_t id);
// The way to the absolute folder `native` judged as DirEnsurePrivate judges it; the missing levels
// that start at byte `makeFrom` or later are made when `create`. kNone where the way passed.
tDirRefusal judge_private_way(const std::string& native, size_t makeFrom, bool create);
// kNone where the user, root or `alsoTrusted` put the item `st` tells of (as lstat found it); else
// why it is not followed: kOtherUsersLink for a link, kOtherOwner for anything else.
EDirRefusal judge_owner(const struct stat& st, uid_t alsoTrusted = 0);
// The folder DirGetUsersVideoPath answers, empty where there is none; only where `note` are the
// folders it passes over for another user's sake noted for RefusedFolders.
std::string videos_folder(bool note);

}  // namespace file_system_detail
