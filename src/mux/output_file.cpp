// CreateOutputFile: a media file created without following a link planted at its name.
#include "mux/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files/file_system.h"

namespace halvane_mux {

ITWFileReadWrite* CreateOutputFile(const std::wstring& path, bool exclusive) {
    std::string native;
    if (path.empty() || !PlatformFileManager::NativePath(path, native)) return nullptr;
    int fd;
    // No O_TRUNC here: a FIFO or device at the name must not be touched, so the file is emptied
    // only once it is known to be a regular file.
    do {
        fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (exclusive ? O_EXCL : 0),
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return new HandleWrapper(fd);
}

}  // namespace halvane_mux
