// SSE2 inverse 8x8 transforms of the encoder: four rows at a time, then eight columns.
#include "vp6/common/x86/inverse_transform_sse2.h"

#include "vp6/common/inverse_transform.h"
#include "vp6/common/quantizer.h"
#include "vp6/common/x86/simd_sse2.h"
#include "vp6/encoder/forward_transform.h"

namespace {

using vp6transform::Idct1D;
using vp6simd::MulFloor16;
using vp6simd::MulFloor32;

// Eight lanes of 32 bits in two registers.
struct Wide {
  __m128i lo, hi;
};
inline Wide operator+(Wide a, Wide b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Wide operator-(Wide a, Wide b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
inline Wide Mul(Wide x, int32_t c) { return {MulFloor32(x.lo, c), MulFloor32(x.hi, c)}; }
// Eight 16-bit lanes whose products are taken before widening (the column pass's inputs).
struct Narrow16 {
  __m128i v;
};
inline Wide Mul(Narrow16 x, int32_t c) {
  Wide w;
  vp6simd::Widen(MulFloor16(x.v, c), &w.lo, &w.hi);
  return w;
}
inline Wide Lanes(Narrow16 x) {
  Wide w;
  vp6simd::Widen(x.v, &w.lo, &w.hi);
  return w;
}

// Four rows in 32-bit lanes: one register per half of the eight-lane type.
struct Four {
  __m128i v;
};
inline Four operator+(Four a, Four b) { return {_mm_add_epi32(a.v, b.v)}; }
inline Four operator-(Four a, Four b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline Four Mul(Four x, int32_t c) { return {MulFloor32(x.v, c)}; }
inline Four Lanes(Four x) { return x; }

// Transposes four rows of four 32-bit values.
inline void Transpose4x4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t1);
  r1 = _mm_unpackhi_epi64(t0, t1);
  r2 = _mm_unpacklo_epi64(t2, t3);
  r3 = _mm_unpackhi_epi64(t2, t3);
}

// The row pass over rows 4h .. 4h + 3 of natural-order values: y[k] holds output k of each row.
// Without `Upper`, columns 4 to 7 are 0 and not read.
template <bool Upper>
void Rows(const int32_t* values, int h, Four y[8]) {
  Four x[8];
  for (int half = 0; half < (Upper ? 2 : 1); ++half) {
    __m128i r[4];
    for (int i = 0; i < 4; ++i) r[i] = vp6simd::Load16(values + 8 * (4 * h + i) + 4 * half);
    Transpose4x4(r[0], r[1], r[2], r[3]);
    for (int i = 0; i < 4; ++i) x[4 * half + i] = {r[i]};
  }
  Idct1D<Upper>(x, y);
}

// Row outputs (as the 16-bit values the portable member keeps), then the column pass and the
// final rounding into `output`. Without `bottom`, rows 4 to 7 are 0.
template <bool Upper>
void Columns(const Four top[8], const Four* bottom, int16_t* output) {
  __m128i mid[8];
  for (int k = 0; k < 8; ++k) mid[k] = vp6simd::Narrow(top[k].v, bottom ? bottom[k].v : _mm_setzero_si128());
  vp6simd::Transpose8x8(mid);  // mid[r]: row r of the intermediate, by column
  Narrow16 x[8];
  for (int k = 0; k < 8; ++k) x[k] = {mid[k]};
  Wide y[8];
  Idct1D<Upper>(x, y);
  const __m128i eight = _mm_set1_epi32(8);
  for (int r = 0; r < 8; ++r)
    vp6simd::Store16(output + 8 * r, vp6simd::Narrow(_mm_srai_epi32(_mm_add_epi32(y[r].lo, eight), 4),
                                                   _mm_srai_epi32(_mm_add_epi32(y[r].hi, eight), 4)));
}

}  // namespace

void IDct10_wmt(const int16_t* levels, const int16_t* factors, int16_t* output) {
  alignas(16) int32_t values[64];
  dequant_slow10(factors, levels, values);  // the first ten lie in the top-left 4x4; rows 4..7 stay 0
  Four top[8];
  Rows<false>(values, 0, top);
  Columns<false>(top, nullptr, output);
}

void IDctSlow_wmt(const int16_t* levels, const int16_t* factors, int16_t* output) {
  alignas(16) int32_t values[64];
  dequant_slow(factors, levels, values);
  Four top[8], bottom[8];
  Rows<true>(values, 0, top);
  Rows<true>(values, 1, bottom);
  Columns<true>(top, bottom, output);
}
