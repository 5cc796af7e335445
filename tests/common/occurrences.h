// How often a text holds a part, matches not overlapping: what a test counts of a line on a
// console, in a log or on a screen.
#pragma once

#include <cstddef>
#include <string_view>

namespace test_support {

template <typename Char>
size_t Occurrences(std::basic_string_view<Char> text, std::basic_string_view<Char> part) {
    if (part.empty()) return 0;
    size_t n = 0;
    for (size_t at = text.find(part); at != text.npos; at = text.find(part, at + part.size())) ++n;
    return n;
}
inline size_t Occurrences(std::string_view text, std::string_view part) { return Occurrences<char>(text, part); }
inline size_t Occurrences(std::wstring_view text, std::wstring_view part) { return Occurrences<wchar_t>(text, part); }

}  // namespace test_support
