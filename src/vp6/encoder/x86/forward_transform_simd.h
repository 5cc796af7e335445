// The forward 8x8 transform in 16-bit lanes, shared by its SSE2 and SSE4.1 members, which differ
// only in how a product is rounded toward zero (`Split`: built from a register, multiplied by a
// constant below 65536).
//
// Include only in those members' files. Header-only templates with internal linkage (each
// instruction set's copy stays its own); no state. Any thread.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "vp6/common/x86/simd_sse2.h"
#include "vp6/encoder/forward_transform.h"

namespace vp6simd {
namespace {

// The 1-D transform of the portable member, lane by lane; x[k] holds input k of eight transforms.
// For residuals of -255..255 every sum stays below 28,000 in both passes, so 16 bits hold it.
template <typename Split>
__attribute__((always_inline)) inline void Transform1D(const __m128i x[8], __m128i y[8]) {
  const __m128i s07 = _mm_add_epi16(x[0], x[7]), d07 = _mm_sub_epi16(x[0], x[7]);
  const __m128i s12 = _mm_add_epi16(x[1], x[2]), d12 = _mm_sub_epi16(x[1], x[2]);
  const __m128i s34 = _mm_add_epi16(x[3], x[4]), d34 = _mm_sub_epi16(x[3], x[4]);
  const __m128i s56 = _mm_add_epi16(x[5], x[6]), d56 = _mm_sub_epi16(x[5], x[6]);
  const __m128i a = _mm_add_epi16(s07, s34), b = _mm_add_epi16(s12, s56);
  y[0] = Split(_mm_add_epi16(a, b)) * xC4S4;
  y[4] = Split(_mm_sub_epi16(a, b)) * xC4S4;
  const Split e(_mm_sub_epi16(d12, d56)), f(_mm_sub_epi16(s07, s34));
  y[2] = _mm_add_epi16(e * xC6S2, f * xC2S6);
  y[6] = _mm_sub_epi16(f * xC6S2, e * xC2S6);
  const __m128i p1 = Split(_mm_sub_epi16(s12, s56)) * xC4S4;
  const __m128i p2 = Split(_mm_add_epi16(d12, d56)) * xC4S4;
  const Split u(_mm_add_epi16(d07, p1)), w(_mm_add_epi16(d34, p2));
  y[1] = _mm_add_epi16(u * xC1S7, w * xC7S1);
  y[7] = _mm_sub_epi16(u * xC7S1, w * xC1S7);
  const Split u2(_mm_sub_epi16(d07, p1)), w2(_mm_sub_epi16(d34, p2));
  y[3] = _mm_sub_epi16(u2 * xC3S5, w2 * xC5S3);
  y[5] = _mm_add_epi16(u2 * xC5S3, w2 * xC3S5);
}

// The whole transform, the products taken through `Split`.
template <typename Split>
void ForwardTransform(int16_t* residual, int16_t* coefficients) {
  __m128i r[8], y[8];
  for (int i = 0; i < 8; ++i) {
    r[i] = Load16(residual + 8 * i);
    r[i] = _mm_add_epi16(r[i], r[i]);
    Store16(residual + 8 * i, r[i]);  // doubled in place, as the portable member leaves it
  }
  Transpose8x8(r);           // r[k]: input k of every row
  Transform1D<Split>(r, y);  // y[k]: output k of every row
  Transpose8x8(y);           // y[r]: row r's outputs, by column
  Transform1D<Split>(y, r);  // r[k]: output k of every column
  for (int i = 0; i < 8; ++i) {
    // Halved toward zero.
    const __m128i v = _mm_srai_epi16(_mm_sub_epi16(r[i], _mm_srai_epi16(r[i], 15)), 1);
    Store16(coefficients + 8 * i, v);
  }
}

}  // namespace
}  // namespace vp6simd
