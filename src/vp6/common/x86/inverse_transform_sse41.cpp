// SSE4.1 members of the encoder's inverse transform table: both passes in 16-bit lanes, where
// products and sums provably stay within them, else the SSE2 members (which give the same
// residuals for any levels).
#include "vp6/common/x86/inverse_transform_sse41.h"

#include <smmintrin.h>

#include "vp6/common/inverse_transform.h"
#include "vp6/common/quantizer.h"
#include "vp6/common/x86/inverse_transform_sse2.h"
#include "vp6/common/x86/simd_sse2.h"
#include "vp6/encoder/forward_transform.h"

namespace {

using vp6transform::Idct1D;
using vp6simd::MulFloor16;

// A 1-D pass multiplies the largest input magnitude by at most c4 + c2 + c1 + c3 (3.443) when its
// upper four inputs are 0, and by 2 c4 + c2 + c6 + c1 + c7 + c3 + c5 (5.281) when they are not;
// every intermediate sum is smaller. Inputs within these limits keep each pass, its floors and
// the final rounding inside 16 bits, where pmulhw gives exactly the portable floor(x c / 65536).
constexpr int kLimitTen = 9500;
constexpr int kLimitFull = 6190;

// Sixteen-bit lanes for the shared 1-D inverse: sums wrap as the limits above never let them.
struct Lanes16 {
  __m128i v;
};
inline Lanes16 operator+(Lanes16 a, Lanes16 b) { return {_mm_add_epi16(a.v, b.v)}; }
inline Lanes16 operator-(Lanes16 a, Lanes16 b) { return {_mm_sub_epi16(a.v, b.v)}; }
inline Lanes16 Mul(Lanes16 x, int32_t c) { return {MulFloor16(x.v, c)}; }
inline Lanes16 Lanes(Lanes16 x) { return x; }

// One pass on registers of 16-bit lanes; without `Upper`, in[4..7] are 0 and not read.
template <bool Upper>
__attribute__((always_inline)) inline void Pass(const __m128i in[8], __m128i out[8]) {
  Lanes16 x[8], y[8];
  for (int k = 0; k < (Upper ? 8 : 4); ++k) x[k] = {in[k]};
  Idct1D<Upper>(x, y);
  for (int k = 0; k < 8; ++k) out[k] = y[k].v;
}

// All-ones where |v| <= limit as a 16-bit value (-32768 counts as 32768).
inline __m128i Within(__m128i v, int limit) {
  const __m128i l = _mm_set1_epi16(static_cast<int16_t>(limit));
  return _mm_cmpeq_epi16(_mm_max_epu16(_mm_abs_epi16(v), l), l);
}

// Lanes of the 32-bit products levels x factors that fit 16 bits and the limit: the mask of the
// comparison, by byte.
inline int ProductsWithin(__m128i levels, __m128i factors, int limit, __m128i* products) {
  const __m128i lo = _mm_mullo_epi16(levels, factors), hi = _mm_mulhi_epi16(levels, factors);
  *products = lo;
  return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(hi, _mm_srai_epi16(lo, 15)), Within(lo, limit)));
}

inline bool RowsWithin(const __m128i* rows, int count, int limit) {
  __m128i m = _mm_abs_epi16(rows[0]);
  for (int i = 1; i < count; ++i) m = _mm_max_epu16(m, _mm_abs_epi16(rows[i]));
  return _mm_movemask_epi8(Within(m, limit)) == 0xFFFF;
}

// A byte shuffle that moves the 16-bit lanes named (-1: zero) into lanes 0..7.
constexpr char Byte(int lane, int half) { return lane < 0 ? char(0x80) : char(2 * lane + half); }
inline __m128i Pick(int l0, int l1, int l2, int l3, int l4, int l5, int l6, int l7) {
  return _mm_setr_epi8(Byte(l0, 0), Byte(l0, 1), Byte(l1, 0), Byte(l1, 1), Byte(l2, 0), Byte(l2, 1), Byte(l3, 0),
                       Byte(l3, 1), Byte(l4, 0), Byte(l4, 1), Byte(l5, 0), Byte(l5, 1), Byte(l6, 0), Byte(l6, 1),
                       Byte(l7, 0), Byte(l7, 1));
}

