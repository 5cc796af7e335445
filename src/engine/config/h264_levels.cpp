// The H.264 level limits (frame size, macroblock rate, bit rate) and the level look-ups.
#include "engine/config/h264_levels.h"

#include <cmath>

#include "base/system/assertion.h"

namespace TWCore {

// The numbers do not ascend: 1b is 1.6 yet stands second. A binary search or an ordering by value
// would go wrong here, so the look-ups scan by position.
const std::array<float, kH264LevelCount> h264_supported_levels = {
    1.0f, kH264Level1b, 1.1f, 1.2f, 1.3f, 2.0f, 2.1f, 2.2f, 3.0f, 3.1f, 3.2f, 4.0f, 4.1f, 4.2f, 5.0f, 5.1f};

// Neither limit falls from one row to the next, so the first row that fits is also the lowest. A
// new row must keep this order.
const std::array<tMBCountLimit, kH264LevelCount> supportedMBCounts = {{
    {1.0f, 99, 1485},
    {kH264Level1b, 99, 1485},
    {1.1f, 396, 3000},
    {1.2f, 396, 6000},
    {1.3f, 396, 11880},
    {2.0f, 396, 11880},
    {2.1f, 792, 19800},
    {2.2f, 1620, 20250},
    {3.0f, 1620, 40500},
    {3.1f, 3600, 108000},
    {3.2f, 5120, 216000},
    {4.0f, 8192, 245760},
    {4.1f, 8192, 245760},
    {4.2f, 8704, 522240},
    {5.0f, 22080, 589824},
    {5.1f, 36864, 983040},
}};

namespace {

// Baseline and Main share their maximum bit rates.
std::array<LevelBitrateMap, kH264LevelCount> bitrate_table() {
    // Each call builds an array of its own, so the two profile tables are separate objects with
    // equal contents. The text repeats the number beside it; change both together.
    return {{
        {1.0f, 64, L"64"},
        {kH264Level1b, 128, L"128"},
        {1.1f, 192, L"192"},
        {1.2f, 384, L"384"},
        {1.3f, 768, L"768"},
        {2.0f, 2000, L"2000"},
        {2.1f, 4000, L"4000"},
        {2.2f, 4000, L"4000"},
        {3.0f, 10000, L"10000"},
        {3.1f, 14000, L"14000"},
        {3.2f, 20000, L"20000"},
        {4.0f, 20000, L"20000"},
        {4.1f, 50000, L"50000"},
        {4.2f, 50000, L"50000"},
        {5.0f, 135000, L"135000"},
        {5.1f, 240000, L"240000"},
    }};
}

}  // namespace

const std::array<LevelBitrateMap, kH264LevelCount> arr_level_birate_map_for_base_profile = bitrate_table();
const std::array<LevelBitrateMap, kH264LevelCount> arr_level_birate_map_for_main_profile = bitrate_table();

// Holds addresses, not copies. A profile without a row here leaves the level look-up with no
// table, and its result is 0.0.
const std::array<tProfileBitrates, 2> supportedH264Bitrates = {{
    {kH264BaselineProfile, &arr_level_birate_map_for_base_profile},
    {kH264MainProfile, &arr_level_birate_map_for_main_profile},
}};

const std::array<const wchar_t*, 14> str_H264_display_bitrates = {
    L"50", L"100", L"200", L"350", L"500", L"650", L"800", L"950", L"1000", L"1200", L"1500", L"1800", L"2000", L"2500"};

int CalculateNumMacroBlocks(int width, int height) {
    // A partial block counts as a whole one: 1920x1080 gives 120 across and 67 + 1 = 68 down, 8160
    // in all, which fits the 8192 of level 4.0.
    const int across = width / 16 + (width % 16 ? 1 : 0);
    const int down = height / 16 + (height % 16 ? 1 : 0);
    return across * down;
}

float FindNearestLevelForMBCountAndBitrate(H264EncoderProfiles profile, int mbPerFrame, int mbPerSecond, int kbps) {
    const std::array<LevelBitrateMap, kH264LevelCount>* bitrates = nullptr;
    for (const tProfileBitrates& row : supportedH264Bitrates)
        if (row.profile == profile) bitrates = row.table;

    // The size level: the first row that holds the frame size and the macroblock rate.
    int start = kH264LevelCount;
    if (bitrates) {
        // One row must hold both demands. 1280x720 at 30 frames per second is 3600 blocks and
        // 108000 per second, exactly the limits of level 3.1.
        for (int k = 0; k < kH264LevelCount; ++k) {
            if (supportedMBCounts[k].mbPerFrame >= mbPerFrame && supportedMBCounts[k].mbPerSecond >= mbPerSecond) {
                start = k;
                break;
            }
        }
    }
    // Also reached for a profile without a table. The start then equals the level count, so the
    // loop below does not run and the null table is not read.
    if (start == kH264LevelCount) WriteToLog(__FILE__, __LINE__, "nearestLevel");

    // From there upward in list order, the first level whose bit-rate limit carries the demand.
    if (kbps <= 0) return 0.0f;
    // Starting at the size level keeps the first two demands met. With a start at 3.1, 15000
    // kbit/s exceeds its 14000 and moves on to 3.2.
    for (int k = start; k < kH264LevelCount; ++k)
        if ((*bitrates)[k].maxBitrate >= kbps) return h264_supported_levels[k];
    return 0.0f;
}

int H264LevelIndex(float level) {
    // The closest levels lie 0.1 apart, so a tolerance of 0.01 cannot match two entries.
    for (int k = 0; k < kH264LevelCount; ++k)
        if (std::fabs(h264_supported_levels[k] - level) < 0.01f) return k;
    return -1;
}

}  // namespace TWCore
