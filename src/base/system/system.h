// PlatformSystem: the clock, free disk space and the processor count.
//
// Contract
// - Static, callable from any thread. Only GetFreeDiskSpaceInMB and IsReadOnlyFileSystem touch the
//   file system.
// - Time stamps are nanoseconds of the monotonic clock, meaningful only as differences;
//   TimeGetElapsedTimeInMilliSec subtracts as unsigned 64-bit values, so a reversed pair wraps.
// - GetFreeDiskSpaceInMB takes a UTF-8 path; the wide overload encodes the path itself, which is
//   the form callers holding a wide path should use. It answers false when the space cannot be
//   determined: statvfs fails, or the figures do not tell it (FreeSpaceInMB).
#pragma once

#include <string>

struct statvfs;

class PlatformSystem {
public:
    static unsigned long long TimeGetCurrentTime();
    static double TimeGetElapsedTimeInMilliSec(unsigned long long start, unsigned long long end);
    static bool GetFreeDiskSpaceInMB(const char* path, double& megabytes);
    static bool GetFreeDiskSpaceInMB(const std::wstring& path, double& megabytes);
    // True when the file system holding the UTF-8 `path` is mounted read-only; false when it is
    // writable or cannot be asked.
    static bool IsReadOnlyFileSystem(const char* path);
    static int GetSystemNoOfProcessor();

    // Free space from the figures statvfs gives: blocks available to unprivileged users x block
    // size. False when they do not tell it: a block size of 0, or no blocks at all (a file system
    // that does not know its size, such as many network shares, /proc and /sys).
    static bool FreeSpaceInMB(const struct statvfs& figures, double& megabytes);
};