// The column pass and the final rounding of rows 0..7 of the intermediate (rows beyond `Upper`'s
// reach are 0).
template <bool Upper>
void Columns(const __m128i mid[8], int16_t* output) {
  __m128i y[8];
  Pass<Upper>(mid, y);
  const __m128i eight = _mm_set1_epi16(8);
  for (int r = 0; r < 8; ++r) vp6simd::Store16(output + 8 * r, _mm_srai_epi16(_mm_add_epi16(y[r], eight), 4));
}

// Column-major position of each scan position: the row pass then loads its inputs directly.
struct ColumnMajor {
  uint8_t of[64];
};
const ColumnMajor kColumnMajor = [] {
  ColumnMajor c{};
  for (int i = 0; i < 64; ++i) c.of[i] = static_cast<uint8_t>((dequant_index[i] % 8) * 8 + dequant_index[i] / 8);
  return c;
}();

}  // namespace

void IDct10_sse41(const int16_t* levels, const int16_t* factors, int16_t* output) {
  // Scan positions 0..9 lie in the top-left 4x4: natural (row, column) of each, in scan order,
  // (0,0) (0,1) (1,0) (2,0) (1,1) (0,2) (0,3) (1,2) (2,1) (3,0).
  __m128i first, second;
  const int m0 = ProductsWithin(vp6simd::Load16(levels), vp6simd::Load16(factors), kLimitTen, &first);
  const int m1 = ProductsWithin(vp6simd::Load8(levels + 8), vp6simd::Load8(factors + 8), kLimitTen, &second);
  if (m0 != 0xFFFF || (m1 & 0xF) != 0xF) return IDct10_wmt(levels, factors, output);
  // Columns 0 and 1 in one register, 2 and 3 in another, a row per lane.
  const __m128i c01 = _mm_or_si128(_mm_shuffle_epi8(first, Pick(0, 2, 3, -1, 1, 4, -1, -1)),
                                   _mm_shuffle_epi8(second, Pick(-1, -1, -1, 1, -1, -1, 0, -1)));
  const __m128i c23 = _mm_shuffle_epi8(first, Pick(5, 7, -1, -1, 6, -1, -1, -1));
  const __m128i x[8] = {_mm_move_epi64(c01), _mm_srli_si128(c01, 8), _mm_move_epi64(c23), _mm_srli_si128(c23, 8)};
  __m128i y[8];
  Pass<false>(x, y);  // y[k]: output k of rows 0..3, in lanes 0..3
  const __m128i a0 = _mm_unpacklo_epi16(y[0], y[1]), a1 = _mm_unpacklo_epi16(y[2], y[3]);
  const __m128i a2 = _mm_unpacklo_epi16(y[4], y[5]), a3 = _mm_unpacklo_epi16(y[6], y[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpackhi_epi32(a0, a1);
  const __m128i b2 = _mm_unpacklo_epi32(a2, a3), b3 = _mm_unpackhi_epi32(a2, a3);
  const __m128i mid[8] = {_mm_unpacklo_epi64(b0, b2), _mm_unpackhi_epi64(b0, b2), _mm_unpacklo_epi64(b1, b3),
                          _mm_unpackhi_epi64(b1, b3)};
  if (!RowsWithin(mid, 4, kLimitTen)) return IDct10_wmt(levels, factors, output);
  Columns<false>(mid, output);
}

void IDctSlow_sse41(const int16_t* levels, const int16_t* factors, int16_t* output) {
  alignas(16) int16_t products[64], columns[64];
  int within = 0xFFFF;
  for (int i = 0; i < 64; i += 8) {
    __m128i p;
    within &= ProductsWithin(vp6simd::Load16(levels + i), vp6simd::Load16(factors + i), kLimitFull, &p);
    vp6simd::Store16(products + i, p);
  }
  if (within != 0xFFFF) return IDctSlow_wmt(levels, factors, output);
  for (int i = 0; i < 64; ++i) columns[kColumnMajor.of[i]] = products[i];
  __m128i x[8], y[8];
  for (int k = 0; k < 8; ++k) x[k] = vp6simd::Load16(columns + 8 * k);  // column k, a row per lane
  Pass<true>(x, y);
  vp6simd::Transpose8x8(y);  // y[r]: row r of the intermediate
  if (!RowsWithin(y, 8, kLimitFull)) return IDctSlow_wmt(levels, factors, output);
  Columns<true>(y, output);
}
