// Numbers as the wire and file formats hold them: big-endian fields of 16, 24 and 32 bits in a
// byte buffer (FLV, F4V, AMF0, RTMP), and an integer's digits in a radix.
// (base/streams/flv_byte_order.h swaps whole values instead: the FLV kit's published face.)
//
// Contract: pure inline functions; any thread. The caller guarantees that the bytes read or
// written exist.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kaze::Bytes {

inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t GetBE24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
inline uint32_t GetBE32(const uint8_t* p) { return uint32_t{p[0]} << 24 | GetBE24(p + 1); }

inline void PutBE16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBE24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    PutBE16(p + 1, v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    PutBE24(p + 1, v);
}

inline void AppendBE16(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    out.insert(out.end(), b, b + 2);
}
inline void AppendBE32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    PutBE32(b, v);
    out.insert(out.end(), b, b + 4);
}

// The digits of `value` in `radix` (2 to 36, then lower-case letters), "-" first for a negative
// value; empty for another radix. The most negative int keeps its magnitude.
inline std::string IntegerDigits(int value, int radix) {
    if (radix < 2 || radix > 36) return {};
    char digits[33];
    int n = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        const unsigned d = magnitude % static_cast<unsigned>(radix);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        magnitude /= static_cast<unsigned>(radix);
    } while (magnitude);
    std::string text(value < 0 ? "-" : "");
    while (n) text += digits[--n];
    return text;
}

}  // namespace kaze::Bytes
