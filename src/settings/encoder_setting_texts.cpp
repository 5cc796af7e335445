// The advanced-setting and burn-in position texts and their case-insensitive look-up.
#include "settings/encoder_setting_texts.h"

#include <cwctype>

namespace EncoderSettingTexts {

// The position in each list is the number the records store, so reordering or inserting entries
// changes what stored values and the defaults in encoder_settings.cpp mean.
const std::array<const wchar_t*, 10> strMapVP6KeyframeFrequency = {
    L"1 Second",  L"2 Seconds", L"3 Seconds", L"4 Seconds", L"5 Seconds",
    L"6 Seconds", L"7 Seconds", L"8 Seconds", L"9 Seconds", L"10 Seconds"};
const std::array<const wchar_t*, 5> strMapVP6Quality = {
    L"Best Quality - Lower Framerate", L"Great Quality - Avg Framerate", L"Good Quality - Good Framerate",
    L"Avg Quality - Great Framerate", L"Lower Quality - Best Framerate"};
const std::array<const wchar_t*, 5> strMapVP6NoiseReduction = {L"None", L"Slight", L"Low", L"Average", L"Extreme"};
const std::array<const wchar_t*, 5> strMapVP6DatarateWindow = {L"Tiny", L"Small", L"Medium", L"Large", L"Huge"};
const std::array<const wchar_t*, 4> strMapVP6CPUUsage = {L"Very Low", L"Low", L"Average", L"Dedicated"};
// Copied from the list above, so it must stay below it: objects in one source file are initialised
// from top to bottom.
const std::array<const wchar_t*, 10> strMapH264KeyframeFrequency = strMapVP6KeyframeFrequency;
// Rows count upwards from the bottom, so row 0 with column 0 is the bottom left corner.
const std::array<const wchar_t*, 3> strMapRow = {L"Bottom", L"Middle", L"Top"};
const std::array<const wchar_t*, 3> strMapColumn = {L"Left", L"Center", L"Right"};
// "1b" takes index 1, which puts "3.1" at 9.
const std::array<const wchar_t*, 16> str_h264_supported_levels = {
    L"1.0", L"1b", L"1.1", L"1.2", L"1.3", L"2.0", L"2.1", L"2.2",
    L"3.0", L"3.1", L"3.2", L"4.0", L"4.1", L"4.2", L"5.0", L"5.1"};

int FindIn(const wchar_t* const* list, size_t count, const wchar_t* text) {
    if (!text) return -1;
    for (size_t i = 0; i < count; ++i) {
        const wchar_t* a = list[i];
        const wchar_t* b = text;
        while (*a && *b && std::towlower(static_cast<wint_t>(*a)) == std::towlower(static_cast<wint_t>(*b))) {
            ++a;
            ++b;
        }
        // Both texts must end together: "1 Seconds" does not match "1 Second", since one letter is
        // left over.
        if (!*a && !*b) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace EncoderSettingTexts
