/*
 * Converts through plain code-unit arithmetic, one pass each way; a surrogate without its partner
 * passes through unchanged instead of being rejected.
 */
#include "desktop/shell/utf16_text.h"

#include <cstdint>

namespace mrkutils {

std::u16string ConvertToUTF16(const std::wstring& text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        const auto value = static_cast<uint32_t>(c);
        if (value > 0xFFFF && value <= 0x10FFFF) {
            // Splits the 20 bits left after the subtraction: U+1F600 gives 0xF600, hence 0xD83D
            // and 0xDE00.
            const uint32_t v = value - 0x10000;
            out.push_back(char16_t(0xD800 + (v >> 10)));
            out.push_back(char16_t(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(char16_t(value & 0xFFFF));
        }
    }
    return out;
}

std::wstring ConvertToWstring(const std::u16string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // The bounds test comes before the look at the next unit, so a high surrogate ending the
        // text is copied alone.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(wchar_t(0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00)));
            ++i;
        } else {
            out.push_back(wchar_t(c));
        }
    }
    return out;
}

}  // namespace mrkutils
