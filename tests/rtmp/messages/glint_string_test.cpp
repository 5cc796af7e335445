// Tests of QBObject counting, GlintString growth and formatting, and the C-string helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <string>

#include "rtmp/messages/glint_string.h"
#include "rtmp/messages/str_util.h"

namespace {

// Takes the format as a run-time pointer and passes the started list to AppendFormatV, so a test
// can use format letters that a literal format may not hold. The list is open only between
// va_start and va_end, so the append has to happen between them.
void AppendThroughList(GlintString& s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    s.AppendFormatV(format, args);
    va_end(args);
}

// Reports its own destruction through a flag that the test owns, so the flag must outlive the
// object. The implicit copy constructor copies the pointer as well, which means that a copy sets
// the same flag.
struct Tracked : QBObject {
    explicit Tracked(bool* gone) : gone(gone) {}
    ~Tracked() override { *gone = true; }
    bool* gone;
};

// Catches a count that is copied with the object or a release that never deletes.
TEST(QBObject, ReleaseAtOneDeletesAndCopiesStartAtZero) {
    // Declared before the stack copy and therefore destroyed after it, so the copy's destructor
    // still has a live flag to write to.
    bool gone = false;
    auto* t = new Tracked(&gone);
    EXPECT_EQ(t->_use(), 1);
    EXPECT_EQ(t->_use(), 2);
    // Copied while the original's count is 2: a count carried over would show here as 2 instead of
    // 0.
    Tracked copy(*t);
    EXPECT_EQ(copy.refCount(), 0);
    // The return value is the count that is left. Going from 2 to 1 keeps the object; the next
    // release reaches 0 and deletes it, so t must not be used after that.
    EXPECT_EQ(t->_release(), 1);
    EXPECT_FALSE(gone);
    EXPECT_EQ(t->_release(), 0);
    EXPECT_TRUE(gone);
    gone = false;  // the stack copy's destructor sets it again
}

TEST(GlintString, AppendIntRadixTable) {
    // Radix 1 and 37 lie just outside the accepted range of 2 to 36, and 35 in radix 36 is the
    // last digit, z. The smallest int is written as a subtraction because 2147483648 does not fit
    // an int; for the same reason its magnitude cannot be had by negating it as an int.
    struct Case { int value, radix; const char* text; } cases[] = {
        {255, 16, "ff"}, {-7, 2, "-111"}, {5, 37, ""}, {5, 1, ""}, {0, 10, "0"},
        {-2147483647 - 1, 10, "-2147483648"}, {35, 36, "z"},
    };
    for (const auto& c : cases) {
        GlintString s;
        s.AppendInt(c.value, c.radix);
        EXPECT_STREQ(s.c_str(), c.text) << c.value << " radix " << c.radix;
        // Unlike AppendInt, which leaves the string empty for a bad radix, this form answers with
        // a null pointer. A good radix gives an array that the caller frees.
        char* t = ConvertIntegerToString(c.value, c.radix);
        if (c.radix < 2 || c.radix > 36) EXPECT_EQ(t, nullptr);
        else EXPECT_STREQ(t, c.text);
        // Deleting a null pointer does nothing, so the rows with a bad radix need no branch.
        delete[] t;
    }
}

TEST(GlintString, GrowthRules) {
    GlintString s;
    for (int i = 0; i < 300; ++i) s.AppendChar('x');
    EXPECT_EQ(s.Length(), 300);
    EXPECT_EQ(s.Capacity(), 512);

    GlintString a("abc");  // capacity 4
    EXPECT_EQ(a.Capacity(), 4);
    // The return value is the number of characters added, not the new length.
    EXPECT_EQ(a.AppendString("de"), 2);  // 3 + 2 + 1 >= 4: grows to 3 + 2 + 257
    EXPECT_EQ(a.Capacity(), 262);
    std::string big(1100, 'y');
    GlintString b(big.c_str());  // capacity 1101, at least 1024: the larger step
    // The same sum with the larger step: 1100 characters + 1 new + 1025 = 2126, which is the 1101
    // + 1025 expected below.
    b.AppendString("z");
    EXPECT_EQ(b.Capacity(), 1101 + 1025);
    EXPECT_EQ(b.AppendString(static_cast<const char*>(nullptr)), 0);
    // Appending a string to itself must survive the reallocation.
    GlintString self("ab");
    self.AppendString(self.GetBuffer());
    EXPECT_STREQ(self.c_str(), "abab");
}

TEST(GlintString, FormatterAndDigits) {
    GlintString s;
    s.AppendTwoDigits(7);
    s.AppendTwoDigits(12);
    EXPECT_STREQ(s.c_str(), "0712");
    // Format replaces the old text, so "0712" is gone. %2 pads a number to two digits, %3 takes at
    // most three characters of a text, and %b writes t or f.
    s.Format("%d|%2|%c|%b%b|%s|%3|", -42, 5, 'Z', 1, 0, "text", "January");
    EXPECT_STREQ(s.c_str(), "-42|05|Z|tf|text|Jan|");
    s.Format("%3", "ab");  // a short text is not read past its end
    EXPECT_STREQ(s.c_str(), "ab");
    s.AppendFormat("+%s", "c");
    EXPECT_STREQ(s.c_str(), "ab+c");
    // Letters a literal format may not hold (they do not compile) read nothing at run time.
    s = "";
    // The unknown %q writes nothing and takes no argument, so the 9 is still there for %d. The
    // lone percent sign at the end writes nothing either.
    AppendThroughList(s, "%q|%d|%", 9);
    EXPECT_STREQ(s.c_str(), "|9|");
    s = "";
    s.AppendHexByte(0x0F);
    s.AppendHexByte(0xA5);
    EXPECT_STREQ(s.c_str(), "0FA5");
}

TEST(GlintString, SlicingAndComparison) {
    GlintString s("abcdef");
    // The second argument is the index of the last character, inclusive, and -1 means up to the
    // end. An end before the start gives an empty string, and so does an end of 6 in this
    // six-character text: it is not pulled back to 5.
    EXPECT_STREQ(s.SubString(2, -1).c_str(), "cdef");
    EXPECT_STREQ(s.SubString(4, 2).c_str(), "");
    EXPECT_STREQ(s.SubString(0, 6).c_str(), "");
    EXPECT_STREQ(s.SubString(1, 1).c_str(), "b");
    EXPECT_EQ(s.CharCodeAt(0), 'a');
    // An index outside the text gives NaN, which compares unequal even to itself, so the check
    // needs isnan.
    EXPECT_TRUE(std::isnan(s.CharCodeAt(6)));
    EXPECT_TRUE(std::isnan(s.CharCodeAt(-1)));
    // 0xE9 is 233, and read as a signed byte it is 233 - 256 = -23.
    EXPECT_EQ(GlintString("\xE9").CharCodeAt(0), -23);  // signed byte
    // The fraction is dropped, not rounded: 65.9 becomes 65, the code of A.
    EXPECT_STREQ(GlintString::CharFromCode(65.9).c_str(), "A");
    EXPECT_EQ(GlintString::CharFromCode(std::nan("")).Length(), 1);

    GlintString v6("[::1]"), open("[::1");
    GlintString::RemoveSquareBrackets(v6);
    // Without the closing bracket the text stays whole; the opening one is not removed alone.
    GlintString::RemoveSquareBrackets(open);
    EXPECT_STREQ(v6.c_str(), "::1");
    EXPECT_STREQ(open.c_str(), "[::1");

    GlintString up("MiXed 1");
    up.ToUpper();
    EXPECT_STREQ(up.c_str(), "MIXED 1");
    up.ToLower();
    EXPECT_STREQ(up.c_str(), "mixed 1");
    up.Truncate(3);
    EXPECT_STREQ(up.c_str(), "mix");

    GlintString none1, none2, empty("");
    EXPECT_TRUE(none1 == none2);
    EXPECT_TRUE(GlintString("x") == GlintString("x"));
    EXPECT_FALSE(GlintString("x") == GlintString("y"));
    // Copying a string that has no buffer gives another without one, not an allocated empty text.
    GlintString copy(none1);
    EXPECT_EQ(copy.GetBuffer(), nullptr);
    GlintString n;
    n.SetN("abcdef", 3);
    EXPECT_STREQ(n.c_str(), "abc");
}

TEST(StrUtil, HelpersTable) {
    // The result points into the text just past the prefix, so it owns nothing and must not be
    // freed. A null result means that the prefix did not match.
    EXPECT_STREQ(StripPrefix("RTMP://host/app", "rtmp://"), "host/app");
    EXPECT_EQ(StripPrefix("rtmpt://h", "rtmp://"), nullptr);
    EXPECT_EQ(StripPrefix("rt", "rtmp"), nullptr);
    EXPECT_EQ(StripPrefixCaseSensitive("RTMP://h", "rtmp://"), nullptr);
    EXPECT_STREQ(StripPrefixCaseSensitive("rtmp://h", "rtmp://"), "h");
    EXPECT_TRUE(StrEqual("onStatus", "ONSTATUS"));
    EXPECT_FALSE(StrEqual(nullptr, "a"));
    EXPECT_FALSE(VarStrEqual("a", "A", true));
    EXPECT_TRUE(VarStrEqual("a", "A", false));
    // The result is the difference of the first two characters that differ, here -1, and not
    // merely a sign.
    EXPECT_EQ(StrCompare("abc", "abd"), 'c' - 'd');
    EXPECT_EQ(StrCompare("abc", "abc"), 0);
    // Unlike the standard strchr, a search for the terminator finds nothing.
    EXPECT_EQ(StrChr("abc", 0), nullptr);
    EXPECT_STREQ(StrChr("abc", 'b'), "bc");
    const char* t = "hello";
    EXPECT_EQ(S_StrStr(t, ""), t);
    EXPECT_EQ(S_StrStr(t, nullptr), t);
    EXPECT_STREQ(S_StrStr(t, "ll"), "llo");
    EXPECT_EQ(ToInt("-123x4"), -123);
    EXPECT_EQ(ToInt("1935"), 1935);
    EXPECT_EQ(ToInt("x"), 0);
    ToInt("99999999999999999999");  // wraps, never undefined
    EXPECT_EQ(ParseHexChar('f'), 15);
    EXPECT_EQ(ParseHexChar('A'), 10);
    EXPECT_EQ(ParseHexChar('g'), -1);
    EXPECT_TRUE(CharIsAlpha('Q'));
    EXPECT_FALSE(CharIsAlpha('1'));
    // CreateStr and ConcatStr return new arrays, so each result is freed before c is used again.
    char* c = CreateStr("abcdef", 3);
    EXPECT_STREQ(c, "abc");
    delete[] c;
    c = CreateStr("ab", 10);  // never reads past the shorter text
    EXPECT_STREQ(c, "ab");
    delete[] c;
    c = ConcatStr("ab", "cd");
    EXPECT_STREQ(c, "abcd");
    delete[] c;
    EXPECT_EQ(ConcatStr(nullptr, "x"), nullptr);
    EXPECT_EQ(CreateStr(nullptr), nullptr);
    // Only the low four bits count: 0x1C gives the digit for 0xC.
    EXPECT_EQ(GlintString::HexChar(0x1C), 'C');
}

}  // namespace
