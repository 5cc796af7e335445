// The check that a library may be loaded from a folder of the installation.
#include "base/files/trusted_library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/files/user_accounts.h"

namespace PlatformLibrary {

namespace {

// An empty result stands for any failure, a path that does not exist among them.
std::string RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string out = resolved;
    free(resolved);
    return out;
}

}  // namespace

std::string TrustedPath(const std::string& folder, const std::string& path) {
    const std::string realFolder = RealPath(folder);
    const std::string real = RealPath(path);
    // Comparing one character past the folder's name takes in the slash: with folder /opt/app,
    // /opt/app/x.so passes, while /opt/apple/x.so and the folder itself do not.
    if (realFolder.empty() || real.empty() || real.compare(0, realFolder.size() + 1, realFolder + "/") != 0) return std::string();
    struct stat st {};
    // Mode 0755 passes and 0775 fails on its group write bit.
    const bool ok = stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
                    user_accounts::IsUserOrRoot(st.st_uid);
    return ok ? real : std::string();
}

}  // namespace PlatformLibrary
