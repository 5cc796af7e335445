// The sound codecs' limits the profile validator checks against: supported sample rates per codec,
// and supported bit rates per codec, channel layout and sample rate.
//
// Contract: constant, built before main, read from any thread. Sample rates are in Hz, bit rates in
// kbit/s in descending order. A bit-rate array of one codec and layout has one record per entry of
// that codec's sample-rate list, at the same index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ValidatorTables {

struct tBitrateList {
    int32_t count;
    std::array<int, 10> bitrates;
};

inline constexpr std::array<int, 5> num_nellymoser_supported_samplerates = {44100, 22050, 11025, 8000, 5512};
inline constexpr std::array<int, 3> num_mp3_supported_samplerates = {44100, 22050, 11025};
inline constexpr std::array<int, 4> num_aac_v1_supported_samplerates = {48000, 44100, 32000, 22050};
inline constexpr std::array<int, 4> num_aac_v2_supported_samplerates = {48000, 44100, 32000, 22050};
inline constexpr std::array<int, 6> num_aac_supported_samplerates = {48000, 44100, 32000, 22050, 11025, 8000};

inline constexpr std::array<int, 18> num_aac_supported_bitrates = {320, 256, 224, 192, 160, 128, 112, 96, 80,
                                                                   64,  56,  48,  40,  32,  28,  24,  20, 16};

inline constexpr std::array<tBitrateList, 5> nellymoser_mono_supported_bitrates = {{
    {1, {88}}, {1, {44}}, {1, {22}}, {1, {16}}, {1, {11}},
}};
inline constexpr std::array<tBitrateList, 3> mp3_mono_supported_bitrates = {{
    {9, {224, 192, 160, 128, 112, 96, 80, 64, 56}},
    {3, {48, 40, 32}},
    {2, {20, 18}},
}};
inline constexpr std::array<tBitrateList, 3> mp3_stereo_supported_bitrates = {{
    {6, {224, 192, 160, 128, 112, 96}},
    {5, {80, 64, 56, 48, 40}},
    {3, {32, 24, 20}},
}};
inline constexpr std::array<tBitrateList, 4> aac_v1_mono_supported_bitrates = {{
    {9, {64, 56, 48, 40, 32, 28, 24, 20, 16}},
    {9, {64, 56, 48, 40, 32, 28, 24, 20, 16}},
    {8, {56, 48, 40, 32, 28, 24, 20, 16}},
    {10, {48, 40, 32, 28, 24, 20, 16, 14, 12, 10}},
}};
inline constexpr std::array<tBitrateList, 4> aac_v1_stereo_supported_bitrates = {{
    {7, {96, 80, 64, 56, 48, 40, 32}},
    {7, {96, 80, 64, 56, 48, 40, 32}},
    {7, {80, 64, 56, 48, 40, 32, 24}},
    {9, {64, 56, 48, 40, 32, 28, 24, 20, 16}},
}};
inline constexpr std::array<tBitrateList, 4> aac_v2_stereo_supported_bitrates = {{
    {9, {64, 56, 48, 40, 32, 28, 24, 20, 16}},
    {9, {64, 56, 48, 40, 32, 28, 24, 20, 16}},
    {8, {56, 48, 40, 32, 28, 24, 20, 16}},
    {10, {48, 40, 32, 28, 24, 20, 16, 14, 12, 10}},
}};

// Each record's count is the number of its entries.
template <std::size_t N>
constexpr bool CountsMatch(const std::array<tBitrateList, N>& lists) {
    for (const tBitrateList& list : lists) {
        int32_t entries = 0;
        for (int rate : list.bitrates) entries += rate != 0 ? 1 : 0;
        if (entries != list.count) return false;
    }
    return true;
}
static_assert(CountsMatch(nellymoser_mono_supported_bitrates) && CountsMatch(mp3_mono_supported_bitrates) &&
              CountsMatch(mp3_stereo_supported_bitrates) && CountsMatch(aac_v1_mono_supported_bitrates) &&
              CountsMatch(aac_v1_stereo_supported_bitrates) && CountsMatch(aac_v2_stereo_supported_bitrates));

}  // namespace ValidatorTables
