// SSE2 members of the SAD, error, subtraction and reconstruction kernels.
#include "vp6/encoder/x86/error_kernels_sse2.h"

#include <emmintrin.h>

#include <cstring>

#include "vp6/common/subpixel_filters.h"
#include "vp6/common/x86/subpixel_filters_sse2.h"
#include "vp6/encoder/error_kernels.h"

namespace {

// Compares 8x8 and 16x16 blocks of source pixels with a reference or a bilinear prediction, and
// forms residuals and adds them back to predictions. The SAD kernels gather psadbw results in the
// two 64-bit halves of a register, which SadTotal folds at the end; the squared-error kernels
// widen bytes to 16 bits and fold 32-bit lanes with HorizontalSum32. The bilinear SADs work out
// from the distance between their two points whether to filter along one axis or both, and hand
// other distances to the portable members. No state outlives a call, and loads and stores accept
// unaligned pointers.
inline __m128i Load8(const unsigned char* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Adds the upper two lanes onto the lower two, then the second lane onto the first, so lane 0 ends
// with the total of the four, modulo 2^32.
inline uint32_t HorizontalSum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// psadbw leaves one sum at the bottom of each 64-bit half. The low 32 bits of both halves suffice,
// since a 16x16 block sums to at most 256 x 255 = 65280.
inline uint32_t SadTotal(__m128i sad) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
}

}  // namespace

// Two rows of eight bytes share a register, so four steps cover the 8x8 block. The starting sum is
// added once at the end, and the unnamed last argument (the limit) is not read, so the full sum is
// returned even when it passes that limit.
uint32_t XMMGetSAD(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                   uint32_t initial, uint32_t) {
  __m128i sad = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    __m128i s = _mm_unpacklo_epi64(Load8(src + r * srcStride), Load8(src + (r + 1) * srcStride));
    __m128i f = _mm_unpacklo_epi64(Load8(ref + r * refStride), Load8(ref + (r + 1) * refStride));
    sad = _mm_add_epi64(sad, _mm_sad_epu8(s, f));
  }
  return initial + SadTotal(sad);
}

namespace {

// Zero-extends eight bytes to 16-bit lanes, the form in which Bilinear multiplies them.
inline __m128i Load8x16(const unsigned char* p) { return _mm_unpacklo_epi8(Load8(p), _mm_setzero_si128()); }

// Eight outputs of the bilinear filter (a t0 + b t1 + 64) >> 7; the sum stays below 32768.
inline __m128i Bilinear(__m128i a, __m128i b, __m128i t0, __m128i t1) {
  // With taps 96 and 32, pixels 10 and 20 give (960 + 640 + 64) >> 7 = 13. The 64 is half of the
  // divisor 128, so the shift rounds to nearest instead of truncating.
  const __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, t0), _mm_mullo_epi16(b, t1)), _mm_set1_epi16(64));
  return _mm_srli_epi16(v, 7);
}

// Spreads one tap over eight lanes; eighths picks the filter and which (0 or 1) the nearer or
// farther point along the axis.
inline __m128i Tap(int eighths, int which) { return _mm_set1_epi16(static_cast<int16_t>(BilinearFilters[eighths][which])); }

}  // namespace

