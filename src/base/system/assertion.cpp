// The assertion sink: one line per failed check, appended to the private "crash.log".
#include "base/system/assertion.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files/file_system.h"
#include "base/product/product_folder.h"

void WriteToLog(const char* file, int line, const char* expression) {
    char message[16384];
    std::snprintf(message, sizeof message, "Assertion Failed:File=%s, Line=%d, Condition=%s\n",
                  file ? file : "", line, expression ? expression : "");
    char stamp[1024] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local;
    if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%a %b %d %Y %H:%M:%S  ", &local);

    std::wstring path;
    if (!PlatformFileManager::DirGetAllUsersApplicationSupportFolderPath(path, false)) return;
    // Only in the product's private state folder, as the registry and the relaunch list are.
    if (!PlatformFileManager::DirEnsurePrivate(path, kProductFolder)) return;
    path += std::wstring(L"/") + kProductFolder + L"/crash.log";
    std::string native;
    if (!PlatformFileManager::NativePath(path, native)) return;

    // Never through a link someone planted, and readable by its owner only.
    const int fd = ::open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    if (st.st_mode & 077) ::fchmod(fd, 0600);
    // One write per report, so reports from several threads never interleave.
    const std::string text = std::string(stamp) + message;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}
