// TWString helpers (formatting, case, trimming, tokens, numbers) and TWEncodedString.
#include "base/text/string.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "base/text/text_conversion.h"

namespace velkor::common {

namespace {

// Implements the out-of-line parts of TWString for char and wchar_t, and the buffer handling
// behind TWEncodedString. Number readers first narrow wide text to one byte per character and then
// parse that as C text, while formatting goes through one fixed stack buffer before the string is
// replaced. TWEncodedString holds at most one converted buffer at a time; m_units and m_encoding
// describe it, so the setters and getters change the pointer, the count and the encoding together.
// Asking for the form that is not held converts the buffer and frees the old one.
constexpr size_t kFormatBuffer = 1024;

// Keeps the low 8 bits of each character, so only values up to 0xFF survive unchanged. Null gives
// an empty string.
std::string narrow_low_bytes(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (; *text; ++text) out.push_back(static_cast<char>(static_cast<unsigned int>(*text) & 0xFF));
    return out;
}

// The step through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not a negative
// wchar_t.
std::wstring widen_bytes(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (char c : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

template <>
TWString<char>::TWString(const std::string& narrow, char) : base_type(narrow) {}

template <>
TWString<wchar_t>::TWString(const std::string& narrow, wchar_t) : base_type(widen_bytes(narrow)) {}

template <typename T>
TWString<T>& TWString<T>::FormatChecked(const T* format, ...) {
    T buffer[kFormatBuffer] = {};
    va_list args;
    va_start(args, format);
    // Both functions leave the first 1023 characters and a terminator when the output is longer.
    if constexpr (std::same_as<T, char>)
        std::vsnprintf(buffer, kFormatBuffer, format, args);
    else
        std::vswprintf(buffer, kFormatBuffer, format, args);
    va_end(args);
    buffer[kFormatBuffer - 1] = 0;
    // The string is replaced after formatting has finished, so an argument may point at this
    // object's own characters. The copy ends at the first zero, which means a zero printed through
    // %c cuts the text there.
    base_type::assign(buffer);
    return *this;
}

template <typename T>
TWString<T> TWString<T>::IntergerToString(long value) {
    TWString<T> text;
    if constexpr (std::same_as<T, char>)
        text.Format("%ld", value);
    else
        text.Format(L"%ld", value);
    return text;
}

template <typename T>
TWString<T>& TWString<T>::MakeLower() {
    for (T& c : *this) {
        // std::tolower is defined for unsigned char values and EOF, so a negative char must be
        // converted first.
        if constexpr (std::same_as<T, char>)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return *this;
}

template <typename T>
TWString<T>& TWString<T>::MakeUpper()
    requires std::same_as<T, wchar_t>
{
    for (T& c : *this) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return *this;
}

template <typename T>
bool TWString<T>::EqualNoCase(const TWString& other) const {
    // Case mapping here is one character to one character, so texts of different length cannot
    // match. Past this test, copies are lowered and both operands stay as they were.
    if (this->size() != other.size()) return false;
    TWString a(*this), b(other);
    return a.MakeLower() == b.MakeLower();
}

// Removes ch from both ends and leaves inner ones. With a space, "  ab " gives first = 2 and last
// = 3, so substr(2, 2) keeps "ab".
template <typename T>
TWString<T>& TWString<T>::Trim(T ch)
    requires std::same_as<T, wchar_t>
{
    const auto first = this->find_first_not_of(ch);
    if (first == base_type::npos) {
        // Reached when the text is empty or consists of ch alone.
        this->clear();
        return *this;
    }
    const auto last = this->find_last_not_of(ch);
    base_type::assign(this->substr(first, last - first + 1));
    return *this;
}

template <typename T>
TWString<T>& TWString<T>::TrimRight(T ch)
    requires std::same_as<T, wchar_t>
{
    const auto last = this->find_last_not_of(ch);
    if (last == base_type::npos)
        this->clear();
    else
        this->erase(last + 1);
    return *this;
}

// Start with position 0 and pass the same variable to each call. "a,,b" split at ',' returns "a"
// with position 2, then skips the comma at 2 and returns "b" with position at the done mark. The
// last token arrives together with that mark, so use the token before testing position. A trailing
// delimiter or an empty text yields one empty token.
template <typename T>
TWString<T> TWString<T>::Tokenize(T delimiter, unsigned long& position) const
    requires std::same_as<T, wchar_t>
{
    constexpr unsigned long kDone = static_cast<unsigned long>(-1);
    if (position == kDone) return TWString();
    if (position > this->size()) {
        // substr throws for a start beyond the size, so such a position ends the walk instead. A
        // position equal to the size is allowed and gives an empty rest.
        position = kDone;
        return TWString();
    }
    auto found = this->find(delimiter, position);
    while (found != base_type::npos && found == position) {
        ++position;
        found = this->find(delimiter, position);
    }
    if (found == base_type::npos) {
        TWString rest(this->substr(position));
        position = kDone;
        return rest;
    }
    TWString token(this->substr(position, found - position));
    position = found + 1;
    return token;
}

template <typename T>
int TWString<T>::tw_atoi(const wchar_t* text)
    requires std::same_as<T, wchar_t>
{
    // Read as atoi reads, but a number beyond the int range saturates instead of overflowing.
    const std::string narrow = narrow_low_bytes(text);
    const char* p = narrow.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Clamping at every digit keeps the next multiplication within long long, however long the
        // number is. The limit is one above the largest int because it is the magnitude of the
        // smallest one: "9999999999" ends as 2147483647, and with a minus sign as -2147483648.
        if (value > 2147483648LL) value = 2147483648LL;
    }
    if (negative) return static_cast<int>(-value);
    return value > 2147483647LL ? 2147483647 : static_cast<int>(value);
}

// Inherits the behaviour of std::atof: text without a leading number gives 0, and the decimal
// separator follows the C locale.
template <typename T>
double TWString<T>::tw_atof(const wchar_t* text)
    requires std::same_as<T, wchar_t>
{
    return std::atof(narrow_low_bytes(text).c_str());
}

template <typename T>
int TWString<T>::GetInteger() const
    requires std::same_as<T, wchar_t>
{
    if constexpr (std::same_as<T, wchar_t>) return tw_atoi(this->c_str());
    else return 0;
}

template <typename T>
double TWString<T>::GetDouble() const
    requires std::same_as<T, wchar_t>
{
    if constexpr (std::same_as<T, wchar_t>) return tw_atof(this->c_str());
    else return 0;
}

// Tests the characters, not their order. "1.5" passes and yields 1, because GetInteger stops at
// the point; "12a" fails and leaves value untouched.
template <typename T>
bool TWString<T>::IsInteger(int& value) const
    requires std::same_as<T, wchar_t>
{
    if constexpr (std::same_as<T, wchar_t>) {
        if (this->find_first_not_of(L"-0123456789.") != base_type::npos) return false;
        value = GetInteger();
        return true;
    } else {
        return false;
    }
}

template <typename T>
TWString<wchar_t> TWString<T>::CToW() const
    requires std::same_as<T, char>
{
    if constexpr (std::same_as<T, char>) return TWString<wchar_t>(widen_bytes(*this));
    else return TWString<wchar_t>(*this);
}

// Walks by size, so zeros inside the text are kept, unlike in narrow_low_bytes, which stops at the
// first one.
template <typename T>
TWString<char> TWString<T>::WToC() const
    requires std::same_as<T, wchar_t>
{
    std::string out;
    out.reserve(this->size());
    for (wchar_t c : *this) out.push_back(static_cast<char>(static_cast<unsigned int>(c) & 0xFF));
    return TWString<char>(std::move(out));
}

// The members constrained to one character type keep bodies that compile for the other too:
// clang 14 instantiates them in these explicit instantiations despite their constraints.
template class TWString<char>;
template class TWString<wchar_t>;

// ---- TWEncodedString ----

namespace {

template <typename U>
int units_of(const U* text) {
    int n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

template <typename U>
unsigned long held_units(const U* text) {
    return text ? static_cast<unsigned long>(units_of(text)) : 0;
}

}  // namespace

// The encoding argument is ignored; the pointer type selects the constructor.
TWEncodedString::TWEncodedString(eEncoding, const unsigned int* text) { SetUTF32(text); }

TWEncodedString::TWEncodedString(eEncoding, const unsigned short* text) { SetUTF16(text); }

TWEncodedString::~TWEncodedString() { FreeAll(); }

// Takes UTF-32 but stores the converted UTF-16. Since the old buffer is freed first, text must not
// point into a buffer this object returned.
void TWEncodedString::SetUTF32(const unsigned int* text) {
    FreeAll();
    static const unsigned int kEmpty[1] = {0};
    // The conversion refuses null, so null input is replaced by an empty text and produces a
    // buffer holding just the terminator. Invalid input gives a null buffer and a count of 0.
    const unsigned int* source = text ? text : kEmpty;
    m_pUTF16 = PlatformStringConversion::PlatformUTF32ToUTF16(source, units_of(source) * 4);
    // Counted again on the result, because a character above 0xFFFF is one UTF-32 unit but two
    // UTF-16 units.
    m_units = held_units(m_pUTF16);
    m_encoding = eUTF16;
}

// Mirror of SetUTF32: the text is held as UTF-32, and a later GetUTF16 converts it back.
void TWEncodedString::SetUTF16(const unsigned short* text) {
    FreeAll();
    static const unsigned short kEmpty[1] = {0};
    const unsigned short* source = text ? text : kEmpty;
    m_pUTF32 = PlatformStringConversion::PlatformUTF16ToUTF32(source, units_of(source) * 2);
    m_units = held_units(m_pUTF32);
    m_encoding = eUTF32;
}

// Returns the held buffer directly when the form matches, so repeated calls give the same pointer.
// Otherwise the object switches form, even if the conversion gives null.
unsigned short* TWEncodedString::GetUTF16() {
    if (m_encoding == eUTF16) return m_pUTF16;
    if (m_encoding != eUTF32) return nullptr;
    unsigned short* converted =
        m_pUTF32 ? PlatformStringConversion::PlatformUTF32ToUTF16(m_pUTF32, static_cast<int>(m_units * 4))
                 : nullptr;
    // Must follow the conversion, which still reads m_pUTF32.
    FreeAll();
    m_pUTF16 = converted;
    m_units = held_units(m_pUTF16);
    m_encoding = eUTF16;
    return m_pUTF16;
}

unsigned int* TWEncodedString::GetUTF32() {
    if (m_encoding == eUTF32) return m_pUTF32;
    if (m_encoding != eUTF16) return nullptr;
    unsigned int* converted =
        m_pUTF16 ? PlatformStringConversion::PlatformUTF16ToUTF32(m_pUTF16, static_cast<int>(m_units * 2))
                 : nullptr;
    FreeAll();
    m_pUTF32 = converted;
    m_units = held_units(m_pUTF32);
    m_encoding = eUTF32;
    return m_pUTF32;
}

// Depends on the form held now: "A" followed by U+1F600 is 3 units or 6 bytes in UTF-16, but 2
// units or 8 bytes in UTF-32. Call it after the Get whose buffer is to be measured.
unsigned long TWEncodedString::GetSize() const {
    if (m_encoding == eUTF16) return m_pUTF16 ? m_units * 2 : 0;
    if (m_encoding == eUTF32) return m_pUTF32 ? m_units * 4 : 0;
    return 0;
}

// Clearing the pointers lets this run again, as the destructor does after an early release.
// m_encoding is kept, so a Get afterwards returns null.
void TWEncodedString::FreeAll() {
    delete[] m_pUTF16;
    delete[] m_pUTF32;
    m_pUTF16 = nullptr;
    m_pUTF32 = nullptr;
    m_units = 0;
}

}  // namespace velkor::common
