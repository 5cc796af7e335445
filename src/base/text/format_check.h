// Format checking: a printf-style format matched against the types of the arguments it is given.
//
// Contract
// - FormatArgKind classifies an argument type the way a variadic call passes it (after promotion).
// - PrintfFormatMatches(format, kinds, count) is constexpr: the literal-format wrappers run it at
//   compile time, formats chosen at run time run it before formatting. It accepts only what it can
//   prove matches: flags, a width and a precision (a '*' takes an int), the length modifiers
//   hh h l ll z j t L, and the conversions d i u o x X c s p f F e E g G a A and "%%". It refuses
//   %n, positional arguments ("%1$d"), an unknown letter, a '%' at the end, a count of arguments
//   that differs from the conversions, and an argument whose promoted size or kind differs from
//   what its conversion reads (signedness may differ, as printf allows).
// - FormatArgumentMismatch is deliberately not constexpr: reaching it in a constant evaluation is
//   the compile error a mismatched literal format produces.
// - Pure functions: no state, no locks, callable from any thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <type_traits>

namespace velkor::common {

enum class FormatArgKind {
    kInt,         // int or anything promoted to it, unsigned int
    kLong,        // 64-bit integers: long, long long, size_t and their unsigned forms
    kDouble,      // double, float
    kLongDouble,  // long double
    kNarrowText,  // char*
    kWideText,    // wchar_t*
    kPointer,     // any other object pointer
    kRefused,     // anything else (classes, nullptr, member pointers)
};

template <typename A>
consteval FormatArgKind FormatArgKindOf() {
    using U = std::remove_cv_t<std::decay_t<A>>;
    if constexpr (std::is_enum_v<U>) {
        if constexpr (!std::is_convertible_v<U, std::underlying_type_t<U>>)  // scoped
            return FormatArgKind::kRefused;
        else
            return FormatArgKindOf<std::underlying_type_t<U>>();
    } else if constexpr (std::is_integral_v<U>) {
        return sizeof(U) <= sizeof(int) ? FormatArgKind::kInt
               : sizeof(U) == 8         ? FormatArgKind::kLong
                                        : FormatArgKind::kRefused;
    } else if constexpr (std::same_as<U, float> || std::same_as<U, double>) {
        return FormatArgKind::kDouble;
    } else if constexpr (std::same_as<U, long double>) {
        return FormatArgKind::kLongDouble;
    } else if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_cv_t<std::remove_pointer_t<U>>;
        if constexpr (std::same_as<P, char>)
            return FormatArgKind::kNarrowText;
        else if constexpr (std::same_as<P, wchar_t>)
            return FormatArgKind::kWideText;
        else if constexpr (std::is_function_v<P>)
            return FormatArgKind::kRefused;
        else
            return FormatArgKind::kPointer;
    } else {
        return FormatArgKind::kRefused;
    }
}

inline void FormatArgumentMismatch() {}

template <typename T>
constexpr bool PrintfFormatMatches(const T* format, const FormatArgKind* kinds, size_t count) {
    if (!format) return false;
    size_t used = 0;
    auto take = [&](auto accepts) {
        if (used >= count || !accepts(kinds[used])) return false;
        ++used;
        return true;
    };
    auto is_int = [](FormatArgKind k) { return k == FormatArgKind::kInt; };
    auto is_digit = [](T c) { return c >= T('0') && c <= T('9'); };
    for (const T* p = format; *p; ++p) {
        if (*p != T('%')) continue;
        ++p;
        if (*p == T('%')) continue;
        while (*p == T('-') || *p == T('+') || *p == T(' ') || *p == T('#') || *p == T('0') || *p == T('\''))
            ++p;
        if (*p == T('*')) {
            if (!take(is_int)) return false;
            ++p;
        } else {
            const T* digits = p;
            while (is_digit(*p)) ++p;
            if (p != digits && *p == T('$')) return false;
        }
        if (*p == T('.')) {
            ++p;
            if (*p == T('*')) {
                if (!take(is_int)) return false;
                ++p;
            } else {
                while (is_digit(*p)) ++p;
            }
        }
        enum { kNone, kShort, kWide64, kLongMod, kLongDoubleMod } length = kNone;
        if (*p == T('h')) {
            length = kShort;
            ++p;
            if (*p == T('h')) ++p;
        } else if (*p == T('l')) {
            length = kLongMod;
            ++p;
            if (*p == T('l')) {
                length = kWide64;
                ++p;
            }
        } else if (*p == T('z') || *p == T('j') || *p == T('t')) {
            length = kWide64;
            ++p;
        } else if (*p == T('L')) {
            length = kLongDoubleMod;
            ++p;
        }
        const T c = *p;
        bool ok = false;
        if (c == T('d') || c == T('i') || c == T('u') || c == T('o') || c == T('x') || c == T('X')) {
            if (length == kLongDoubleMod) return false;
            const FormatArgKind want =
                length == kLongMod || length == kWide64 ? FormatArgKind::kLong : FormatArgKind::kInt;
            ok = take([want](FormatArgKind k) { return k == want; });
        } else if (c == T('c')) {
            ok = (length == kNone || length == kLongMod) && take(is_int);
        } else if (c == T('s')) {
            if (length == kNone)
                ok = take([](FormatArgKind k) { return k == FormatArgKind::kNarrowText; });
            else if (length == kLongMod)
                ok = take([](FormatArgKind k) { return k == FormatArgKind::kWideText; });
        } else if (c == T('p')) {
            ok = length == kNone && take([](FormatArgKind k) {
                     return k == FormatArgKind::kPointer || k == FormatArgKind::kNarrowText ||
                            k == FormatArgKind::kWideText;
                 });
        } else if (c == T('f') || c == T('F') || c == T('e') || c == T('E') || c == T('g') || c == T('G') ||
                   c == T('a') || c == T('A')) {
            if (length == kNone || length == kLongMod)
                ok = take([](FormatArgKind k) { return k == FormatArgKind::kDouble; });
            else if (length == kLongDoubleMod)
                ok = take([](FormatArgKind k) { return k == FormatArgKind::kLongDouble; });
        }
        if (!ok) return false;  // also %n, a '%' at the end and unknown letters
    }
    return used == count;
}

}  // namespace velkor::common
