// velkor::common::TWString and TWEncodedString: the system's string type and its UTF-16 companion.
//
// Contract
// - TWString<T> is a std::basic_string<T> with helpers; no extra data, no virtuals, copied by value.
//   TWString<wchar_t> holds UTF-32 text (wchar_t is 32 bits here).
// - WToC and CToW are element-by-element and meant for ASCII (numbers, format strings, log text).
//   They are NOT how text reaches the operating system: paths and device names go through
//   PlatformStringConversion's UTF-8 functions, which PlatformFileManager does for its callers.
//   CToW takes each byte as an unsigned value (Latin-1), so WToC(CToW(s)) == s for every byte.
// - operator+(TWString&) appends to the LEFT operand and returns it; callers throughout the system
//   build texts as `a + b` and expect `a` to hold the sum afterwards. It binds only to a non-const
//   lvalue on both sides; any other sum falls back to the standard (non-modifying) operator+.
// - TWEncodedString owns one converted buffer (UTF-16 with code eUTF16, UTF-32 with code eUTF32).
//   FreeAll releases it early; the destructor releases whatever is left. Not copyable.
//   Buffers returned by GetUTF16/GetUTF32 stay owned by the object and live until the next Set,
//   Get of the other form, FreeAll or destruction.
// - No locks: one object is used by one thread at a time.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>

#include "base/text/format_check.h"

namespace velkor::common {

// A format written in the code: checked against the argument types when the call is compiled.
template <typename T, typename... Args>
class TFormatLiteral {
public:
    template <size_t N>
    consteval TFormatLiteral(const T (&text)[N]) : m_text(text) {  // NOLINT: implicit, like the literal
        constexpr FormatArgKind kinds[] = {FormatArgKindOf<Args>()..., FormatArgKind::kRefused};
        if (!PrintfFormatMatches(text, kinds, sizeof...(Args))) FormatArgumentMismatch();
    }
    const T* c_str() const { return m_text; }

private:
    const T* m_text;
};

// A format chosen at run time (a pointer): checked against the argument types at the call.
template <typename T>
class TFormatChosen {
public:
    template <typename P>
        requires std::is_pointer_v<std::remove_cvref_t<P>> &&
                     std::same_as<std::remove_cv_t<std::remove_pointer_t<std::remove_cvref_t<P>>>, T>
    TFormatChosen(P&& text) : m_text(text) {}  // NOLINT: implicit, like the pointer
    const T* c_str() const { return m_text; }

private:
    const T* m_text;
};

enum eEncoding { eUTF16 = 1, eUTF32 = 2 };

template <typename T>
class TWString : public std::basic_string<T> {
public:
    using base_type = std::basic_string<T>;
    using base_type::base_type;

    TWString() = default;
    TWString(const base_type& text) : base_type(text) {}
    TWString(base_type&& text) : base_type(std::move(text)) {}
    // Builds from narrow text; the second argument only selects this constructor.
    TWString(const std::string& narrow, T);

    TWString& operator=(const base_type& text) {
        base_type::operator=(text);
        return *this;
    }

    TWString& operator+(TWString& other)
        requires std::same_as<T, wchar_t>
    {
        this->append(other);
        return *this;
    }

    // printf-style into a 1024-character buffer; the result keeps at most 1023 characters.
    // A literal format that does not match its arguments does not compile; a format chosen at run
    // time that does not match them leaves the text empty (nothing is read that was not passed).
    template <typename... Args>
    TWString& Format(TFormatLiteral<T, std::type_identity_t<Args>...> format, Args... args) {
        return FormatChecked(format.c_str(), args...);
    }
    template <typename... Args>
    TWString& Format(TFormatChosen<T> format, Args... args) {
        constexpr FormatArgKind kinds[] = {FormatArgKindOf<Args>()..., FormatArgKind::kRefused};
        if (!PrintfFormatMatches(format.c_str(), kinds, sizeof...(Args))) {
            base_type::clear();
            return *this;
        }
        return FormatChecked(format.c_str(), args...);
    }
    static TWString IntergerToString(long value);

    TWString& MakeLower();
    TWString& MakeUpper()
        requires std::same_as<T, wchar_t>;
    bool EqualNoCase(const TWString& other) const;

    TWString& Trim(T ch)
        requires std::same_as<T, wchar_t>;
    TWString& TrimRight(T ch)
        requires std::same_as<T, wchar_t>;
    // Next token from `position`; empty fields are skipped; position (unsigned long)-1 means done.
    TWString Tokenize(T delimiter, unsigned long& position) const
        requires std::same_as<T, wchar_t>;

    static int tw_atoi(const wchar_t* text)
        requires std::same_as<T, wchar_t>;
    static double tw_atof(const wchar_t* text)
        requires std::same_as<T, wchar_t>;
    int GetInteger() const
        requires std::same_as<T, wchar_t>;
    double GetDouble() const
        requires std::same_as<T, wchar_t>;
    // True when only "-", "." and digits occur (the empty text too); then value = GetInteger().
    bool IsInteger(int& value) const
        requires std::same_as<T, wchar_t>;

    TWString<wchar_t> CToW() const
        requires std::same_as<T, char>;
    TWString<char> WToC() const
        requires std::same_as<T, wchar_t>;

private:
    // Callers have matched the format to the arguments.
    TWString& FormatChecked(const T* format, ...);
};

template <>
TWString<char>::TWString(const std::string& narrow, char);
template <>
TWString<wchar_t>::TWString(const std::string& narrow, wchar_t);

extern template class TWString<char>;
extern template class TWString<wchar_t>;

class TWEncodedString {
public:
    TWEncodedString(eEncoding, const unsigned int* text);
    TWEncodedString(eEncoding, const unsigned short* text);
    ~TWEncodedString();
    TWEncodedString(const TWEncodedString&) = delete;
    TWEncodedString& operator=(const TWEncodedString&) = delete;

    void SetUTF32(const unsigned int* text);
    void SetUTF16(const unsigned short* text);
    unsigned short* GetUTF16();
    unsigned int* GetUTF32();
    // Bytes of the held text without its terminator.
    unsigned long GetSize() const;
    void FreeAll();

private:
    unsigned short* m_pUTF16 = nullptr;
    unsigned int* m_pUTF32 = nullptr;
    unsigned long m_units = 0;  // units of the held buffer, without the terminator
    eEncoding m_encoding = eUTF16;
};

}  // namespace velkor::common
