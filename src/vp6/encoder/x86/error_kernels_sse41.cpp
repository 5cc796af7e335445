// SSSE3 and SSE4.1 members of the SAD kernels: eight whole-pixel positions at once, and the
// sub-pixel SAD with its bilinear filter on byte pairs.
//
// Built with -msse4.1 and bound only at that level or above.
#include "vp6/encoder/x86/error_kernels_sse41.h"

#include <smmintrin.h>

#include "vp6/common/x86/simd_sse41.h"
#include "vp6/common/x86/subpixel_filters_sse41.h"
#include "vp6/encoder/x86/error_kernels_sse2.h"

namespace {

using vp6simd::SubPixelPasses;
using vp6simd::SubPixelPassesFor;
using vp6simd::WithPasses;

// Scores a block at eight neighbouring positions with mpsadbw, and scores bilinear predictions by
// SAD or by error for each 8x8 block. The sub-pixel kernels first ask whether their two points
// suit the byte-pair filter and otherwise pass the unchanged arguments to the SSE2 members. For
// the 16-row kernels WithPasses supplies the filters: one pass blends two loads, while two passes
// carry each filtered row down to the next. InterErrors16 gathers the errors and pulls prediction
// rows through a callback that must be called in row order.
__m128i Load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i Load8(const unsigned char* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

uint32_t SadTotal(__m128i sad) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
}

// Eight 16-bit sums (each at most 64 x 1020 = 65280, so no lane wraps) as 32-bit results.
void StoreSums(__m128i sums, uint32_t sads[kMultiSadPositions]) {
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sads), _mm_unpacklo_epi16(sums, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sads + 4), _mm_unpackhi_epi16(sums, zero));
}

}  // namespace

// mpsadbw compares one group of four source bytes with eight successive reference offsets, so lane
// k gathers the SAD of position k. Four calls per row cover the sixteen source bytes.
void GetSumAbsDiffs16Multi_sse41(const unsigned char* src, int32_t srcStride, const unsigned char* ref,
                                 int32_t refStride, uint32_t sads[kMultiSadPositions]) {
  __m128i even = _mm_setzero_si128(), odd = even;
  for (int r = 0; r < 16; ++r, src += srcStride, ref += refStride) {
    const __m128i s = Load16(src);
    // Reference bytes 0..15 for the source's first two groups of four, and 8..22 for the last two
    // (read from 7 and shifted, so nothing past the eighth position's block is read).
    const __m128i left = Load16(ref), right = _mm_srli_si128(Load16(ref + 7), 1);
    // The low two bits of the selector pick the source group and bit 2 starts the reference at
    // byte 4. Selector 5 thus pairs source bytes 4..7 with reference bytes from 4; on right, which
    // begins at byte 8, selector 7 pairs source bytes 12..15 with reference bytes from 12.
    even = _mm_add_epi16(even, _mm_mpsadbw_epu8(left, s, 0));
    odd = _mm_add_epi16(odd, _mm_mpsadbw_epu8(left, s, 5));
    even = _mm_add_epi16(even, _mm_mpsadbw_epu8(right, s, 2));
    odd = _mm_add_epi16(odd, _mm_mpsadbw_epu8(right, s, 7));
  }
  StoreSums(_mm_add_epi16(even, odd), sads);
}

// Two source groups per row are enough here, so a lane reaches at most 16 x 1020 = 16320.
void GetSumAbsDiffsMulti_sse41(const unsigned char* src, int32_t srcStride, const unsigned char* ref,
                               int32_t refStride, uint32_t sads[kMultiSadPositions]) {
  __m128i even = _mm_setzero_si128(), odd = even;
  for (int r = 0; r < 8; ++r, src += srcStride, ref += refStride) {
    const __m128i s = Load8(src);
    // Reference bytes 0..14: eight from 0 and seven from 8.
    const __m128i window = _mm_unpacklo_epi64(Load8(ref), _mm_srli_epi64(Load8(ref + 7), 8));
    even = _mm_add_epi16(even, _mm_mpsadbw_epu8(window, s, 0));
    odd = _mm_add_epi16(odd, _mm_mpsadbw_epu8(window, s, 5));
  }
  StoreSums(_mm_add_epi16(even, odd), sads);
}

uint32_t FiltBlockBilGetSad16_sse41(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                                    const unsigned char* second, int32_t refStride, int xEighths, int yEighths) {
  const SubPixelPasses p = SubPixelPassesFor(first, second, refStride, xEighths, yEighths);
  if (!p.usable) return FiltBlockBilGetSad16_wmt(src, srcStride, first, second, refStride, xEighths, yEighths);
  return WithPasses(p, [&](auto across, auto down, bool both) __attribute__((always_inline)) {
    const unsigned char* base = p.base;
    const unsigned char* s = src;
    __m128i sad = _mm_setzero_si128();
    if (!both) {
      // One pass: each row is blended with the bytes p.d further on.
      for (int r = 0; r < 16; ++r, base += refStride, s += srcStride)
        sad = _mm_add_epi64(sad, _mm_sad_epu8(Load16(s), across(Load16(base), Load16(base + p.d))));
      return SadTotal(sad);
    }
    // Two passes need 17 reference rows: the first is filtered here, and the loop moves base on
    // before loading each lower row.
    __m128i above = across(Load16(base), Load16(base + 1));
    for (int r = 0; r < 16; ++r, s += srcStride) {
      base += refStride;
      const __m128i below = across(Load16(base), Load16(base + 1));
      sad = _mm_add_epi64(sad, _mm_sad_epu8(Load16(s), down(above, below)));
      above = below;
    }
    return SadTotal(sad);
  });
}

