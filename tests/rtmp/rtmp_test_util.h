// Byte helpers shared by the RTMP library tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<uint8_t>(x));
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An AMF0 short string without its marker: 16-bit length and bytes.
inline Bytes Key(const std::string& s) {
    Bytes out = B({static_cast<int>(s.size() >> 8), static_cast<int>(s.size() & 0xFF)});
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

inline Bytes Str(const std::string& s) { return Cat({B({2}), Key(s)}); }

inline Bytes Num(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Bytes out{0};
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return out;
}

inline Bytes U32(uint32_t v) {
    return B({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
              static_cast<int>(v & 0xFF)});
}

// An AMF0 date: marker 0x0B, the milliseconds as a double, time zone 0.
inline Bytes Date(double ms) {
    Bytes d = Num(ms);
    d[0] = 0x0B;
    return Cat({d, B({0, 0})});
}

// Lower-case hex, as the scripted server records message bodies.
inline std::string HexOf(const uint8_t* data, size_t length) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}
inline std::string HexOf(const Bytes& b) { return HexOf(b.data(), b.size()); }
