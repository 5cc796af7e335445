// UTF-32/UTF-16/UTF-8 conversion: surrogate pairs and refusal of invalid input.
#include "base/text/text_conversion.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using U16 = std::vector<unsigned short>;
using U32 = std::vector<unsigned int>;

// Converts and returns the units including the terminator, or an empty vector for null.
U16 to16(const U32& in) {
    static const unsigned int kNothing[1] = {0};  // an empty vector's data() may be null
    std::unique_ptr<unsigned short[]> out(PlatformStringConversion::PlatformUTF32ToUTF16(
        in.empty() ? kNothing : in.data(), static_cast<int>(in.size() * 4)));
    if (!out) return {};
    U16 v;
    for (size_t i = 0;; ++i) {
        v.push_back(out[i]);
        if (!out[i]) break;
    }
    return v;
}

U32 to32(const U16& in) {
    std::unique_ptr<unsigned int[]> out(
        PlatformStringConversion::PlatformUTF16ToUTF32(in.data(), static_cast<int>(in.size() * 2)));
    if (!out) return {};
    U32 v;
    for (size_t i = 0;; ++i) {
        v.push_back(out[i]);
        if (!out[i]) break;
    }
    return v;
}

}  // namespace

TEST(TextConversionTest, Utf32ToUtf16) {
    struct Case {
        U32 in;
        U16 out;  // empty: refused
    } cases[] = {
        {{'a', 'b'}, {'a', 'b', 0}},
        {{}, {0}},
        {{0x1F600}, {0xD83D, 0xDE00, 0}},
        {{0x10FFFF}, {0xDBFF, 0xDFFF, 0}},
        {{0xFFFF, 0x10000}, {0xFFFF, 0xD800, 0xDC00, 0}},
        {{0x110000}, {}},
        {{'a', 0xFFFFFFFFu}, {}},  // a negative wchar_t
        {{0x80000000u}, {}},
        {{0xD800}, {}},
        {{'x', 0xDFFF}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(to16(c.in), c.out) << (c.in.empty() ? 0 : c.in.back());
}

TEST(TextConversionTest, Utf16ToUtf32) {
    struct Case {
        U16 in;
        U32 out;  // empty: refused
    } cases[] = {
        {{'h', 'i'}, {'h', 'i', 0}},
        {{0xD83D, 0xDE00}, {0x1F600, 0}},
        {{0xDBFF, 0xDFFF, 'z'}, {0x10FFFF, 'z', 0}},
        {{0xD83D}, {}},          // high surrogate at the end
        {{0xD83D, 'a'}, {}},     // high surrogate without its low half
        {{0xDE00, 0xD83D}, {}},  // halves in the wrong order
        {{0xDC00}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(to32(c.in), c.out);
}

TEST(TextConversionTest, BadArgumentsGiveNull) {
    const unsigned int text32[] = {'a', 0};
    const unsigned short text16[] = {'a', 0};
    EXPECT_EQ(PlatformStringConversion::PlatformUTF32ToUTF16(nullptr, 4), nullptr);
    EXPECT_EQ(PlatformStringConversion::PlatformUTF32ToUTF16(text32, 3), nullptr);
    EXPECT_EQ(PlatformStringConversion::PlatformUTF32ToUTF16(text32, -4), nullptr);
    EXPECT_EQ(PlatformStringConversion::PlatformUTF16ToUTF32(nullptr, 2), nullptr);
    EXPECT_EQ(PlatformStringConversion::PlatformUTF16ToUTF32(text16, 1), nullptr);
}

// Catches: a path narrowed byte by byte, which names a different file than the user chose.
TEST(TextConversionTest, Utf8AtTheSystemBoundary) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"/tmp/a.flv", "/tmp/a.flv"},
        {L"caf\u00e9", "caf\xC3\xA9"},
        {L"\u20AC", "\xE2\x82\xAC"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {L"", ""},
    };
    for (const auto& c : cases) {
        std::string out = "junk";
        EXPECT_TRUE(PlatformStringConversion::PlatformUTF32ToUTF8(c.wide, out));
        EXPECT_EQ(out, c.utf8);
        EXPECT_EQ(PlatformStringConversion::PlatformUTF8ToUTF32(c.utf8), c.wide);
    }
    std::string out = "kept";
    EXPECT_FALSE(PlatformStringConversion::PlatformUTF32ToUTF8(std::wstring(1, static_cast<wchar_t>(0xD800)), out));
    EXPECT_FALSE(PlatformStringConversion::PlatformUTF32ToUTF8(std::wstring(1, static_cast<wchar_t>(-1)), out));
    EXPECT_EQ(out, "kept");
}

TEST(TextConversionTest, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"a\xFFz", L"a\uFFFDz"},
        {"\xC3", L"\uFFFD"},                       // cut short at the end
        {"\xC0\xAF", L"\uFFFD\uFFFD"},             // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above 0x10FFFF
        {"\xE2\x82x", L"\uFFFD\uFFFDx"},
    };
    for (const auto& c : cases) EXPECT_EQ(PlatformStringConversion::PlatformUTF8ToUTF32(c.utf8), c.wide);
}

// Catches: a log line or saved name lost whole for one character UTF-16 cannot hold.
TEST(TextConversionTest, LenientUtf16LittleEndianBytes) {
    const std::wstring text = {L'A', wchar_t(0xE9), wchar_t(0x1F600), wchar_t(0xD800), wchar_t(0x110000)};
    const std::string bytes = PlatformStringConversion::UTF32ToUTF16LEBytes(text);
    const std::string expected("A\0\xE9\0\x3D\xD8\x00\xDE\xFD\xFF\xFD\xFF", 12);
    EXPECT_EQ(bytes, expected);
    EXPECT_TRUE(PlatformStringConversion::UTF32ToUTF16LEBytes(L"").empty());
}