uint32_t FiltBlockBilGetSad_wmt(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                                const unsigned char* second, int32_t refStride, int xEighths, int yEighths,
                                uint32_t limit) {
  // The two points may come in either order, so the lower address becomes the base and d the
  // positive distance to the other. A distance of 1 means filtering across, refStride filtering
  // down, and refStride + 1 or refStride - 1 both. Equal points give 0 and go to the portable
  // member.
  const unsigned char* base = first < second ? first : second;
  const intptr_t d = first < second ? second - first : first - second;
  const bool oneD = d == 1 || d == refStride;
  if (!oneD && d != refStride + 1 && d != refStride - 1) {
    // Points that are not neighbours have no bilinear prediction; the portable member decides.
    return FiltBlockBilGetSad_C(src, srcStride, first, second, refStride, xEighths, yEighths, limit);
  }
  // Here the points are the top right and bottom left of a 2x2 square, so the base moves back to
  // its top left. With a stride of 32, points p + 1 and p + 32 are 31 apart, and the base becomes
  // p. Without this step the two-pass filter would start one column too far right.
  if (d == refStride - 1) --base;
  __m128i sad = _mm_setzero_si128();
  auto add = [&](int r, __m128i prediction) {
    const __m128i s = _mm_unpacklo_epi64(Load8(src + r * srcStride), Load8(src + (r + 1) * srcStride));
    sad = _mm_add_epi64(sad, _mm_sad_epu8(s, prediction));
  };
  // Two rows of eight bytes in one register.
  auto pair = [&](const unsigned char* p) { return _mm_unpacklo_epi64(Load8(p), Load8(p + refStride)); };
  // Matters for the one-axis case alone: it is the fraction along the axis that d names, and the
  // other fraction is then ignored.
  const int f = d == 1 ? xEighths : yEighths;
  // For pixels 3 and 4 the filter gives (192 + 256 + 64) >> 7 = 4, and the byte average gives (3 +
  // 4 + 1) >> 1 = 4, so this path skips the widening without changing the result.
  if (oneD ? f == 4 : (xEighths == 4 && yEighths == 4)) {
    // Half-way taps (64, 64) are the rounded average: (a + b + 1) >> 1, in bytes, in both passes.
    if (oneD) {
      for (int r = 0; r < 8; r += 2) add(r, _mm_avg_epu8(pair(base + r * refStride), pair(base + r * refStride + d)));
    } else {
      // Prediction row r needs reference rows r and r + 1, so a pair of output rows draws on three
      // reference rows and the whole block on nine. The shifted loads also take in a ninth column.
      for (int r = 0; r < 8; r += 2) {
        const unsigned char* p = base + r * refStride;
        const __m128i above = _mm_avg_epu8(pair(p), pair(p + 1));                           // rows r, r + 1
        const __m128i below = _mm_avg_epu8(pair(p + refStride), pair(p + refStride + 1));  // rows r + 1, r + 2
        add(r, _mm_avg_epu8(above, below));
      }
    }
    return SadTotal(sad);
  }
  // One prediction row per register, still in 16-bit lanes, until the final loop packs them in
  // pairs.
  __m128i rows[8];
  if (oneD) {
    const __m128i t0 = Tap(f, 0), t1 = Tap(f, 1);
    for (int r = 0; r < 8; ++r)
      rows[r] = Bilinear(Load8x16(base + r * refStride), Load8x16(base + r * refStride + d), t0, t1);
  } else {
    const __m128i x0 = Tap(xEighths, 0), x1 = Tap(xEighths, 1), y0 = Tap(yEighths, 0), y1 = Tap(yEighths, 1);
    // The first pass runs once for each of the nine reference rows: the filtered lower row is kept
    // as the next upper row. Its output is already rounded to pixel values before the second pass,
    // and a single combined rounding could give other results.
    __m128i above = Bilinear(Load8x16(base), Load8x16(base + 1), x0, x1);
    for (int r = 0; r < 8; ++r) {
      const unsigned char* p = base + (r + 1) * refStride;
      const __m128i below = Bilinear(Load8x16(p), Load8x16(p + 1), x0, x1);
      rows[r] = Bilinear(above, below, y0, y1);
      above = below;
    }
  }
  // The filter outputs lie in 0..255, so the unsigned pack narrows them without clamping and puts
  // row r in the low half and row r + 1 in the high half, as add expects.
  for (int r = 0; r < 8; r += 2) add(r, _mm_packus_epi16(rows[r], rows[r + 1]));
  return SadTotal(sad);
}

