// GlintString: the RTMP library's growable, zero-terminated 8-bit string.
//
// Contract: URLs, host names, AMF0 keys and status texts travel in it. Owned by whoever holds it,
// or reference-counted through QBObjectPtr (GlintStringPtr, see qb_data.h) when shared. One
// thread at a time per string; nothing blocks. The buffer is absent until text is stored.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/text/format_check.h"
#include "rtmp/messages/qb_object.h"

// A format for GlintString written in the code, checked against the argument types when the call
// is compiled. Its letters: %d a decimal, %2 two digits, %c a character, %b "t" or "f" (all int),
// %s a text, %3 its first three characters (const char*). Any other letter, a '%' at the end or a
// count of arguments that differs from the letters does not compile.
template <typename... Args>
class GlintFormat {
public:
    consteval GlintFormat(const char* text) : m_text(text) {  // NOLINT: implicit, like the literal
        using velkor::common::FormatArgKind;
        constexpr FormatArgKind kinds[] = {velkor::common::FormatArgKindOf<Args>()..., FormatArgKind::kRefused};
        size_t used = 0;
        for (const char* p = text; *p; ++p) {
            if (*p != '%') continue;
            ++p;
            FormatArgKind want = FormatArgKind::kRefused;
            if (*p == 'd' || *p == '2' || *p == 'c' || *p == 'b') want = FormatArgKind::kInt;
            if (*p == 's' || *p == '3') want = FormatArgKind::kNarrowText;
            if (want == FormatArgKind::kRefused || used >= sizeof...(Args) || kinds[used] != want)
                velkor::common::FormatArgumentMismatch();
            ++used;
        }
        if (used != sizeof...(Args)) velkor::common::FormatArgumentMismatch();
    }
    const char* c_str() const { return m_text; }

private:
    const char* m_text;
};

class GlintString : public QBObject {
public:
    GlintString() = default;
    GlintString(const char* text) { Set(text); }  // NOLINT: implicit like a C string
    GlintString(const GlintString& other) : QBObject() { Copy(other); }
    ~GlintString() override;

    void Set(const char* text);
    void SetN(const char* text, int n);
    void Copy(const GlintString& other);
    GlintString& operator=(const char* text) { Set(text); return *this; }
    GlintString& operator=(const GlintString& other) { Copy(other); return *this; }

    void AppendChar(char c);
    int AppendString(const char* text);
    int AppendString(const GlintString& other) { return AppendString(other.m_buffer); }
    GlintString& operator+=(const GlintString& other) { AppendString(other); return *this; }
    GlintString& operator+=(const char* text) { AppendString(text); return *this; }
    void AppendInt(int value, int radix);
    void AppendTwoDigits(int value);
    void AppendThreeChars(const char* text);
    void AppendHexByte(uint8_t byte);
    template <typename... Args>
    void AppendFormat(GlintFormat<std::type_identity_t<Args>...> format, Args... args) {
        AppendFormatChecked(format.c_str(), args...);
    }
    template <typename... Args>
    void Format(GlintFormat<std::type_identity_t<Args>...> format, Args... args) {
        Truncate(0);
        AppendFormatChecked(format.c_str(), args...);
    }
    // The formatter itself, for a format already matched to its arguments; an unknown letter
    // appends nothing and reads no argument.
    void AppendFormatV(const char* format, va_list args);

    void Truncate(int n);
    void ToUpper();
    void ToLower();

    bool operator==(const GlintString& other) const;
    bool operator!=(const GlintString& other) const { return !(*this == other); }

    double CharCodeAt(int i) const;
    static GlintString CharFromCode(double code);
    GlintString SubString(int first, int last) const;
    static void RemoveSquareBrackets(GlintString& text);

    // The text, or null when no buffer was ever made; c_str never returns null.
    const char* GetBuffer() const { return m_buffer; }
    const char* c_str() const { return m_buffer ? m_buffer : ""; }
    int Length() const { return m_length; }
    int Capacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }

    static char HexChar(int n);
    static double GlintNaN();

private:
    void AppendFormatChecked(const char* format, ...);
    void Grow(int newCapacity);
    void Free();

    char* m_buffer = nullptr;
    int m_length = 0;
    int m_capacity = 0;
};
