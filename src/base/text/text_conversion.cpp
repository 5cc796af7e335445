// UTF-32, UTF-16 and UTF-8 conversion with strict validation.
#include "base/text/text_conversion.h"

#include <cstdint>
#include <new>
#include <vector>

namespace {

// Converts whole texts between the three Unicode forms, with surrogates and values above 0x10FFFF
// deciding what is refused or replaced. The two functions that return arrays collect their output
// in a vector and allocate the result after the whole input has passed, so a refusal leaves
// nothing to free. The UTF-8 writer likewise changes its output on success alone. The UTF-8 reader
// and the UTF-16 byte writer put U+FFFD in place of bad input and go on.
bool is_scalar_value(unsigned int c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

}  // namespace

unsigned short* PlatformStringConversion::PlatformUTF32ToUTF16(const unsigned int* text, int length) {
    if (!text || length < 0 || length % 4 != 0) return nullptr;
    const int count = length / 4;
    std::vector<unsigned short> out;
    out.reserve(static_cast<size_t>(count) + 1);
    for (int i = 0; i < count; ++i) {
        const unsigned int c = text[i];
        if (!is_scalar_value(c)) return nullptr;
        if (c < 0x10000) {
            out.push_back(static_cast<unsigned short>(c));
        } else {
            // The 20 bits left after subtracting 0x10000 are split in two halves of ten. U+1F600
            // gives v = 0xF600, hence 0xD83D and 0xDE00.
            const unsigned int v = c - 0x10000;
            out.push_back(static_cast<unsigned short>(0xD800 + (v >> 10)));
            out.push_back(static_cast<unsigned short>(0xDC00 + (v & 0x3FF)));
        }
    }
    // One extra unit holds the terminator, so empty input returns a one-unit array rather than
    // null. A failed allocation here looks the same to the caller as refused input.
    auto* result = new (std::nothrow) unsigned short[out.size() + 1];
    if (!result) return nullptr;
    std::copy(out.begin(), out.end(), result);
    result[out.size()] = 0;
    return result;
}

unsigned int* PlatformStringConversion::PlatformUTF16ToUTF32(const unsigned short* text, int length) {
    if (!text || length < 0 || length % 2 != 0) return nullptr;
    const int count = length / 2;
    std::vector<unsigned int> out;
    out.reserve(static_cast<size_t>(count) + 1);
    for (int i = 0; i < count; ++i) {
        const unsigned int u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate in the last place has no partner; the test also keeps text[i + 1]
            // within length.
            if (i + 1 >= count) return nullptr;
            const unsigned int low = text[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) return nullptr;
            // Reverses the split: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            out.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            // Steps over the low half, which would otherwise be met next as unpaired and refuse
            // the text.
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return nullptr;
        } else {
            out.push_back(u);
        }
    }
    auto* result = new (std::nothrow) unsigned int[out.size() + 1];
    if (!result) return nullptr;
    std::copy(out.begin(), out.end(), result);
    result[out.size()] = 0;
    return result;
}

bool PlatformStringConversion::PlatformUTF32ToUTF8(const std::wstring& text, std::string& out) {
    // Built apart from out, so a return of false leaves the caller's string unchanged.
    std::string s;
    s.reserve(text.size());
    for (wchar_t w : text) {
        const unsigned int c = static_cast<unsigned int>(w);
        if (!is_scalar_value(c)) return false;
        if (c < 0x80) {
            s.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (c >> 6)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // U+20AC becomes E2 82 AC: the top 4 bits go into the lead byte, then 6 bits into each
            // following byte.
            s.push_back(static_cast<char>(0xE0 | (c >> 12)));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xF0 | (c >> 18)));
            s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    out.swap(s);
    return true;
}

std::wstring PlatformStringConversion::PlatformUTF8ToUTF32(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned int b = p[i];
        unsigned int c = 0;
        size_t need = 0;
        unsigned int min = 0;
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            // Lead bytes 0xC0 and 0xC1 are left out below because they could only start overlong
            // forms, and those above 0xF4 because they would exceed 0x10FFFF.
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F; need = 1; min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F; need = 2; min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07; need = 3; min = 0x10000;
        } else {
            out.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        // n - i includes the lead byte, so it must be greater than need. When it is not, the loop
        // does not run and nothing past the end is read.
        bool ok = n - i > need;
        for (size_t k = 1; ok && k <= need; ++k) {
            const unsigned int cont = p[i + k];
            if ((cont & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (cont & 0x3F);
        }
        // min catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800, and is refused.
        if (!ok || c < min || !is_scalar_value(c)) {
            out.push_back(L'\uFFFD');
            // Moves on by one byte, not by the expected length, so valid text after a broken
            // sequence is kept: E2 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(c));
        i += need + 1;
    }
    return out;
}

std::string PlatformStringConversion::UTF32ToUTF16LEBytes(std::wstring_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    // Writes the low byte first whatever the host byte order; no byte-order mark is added.
    auto put = [&out](uint32_t unit) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>((unit >> 8) & 0xFF));
    };
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        // Replaced before the split below, so no lone surrogate is written. A negative wchar_t is
        // a large value after the cast and is caught here too.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}