// The 16x16 counterpart of FiltBlockBilGetSad_wmt, with the same ordering of the points and the
// same choice of axis, but one full row per register. There is no limit argument. Filtering both
// ways reads 17 rows of 17 bytes from the base.
uint32_t FiltBlockBilGetSad16_wmt(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                                  const unsigned char* second, int32_t refStride, int xEighths, int yEighths) {
  const unsigned char* base = first < second ? first : second;
  const intptr_t d = first < second ? second - first : first - second;
  const bool oneD = d == 1 || d == refStride;
  if (!oneD && d != refStride + 1 && d != refStride - 1)
    return FiltBlockBilGetSad16_C(src, srcStride, first, second, refStride, xEighths, yEighths);
  // Top right and bottom left points: step back to the top left of the square, as in the 8x8
  // kernel.
  if (d == refStride - 1) --base;
  const __m128i zero = _mm_setzero_si128();
  __m128i sad = zero;
  auto add = [&](int r, __m128i prediction) {
    sad = _mm_add_epi64(sad, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * srcStride)), prediction));
  };
  auto row = [&](int r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + r * refStride)); };
  auto shifted = [&](int r, intptr_t by) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + r * refStride + by));
  };
  const int f = d == 1 ? xEighths : yEighths;
  if (oneD ? f == 4 : (xEighths == 4 && yEighths == 4)) {
    // Half-way taps are the rounded average in both passes (see FiltBlockBilGetSad_wmt).
    if (oneD) {
      for (int r = 0; r < 16; ++r) add(r, _mm_avg_epu8(row(r), shifted(r, d)));
    } else {
      // Row 0 is averaged before the loop, and each pass then averages row r + 1 alone and hands
      // it on, so the last pass reads row 16.
      __m128i above = _mm_avg_epu8(row(0), shifted(0, 1));
      for (int r = 0; r < 16; ++r) {
        const __m128i below = _mm_avg_epu8(row(r + 1), shifted(r + 1, 1));
        add(r, _mm_avg_epu8(above, below));
        above = below;
      }
    }
    return SadTotal(sad);
  }
  // Sixteen outputs of one pass over two byte rows, in two halves of eight 16-bit lanes.
  struct Halves {
    __m128i lo, hi;
  };
  // The low and high eight bytes are widened and filtered apart. Packing lo before hi later
  // restores the column order, so the two must not be swapped.
  auto pass = [&](__m128i a, __m128i b, __m128i t0, __m128i t1) {
    return Halves{Bilinear(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), t0, t1),
                  Bilinear(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), t0, t1)};
  };
  if (oneD) {
    const __m128i t0 = Tap(f, 0), t1 = Tap(f, 1);
    for (int r = 0; r < 16; ++r) {
      const Halves h = pass(row(r), shifted(r, d), t0, t1);
      add(r, _mm_packus_epi16(h.lo, h.hi));
    }
  } else {
    const __m128i x0 = Tap(xEighths, 0), x1 = Tap(xEighths, 1), y0 = Tap(yEighths, 0), y1 = Tap(yEighths, 1);
    // Works as the half-way branch does, but the carried row stays in 16-bit halves, so the second
    // pass can use it without widening again.
    Halves above = pass(row(0), shifted(0, 1), x0, x1);
    for (int r = 0; r < 16; ++r) {
      const Halves below = pass(row(r + 1), shifted(r + 1, 1), x0, x1);
      add(r, _mm_packus_epi16(Bilinear(above.lo, below.lo, y0, y1), Bilinear(above.hi, below.hi, y0, y1)));
      above = below;
    }
  }
  return SadTotal(sad);
}

// One row of sixteen bytes per step. Neither unnamed argument is read, so the result is the plain
// sum over the sixteen rows.
uint32_t WmtGetSumAbsDiffs16(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                             uint32_t, uint32_t) {
  __m128i sad = _mm_setzero_si128();
  for (int r = 0; r < 16; ++r) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * srcStride));
    __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + r * refStride));
    sad = _mm_add_epi64(sad, _mm_sad_epu8(s, f));
  }
  return SadTotal(sad);
}

// Loads each source pair once and compares it with the four candidates, which share one stride but
// may lie anywhere. The source pointer advances while the references are indexed by r, so refs
// stays unchanged. The limit is not read, and the four sums are complete.
void XMMGetSADFour(const unsigned char* src, int32_t srcStride, const unsigned char* const refs[4], int32_t refStride,
                   uint32_t, uint32_t sads[4]) {
  __m128i sums[4] = {};
  for (int r = 0; r < 8; r += 2, src += 2 * srcStride) {
    const __m128i s = _mm_unpacklo_epi64(Load8(src), Load8(src + srcStride));
    for (int k = 0; k < 4; ++k) {
      const unsigned char* f = refs[k] + r * refStride;
      sums[k] = _mm_add_epi64(sums[k], _mm_sad_epu8(s, _mm_unpacklo_epi64(Load8(f), Load8(f + refStride))));
    }
  }
  for (int k = 0; k < 4; ++k) sads[k] = SadTotal(sums[k]);
}

