// The choices each advanced-settings and timecode popup must offer, in order. The dialogs exchange
// positions with the panel and the profile, so a layout whose popup lists other texts, or the same
// texts in another order, would store wrong values: the dialogs check their popups against these
// tables when they are built and refuse a layout that differs.
//
// Contract: constant tables built before main, read from any thread; the check is a pure function.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace DialogChoices {

struct tPopupChoices {
    const char* id;                       // the popup's control id in its layout
    std::span<const wchar_t* const> texts;  // the entries, index for index
};

// The popups of each dialog in the order of its value fields.
extern const std::vector<tPopupChoices> kVP6Popups;      // "VP66AdvancedSetting"
extern const std::vector<tPopupChoices> kH264Popups;     // "H264AdvancedSetting"
extern const std::vector<tPopupChoices> kTimecodePopups; // "TimecodeSettings"
// "AutoAdjustSettings": the maximum buffer sizes the validator accepts, 1 to 5.
extern const tPopupChoices kMaxBufferSizes;

// Empty when `items` are exactly the table's texts in order; otherwise a one-line description of
// the first difference, naming the popup.
std::wstring Mismatch(const tPopupChoices& expected, const std::vector<std::wstring>& items);

}  // namespace DialogChoices
