// Monotonic clock, statvfs free space and the processor count.
#include "base/system/system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include "base/system/assertion.h"
#include "base/files/file_system.h"

unsigned long long PlatformSystem::TimeGetCurrentTime() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened before the multiplication, so the product is formed in 64 bits: 2 s and
    // 5 ns give 2000000005.
    return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ULL + static_cast<unsigned long long>(ts.tv_nsec);
}

double PlatformSystem::TimeGetElapsedTimeInMilliSec(unsigned long long start, unsigned long long end) {
    // Subtracting as integers first keeps every nanosecond of large stamps; stamps 2500000 apart
    // give 2.5.
    return static_cast<double>(end - start) * 0.000001;
}

bool PlatformSystem::FreeSpaceInMB(const struct statvfs& figures, double& megabytes) {
    // statvfs counts blocks in f_frsize units; f_bsize stands in only where that is 0.
    const unsigned long size = figures.f_frsize ? figures.f_frsize : figures.f_bsize;
    // A full disk still passes, since only the total is tested here: it answers true with 0 MB.
    if (size == 0 || figures.f_blocks == 0) return false;
    // The product is taken in double, so it cannot wrap: 262144 blocks of 4096 bytes give 1024.
    megabytes = static_cast<double>(figures.f_bavail) * static_cast<double>(size) / 1048576.0;
    return true;
}

bool PlatformSystem::GetFreeDiskSpaceInMB(const char* path, double& megabytes) {
    struct statvfs st;
    if (!path || ::statvfs(path, &st) != 0) {
        // A null path never reached statvfs, so errno would be stale; it is saved before printf
        // can change it.
        const int error = path ? errno : EINVAL;
        std::printf("ErrorCode[%d] = %s\n", error, std::strerror(error));
        return false;
    }
    return FreeSpaceInMB(st, megabytes);
}

bool PlatformSystem::GetFreeDiskSpaceInMB(const std::wstring& path, double& megabytes) {
    std::string native;
    if (!PlatformFileManager::NativePath(path, native)) {
        std::printf("ErrorCode[%d] = %s\n", EINVAL, std::strerror(EINVAL));
        return false;
    }
    return GetFreeDiskSpaceInMB(native.c_str(), megabytes);
}

bool PlatformSystem::IsReadOnlyFileSystem(const char* path) {
    struct statvfs st;
    return path && ::statvfs(path, &st) == 0 && (st.f_flag & ST_RDONLY) != 0;
}

int PlatformSystem::GetSystemNoOfProcessor() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 on failure, which must not reach callers as a count.
    if (count < 1) {
        WriteToLog(__FILE__, __LINE__, "bGetSystemNoOfProcessor");
        return 2;
    }
    return static_cast<int>(count);
}
