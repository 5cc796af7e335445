// SSE2 bilinear and bicubic prediction filters.
#include "vp6/common/x86/subpixel_filters_sse2.h"

#include <emmintrin.h>

#include "vp6/common/subpixel_filters.h"

namespace {

// Zero-extends eight pixels to 16-bit lanes, so the tap products below have room; reads exactly
// eight bytes, at any alignment.
inline __m128i Load8(const unsigned char* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Eight outputs of (a x t0 + b x t1 + 64) >> 7; the sum stays below 32768.
inline __m128i Bil8(__m128i a, __m128i b, __m128i t0, __m128i t1) {
  // With two taps that sum to 128 the largest value is 255 x 128 + 64 = 32704. Pixels 10 and 20
  // under taps 96 and 32 give 960 + 640 + 64 = 1664, and 1664 >> 7 = 13.
  __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, t0), _mm_mullo_epi16(b, t1)), _mm_set1_epi16(64));
  return _mm_srli_epi16(v, 7);
}

// Eight outputs of clamp((a t0 + b t1 + c t2 + d t3 + 64) >> 7) in 32-bit sums (negative taps).
inline __m128i Bic8(__m128i a, __m128i b, __m128i c, __m128i d, const int32_t* t) {
  // The set intrinsic lists the highest lane first, so t[0] lands in the even lanes, opposite a in
  // the interleaved (a, b) pairs, and each madd yields a t0 + b t1.
  const __m128i t01 = _mm_set_epi16(static_cast<int16_t>(t[1]), static_cast<int16_t>(t[0]), static_cast<int16_t>(t[1]),
                                    static_cast<int16_t>(t[0]), static_cast<int16_t>(t[1]), static_cast<int16_t>(t[0]),
                                    static_cast<int16_t>(t[1]), static_cast<int16_t>(t[0]));
  const __m128i t23 = _mm_set_epi16(static_cast<int16_t>(t[3]), static_cast<int16_t>(t[2]), static_cast<int16_t>(t[3]),
                                    static_cast<int16_t>(t[2]), static_cast<int16_t>(t[3]), static_cast<int16_t>(t[2]),
                                    static_cast<int16_t>(t[3]), static_cast<int16_t>(t[2]));
  const __m128i round = _mm_set1_epi32(64);
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), t01), _mm_madd_epi16(_mm_unpacklo_epi16(c, d), t23));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), t01), _mm_madd_epi16(_mm_unpackhi_epi16(c, d), t23));
  // The shift must be arithmetic because sums can be negative: -200 + 64 = -136 becomes -2, which
  // the packing below turns into 0.
  lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 7);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 7);
  __m128i packed = _mm_packs_epi32(lo, hi);
  // Widening the clamped bytes again lets a result serve as pixel input to a second Bic8, as Bic2d
  // needs.
  return _mm_unpacklo_epi8(_mm_packus_epi16(packed, packed), _mm_setzero_si128());  // clamp to 0..255
}

void Store(int16_t* out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }

// `step` sets the direction: 1 pairs each pixel with its right neighbour, `stride` with the one
// below. Output rows are packed eight values apart whatever the stride.
void Bil1d(const unsigned char* src, int16_t* out, int32_t stride, int step, int f) {
  const __m128i t0 = _mm_set1_epi16(static_cast<int16_t>(BilinearFilters[f][0]));
  const __m128i t1 = _mm_set1_epi16(static_cast<int16_t>(BilinearFilters[f][1]));
  for (int r = 0; r < 8; ++r, src += stride) Store(out + r * 8, Bil8(Load8(src), Load8(src + step), t0, t1));
}

// Across first, then down, with rounding after each pass; swapping the passes could change
// results. Nine source rows are read, and each is filtered across once because `below` becomes the
// next `above`.
void Bil2d(const unsigned char* src, int16_t* out, int32_t stride, int fx, int fy) {
  const __m128i x0 = _mm_set1_epi16(static_cast<int16_t>(BilinearFilters[fx][0]));
  const __m128i x1 = _mm_set1_epi16(static_cast<int16_t>(BilinearFilters[fx][1]));
  const __m128i y0 = _mm_set1_epi16(static_cast<int16_t>(BilinearFilters[fy][0]));
  const __m128i y1 = _mm_set1_epi16(static_cast<int16_t>(BilinearFilters[fy][1]));
  __m128i above = Bil8(Load8(src), Load8(src + 1), x0, x1);
  for (int r = 0; r < 8; ++r) {
    src += stride;
    __m128i below = Bil8(Load8(src), Load8(src + 1), x0, x1);
    Store(out + r * 8, Bil8(above, below, y0, y1));
    above = below;
  }
}

