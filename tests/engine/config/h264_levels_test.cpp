// The H.264 level look-ups over the shared tables.
#include "engine/config/h264_levels.h"

#include <gtest/gtest.h>

namespace {

using namespace TWCore;

struct Demand {
    int width, height;
    double fps;
    int kbps;
    H264EncoderProfiles profile;
    float level;
};

}  // namespace

// Catches: a level picked by float order instead of list order (1b), a search that starts below the
// size level, and demands beyond the tables given a level.
TEST(H264LevelsTest, NearestLevelTable) {
    const Demand rows[] = {
        {320, 240, 15, 500, kH264BaselineProfile, 1.3f},  // size level 1.2, the bit rate needs 1.3
        {176, 144, 15, 100, kH264BaselineProfile, 1.6f},  // 1b between 1.0 and 1.1
        {176, 144, 15, 64, kH264MainProfile, 1.0f},
        {176, 144, 15, 0, kH264BaselineProfile, 0.0f},
        {1920, 1080, 30, 2000, kH264MainProfile, 4.0f},
        {1920, 1080, 60, 2000, kH264MainProfile, 4.2f},
        {1920, 1080, 30, 240001, kH264MainProfile, 0.0f},
        {4096, 2304, 30, 1000, kH264MainProfile, 0.0f},  // beyond 5.1
        {320, 240, 15, 500, kH264NoProfile, 0.0f},
    };
    for (const Demand& d : rows) {
        const int mb = CalculateNumMacroBlocks(d.width, d.height);
        const float level =
            FindNearestLevelForMBCountAndBitrate(d.profile, mb, static_cast<int>(mb * d.fps), d.kbps);
        EXPECT_EQ(level, d.level) << d.width << "x" << d.height << "@" << d.fps << " " << d.kbps;
    }
}

TEST(H264LevelsTest, MacroblocksAndLevelIndices) {
    EXPECT_EQ(CalculateNumMacroBlocks(320, 240), 300);
    EXPECT_EQ(CalculateNumMacroBlocks(1920, 1080), 8160);
    EXPECT_EQ(CalculateNumMacroBlocks(1920, 1088), 8160);
    EXPECT_EQ(CalculateNumMacroBlocks(17, 1), 2);
    EXPECT_EQ(H264LevelIndex(1.6f), 1);
    EXPECT_EQ(H264LevelIndex(3.1f), 9);
    EXPECT_EQ(H264LevelIndex(5.1f), 15);
    EXPECT_EQ(H264LevelIndex(-1.0f), -1);
    EXPECT_EQ(H264LevelIndex(2.5f), -1);
    EXPECT_EQ(arr_level_birate_map_for_main_profile[1].maxBitrateText, L"128");
}
