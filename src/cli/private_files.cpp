// The product's private folders and files.
#include "cli/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files/file_system.h"

namespace PrivateFiles {

// Asks the descriptor, not a path, so the answer is about the file actually opened. Mode 0600
// passes; 0640 leaves 040 under the mask and fails.
bool IsPrivateFile(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

int OpenPrivateFile(const std::wstring& path, int flags, bool create) {
    std::string native;
    if (!PlatformFileManager::NativePath(path, native)) return -1;
    const int fd = open(native.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return -1;
    // The mode given to open applies only to a file it creates, so an existing one must be checked
    // here.
    if (!IsPrivateFile(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace PrivateFiles
