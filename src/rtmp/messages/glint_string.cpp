// GlintString: growth rules, appenders, the small formatter and text slicing.
#include "rtmp/messages/glint_string.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/streams/byte_fields.h"

GlintString::~GlintString() { Free(); }

void GlintString::Free() {
    delete[] m_buffer;
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
}

// newCapacity counts the terminator, so it must be greater than m_length. With no buffer yet, only
// the terminator is written.
void GlintString::Grow(int newCapacity) {
    char* fresh = new char[static_cast<size_t>(newCapacity)];
    if (m_buffer) std::memcpy(fresh, m_buffer, static_cast<size_t>(m_length));
    fresh[m_length] = 0;
    delete[] m_buffer;
    m_buffer = fresh;
    m_capacity = newCapacity;
}

void GlintString::Set(const char* text) {
    SetN(text, std::numeric_limits<int>::max());
}

// Null text or n of zero or less still stores an empty string with a buffer, so GetBuffer() is not
// null afterwards. Capacity is exact: "abc" gives length 3 and capacity 4, so the next append
// grows.
void GlintString::SetN(const char* text, int n) {
    // Copy first: text may point into our own buffer.
    size_t len = text && n > 0 ? strnlen(text, static_cast<size_t>(n)) : 0;
    char* fresh = new char[len + 1];
    if (len) std::memcpy(fresh, text, len);
    fresh[len] = 0;
    // Free zeroes the length and capacity, so it must run before the new values are set.
    Free();
    m_buffer = fresh;
    m_length = static_cast<int>(len);
    m_capacity = m_length + 1;
}

void GlintString::Copy(const GlintString& other) {
    if (&other == this) return;
    if (other.m_buffer) {
        SetN(other.m_buffer, other.m_length);
    } else {
        // A source without a buffer leaves this string without one too, which operator== tells
        // apart from an empty text.
        Free();
    }
}

// Keeps room for the character and the terminator. A new string has capacity 0, so 0 >= -1 holds
// and the first call allocates 256 bytes.
void GlintString::AppendChar(char c) {
    if (m_length >= m_capacity - 1) Grow(m_capacity + 256);
    m_buffer[m_length++] = c;
    m_buffer[m_length] = 0;
}

// Returns the number of characters added, 0 for null. The length is measured before anything is
// written, because appending a string to itself overwrites the terminator that ends the source.
// With length 3 and capacity 4, adding "de" finds 6 >= 4 and allocates 3 + 2 + 257 = 262 bytes.
int GlintString::AppendString(const char* text) {
    if (!text) return 0;
    int added = static_cast<int>(std::strlen(text));
    if (m_length + added + 1 >= m_capacity) {
        int extra = m_capacity < 1024 ? 257 : 1025;
        // The source may live in our buffer; keep it alive across the growth.
        char* old = m_buffer;
        char* fresh = new char[static_cast<size_t>(m_length + added + extra)];
        if (old) std::memcpy(fresh, old, static_cast<size_t>(m_length));
        std::memcpy(fresh + m_length, text, static_cast<size_t>(added));
        m_buffer = fresh;
        m_capacity = m_length + added + extra;
        delete[] old;
    } else {
        std::memmove(m_buffer + m_length, text, static_cast<size_t>(added));
    }
    m_length += added;
    m_buffer[m_length] = 0;
    return added;
}

void GlintString::AppendInt(int value, int radix) {
    for (char c : kaze::Bytes::IntegerDigits(value, radix)) AppendChar(c);
}

void GlintString::AppendTwoDigits(int value) {
    if (value <= 9) AppendChar('0');
    AppendInt(value, 10);
}

void GlintString::AppendThreeChars(const char* text) {
    if (!text) return;
    // Stop at the terminator of a shorter text rather than read past it.
    for (size_t i = 0, n = strnlen(text, 3); i < n; ++i) AppendChar(text[i]);
}

// High half first: 0xA7 appends "A7". HexChar masks its argument, so the low half needs no mask
// here.
void GlintString::AppendHexByte(uint8_t byte) {
    AppendChar(HexChar(byte >> 4));
    AppendChar(HexChar(byte));
}

