// Conversions between host order and the big-endian order of FLV and AMF0.
//
// Contract: pure inline functions; any thread.
#pragma once

#include <cstdint>

namespace BrixFlvSDK::FLV {

inline uint32_t hton32(uint32_t v) { return __builtin_bswap32(v); }
inline uint32_t ntoh32(uint32_t v) { return __builtin_bswap32(v); }

// The low three bytes reversed, the top byte cleared.
inline uint32_t hton24(uint32_t v) { return (v & 0xFFu) << 16 | (v & 0xFF00u) | (v >> 16 & 0xFFu); }
inline uint32_t ntoh24(uint32_t v) { return hton24(v); }

inline uint16_t hton16(uint16_t v) { return __builtin_bswap16(v); }
inline uint16_t ntoh16(uint32_t v) { return __builtin_bswap16(static_cast<uint16_t>(v)); }

}  // namespace BrixFlvSDK::FLV
