// TWString helpers and TWEncodedString round trips.
#include "base/text/string.h"

#include <gtest/gtest.h>

#include <vector>

using velkor::common::FormatArgKind;
using velkor::common::FormatArgKindOf;
using velkor::common::PrintfFormatMatches;
using velkor::common::TWEncodedString;
using velkor::common::TWString;
using WS = TWString<wchar_t>;
using CS = TWString<char>;

namespace {

// The position Tokenize leaves behind once no token remains; loops over tokens end on this value.
constexpr unsigned long kDone = static_cast<unsigned long>(-1);

// Collects tokens by calling Tokenize until it sets `position` to kDone. The first call is made
// even for an empty text, so the result holds at least one token: L"" gives {L""}.
std::vector<std::wstring> all_tokens(const WS& text, wchar_t delimiter) {
    std::vector<std::wstring> tokens;
    unsigned long position = 0;
    while (position != kDone) tokens.push_back(text.Tokenize(delimiter, position));
    return tokens;
}

}  // namespace

// Catches: tokenizer returning empty fields, or losing the final empty token callers rely on.
TEST(TWStringTest, TokenizeSkipsEmptyFields) {
    // A run of delimiters counts as one and leading ones are skipped, but a delimiter at the end
    // leaves a last empty token: after "b" in "a;b;" the position is not yet kDone, so one more
    // call is made and returns "".
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> tokens;
    } cases[] = {
        {L"a;;b", {L"a", L"b"}},
        {L"a;b;", {L"a", L"b", L""}},
        {L"", {L""}},
        {L";a", {L"a"}},
        {L"one", {L"one"}},
        {L"x;y;z", {L"x", L"y", L"z"}},
    };
    for (const auto& c : cases) EXPECT_EQ(all_tokens(WS(c.text), L';'), c.tokens) << c.text;

    // The token that reaches the end of the text sets kDone in the same call. Were that put off to
    // a next call, "one" would give a second, empty token.
    unsigned long position = 0;
    EXPECT_EQ(WS(L";a").Tokenize(L';', position), L"a");
    EXPECT_EQ(position, kDone);
    EXPECT_EQ(WS(L"a").Tokenize(L';', position), L"");  // past the end stays done
    // 99 lies past the one-character text without being kDone. The call must still set kDone, or a
    // loop like the one in all_tokens would not end.
    position = 99;
    EXPECT_EQ(WS(L"a").Tokenize(L';', position), L"");  // a wild position never throws
    EXPECT_EQ(position, kDone);
}

// Trim takes the given character off both ends and keeps those between other characters; TrimRight
// leaves the front alone. A text made up of that character alone becomes empty.
TEST(TWStringTest, TrimAndTrimRight) {
    WS a(L"  a b  ");
    EXPECT_EQ(a.Trim(L' '), L"a b");
    WS blanks(L"    ");
    EXPECT_EQ(blanks.Trim(L' '), L"");
    WS slashes(L"x//");
    EXPECT_EQ(slashes.TrimRight(L'/'), L"x");
    WS only(L"///");
    EXPECT_EQ(only.TrimRight(L'/'), L"");
    WS lead(L"//x");
    EXPECT_EQ(lead.TrimRight(L'/'), L"//x");
}

// Catches: sums that stop changing the left operand (callers build paths with a + b).
TEST(TWStringTest, SumChangesLeftOperandOnly) {
    // The sum appends in place and returns a reference to its left operand, so a + b alters a even
    // where the result is not used.
    WS left(L"abc"), right(L"def");
    WS& result = left + right;
    EXPECT_EQ(&result, &left);
    EXPECT_EQ(left, L"abcdef");
    EXPECT_EQ(right, L"def");
    // Both operands are the same object here, so the text read is the one being extended; "ab"
    // must be added exactly once.
    WS self(L"ab");
    EXPECT_EQ(self + self, L"abab");
}

