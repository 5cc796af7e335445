// The product's private folders and files: the shared session registry, the relaunch list and its
// lock file live where only their owner can reach them.
//
// Contract
// - Stateless functions; any thread; they block on the file system only.
// - Their folders are made with PlatformFileManager::DirEnsurePrivate.
// - OpenPrivateFile opens (and with `create`, creates with mode 0600) a file without following a
//   link, and answers -1 unless it is a regular file owned by this user that no one else may open:
//   a file another user owns or can read or write is refused, so no one else can read or change
//   what the programs keep there. The descriptor is close-on-exec; the caller closes it.
// - Paths are wide strings, UTF-8 at the operating system.
#pragma once

#include <string>

namespace PrivateFiles {

int OpenPrivateFile(const std::wstring& path, int flags, bool create);
// True when `path` names a regular file owned by this user that no one else may open.
bool IsPrivateFile(int fd);

}  // namespace PrivateFiles
