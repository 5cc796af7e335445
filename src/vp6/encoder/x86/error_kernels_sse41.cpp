// SSSE3 and SSE4.1 members of the SAD kernels: eight whole-pixel positions at once, and the
// sub-pixel SAD with its bilinear filter on byte pairs.
//
// Built with -msse4.1 and bound only at that level or above; nothing here is inline in a header,
// so no routine built for this level can stand in for a baseline one.
#include "vp6/encoder/x86/error_kernels_sse41.h"

#include <smmintrin.h>

#include "vp6/common/subpixel_filters.h"
#include "vp6/encoder/x86/error_kernels_sse2.h"

namespace {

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

// The two taps of a fraction as byte pairs for pmaddubsw.
__m128i Taps(int eighths) {
  return _mm_set1_epi16(static_cast<int16_t>((BilinearFilters[eighths][1] << 8) | BilinearFilters[eighths][0]));
}

// Sixteen outputs of (a t0 + b t1 + 64) >> 7 as bytes. Each sum is at most 255 x 128, so
// pmaddubsw cannot saturate, and pmulhrsw by 256 is exactly the rounding shift.
__m128i Bilinear16(__m128i a, __m128i b, __m128i taps) {
  const __m128i round = _mm_set1_epi16(256);
  const __m128i lo = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), taps), round);
  const __m128i hi = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), taps), round);
  return _mm_packus_epi16(lo, hi);
}

}  // namespace

BytePairFilter BytePairFilterFor(const unsigned char* first, const unsigned char* second, int32_t refStride,
                                 int xEighths, int yEighths) {
  BytePairFilter f{first < second ? first : second, first < second ? second - first : first - second, false};
  const bool across = f.d == 1, down = f.d == refStride, both = f.d == refStride + 1 || f.d == refStride - 1;
  // A whole fraction has a tap of 128, which does not fit a signed byte; half-way taps are a byte
  // average, which the SSE2 members take.
  const bool x = xEighths != 0 && xEighths != 4, y = yEighths != 0 && yEighths != 4;
  f.usable = across ? x : down ? y : both && xEighths != 0 && yEighths != 0 && (x || y);
  if (f.d == refStride - 1) --f.base;
  return f;
}

void GetSumAbsDiffs16Multi_sse41(const unsigned char* src, int32_t srcStride, const unsigned char* ref,
                                 int32_t refStride, uint32_t sads[kMultiSadPositions]) {
  __m128i even = _mm_setzero_si128(), odd = even;
  for (int r = 0; r < 16; ++r, src += srcStride, ref += refStride) {
    const __m128i s = Load16(src);
    // Reference bytes 0..15 for the source's first two groups of four, and 8..22 for the last two
    // (read from 7 and shifted, so nothing past the eighth position's block is read).
    const __m128i left = Load16(ref), right = _mm_srli_si128(Load16(ref + 7), 1);
    even = _mm_add_epi16(even, _mm_mpsadbw_epu8(left, s, 0));
    odd = _mm_add_epi16(odd, _mm_mpsadbw_epu8(left, s, 5));
    even = _mm_add_epi16(even, _mm_mpsadbw_epu8(right, s, 2));
    odd = _mm_add_epi16(odd, _mm_mpsadbw_epu8(right, s, 7));
  }
  StoreSums(_mm_add_epi16(even, odd), sads);
}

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
  const BytePairFilter p = BytePairFilterFor(first, second, refStride, xEighths, yEighths);
  if (!p.usable) return FiltBlockBilGetSad16_wmt(src, srcStride, first, second, refStride, xEighths, yEighths);
  const __m128i tx = Taps(xEighths), ty = Taps(yEighths);
  const unsigned char* base = p.base;
  __m128i sad = _mm_setzero_si128();
  if (p.d == 1 || p.d == refStride) {
    const __m128i taps = p.d == 1 ? tx : ty;
    for (int r = 0; r < 16; ++r, base += refStride, src += srcStride)
      sad = _mm_add_epi64(sad, _mm_sad_epu8(Load16(src), Bilinear16(Load16(base), Load16(base + p.d), taps)));
  } else {
    __m128i above = Bilinear16(Load16(base), Load16(base + 1), tx);
    for (int r = 0; r < 16; ++r, src += srcStride) {
      base += refStride;
      const __m128i below = Bilinear16(Load16(base), Load16(base + 1), tx);
      sad = _mm_add_epi64(sad, _mm_sad_epu8(Load16(src), Bilinear16(above, below, ty)));
      above = below;
    }
  }
  return SadTotal(sad);
}

uint32_t FiltBlockBilGetSad_sse41(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                                  const unsigned char* second, int32_t refStride, int xEighths, int yEighths,
                                  uint32_t limit) {
  const BytePairFilter p = BytePairFilterFor(first, second, refStride, xEighths, yEighths);
  if (!p.usable) return FiltBlockBilGetSad_wmt(src, srcStride, first, second, refStride, xEighths, yEighths, limit);
  const __m128i tx = Taps(xEighths), ty = Taps(yEighths);
  const unsigned char* base = p.base;
  // Two rows of eight in one register.
  auto rows = [refStride](const unsigned char* at) { return _mm_unpacklo_epi64(Load8(at), Load8(at + refStride)); };
  __m128i sad = _mm_setzero_si128();
  if (p.d == 1 || p.d == refStride) {
    const __m128i taps = p.d == 1 ? tx : ty;
    for (int r = 0; r < 8; r += 2, base += 2 * refStride, src += 2 * srcStride) {
      const __m128i s = _mm_unpacklo_epi64(Load8(src), Load8(src + srcStride));
      sad = _mm_add_epi64(sad, _mm_sad_epu8(s, Bilinear16(rows(base), rows(base + p.d), taps)));
    }
  } else {
    // Rows r and r + 1 filtered across, then each pair filtered down.
    __m128i across = Bilinear16(rows(base), rows(base + 1), tx);
    for (int r = 0; r < 8; r += 2, src += 2 * srcStride) {
      base += 2 * refStride;
      // Rows r + 2 and r + 3; the ninth row is the last one read.
      const __m128i next = r < 6 ? Bilinear16(rows(base), rows(base + 1), tx) : Bilinear16(Load8(base), Load8(base + 1), tx);
      const __m128i below = _mm_alignr_epi8(next, across, 8);            // rows r + 1, r + 2
      const __m128i s = _mm_unpacklo_epi64(Load8(src), Load8(src + srcStride));
      sad = _mm_add_epi64(sad, _mm_sad_epu8(s, Bilinear16(across, below, ty)));
      across = next;
    }
  }
  return SadTotal(sad);
}