// Format replaces the whole text of the object and keeps at most 1023 characters of the result,
// without reporting the cut: 2000 letters come out as 1023, and the narrow version has the same
// limit.
TEST(TWStringTest, FormatCutsAt1023) {
    WS w;
    EXPECT_EQ(w.Format(L"%ls=%d%%", L"x", 5), L"x=5%");
    std::wstring long_text(2000, L'q');
    EXPECT_EQ(w.Format(L"%ls", long_text.c_str()).size(), 1023u);
    CS c;
    EXPECT_EQ(c.Format("%s-%ld", "n", 42L), "n-42");
    std::string long_narrow(3000, 'z');
    EXPECT_EQ(c.Format("%s", long_narrow.c_str()), std::string(1023, 'z'));
    // This value needs more than 32 bits, so it shows that the number is not narrowed to int on
    // its way to text.
    EXPECT_EQ(WS::IntergerToString(-1234567890123L), L"-1234567890123");
    EXPECT_EQ(CS::IntergerToString(7), "7");
}

// What the format check lets through, for literals at compile time and for chosen formats at the call.
TEST(TWStringTest, FormatMustMatchItsArguments) {
    constexpr FormatArgKind kInt = FormatArgKind::kInt, kLong = FormatArgKind::kLong,
                            kDouble = FormatArgKind::kDouble, kWide = FormatArgKind::kWideText,
                            kNarrow = FormatArgKind::kNarrowText, kPointer = FormatArgKind::kPointer;
    // `kinds` lists the arguments in the order they are passed, and a match needs the same kinds
    // in the same number. "%%" uses none, while each '*' takes an int before the value itself, so
    // "%*.*ls" needs two ints and then the wide text.
    struct Case {
        const wchar_t* format;
        std::vector<FormatArgKind> kinds;
        bool matches;
    };
    const Case cases[] = {
        {L"plain %% text", {}, true},
        {L"%-+ #08.3d|%5u|%x|%X|%o|%c|%hd|%hhu", {kInt, kInt, kInt, kInt, kInt, kInt, kInt, kInt}, true},
        {L"%ld %lld %zu %jd %td", {kLong, kLong, kLong, kLong, kLong}, true},
        {L"%.2f %e %G %a %lf", {kDouble, kDouble, kDouble, kDouble, kDouble}, true},
        {L"%ls %s %p %lc", {kWide, kNarrow, kPointer, kInt}, true},
        {L"%*.*ls", {kInt, kInt, kWide}, true},
        {L"%d", {kLong}, false},        // a 64-bit value read as int
        {L"%ld", {kInt}, false},        // an int read as 64 bits
        {L"%s", {kWide}, false},        // wide text read as narrow
        {L"%ls", {kNarrow}, false},
        {L"%f", {kInt}, false},
        {L"%d %d", {kInt}, false},      // reads past the arguments
        {L"%d", {kInt, kInt}, false},   // an argument left over
        {L"%n", {kPointer}, false},     // writes through a pointer
        {L"%1$d", {kInt}, false},       // positional
        {L"%y", {kInt}, false},         // unknown letter
        {L"100%", {}, false},           // '%' at the end
        {L"%Ld", {kLong}, false},
        {L"%*d", {kDouble, kInt}, false},
        {nullptr, {}, false},
    };
    for (const Case& c : cases) {
        // A null format is printed by name, because building a std::wstring from a null pointer is
        // undefined.
        EXPECT_EQ(PrintfFormatMatches(c.format, c.kinds.data(), c.kinds.size()), c.matches)
            << (c.format ? testing::PrintToString(std::wstring(c.format)) : "null");
    }
    // The kinds are those seen by a variadic function: bool and char arrive promoted to int, and
    // float to double.
    static_assert(FormatArgKindOf<bool>() == FormatArgKind::kInt && FormatArgKindOf<char>() == FormatArgKind::kInt);
    static_assert(FormatArgKindOf<size_t>() == FormatArgKind::kLong && FormatArgKindOf<float>() == FormatArgKind::kDouble);
    static_assert(FormatArgKindOf<const wchar_t*>() == FormatArgKind::kWideText &&
                  FormatArgKindOf<char*>() == FormatArgKind::kNarrowText);
    // A string object cannot stand for "%ls", so it is refused as an argument; callers pass its
    // c_str().
    static_assert(FormatArgKindOf<std::wstring>() == FormatArgKind::kRefused &&
                  FormatArgKindOf<std::nullptr_t>() == FormatArgKind::kRefused);

    // A format chosen at run time formats only when it matches; otherwise the text is left empty.
    WS w(L"before");
    // A pointer held in a plain variable is no constant expression, so its format can be checked
    // only when the call runs.
    const wchar_t* chosen = L"%ls has %d";
    EXPECT_EQ(w.Format(chosen, L"x", 2), L"x has 2");
    // The text is set again so that the empty result below proves that a refused format clears it,
    // not that it was empty before.
    w = WS(L"before");
    EXPECT_EQ(w.Format(chosen, 2, L"x"), L"");
    // Refused on two counts: one argument for three texts, and "%n".
    const wchar_t* outside = L"%ls%ls%ls%n";
    EXPECT_EQ(w.Format(outside, L"a"), L"");
    EXPECT_EQ(w.Format(static_cast<const wchar_t*>(nullptr)), L"");
    CS c;
    const char* narrow = "%s-%zu";
    EXPECT_EQ(c.Format(narrow, "n", size_t(3)), "n-3");
}

