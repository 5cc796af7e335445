// The auto-adjust dialog's rules on the minimum video bit rate: which choices it offers and how a
// typed value is corrected into range. Pure functions, so the dialog and its tests share them.
//
// Contract: no state; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace AutoAdjustRules {

// The choices for a stream at `rowBitrate`: the items of the stream's bit-rate list whose value
// is below it, in list order, then the stream's own bit-rate text.
std::vector<std::wstring> MinVideoBitrateChoices(const std::vector<std::wstring>& rowItems,
                                                 const std::wstring& rowBitrate);

// The upper bound of the minimum bit rate: the value of the last choice (0 for none).
int MaxVideoBitrate(const std::vector<std::wstring>& choices);

// The text the minimum bit rate choice must show for `text` under `maxBitrate`, or nothing when
// `text` stands: zero and non-digits become max / 2, a negative value its absolute value, a value
// above the maximum the maximum.
std::optional<std::wstring> CorrectMinVideoBitrate(const std::wstring& text, int maxBitrate);

}  // namespace AutoAdjustRules
