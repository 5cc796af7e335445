// Small SSE2 building blocks shared by the codec's SIMD members.
//
// Header-only inline helpers on registers; no state. Any thread. They have internal linkage: files
// built for wider instruction sets include them too, and one translation unit's copy must never
// stand in for another's.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace vp6simd {
namespace {

inline __m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Transposes eight rows of eight 16-bit values in place.
inline void Transpose8x8(__m128i r[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

}  // namespace
}  // namespace vp6simd

namespace vp6simd {
namespace {

// x * c / 65536 rounded down, for 16-bit x and 0 < c < 65536, in 16-bit lanes.
inline __m128i MulFloor16(__m128i x, int32_t c) {
  const __m128i floor = _mm_mulhi_epi16(x, _mm_set1_epi16(static_cast<int16_t>(c)));
  return c >= 32768 ? _mm_add_epi16(floor, x) : floor;  // c read as c - 65536, plus 65536 x
}

// x * c / 65536 rounded down, for any 32-bit x and 0 < c < 65536, in 32-bit lanes, without the
// 48-bit product: (x >> 16) * c plus the high half of (x & 0xFFFF) * c.
inline __m128i MulFloor32(__m128i x, int32_t c) {
  const __m128i k = _mm_set1_epi32(c & 0xFFFF);  // (c, 0) in each lane's 16-bit halves
  const __m128i high = _mm_srai_epi32(x, 16);
  __m128i product = _mm_madd_epi16(high, k);     // high * c, with c read as c - 65536 when c >= 32768 ...
  if (c >= 32768) product = _mm_add_epi32(product, _mm_slli_epi32(high, 16));  // ... plus 65536 high
  return _mm_add_epi32(product, _mm_mulhi_epu16(x, k));
}

// Eight 16-bit lanes widened to two registers of four 32-bit lanes.
inline void Widen(__m128i v, __m128i* lo, __m128i* hi) {
  *lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
  *hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

// The low 16 bits of each 32-bit lane of two registers, as eight 16-bit lanes (a cast, not a
// saturation).
inline __m128i Narrow(__m128i lo, __m128i hi) {
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
  return _mm_packs_epi32(lo, hi);
}

}  // namespace
}  // namespace vp6simd