// The same scheme as XMMGetSADFour on 16x16 blocks, one row per step.
void WmtGetSumAbsDiffs16Four(const unsigned char* src, int32_t srcStride, const unsigned char* const refs[4],
                             int32_t refStride, uint32_t, uint32_t sads[4]) {
  __m128i sums[4] = {};
  for (int r = 0; r < 16; ++r, src += srcStride) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    for (int k = 0; k < 4; ++k)
      sums[k] = _mm_add_epi64(sums[k], _mm_sad_epu8(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(refs[k] + r * refStride))));
  }
  for (int k = 0; k < 4; ++k) sads[k] = SadTotal(sums[k]);
}

// Position k is the 8x8 block starting k bytes to the right of ref. A row is therefore read from
// ref up to byte kMultiSadPositions + 6, which must be readable.
void GetSumAbsDiffsMulti_wmt(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                             uint32_t sads[kMultiSadPositions]) {
  __m128i sums[kMultiSadPositions] = {};
  for (int r = 0; r < 8; r += 2, src += 2 * srcStride, ref += 2 * refStride) {
    const __m128i s = _mm_unpacklo_epi64(Load8(src), Load8(src + srcStride));
    for (int k = 0; k < kMultiSadPositions; ++k)
      sums[k] = _mm_add_epi64(sums[k], _mm_sad_epu8(s, _mm_unpacklo_epi64(Load8(ref + k), Load8(ref + refStride + k))));
  }
  for (int k = 0; k < kMultiSadPositions; ++k) sads[k] = SadTotal(sums[k]);
}

// As GetSumAbsDiffsMulti_wmt for 16x16 blocks; a row is read up to byte kMultiSadPositions + 14.
void GetSumAbsDiffs16Multi_wmt(const unsigned char* src, int32_t srcStride, const unsigned char* ref,
                               int32_t refStride, uint32_t sads[kMultiSadPositions]) {
  __m128i sums[kMultiSadPositions] = {};
  for (int r = 0; r < 16; ++r, src += srcStride, ref += refStride) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    for (int k = 0; k < kMultiSadPositions; ++k)
      sums[k] = _mm_add_epi64(sums[k], _mm_sad_epu8(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + k))));
  }
  for (int k = 0; k < kMultiSadPositions; ++k) sads[k] = SadTotal(sums[k]);
}

// Leaves the walk over the four blocks to the shared blockwise helper and supplies the SSE2 filter
// and WmtGetInterErr for it to use.
void GetMBInterErrors_wmt(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                          const unsigned char* second, int32_t refStride, int xEighths, int yEighths, uint32_t errors[4],
                          uint32_t sse[4]) {
  GetMBInterErrorsBlockwise(FilterBlockBil_8_wmt, WmtGetInterErr, src, srcStride, first, second, refStride, xEighths,
                            yEighths, errors, sse);
}