// The taps cover positions -1, 0, 1 and 2 in units of `step`, so one step before the block and two
// past its last pixel must be readable.
void Bic1d(const unsigned char* src, int16_t* out, int32_t stride, int step, const int32_t* t) {
  for (int r = 0; r < 8; ++r, src += stride)
    Store(out + r * 8, Bic8(Load8(src - step), Load8(src), Load8(src + step), Load8(src + 2 * step), t));
}

void Bic2d(const unsigned char* src, int16_t* out, int32_t stride, const int32_t* xt, const int32_t* yt) {
  // Entry r holds source row r - 1, so eight outputs of four taps need rows -1 to 9. Output row 0
  // uses entries 0 to 3, which are source rows -1 to 2.
  __m128i rows[11];
  for (int r = 0; r < 11; ++r) {
    const unsigned char* p = src + (r - 1) * stride;
    rows[r] = Bic8(Load8(p - 1), Load8(p), Load8(p + 1), Load8(p + 2), xt);
  }
  for (int r = 0; r < 8; ++r) Store(out + r * 8, Bic8(rows[r], rows[r + 1], rows[r + 2], rows[r + 3], yt));
}

}  // namespace

// The order of the two points does not matter: their distance alone selects across, down or both.
// Any other distance, 0 included, leaves `prediction` unwritten.
void FilterBlock_wmt(const unsigned char* first, const unsigned char* second, int16_t* prediction, int32_t stride,
                     int xEighths, int yEighths, int useBicubic, int bicubicSet) {
  const unsigned char* base = first < second ? first : second;
  const intptr_t d = first < second ? second - first : first - second;
  // Looked up before the filter kind is tested, so `bicubicSet` must be a valid index for bilinear
  // calls too.
  const int32_t* xt = BicubicFilterSet[bicubicSet][xEighths];
  const int32_t* yt = BicubicFilterSet[bicubicSet][yEighths];
  if (d == 1) {
    useBicubic ? Bic1d(base, prediction, stride, 1, xt) : Bil1d(base, prediction, stride, 1, xEighths);
  } else if (d == stride) {
    useBicubic ? Bic1d(base, prediction, stride, stride, yt) : Bil1d(base, prediction, stride, stride, yEighths);
  } else if (d == stride + 1 || d == stride - 1) {
    // Here the later point lies below and to the left, so the 2x2 footprint starts one pixel
    // before the earlier one. With stride 32, points at 100 and 131 give base 99, covering 99,
    // 100, 131 and 132.
    if (d == stride - 1) --base;
    useBicubic ? Bic2d(base, prediction, stride, xt, yt) : Bil2d(base, prediction, stride, xEighths, yEighths);
  }
}

void FilterBlockBil_8_wmt(const unsigned char* first, const unsigned char* second, unsigned char* out8,
                          int32_t stride, int xEighths, int yEighths) {
  const unsigned char* base = first < second ? first : second;
  const intptr_t d = first < second ? second - first : first - second;
  // The passes produce 16-bit values, so they go through this scratch block before being narrowed
  // to bytes.
  int16_t p[64];
  if (d == 1) {
    Bil1d(base, p, stride, 1, xEighths);
  } else if (d == stride) {
    Bil1d(base, p, stride, stride, yEighths);
  } else if (d == stride + 1 || d == stride - 1) {
    Bil2d(d == stride - 1 ? base - 1 : base, p, stride, xEighths, yEighths);
  } else {
    return;
  }
  for (int r = 0; r < 8; ++r) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + r * 8));
    // Bilinear results already lie in 0..255, so the saturating pack changes no value; its low
    // half fills one eight-byte output row.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out8 + r * 8), _mm_packus_epi16(v, v));
  }
}
