// The H.264 level tables (frame size, macroblock rate and bit-rate limits per level) and the two
// look-ups over them, shared by the engine, the profile validator and the settings records.
//
// Contract
// - Tables are defined once (h264_levels.cpp), constant, and read from any thread.
// - Every table has its rows in the order of h264_supported_levels: 1.0, 1b, 1.1 ... 5.1, so row k
//   belongs to level k. Level 1b is the number 1.6 and sits between 1.0 and 1.1.
// - Levels are best handled as indices into h264_supported_levels; H264LevelIndex finds the index
//   of a level number without comparing floats for equality.
#pragma once

#include <array>

#include "base/text/string.h"
#include "engine/config/core_config.h"

namespace TWCore {

inline constexpr int kH264LevelCount = 16;
inline constexpr float kH264Level1b = 1.6f;

struct tMBCountLimit {
    float level;
    int mbPerFrame;
    int mbPerSecond;
};

struct LevelBitrateMap {
    LevelBitrateMap(float level, int maxBitrate, const velkor::common::TWString<wchar_t>& text)
        : level(level), maxBitrate(maxBitrate), maxBitrateText(text) {}
    float level;
    int maxBitrate;  // kbit/s
    velkor::common::TWString<wchar_t> maxBitrateText;
};

struct tProfileBitrates {
    int profile;  // H264EncoderProfiles
    const std::array<LevelBitrateMap, kH264LevelCount>* table;
};

extern const std::array<float, kH264LevelCount> h264_supported_levels;
extern const std::array<tMBCountLimit, kH264LevelCount> supportedMBCounts;
extern const std::array<LevelBitrateMap, kH264LevelCount> arr_level_birate_map_for_base_profile;
extern const std::array<LevelBitrateMap, kH264LevelCount> arr_level_birate_map_for_main_profile;
extern const std::array<tProfileBitrates, 2> supportedH264Bitrates;
// The bit rates (kbit/s) the settings panel offers for H.264.
extern const std::array<const wchar_t*, 14> str_H264_display_bitrates;

// Macroblocks of one frame: ceil(width / 16) x ceil(height / 16) for positive sizes.
int CalculateNumMacroBlocks(int width, int height);

// The lowest level, in list order, that carries the frame size, the macroblock rate and the bit
// rate; 0.0 when none does (a demand beyond level 5.1, a bit rate of 0 or less, or profile 3).
float FindNearestLevelForMBCountAndBitrate(H264EncoderProfiles profile, int mbPerFrame, int mbPerSecond, int kbps);

// Index of `level` in h264_supported_levels (nearest within 0.01), or -1.
int H264LevelIndex(float level);

}  // namespace TWCore
