// PlatformSystem: clock differences, free space arithmetic, processor count.
#include "base/system.h"

#include <gtest/gtest.h>

TEST(SystemTest, ElapsedTime) {
    const unsigned long long a = PlatformSystem::TimeGetCurrentTime();
    const unsigned long long b = PlatformSystem::TimeGetCurrentTime();
    EXPECT_GE(PlatformSystem::TimeGetElapsedTimeInMilliSec(a, b), 0.0);
    EXPECT_EQ(PlatformSystem::TimeGetElapsedTimeInMilliSec(a, a), 0.0);
    EXPECT_DOUBLE_EQ(PlatformSystem::TimeGetElapsedTimeInMilliSec(1000, 3500000), 3.499);
    EXPECT_GT(PlatformSystem::TimeGetElapsedTimeInMilliSec(b + 1, b), 1e12);  // wraps as unsigned
}

TEST(SystemTest, FreeSpaceArithmetic) {
    struct Case {
        unsigned long long blocks;
        unsigned long fragment, block;
        bool ok;
        double mb;
    } cases[] = {
        {2000000, 4096, 8192, true, 7812.5},
        {2000000, 0, 4096, true, 7812.5},
        {5, 0, 0, false, -1.0},
    };
    for (const auto& c : cases) {
        double mb = -1.0;
        EXPECT_EQ(PlatformSystem::FreeSpaceInMB(c.blocks, c.fragment, c.block, mb), c.ok);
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
}

TEST(SystemTest, ProcessorCount) { EXPECT_GE(PlatformSystem::GetSystemNoOfProcessor(), 1); }