// EqualNoCase compares whole texts, so a mere prefix such as "abc" of "abcd" is unequal. MakeLower
// and MakeUpper change the object itself.
TEST(TWStringTest, CaseHandling) {
    EXPECT_TRUE(WS(L"Graph.Stopped.WrongSampleTimeStamp").EqualNoCase(WS(L"Graph.Stopped.WrongSampleTimestamp")));
    EXPECT_FALSE(WS(L"abc").EqualNoCase(WS(L"abcd")));
    EXPECT_FALSE(WS(L"abc").EqualNoCase(WS(L"abd")));
    EXPECT_TRUE(CS("RTMP").EqualNoCase(CS("rtmp")));
    WS w(L"MiXeD");
    EXPECT_EQ(w.MakeLower(), L"mixed");
    EXPECT_EQ(w.MakeUpper(), L"MIXED");
    // Where char is signed, 0xC9 is negative, and tolower is undefined for such a value unless it
    // is first made an unsigned char.
    CS high("A\xC9z");  // bytes above 0x7F must not trip the narrow lower-casing
    EXPECT_EQ(high.MakeLower()[0], 'a');
}

// Reading skips leading blanks and stops at the first character that does not fit, so "  -17xyz"
// gives -17 and "1.5" gives the integer 1; a text with no number gives 0. The lowest int is
// spelled -2147483647 - 1 because 2147483648 does not fit an int constant.
TEST(TWStringTest, NumberParsingFollowsAtoi) {
    struct Case {
        const wchar_t* text;
        int integer;
        double real;
    } cases[] = {
        {L"42", 42, 42.0},       {L"  -17xyz", -17, -17.0}, {L"1.5", 1, 1.5},
        {L"abc", 0, 0.0},        {L"", 0, 0.0},             {L"+8", 8, 8.0},
        // Beyond the int range the reading saturates (atoi itself would be undefined there).
        {L"2147483648", 2147483647, 2147483648.0},
        {L"-2147483648", -2147483647 - 1, -2147483648.0},
        {L"999999999999999999999999999999", 2147483647, 1e30},
        {L"-999999999999999999999999999999", -2147483647 - 1, -1e30},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WS(c.text).GetInteger(), c.integer) << c.text;
        EXPECT_DOUBLE_EQ(WS(c.text).GetDouble(), c.real) << c.text;
    }
    EXPECT_EQ(WS::tw_atoi(nullptr), 0);
}

