// Scalar types of the graph interfaces and the 16-byte identifier.
//
// Contract: plain value types, no ownership, usable from any thread. The widths are fixed because
// records built from them (media types, bitmap headers, wave formats) have fixed layouts: BOOL is one
// signed byte, LONG and DWORD are 32 bits, wide characters are 32 bits, REFERENCE_TIME counts 100 ns.
#pragma once

#include <cstddef>
#include <cstdint>

// GUID, HRESULT, DWORD, ULONG, IUnknown and the stream interfaces come from the base layer, which the
// byte streams and ECMA arrays already use.
#include "base/com/com_base.h"

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using BOOL = signed char;
using LONGLONG = std::int64_t;
using DWORDLONG = std::uint64_t;
using LONG_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPOLESTR = wchar_t*;
using LPCOLESTR = const wchar_t*;
using BSTR = wchar_t*;
using LPVOID = void*;
using HANDLE = void*;
using REFERENCE_TIME = std::int64_t;
using LCID = DWORD;
using DISPID = LONG;

// Macros, not constants, so they coexist with C headers that define them the same way.
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

static_assert(sizeof(wchar_t) == 4, "interface strings are made of 32-bit characters");

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr const GUID& IID_NULL = GUID_NULL;
inline constexpr const GUID& CLSID_NULL = GUID_NULL;

namespace kaze {

// The registry form "CC097E4A-2B07-435F-8DFD-99ABF7A88ACD" (no braces) read at compile time, so
// the system's own identifiers are written exactly as they are published.
constexpr GUID guid_from_string(const char (&s)[37]) {
    auto nibble = [](char c) -> std::uint32_t {
        if (c >= '0' && c <= '9') return std::uint32_t(c - '0');
        if (c >= 'a' && c <= 'f') return std::uint32_t(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return std::uint32_t(c - 'A' + 10);
        throw "not a hexadecimal digit";  // rejected at compile time
    };
    auto hex = [&](int from, int count) {
        std::uint32_t v = 0;
        for (int i = 0; i < count; ++i) v = (v << 4) | nibble(s[from + i]);
        return v;
    };
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "not a registry-form identifier";
    GUID g{hex(0, 8), std::uint16_t(hex(9, 4)), std::uint16_t(hex(14, 4)), {}};
    g.Data4[0] = std::uint8_t(hex(19, 2));
    g.Data4[1] = std::uint8_t(hex(21, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = std::uint8_t(hex(24 + 2 * i, 2));
    return g;
}

// A four-character code: first character in the lowest byte.
constexpr std::uint32_t fourcc_code(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// The identifier of a four-character code: Data1 is the code, the rest the fixed base.
constexpr GUID fourcc_guid(std::uint32_t code) {
    return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

}  // namespace kaze
