// AVX2 members of the SAD kernels: the whole-pixel and sub-pixel SADs two rows at a time, one row
// in each 128-bit lane.
//
// Built with -mavx2 and bound only at that level; nothing here is inline in a header, so no
// routine built for this level can stand in for a baseline one.
#include "vp6/encoder/x86/error_kernels_avx2.h"

#include <immintrin.h>

#include "vp6/common/subpixel_filters.h"
#include "vp6/encoder/x86/error_kernels_sse41.h"

namespace {

__m128i Load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i Load8(const unsigned char* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// `low` in the low lane, `high` in the high lane.
__m256i Lanes(__m128i low, __m128i high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }
__m256i Rows16(const unsigned char* p, int32_t stride) { return Lanes(Load16(p), Load16(p + stride)); }

__m128i FoldLanes(__m256i v) { return _mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }

// Eight 16-bit sums (each at most 65280) as 32-bit results.
void StoreSums(__m128i sums, uint32_t sads[kMultiSadPositions]) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sads), _mm256_cvtepu16_epi32(sums));
}

// The mpsadbw selector for both lanes: source group `group`, reference offset 0 or 4.
constexpr int Select(int group, int offset4) { return (group | offset4 << 2) * 9; }

}  // namespace

void GetSumAbsDiffs16Multi_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* ref,
                                int32_t refStride, uint32_t sads[kMultiSadPositions]) {
  __m256i even = _mm256_setzero_si256(), odd = even;
  for (int r = 0; r < 16; r += 2, src += 2 * srcStride, ref += 2 * refStride) {
    const __m256i s = Rows16(src, srcStride);
    // As in the SSE4.1 member: bytes 0..15, and 8..22 read from 7 and shifted, in each row's lane.
    const __m256i left = Rows16(ref, refStride), right = _mm256_srli_si256(Rows16(ref + 7, refStride), 1);
    even = _mm256_add_epi16(even, _mm256_mpsadbw_epu8(left, s, Select(0, 0)));
    odd = _mm256_add_epi16(odd, _mm256_mpsadbw_epu8(left, s, Select(1, 1)));
    even = _mm256_add_epi16(even, _mm256_mpsadbw_epu8(right, s, Select(2, 0)));
    odd = _mm256_add_epi16(odd, _mm256_mpsadbw_epu8(right, s, Select(3, 1)));
  }
  StoreSums(FoldLanes(_mm256_add_epi16(even, odd)), sads);
}

void GetSumAbsDiffsMulti_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* ref,
                              int32_t refStride, uint32_t sads[kMultiSadPositions]) {
  auto window = [](const unsigned char* p) { return _mm_unpacklo_epi64(Load8(p), _mm_srli_epi64(Load8(p + 7), 8)); };
  __m256i even = _mm256_setzero_si256(), odd = even;
  for (int r = 0; r < 8; r += 2, src += 2 * srcStride, ref += 2 * refStride) {
    const __m256i s = Lanes(Load8(src), Load8(src + srcStride));
    const __m256i w = Lanes(window(ref), window(ref + refStride));  // bytes 0..14 of each row
    even = _mm256_add_epi16(even, _mm256_mpsadbw_epu8(w, s, Select(0, 0)));
    odd = _mm256_add_epi16(odd, _mm256_mpsadbw_epu8(w, s, Select(1, 1)));
  }
  StoreSums(FoldLanes(_mm256_add_epi16(even, odd)), sads);
}

namespace {

// Thirty-two outputs of (a t0 + b t1 + 64) >> 7 as bytes, lane by lane (see the SSE4.1 member).
__m256i Bilinear32(__m256i a, __m256i b, __m256i taps) {
  const __m256i round = _mm256_set1_epi16(256);
  const __m256i lo = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), taps), round);
  const __m256i hi = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), taps), round);
  return _mm256_packus_epi16(lo, hi);
}

__m256i Taps(int eighths) {
  return _mm256_set1_epi16(static_cast<int16_t>((BilinearFilters[eighths][1] << 8) | BilinearFilters[eighths][0]));
}

}  // namespace

uint32_t FiltBlockBilGetSad16_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                                   const unsigned char* second, int32_t refStride, int xEighths, int yEighths) {
  const BytePairFilter p = BytePairFilterFor(first, second, refStride, xEighths, yEighths);
  if (!p.usable) return FiltBlockBilGetSad16_sse41(src, srcStride, first, second, refStride, xEighths, yEighths);
  const unsigned char* base = p.base;
  const intptr_t d = p.d;
  __m256i sad = _mm256_setzero_si256();
  if (d == 1 || d == refStride) {
    const __m256i taps = Taps(d == 1 ? xEighths : yEighths);
    for (int r = 0; r < 16; r += 2, base += 2 * refStride, src += 2 * srcStride) {
      const __m256i prediction = Bilinear32(Rows16(base, refStride), Rows16(base + d, refStride), taps);
      sad = _mm256_add_epi64(sad, _mm256_sad_epu8(Rows16(src, srcStride), prediction));
    }
  } else {
    const __m256i tx = Taps(xEighths), ty = Taps(yEighths);
    // Rows r and r + 1 filtered across; rows r + 1 and r + 2 come from two such pairs.
    __m256i pair = Bilinear32(Rows16(base, refStride), Rows16(base + 1, refStride), tx);
    for (int r = 0; r < 16; r += 2, src += 2 * srcStride) {
      base += 2 * refStride;
      // Rows r + 2 and r + 3; the seventeenth row is the last one read.
      const __m256i next = r < 14 ? Bilinear32(Rows16(base, refStride), Rows16(base + 1, refStride), tx)
                                  : Bilinear32(_mm256_castsi128_si256(Load16(base)),
                                               _mm256_castsi128_si256(Load16(base + 1)), tx);
      const __m256i below = _mm256_permute2x128_si256(pair, next, 0x21);
      sad = _mm256_add_epi64(sad, _mm256_sad_epu8(Rows16(src, srcStride), Bilinear32(pair, below, ty)));
      pair = next;
    }
  }
  const __m128i total = _mm_add_epi64(_mm256_castsi256_si128(sad), _mm256_extracti128_si256(sad, 1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(total) + _mm_cvtsi128_si32(_mm_srli_si128(total, 8)));
}