// Each of the four registers holds two prediction rows, matched by a pair of source rows. The
// limit is merely handed to the SSE2 member when the points do not suit.
uint32_t FiltBlockBilGetSad_sse41(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                                  const unsigned char* second, int32_t refStride, int xEighths, int yEighths,
                                  uint32_t limit) {
  __m128i rows[4];
  if (!BilinearRows8_sse41(first, second, refStride, xEighths, yEighths, rows))
    return FiltBlockBilGetSad_wmt(src, srcStride, first, second, refStride, xEighths, yEighths, limit);
  __m128i sad = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k, src += 2 * srcStride)
    sad = _mm_add_epi64(sad, _mm_sad_epu8(_mm_unpacklo_epi64(Load8(src), Load8(src + srcStride)), rows[k]));
  return SadTotal(sad);
}

namespace {

// The four blocks' errors from sixteen prediction rows, `next(r)` giving row r in order: each
// row's differences as 16-bit lanes by pmaddubsw with taps (1, -1), their sums (at most 8 x 255 a
// lane) and sums of squares block by block, as GetInterErr_c forms them.
template <typename Next>
void InterErrors16(const unsigned char* src, int32_t srcStride, Next next, uint32_t errors[4], uint32_t sse[4]) {
  // The constant holds 1 in its low byte and -1 in its high byte. With source and prediction bytes
  // interleaved, each lane becomes source minus prediction: 10 and 14 give -4.
  const __m128i difference = _mm_set1_epi16(static_cast<int16_t>(0xFF01)), ones = _mm_set1_epi16(1);
  auto total = [](__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  };
  // The upper eight rows fill results 0 (left) and 1 (right), the lower eight 2 and 3. Sums start
  // from zero in each half, so every 8x8 block is measured about its own mean.
  for (int half = 0; half < 2; ++half) {
    __m128i sumLeft = _mm_setzero_si128(), sumRight = sumLeft, squaresLeft = sumLeft, squaresRight = sumLeft;
    for (int r = 0; r < 8; ++r, src += srcStride) {
      const __m128i s = Load16(src), p = next(8 * half + r);
      const __m128i left = _mm_maddubs_epi16(_mm_unpacklo_epi8(s, p), difference);
      const __m128i right = _mm_maddubs_epi16(_mm_unpackhi_epi8(s, p), difference);
      sumLeft = _mm_add_epi16(sumLeft, left);
      sumRight = _mm_add_epi16(sumRight, right);
      squaresLeft = _mm_add_epi32(squaresLeft, _mm_madd_epi16(left, left));
      squaresRight = _mm_add_epi32(squaresRight, _mm_madd_epi16(right, right));
    }
    const __m128i sums[2] = {sumLeft, sumRight}, squares[2] = {squaresLeft, squaresRight};
    for (int k = 0; k < 2; ++k) {
      const int32_t sum = static_cast<int32_t>(total(_mm_madd_epi16(sums[k], ones)));
      const uint32_t q = total(squares[k]);
      sse[2 * half + k] = q;
      errors[2 * half + k] = 64 * q - static_cast<uint32_t>(sum * sum);
    }
  }
}

}  // namespace

void GetMBInterErrors_sse41(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                            const unsigned char* second, int32_t refStride, int xEighths, int yEighths,
                            uint32_t errors[4], uint32_t sse[4]) {
  // Equal points mean a whole-pixel position, so reference rows are used as they are, without a
  // filter.
  if (first == second)
    return InterErrors16(src, srcStride, [&](int r) { return Load16(first + r * refStride); }, errors, sse);
  const SubPixelPasses p = SubPixelPassesFor(first, second, refStride, xEighths, yEighths);
  if (!p.usable) return GetMBInterErrors_wmt(src, srcStride, first, second, refStride, xEighths, yEighths, errors, sse);
  WithPasses(p, [&](auto across, auto down, bool both) __attribute__((always_inline)) {
    const unsigned char* base = p.base;
    if (!both) {
      InterErrors16(src, srcStride, [&](int r) {
        const unsigned char* at = base + r * refStride;
        return across(Load16(at), Load16(at + p.d));
      }, errors, sse);
      return 0;
    }
    // This row is captured by reference and replaced on each call, so the callback depends on
    // being called once per row, from 0 to 15. Skipping or repeating a row would blend the wrong
    // pair.
    __m128i above = across(Load16(base), Load16(base + 1));
    InterErrors16(src, srcStride, [&](int r) {
      const unsigned char* at = base + (r + 1) * refStride;
      const __m128i below = across(Load16(at), Load16(at + 1));
      const __m128i prediction = down(above, below);
      above = below;
      return prediction;
    }, errors, sse);
    return 0;
  });
}
