// The text lists of the advanced encoder settings and of the timecode burn-in position, shared by
// the settings records, the presets reader and the settings panel. Index k of a list is the value
// the records store for its text.
//
// Contract: constant, built before main, read from any thread.
#pragma once

#include <array>
#include <cstddef>

namespace EncoderSettingTexts {

extern const std::array<const wchar_t*, 10> strMapVP6KeyframeFrequency;
extern const std::array<const wchar_t*, 5> strMapVP6Quality;
extern const std::array<const wchar_t*, 5> strMapVP6NoiseReduction;
extern const std::array<const wchar_t*, 5> strMapVP6DatarateWindow;
extern const std::array<const wchar_t*, 4> strMapVP6CPUUsage;
extern const std::array<const wchar_t*, 10> strMapH264KeyframeFrequency;
extern const std::array<const wchar_t*, 3> strMapRow;
extern const std::array<const wchar_t*, 3> strMapColumn;
// Index for index with h264_supported_levels of the engine's level tables.
extern const std::array<const wchar_t*, 16> str_h264_supported_levels;

// Index of the first entry equal to `text` without regard to case (whole texts, no trimming), or -1.
int FindIn(const wchar_t* const* list, std::size_t count, const wchar_t* text);

template <std::size_t N>
int Find(const std::array<const wchar_t*, N>& list, const wchar_t* text) {
    return FindIn(list.data(), N, text);
}

// The entry at `index`, or null outside the list (a failed setter's -1 included).
template <std::size_t N>
const wchar_t* At(const std::array<const wchar_t*, N>& list, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < N ? list[static_cast<std::size_t>(index)] : nullptr;
}

}  // namespace EncoderSettingTexts
