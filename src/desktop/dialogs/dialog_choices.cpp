// The popup choice tables of the advanced-settings, auto-adjust and timecode dialogs and their check.
#include "desktop/dialogs/dialog_choices.h"

#include <array>

#include "base/text/string.h"
#include "settings/encoder_setting_texts.h"

namespace DialogChoices {

namespace {

using namespace EncoderSettingTexts;

// The position is the stored value: 0 is Baseline, the default of DialogAdvancedH264::m_profile,
// and 1 is Main. Reordering would change the meaning of stored positions.
const std::array<const wchar_t*, 2> kH264Profiles = {L"Baseline", L"Main"};
// Unlike the encoder popups, this one is exchanged as text: DialogAutoAdjust looks the size up
// with FindItem and reads it back with GetText.
const std::array<const wchar_t*, 5> kBufferSizes = {L"1", L"2", L"3", L"4", L"5"};
// Frame intervals 1 to 30, as the validator accepts them.
const std::array<const wchar_t*, 30> kFrameIntervals = {
    L"1",  L"2",  L"3",  L"4",  L"5",  L"6",  L"7",  L"8",  L"9",  L"10", L"11", L"12", L"13", L"14", L"15",
    L"16", L"17", L"18", L"19", L"20", L"21", L"22", L"23", L"24", L"25", L"26", L"27", L"28", L"29", L"30"};
// The lines that may carry device timecode, as the validator accepts them; shown, never chosen.
const std::array<const wchar_t*, 10> kVerticalLines = {L"11", L"12", L"13", L"14", L"15",
                                                       L"16", L"17", L"18", L"19", L"20"};

// Widens the id one character at a time, which holds for the plain ASCII control ids in the tables
// below.
std::wstring Narrow(const char* id) { return std::wstring(id, id + std::char_traits<char>::length(id)); }

}  // namespace

// Entry order must match DialogAdvancedVP6::Values, and the entry count must match the 5 in its
// base class, because the loops there run to that constant and not to the size of this vector.
const std::vector<tPopupChoices> kVP6Popups = {
    {"keyframe_freq_popup", strMapVP6KeyframeFrequency}, {"quality_popup", strMapVP6Quality},
    {"noise_red_popup", strMapVP6NoiseReduction},        {"datarate_popup", strMapVP6DatarateWindow},
    {"cpu_usage_popup", strMapVP6CPUUsage}};
const std::vector<tPopupChoices> kH264Popups = {{"profile_popup", kH264Profiles},
                                                {"level_popup", str_h264_supported_levels},
                                                {"keyframe_freq_popup", strMapH264KeyframeFrequency}};
// The DialogTimecode constructor pairs these entries by index with its own popup array, so a
// change of order or number has to be made in both places.
const std::vector<tPopupChoices> kTimecodePopups = {{"frame_interval_combo", kFrameIntervals},
                                                    {"vertical_line_no_combo", kVerticalLines},
                                                    {"row_combo", strMapRow},
                                                    {"column_combo", strMapColumn}};
const tPopupChoices kMaxBufferSizes = {"max_bufsize_combo", kBufferSizes};

// Runs to the end of the longer list, so missing and surplus entries are both found. Against the
// buffer sizes, "1", "2", "4" stops at index 2, reporting "4" where "3" belongs; "1" to "4" stops
// at index 4, reporting "5" as missing.
std::wstring Mismatch(const tPopupChoices& expected, const std::vector<std::wstring>& items) {
    const size_t n = expected.texts.size();
    for (size_t i = 0; i < n || i < items.size(); ++i) {
        // Both bounds are tested before the comparison, since either list may already have ended.
        if (i < n && i < items.size() && items[i] == expected.texts[i]) continue;
        velkor::common::TWString<wchar_t> line;
        const std::wstring id = Narrow(expected.id);
        // If the popup's list has ended, the loop condition guarantees that i is still below n, so
        // reading the expected text is in range.
        if (i >= items.size())
            line.Format(L"%ls: entry %zu \"%ls\" is missing", id.c_str(), i, expected.texts[i]);
        else if (i >= n)
            line.Format(L"%ls: entry %zu \"%ls\" is not a choice", id.c_str(), i, items[i].c_str());
        else
            line.Format(L"%ls: entry %zu is \"%ls\" where \"%ls\" belongs", id.c_str(), i, items[i].c_str(),
                        expected.texts[i]);
        return line;
    }
    return {};
}

}  // namespace DialogChoices
