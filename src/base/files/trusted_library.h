// Where the programs load code from at run time (authentication plug-ins, the help client): only a
// regular file inside the given folder, after every link is resolved, owned by root or the running
// user and writable by nobody else.
//
// Contract: a pure check of the file system; any thread; no lock.
#pragma once

#include <string>

namespace PlatformLibrary {

// The real path of `path` when it may be loaded from `folder`; empty otherwise.
std::string TrustedPath(const std::string& folder, const std::string& path);

}  // namespace PlatformLibrary
