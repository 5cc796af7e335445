// PlatformSystem: clock differences, free space arithmetic, processor count.
#include "base/system/system.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

TEST(SystemTest, ElapsedTime) {
    const unsigned long long a = PlatformSystem::TimeGetCurrentTime();
    const unsigned long long b = PlatformSystem::TimeGetCurrentTime();
    EXPECT_GE(PlatformSystem::TimeGetElapsedTimeInMilliSec(a, b), 0.0);
    EXPECT_EQ(PlatformSystem::TimeGetElapsedTimeInMilliSec(a, a), 0.0);
    EXPECT_DOUBLE_EQ(PlatformSystem::TimeGetElapsedTimeInMilliSec(1000, 3500000), 3.499);
    EXPECT_GT(PlatformSystem::TimeGetElapsedTimeInMilliSec(b + 1, b), 1e12);  // wraps as unsigned
}

// Catches: free space reckoned in the wrong unit, and a file system that does not know its size
// (0 blocks in all, so 0 free: FUSE shares, /proc, /sys) taken for a full disk.
TEST(SystemTest, FreeSpaceFromTheFiguresStatvfsGives) {
    struct Case {
        fsblkcnt_t total, available;
        unsigned long fragment, block;
        bool ok;
        double mb;
    } cases[] = {
        {4000000, 2000000, 4096, 8192, true, 7812.5},
        {4000000, 2000000, 0, 4096, true, 7812.5},
        {4000000, 0, 4096, 4096, true, 0.0},  // a full disk still tells its size
        {5, 5, 0, 0, false, -1.0},
        {0, 0, 4096, 4096, false, -1.0},
        {0, 0, 0, 0, false, -1.0},
    };
    for (const auto& c : cases) {
        struct statvfs figures {};
        figures.f_blocks = c.total;
        figures.f_bfree = figures.f_bavail = c.available;
        figures.f_frsize = c.fragment;
        figures.f_bsize = c.block;
        double mb = -1.0;
        EXPECT_EQ(PlatformSystem::FreeSpaceInMB(figures, mb), c.ok) << c.total << " blocks";
        EXPECT_DOUBLE_EQ(mb, c.mb);
    }
}

TEST(SystemTest, FreeSpaceOfRealPaths) {
    double mb = -1.0;
    EXPECT_TRUE(PlatformSystem::GetFreeDiskSpaceInMB("/tmp", mb));
    EXPECT_GE(mb, 0.0);
    mb = -1.0;
    EXPECT_TRUE(PlatformSystem::GetFreeDiskSpaceInMB(std::wstring(L"/tmp"), mb));
    EXPECT_GE(mb, 0.0);
    mb = -7.0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PlatformSystem::GetFreeDiskSpaceInMB("/no/such/folder/here", mb));
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("ErrorCode[2] = ", 0), 0u);
    EXPECT_EQ(mb, -7.0);
    // /proc tells no size: no answer, and no error, as statvfs itself succeeded.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PlatformSystem::GetFreeDiskSpaceInMB("/proc", mb));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(mb, -7.0);
}

TEST(SystemTest, ProcessorCount) { EXPECT_GE(PlatformSystem::GetSystemNoOfProcessor(), 1); }
