// Small text and number steps the settings panel's files share: numbers of number fields as ints,
// choosing a list entry by its text, and UTF-16 texts as numbers and back.
//
// Contract: pure helpers for the panel's own files (UI thread); nothing outside the panel uses them.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "platform/ui/controls.h"

namespace TabSettingsText {

inline int Truncated(double value) {
    if (std::isnan(value)) return 0;
    return int(std::clamp(std::trunc(value), double(INT_MIN), double(INT_MAX)));
}

// Selects the entry with exactly this text; none when no entry has it.
inline void SelectByText(mrkui::controls::UI_PopupList* list, const std::u16string& text) {
    if (list) list->SetValue(list->FindItem(text));
}

inline std::u16string Decimal(long long value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace TabSettingsText