// Fills sads in the order up, left, right, down, up-left, up-right, down-left, down-right. The
// block around centre must be readable one pixel beyond each edge, from row -1 to row 16 and
// column -1 to column 16.
void GetHalfPelSads16_wmt(const unsigned char* src, int32_t srcStride, const unsigned char* centre, int32_t refStride,
                          uint32_t sads[8]) {
  // Row by row over rows -1 .. 16: the row itself and its half-pixel averages to the left and to
  // the right; a site's prediction is one of these or the average of two such rows, one above the
  // other (the diagonal sites filter across, then down, as the bilinear filter does).
  auto load = [&](int r, int dx) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + r * refStride + dx)); };
  struct Row {
    __m128i pixels, left, right;
  };
  auto row = [&](int r) {
    const __m128i p = load(r, 0);
    return Row{p, _mm_avg_epu8(load(r, -1), p), _mm_avg_epu8(p, load(r, 1))};
  };
  // Four sites' sums share one register, a 16-bit slot each in both 64-bit halves: a row adds at
  // most 8 x 255 to a slot, so sixteen rows stay below 32768.
  auto four = [](__m128i s, __m128i a, __m128i b, __m128i c, __m128i d) {
    // Site a lands in bits 0..15, b in 16..31, c in 32..47 and d in 48..63 of each half, which
    // sets the order of the stored results.
    const __m128i ab = _mm_add_epi64(_mm_sad_epu8(s, a), _mm_slli_epi64(_mm_sad_epu8(s, b), 16));
    const __m128i cd = _mm_add_epi64(_mm_sad_epu8(s, c), _mm_slli_epi64(_mm_sad_epu8(s, d), 16));
    return _mm_add_epi64(ab, _mm_slli_epi64(cd, 32));
  };
  // The row above the block is needed for the upward sites of row 0 alone; after that, each row's
  // downward averages serve as the next row's upward ones.
  Row above = row(-1), here = row(0);
  __m128i up = _mm_avg_epu8(above.pixels, here.pixels), upLeft = _mm_avg_epu8(above.left, here.left),
          upRight = _mm_avg_epu8(above.right, here.right);
  __m128i straight = _mm_setzero_si128(), diagonal = straight;
  for (int r = 0; r < 16; ++r, src += srcStride) {
    const Row below = row(r + 1);
    // The averages across are averaged again, with a rounding at each stage. For pixels 0, 1 over
    // 0, 0 this gives 1 and 0, then 1, whereas one four-pixel average, (1 + 2) >> 2, would give 0.
    const __m128i down = _mm_avg_epu8(here.pixels, below.pixels), downLeft = _mm_avg_epu8(here.left, below.left),
                  downRight = _mm_avg_epu8(here.right, below.right);
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    straight = _mm_add_epi64(straight, four(s, up, here.left, here.right, down));
    diagonal = _mm_add_epi64(diagonal, four(s, upLeft, upRight, downLeft, downRight));
    here = below;
    up = down, upLeft = downLeft, upRight = downRight;
  }
  // Both halves' slots added (at most 65280), widened to the eight results.
  const __m128i zero = _mm_setzero_si128();
  // Sums up to 65280 fit a slot only when read as unsigned, so the widening below interleaves with
  // zero and does not sign-extend.
  const __m128i a = _mm_add_epi16(straight, _mm_srli_si128(straight, 8)), b = _mm_add_epi16(diagonal, _mm_srli_si128(diagonal, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sads), _mm_unpacklo_epi16(a, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sads + 4), _mm_unpacklo_epi16(b, zero));
}

// Returns 64 times the sum of squared differences less the square of their sum, which is 4096
// times their variance; sse receives the plain sum of squares. A constant offset costs nothing: 64
// differences of 1 give 64 x 64 - 64 x 64 = 0. A single difference of 2 gives 64 x 4 - 4 = 252.
uint32_t WmtGetInterErr(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                        uint32_t* sse) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero, squares = zero;
  for (int r = 0; r < 8; ++r) {
    __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(src + r * srcStride), zero),
                              _mm_unpacklo_epi8(Load8(ref + r * refStride), zero));
    sum = _mm_add_epi16(sum, d);  // at most 8 x 255 per lane
    squares = _mm_add_epi32(squares, _mm_madd_epi16(d, d));
  }
  // Multiplying by ones adds neighbouring signed 16-bit lanes into 32-bit ones. The total stays
  // within 64 x 255 = 16320 either way, so its square, at most 266342400, fits an int32_t.
  int32_t s = static_cast<int32_t>(HorizontalSum32(_mm_madd_epi16(sum, _mm_set1_epi16(1))));
  uint32_t q = HorizontalSum32(squares);
  *sse = q;
  return 64 * q - static_cast<uint32_t>(s * s);
}

namespace {

// The same measure as WmtGetInterErr, taken on the pixels themselves, so a flat block of any
// brightness gives 0.
uint32_t IntraError8(const unsigned char* src, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero, squares = zero;
  for (int r = 0; r < 8; ++r) {
    __m128i p = _mm_unpacklo_epi8(Load8(src + r * stride), zero);
    sum = _mm_add_epi16(sum, p);
    squares = _mm_add_epi32(squares, _mm_madd_epi16(p, p));
  }
  uint32_t s = HorizontalSum32(_mm_madd_epi16(sum, _mm_set1_epi16(1)));
  return 64 * HorizontalSum32(squares) - s * s;
}

}  // namespace

