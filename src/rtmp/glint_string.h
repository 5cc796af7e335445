// GlintString: the RTMP library's growable, zero-terminated 8-bit string.
//
// Contract: URLs, host names, AMF0 keys and status texts travel in it. Owned by whoever holds it,
// or reference-counted through QBObjectPtr (GlintStringPtr, see qb_data.h) when shared. One
// thread at a time per string; nothing blocks. The buffer is absent until text is stored.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "rtmp/qb_object.h"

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
    void AppendFormat(const char* format, ...);
    void AppendFormatV(const char* format, va_list args);
    void Format(const char* format, ...);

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
    void Grow(int newCapacity);
    void Free();

    char* m_buffer = nullptr;
    int m_length = 0;
    int m_capacity = 0;
};
