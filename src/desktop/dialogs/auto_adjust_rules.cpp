// The minimum video bit rate choices and their correction.
#include "desktop/dialogs/auto_adjust_rules.h"

#include "base/text/string.h"

namespace AutoAdjustRules {

namespace {

using WString = velkor::common::TWString<wchar_t>;

// Offers minimum bit rates for a row and corrects a typed one. The choice list ends with the row's
// own rate, which MaxVideoBitrate reads back as the upper limit for CorrectMinVideoBitrate.
int Value(const std::wstring& text) { return WString(text).GetInteger(); }

}  // namespace

std::vector<std::wstring> MinVideoBitrateChoices(const std::vector<std::wstring>& rowItems,
                                                 const std::wstring& rowBitrate) {
    const int bitrate = Value(rowBitrate);
    std::vector<std::wstring> choices;
    // Strictly lower items only, so the row's rate appears once: 200, 350, 500, 650 with rate 500
    // gives 200, 350, 500.
    for (const std::wstring& item : rowItems)
        if (Value(item) < bitrate) choices.push_back(item);
    choices.push_back(rowBitrate);
    return choices;
}

int MaxVideoBitrate(const std::vector<std::wstring>& choices) {
    return choices.empty() ? 0 : Value(choices.back());
}

// Returns nullopt when the text can stand. With a maximum of 800, "0" and "300k" become 400, and
// "2000" becomes 800.
std::optional<std::wstring> CorrectMinVideoBitrate(const std::wstring& text, int maxBitrate) {
    // Wide enough that the absolute value of the most negative reading cannot overflow.
    long long value = Value(text);
    std::wstring shown = text;
    bool corrected = false;
    if (value == 0) {
        value = maxBitrate / 2;
        corrected = true;
    }
    if (value < 0) {
        value = -value;
        // Dropping the minus lets the digit test below pass, so "-300" becomes 300 rather than
        // half the maximum.
        shown = std::to_wstring(value);
        corrected = true;
    }
    if (shown.find_first_not_of(L"0123456789") != std::wstring::npos) {
        value = maxBitrate / 2;
        corrected = true;
    }
    if (value > maxBitrate) return std::to_wstring(maxBitrate);
    if (corrected) return std::to_wstring(value);
    return std::nullopt;
}

}  // namespace AutoAdjustRules
