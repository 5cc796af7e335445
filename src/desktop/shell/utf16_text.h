// The two conversions between the program's wide (UTF-32) strings and the toolkit's UTF-16 strings.
//
// Contract: pure and safe on any thread; characters above U+FFFF become surrogate pairs and pairs
// become one character again.
#pragma once

#include <string>

namespace mrkutils {
std::u16string ConvertToUTF16(const std::wstring& text);
std::wstring ConvertToWstring(const std::u16string& text);
}  // namespace mrkutils