// Adds the errors of the four 8x8 quadrants, each measured about its own mean. Four flat quadrants
// of different brightness therefore still give 0.
uint32_t GetMBIntraErrorWMT(const unsigned char* src, int32_t stride) {
  return IntraError8(src, stride) + IntraError8(src + 8, stride) + IntraError8(src + 8 * stride, stride) +
         IntraError8(src + 8 * stride + 8, stride);
}

// Variance of sixteen sampled pixels, rounded down. Eight samples of 0 and eight of 2 have a sum
// of 16 and squares totalling 32, so the result is (512 - 256) / 256 = 1.
uint32_t Var16Point_wmt(const unsigned char* pixels, int32_t stride) {
  // The even columns of rows 0, 2, 4 and 6 as 16-bit lanes; the last row read no further than
  // its seventh pixel (four bytes from 0 and four from 3, shifted onto the even places).
  const __m128i even = _mm_set1_epi16(0x00FF);
  // Copies four bytes through memcpy, so the pointer needs no alignment.
  auto four = [](const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
  };
  const unsigned char* last = pixels + 6 * stride;
  const __m128i row6 = _mm_unpacklo_epi32(four(last), _mm_srli_epi32(four(last + 3), 8));
  // The mask clears the odd columns, which leaves each even-column byte as a zero-extended 16-bit
  // lane without unpacking. This register holds rows 0 and 2, the next one rows 4 and 6.
  const __m128i a = _mm_and_si128(_mm_unpacklo_epi64(Load8(pixels), Load8(pixels + 2 * stride)), even);
  const __m128i b = _mm_and_si128(_mm_unpacklo_epi64(Load8(pixels + 4 * stride), row6), even);
  const uint32_t s = HorizontalSum32(_mm_madd_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(1)));
  const uint32_t q = HorizontalSum32(_mm_add_epi32(_mm_madd_epi16(a, a), _mm_madd_epi16(b, b)));
  return (16 * q - s * s) / 256;
}

// Writes 64 differences in -255..255, eight to a row with no gaps, whatever the two input strides
// are.
void WmtSUB8(const unsigned char* src, const unsigned char* prediction, int16_t* residual, int32_t srcStride,
             int32_t predStride) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(src + r * srcStride), zero),
                              _mm_unpacklo_epi8(Load8(prediction + r * predStride), zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + r * 8), d);
  }
}

// Subtracts a constant 128 in place of a prediction, so pixels 0 and 255 become -128 and 127.
void WmtSUB8_128(const unsigned char* src, int16_t* residual, int32_t srcStride) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
  for (int r = 0; r < 8; ++r) {
    __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(src + r * srcStride), zero), bias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + r * 8), d);
  }
}

// As WmtSUB8, but the prediction is already 16-bit and packed eight to a row, so it has no stride
// argument.
void SubtractBlock_wmt(const unsigned char* src, const int16_t* prediction, int16_t* residual, int32_t srcStride) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction + r * 8));
    __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(src + r * srcStride), zero), p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + r * 8), d);
  }
}

// Adds the residual back to the prediction and clamps: 250 + 20 becomes 255, and 5 - 20 becomes 0.
// The add must saturate, because a wrapped large sum would turn negative and be packed to 0
// instead of 255.
void ReconPredictedBlock_wmt(const int16_t* prediction, const int16_t* residual, unsigned char* destination,
                             int32_t stride) {
  for (int r = 0; r < 8; ++r) {
    // Saturating add, then pack with unsigned saturation: the same clamp to 0..255 as the portable member.
    __m128i v = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction + r * 8)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + r * 8)));
    // The pack repeats the row in both halves, and the store writes the low eight bytes alone,
    // leaving pixels beside the block untouched.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + r * stride), _mm_packus_epi16(v, v));
  }
}

// Each reference row is loaded before the matching destination row is stored, so a block can be
// rebuilt in place when both pointers and strides agree.
void ReconBlock_wmt(const unsigned char* reference, int32_t referenceStride, const int16_t* residual,
                    unsigned char* destination, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    // The reference widened to 16 bits, then the same saturating add and pack as above.
    __m128i v = _mm_adds_epi16(_mm_unpacklo_epi8(Load8(reference + r * referenceStride), zero),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + r * 8)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + r * stride), _mm_packus_epi16(v, v));
  }
}