void GlintString::AppendFormatChecked(const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

// Walks the format once, taking one argument for each known letter: "%2:%2" with 7 and 42 appends
// "07:42". A null text for %s or %3 appends nothing.
void GlintString::AppendFormatV(const char* format, va_list args) {
    if (!format) return;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            AppendChar(*p);
            continue;
        }
        ++p;
        switch (*p) {
            // Returning here keeps the loop's ++p from stepping past the terminator.
            case 0: return;
            case 'd': AppendInt(va_arg(args, int), 10); break;
            case '2': AppendTwoDigits(va_arg(args, int)); break;
            case 'c': AppendChar(static_cast<char>(va_arg(args, int))); break;
            case 'b': AppendChar(va_arg(args, int) ? 't' : 'f'); break;
            case 's': AppendString(va_arg(args, const char*)); break;
            case '3': AppendThreeChars(va_arg(args, const char*)); break;
            default: break;
        }
    }
}

// Only shortens, and keeps the buffer and capacity for reuse by Format. With no buffer the length
// is 0, so the first test returns before m_buffer is touched.
void GlintString::Truncate(int n) {
    if (n < 0 || n >= m_length) return;
    m_length = n;
    m_buffer[n] = 0;
}

// Changes ASCII letters only, whatever the locale; bytes of multi-byte characters stay as they
// are.
void GlintString::ToUpper() {
    for (int i = 0; i < m_length; ++i)
        if (m_buffer[i] >= 'a' && m_buffer[i] <= 'z') m_buffer[i] = static_cast<char>(m_buffer[i] - 32);
}

void GlintString::ToLower() {
    for (int i = 0; i < m_length; ++i)
        if (m_buffer[i] >= 'A' && m_buffer[i] <= 'Z') m_buffer[i] = static_cast<char>(m_buffer[i] + 32);
}

bool GlintString::operator==(const GlintString& other) const {
    if (this == &other) return true;
    // A string without a buffer equals only another without one: a default GlintString differs
    // from one set to "", though IsEmpty() is true for both.
    if (!m_buffer || !other.m_buffer) return !m_buffer && !other.m_buffer;
    return m_length == other.m_length && std::memcmp(m_buffer, other.m_buffer, static_cast<size_t>(m_length)) == 0;
}

double GlintString::CharCodeAt(int i) const {
    if (i < 0 || i >= m_length) return GlintNaN();
    // The byte is read as signed, so 0xE9 gives -23, not 233.
    return static_cast<signed char>(m_buffer[i]);
}

GlintString GlintString::CharFromCode(double code) {
    long long whole = 0;
    // Converting a double outside the range of long long is undefined, so NaN, infinities and huge
    // values become 0 first. The low byte is then kept: 321 gives 65, 'A'.
    if (std::isfinite(code) && code > -9.2e18 && code < 9.2e18) whole = static_cast<long long>(code);
    GlintString s;
    s.AppendChar(static_cast<char>(static_cast<unsigned long long>(whole) & 0xFF));
    return s;
}

// Both ends are inclusive and a last of -1 means the final character: on "rtmp", (1, 2) gives "tm"
// and (1, -1) gives "tmp". A range that does not fit gives a string without a buffer.
GlintString GlintString::SubString(int first, int last) const {
    if (last == -1) last = m_length - 1;
    GlintString s;
    if (first < 0 || first > last || last >= m_length) return s;
    s.SetN(m_buffer + first, last - first + 1);
    return s;
}

// Strips one enclosing pair, as around an IPv6 host: "[::1]" becomes "::1". For "[]" the range is
// (1, 0), so text ends up with no buffer and GetBuffer() returns null.
void GlintString::RemoveSquareBrackets(GlintString& text) {
    if (text.m_length >= 2 && text.m_buffer[0] == '[' && text.m_buffer[text.m_length - 1] == ']')
        text = text.SubString(1, text.m_length - 2);
}

char GlintString::HexChar(int n) { return "0123456789ABCDEF"[n & 0xF]; }

double GlintString::GlintNaN() { return std::numeric_limits<double>::quiet_NaN(); }