// Digits, '-' and '.' pass in whatever order, so "--3" is accepted and then reads as 0, while a
// blank, '+' or 'e' is refused. True therefore does not promise a well-formed number.
TEST(TWStringTest, IsIntegerChecksCharactersOnly) {
    struct Case {
        const wchar_t* text;
        bool accepted;
        int value;
    } cases[] = {
        {L"12", true, 12}, {L"1.5", true, 1},   {L"--3", true, 0},
        {L"", true, 0},    {L" 12", false, 99}, {L"+5", false, 99},
        {L"1e3", false, 99},
    };
    for (const auto& c : cases) {
        // 99 is a marker: a refused text must leave the caller's value as it was.
        int value = 99;
        EXPECT_EQ(WS(c.text).IsInteger(value), c.accepted) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(TWStringTest, NarrowingAndWidening) {
    EXPECT_EQ(WS(L"a\u0141b").WToC(), std::string("aAb"));  // U+0141 keeps its low byte 0x41
    // As a signed char, 0xE9 is -23 and would widen to 0xFFFFFFE9, so the widening has to go
    // through unsigned char. The way back is exact because each character is below 0x100.
    CS bytes("x\xE9y");
    WS wide = bytes.CToW();
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[1], static_cast<wchar_t>(0xE9));  // never a negative character
    EXPECT_EQ(wide.WToC(), bytes);
    EXPECT_EQ(WS(std::string("\xFF"), L' ')[0], static_cast<wchar_t>(0xFF));
    EXPECT_EQ(CS(std::string("plain"), ' '), "plain");
}

TEST(TWEncodedStringTest, Utf32ToUtf16AndBack) {
    const unsigned int abc[] = {'a', 'b', 'c', 0};
    TWEncodedString e(velkor::common::eUTF32, abc);
    // GetSize counts bytes without the terminator. After setting a text it gives the size in the
    // other encoding, here three UTF-16 units; after a getter, the size of the form just fetched,
    // hence 12 below.
    EXPECT_EQ(e.GetSize(), 6u);
    const unsigned short* u16 = e.GetUTF16();
    ASSERT_NE(u16, nullptr);
    EXPECT_EQ(std::vector<unsigned short>(u16, u16 + 4), (std::vector<unsigned short>{'a', 'b', 'c', 0}));

    const unsigned int* u32 = e.GetUTF32();
    ASSERT_NE(u32, nullptr);
    EXPECT_EQ(e.GetSize(), 12u);
    EXPECT_EQ(std::vector<unsigned int>(u32, u32 + 4), (std::vector<unsigned int>{'a', 'b', 'c', 0}));
    // FreeAll drops the text, after which GetUTF32 gives null; the object can be filled again, as
    // SetUTF16 does next.
    e.FreeAll();
    EXPECT_EQ(e.GetSize(), 0u);
    EXPECT_EQ(e.GetUTF32(), nullptr);

    // 0xD83D and 0xDE00 are the two halves of one character: 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. So three units make two UTF-32 characters of 4 bytes each.
    const unsigned short pair[] = {'x', 0xD83D, 0xDE00, 0};
    e.SetUTF16(pair);
    EXPECT_EQ(e.GetSize(), 8u);  // two UTF-32 characters
    EXPECT_EQ(e.GetUTF32()[1], 0x1F600u);
    EXPECT_EQ(e.GetUTF16()[2], 0xDE00u);
    EXPECT_EQ(e.GetSize(), 6u);
}

// Catches: invalid wide text (negative characters, lone surrogates) written as garbage UTF-16.
TEST(TWEncodedStringTest, InvalidAndNullText) {
    // One bad character refuses the whole text: the valid 'a' before it is not returned on its
    // own.
    const unsigned int bad[] = {'a', 0xFFFFFFFFu, 0};
    TWEncodedString e(velkor::common::eUTF32, bad);
    EXPECT_EQ(e.GetUTF16(), nullptr);
    EXPECT_EQ(e.GetSize(), 0u);
    // Null input counts as an empty text, so the getter returns a lone terminator. A null result
    // is thus kept for text that cannot be converted.
    e.SetUTF32(static_cast<const unsigned int*>(nullptr));
    ASSERT_NE(e.GetUTF16(), nullptr);
    EXPECT_EQ(e.GetUTF16()[0], 0u);
    EXPECT_EQ(e.GetSize(), 0u);
    const unsigned short lone[] = {0xDC00, 0};
    e.SetUTF16(lone);
    EXPECT_EQ(e.GetUTF32(), nullptr);
}
