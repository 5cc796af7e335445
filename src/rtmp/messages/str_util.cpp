// C-string helpers of the RTMP library.
#include "rtmp/messages/str_util.h"

#include <cstring>

#include "base/streams/byte_fields.h"

namespace {
// Compares, searches, parses and copies plain C strings. Case folding touches only A to Z, so
// results do not depend on the locale and bytes above 127 must match exactly. The prefix and
// search functions return pointers into the caller's text, valid only as long as that text, while
// the creating functions return new arrays.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
}  // namespace

bool StrEqual(const char* a, const char* b) { return VarStrEqual(a, b, false); }

bool VarStrEqual(const char* a, const char* b, bool caseSensitive) {
    // Two null pointers do not count as equal.
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        char x = caseSensitive ? *a : Lower(*a);
        char y = caseSensitive ? *b : Lower(*b);
        if (x != y) return false;
        // Both characters are equal here, so a zero means the two texts ended together.
        if (!x) return true;
    }
}

int StrCompare(const char* a, const char* b) {
    // A null on either side gives 0, the same answer as equal texts.
    if (!a || !b) return 0;
    while (*a && *a == *b) ++a, ++b;
    // The result is a byte difference, not just -1 or 1. Bytes count as signed, so 0xE9 is -23 and
    // sorts before 'a'.
    return static_cast<signed char>(*a) - static_cast<signed char>(*b);
}

const char* StripPrefix(const char* text, const char* prefix) {
    if (!text || !prefix) return nullptr;
    for (; *prefix; ++text, ++prefix)
        if (!*text || Lower(*text) != Lower(*prefix)) return nullptr;
    return text;
}

const char* StripPrefixCaseSensitive(const char* text, const char* prefix) {
    if (!text || !prefix) return nullptr;
    for (; *prefix; ++text, ++prefix)
        if (*text != *prefix) return nullptr;
    return text;
}

const char* StrChr(const char* text, char c) {
    // strchr would find the terminator when asked for zero; here that search gives null.
    if (!text || !c) return nullptr;
    return std::strchr(text, c);
}

const char* S_StrStr(const char* text, const char* part) {
    if (!text) return nullptr;
    if (!part || !*part) return text;
    return std::strstr(text, part);
}

int ToInt(const char* text) {
    if (!text) return 0;
    // Only a leading minus is accepted, no spaces or plus sign, and parsing stops at the first
    // non-digit: "-12ab" gives -12, "abc" gives 0.
    bool negative = *text == '-';
    if (negative) ++text;
    unsigned value = 0;  // wraps instead of overflowing on absurd input
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<unsigned>(*text - '0');
    // Negating while unsigned lets "-2147483648" through without signed overflow.
    return static_cast<int>(negative ? 0u - value : value);
}

int ParseHexChar(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool CharIsLower(char c) { return c >= 'a' && c <= 'z'; }
bool CharIsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool CharIsAlpha(char c) { return CharIsLower(c) || CharIsUpper(c); }

char* CreateStr(const char* text) {
    if (!text) return nullptr;
    return CreateStr(text, static_cast<int>(std::strlen(text)));
}

char* CreateStr(const char* text, int n) {
    if (!text || n < 0) return nullptr;
    size_t len = strnlen(text, static_cast<size_t>(n));  // never read past a shorter text
    char* s = new char[len + 1];
    std::memcpy(s, text, len);
    s[len] = 0;
    return s;
}

char* ConcatStr(const char* a, const char* b) {
    if (!a || !b) return nullptr;
    size_t la = std::strlen(a), lb = std::strlen(b);
    char* s = new char[la + lb + 1];
    std::memcpy(s, a, la);
    // The extra byte brings over the terminator of b.
    std::memcpy(s + la, b, lb + 1);
    return s;
}

char* ConvertIntegerToString(int value, int radix) {
    // Ten digits and 26 letters allow bases up to 36.
    if (radix < 2 || radix > 36) return nullptr;
    // The digits are copied before the temporary that holds them is destroyed at the end of the
    // statement.
    return CreateStr(kaze::Bytes::IntegerDigits(value, radix).c_str());
}
