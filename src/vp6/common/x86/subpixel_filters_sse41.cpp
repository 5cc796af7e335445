// SSSE3 and SSE4.1 prediction filters: the bilinear and bicubic taps applied to byte pairs with
// pmaddubsw.
#include "vp6/common/x86/subpixel_filters_sse41.h"

#include <smmintrin.h>

#include "vp6/common/subpixel_filters.h"
#include "vp6/common/x86/simd_sse41.h"
#include "vp6/common/x86/subpixel_filters_sse2.h"

namespace {

using vp6simd::Round7;
using vp6simd::SubPixelPasses;
using vp6simd::SubPixelPassesFor;
using vp6simd::TapPair;
using vp6simd::WithPasses;

__m128i Load8(const unsigned char* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
// Eight bytes of row `at` and of the row below in one register.
__m128i Rows(const unsigned char* at, int32_t stride) { return _mm_unpacklo_epi64(Load8(at), Load8(at + stride)); }

// Eight bicubic outputs from the byte pairs (a, b) and (c, d) interleaved lane by lane, clamped
// to 0..255 as 16-bit values. Each pair sum fits 16 bits (taps -19..125); their sum may not, but
// a saturated sum is at least 32767, which gives 255 like the true sum does.
__m128i Bicubic8(__m128i ab, __m128i cd, __m128i t01, __m128i t23) {
  const __m128i v = Round7(_mm_adds_epi16(_mm_maddubs_epi16(ab, t01), _mm_maddubs_epi16(cd, t23)));
  return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

void Store(int16_t* out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }

// Bicubic taps of a fraction, or false when one does not fit a signed byte (a whole fraction).
bool BicubicTaps(int set, int eighths, __m128i* t01, __m128i* t23) {
  const int32_t* t = BicubicFilterSet[set][eighths];
  for (int k = 0; k < 4; ++k)
    if (t[k] < -128 || t[k] > 127) return false;
  *t01 = TapPair(t[0], t[1]);
  *t23 = TapPair(t[2], t[3]);
  return true;
}

// Eight outputs across from the eleven bytes at p - 1 .. p + 9.
__m128i BicubicAcross(const unsigned char* p, __m128i t01, __m128i t23) {
  return Bicubic8(_mm_unpacklo_epi8(Load8(p - 1), Load8(p)), _mm_unpacklo_epi8(Load8(p + 1), Load8(p + 2)), t01, t23);
}

}  // namespace

bool BilinearRows8_sse41(const unsigned char* first, const unsigned char* second, int32_t stride, int xEighths,
                         int yEighths, __m128i rows[4]) {
  const SubPixelPasses p = SubPixelPassesFor(first, second, stride, xEighths, yEighths);
  if (!p.usable) return false;
  return WithPasses(p, [&](auto across, auto down, bool both) __attribute__((always_inline)) {
    const unsigned char* base = p.base;
    if (!both) {
      for (int k = 0; k < 4; ++k, base += 2 * stride) rows[k] = across(Rows(base, stride), Rows(base + p.d, stride));
      return true;
    }
    // Rows r and r + 1 filtered across, then each pair filtered down with the pair below it.
    __m128i pair = across(Rows(base, stride), Rows(base + 1, stride));
    for (int k = 0; k < 4; ++k) {
      base += 2 * stride;
      // Rows 2k + 2 and 2k + 3; the ninth row is the last one read.
      const __m128i next = k < 3 ? across(Rows(base, stride), Rows(base + 1, stride)) : across(Load8(base), Load8(base + 1));
      rows[k] = down(pair, _mm_alignr_epi8(next, pair, 8));
      pair = next;
    }
    return true;
  });
}

void FilterBlockBil_8_sse41(const unsigned char* first, const unsigned char* second, unsigned char* out8,
                            int32_t stride, int xEighths, int yEighths) {
  __m128i rows[4];
  if (!BilinearRows8_sse41(first, second, stride, xEighths, yEighths, rows))
    return FilterBlockBil_8_wmt(first, second, out8, stride, xEighths, yEighths);
  for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out8 + 16 * k), rows[k]);
}

void FilterBlock_sse41(const unsigned char* first, const unsigned char* second, int16_t* prediction, int32_t stride,
                       int xEighths, int yEighths, int useBicubic, int bicubicSet) {
  if (!useBicubic) {
    __m128i rows[4];
    if (!BilinearRows8_sse41(first, second, stride, xEighths, yEighths, rows))
      return FilterBlock_wmt(first, second, prediction, stride, xEighths, yEighths, useBicubic, bicubicSet);
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
      Store(prediction + 16 * k, _mm_unpacklo_epi8(rows[k], zero));
      Store(prediction + 16 * k + 8, _mm_unpackhi_epi8(rows[k], zero));
    }
    return;
  }
  const SubPixelPasses p = SubPixelPassesFor(first, second, stride, xEighths, yEighths);
  __m128i x01 = _mm_setzero_si128(), x23 = x01, y01 = x01, y23 = x01;
  const bool usable = p.usable && (!p.across || BicubicTaps(bicubicSet, p.across, &x01, &x23)) &&
                      (!p.down || BicubicTaps(bicubicSet, p.down, &y01, &y23));
  if (!usable) return FilterBlock_wmt(first, second, prediction, stride, xEighths, yEighths, useBicubic, bicubicSet);
  const unsigned char* base = p.base;
  if (!p.down) {
    for (int r = 0; r < 8; ++r, base += stride) Store(prediction + 8 * r, BicubicAcross(base, x01, x23));
    return;
  }
  // Down: rows r - 1 .. r + 2 of the pass across (or of the pixels), as bytes.
  __m128i rows[11];
  for (int r = 0; r < 11; ++r) {
    const unsigned char* row = base + (r - 1) * stride;
    rows[r] = p.across ? _mm_packus_epi16(BicubicAcross(row, x01, x23), _mm_setzero_si128()) : Load8(row);
  }
  for (int r = 0; r < 8; ++r)
    Store(prediction + 8 * r, Bicubic8(_mm_unpacklo_epi8(rows[r], rows[r + 1]), _mm_unpacklo_epi8(rows[r + 2], rows[r + 3]),
                                       y01, y23));
}
