// AVX2 members of the SAD kernels: the whole-pixel and sub-pixel SADs two rows at a time, one row
// in each 128-bit lane.
//
// Built with -mavx2 and bound only at that level.
#include "vp6/encoder/x86/error_kernels_avx2.h"

#include <immintrin.h>

#include "vp6/common/subpixel_filters.h"
#include "vp6/common/x86/simd_sse41.h"
#include "vp6/encoder/x86/error_kernels_sse41.h"

namespace {

__m128i Load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i Load8(const unsigned char* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// `low` in the low lane, `high` in the high lane.
__m256i Lanes(__m128i low, __m128i high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }
__m256i Rows16(const unsigned char* p, int32_t stride) { return Lanes(Load16(p), Load16(p + stride)); }

// Eight bytes of row `p` and of the row below in one register.
__m128i Rows8(const unsigned char* p, int32_t stride) {
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(Load8(p)), reinterpret_cast<const double*>(p + stride)));
}

uint32_t SadTotal(__m256i sad) {
  const __m128i total = _mm_add_epi64(_mm256_castsi256_si128(sad), _mm256_extracti128_si256(sad, 1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(total) + _mm_cvtsi128_si32(_mm_srli_si128(total, 8)));
}

uint32_t Total32(__m256i v) {
  __m128i t = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(t));
}

__m128i FoldLanes(__m256i v) { return _mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }

// Eight 16-bit sums (each at most 65280) as 32-bit results.
void StoreSums(__m128i sums, uint32_t sads[kMultiSadPositions]) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sads), _mm256_cvtepu16_epi32(sums));
}

// The mpsadbw selector for both lanes: source group `group`, reference offset 0 or 4.
constexpr int Select(int group, int offset4) { return (group | offset4 << 2) * 9; }

}  // namespace

uint32_t GetSumAbsDiffs16_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                               uint32_t, uint32_t) {
  __m256i sad = _mm256_setzero_si256();
  for (int r = 0; r < 16; r += 2, src += 2 * srcStride, ref += 2 * refStride)
    sad = _mm256_add_epi64(sad, _mm256_sad_epu8(Rows16(src, srcStride), Rows16(ref, refStride)));
  return SadTotal(sad);
}

void GetSumAbsDiffs16Four_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* const refs[4],
                               int32_t refStride, uint32_t, uint32_t sads[4]) {
  const unsigned char *r0 = refs[0], *r1 = refs[1], *r2 = refs[2], *r3 = refs[3];
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  for (int r = 0; r < 16; r += 2, src += 2 * srcStride) {
    const __m256i s = Rows16(src, srcStride);
    const intptr_t at = r * intptr_t{refStride};
    s0 = _mm256_add_epi64(s0, _mm256_sad_epu8(s, Rows16(r0 + at, refStride)));
    s1 = _mm256_add_epi64(s1, _mm256_sad_epu8(s, Rows16(r1 + at, refStride)));
    s2 = _mm256_add_epi64(s2, _mm256_sad_epu8(s, Rows16(r2 + at, refStride)));
    s3 = _mm256_add_epi64(s3, _mm256_sad_epu8(s, Rows16(r3 + at, refStride)));
  }
  sads[0] = SadTotal(s0);
  sads[1] = SadTotal(s1);
  sads[2] = SadTotal(s2);
  sads[3] = SadTotal(s3);
}

void GetHalfPelSads16_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* centre, int32_t refStride,
                           uint32_t sads[8]) {
  // As the SSE2 member, two rows at a time: rows k and k + 1 in the lanes, with their half-pixel
  // averages to the left and to the right; the pair starting at an odd row comes from the two
  // even ones around it.
  struct Pair {
    __m256i pixels, left, right;
  };
  auto make = [](__m256i left, __m256i p, __m256i right) { return Pair{p, _mm256_avg_epu8(left, p), _mm256_avg_epu8(p, right)}; };
  auto load = [&](int k) {
    const unsigned char* at = centre + k * refStride;
    return make(Rows16(at - 1, refStride), Rows16(at, refStride), Rows16(at + 1, refStride));
  };
  auto between = [](const Pair& a, const Pair& b) {
    return Pair{_mm256_permute2x128_si256(a.pixels, b.pixels, 0x21), _mm256_permute2x128_si256(a.left, b.left, 0x21),
                _mm256_permute2x128_si256(a.right, b.right, 0x21)};
  };
  // Four sites' sums share a register, a 16-bit slot each in every 64-bit quarter (see the SSE2 member).
  auto four = [](__m256i s, __m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i ab = _mm256_add_epi64(_mm256_sad_epu8(s, a), _mm256_slli_epi64(_mm256_sad_epu8(s, b), 16));
    const __m256i cd = _mm256_add_epi64(_mm256_sad_epu8(s, c), _mm256_slli_epi64(_mm256_sad_epu8(s, d), 16));
    return _mm256_add_epi64(ab, _mm256_slli_epi64(cd, 32));
  };
  Pair above = load(-1), here = load(0);
  __m256i straight = _mm256_setzero_si256(), diagonal = straight;
  for (int r = 0; r < 16; r += 2, src += 2 * srcStride) {
    // Rows r + 2 and r + 3; row 16 is the last one read.
    Pair ahead;
    if (r < 14) {
      ahead = load(r + 2);
    } else {
      const unsigned char* at = centre + 16 * refStride;
      ahead = make(_mm256_castsi128_si256(Load16(at - 1)), _mm256_castsi128_si256(Load16(at)),
                   _mm256_castsi128_si256(Load16(at + 1)));
    }
    const Pair below = between(here, ahead);
    const __m256i s = Rows16(src, srcStride);
    straight = _mm256_add_epi64(straight, four(s, _mm256_avg_epu8(above.pixels, here.pixels), here.left, here.right,
                                               _mm256_avg_epu8(here.pixels, below.pixels)));
    diagonal = _mm256_add_epi64(diagonal, four(s, _mm256_avg_epu8(above.left, here.left), _mm256_avg_epu8(above.right, here.right),
                                               _mm256_avg_epu8(here.left, below.left), _mm256_avg_epu8(here.right, below.right)));
    above = below;
    here = ahead;
  }
  // The quarters' slots added (at most 65280), widened to the eight results.
  auto fold = [](__m256i v) {
    const __m128i half = _mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_add_epi16(half, _mm_srli_si128(half, 8));
  };
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sads), _mm_unpacklo_epi16(fold(straight), zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sads + 4), _mm_unpacklo_epi16(fold(diagonal), zero));
}

uint32_t GetInterErr_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                          uint32_t* sse) {
  __m256i sum = _mm256_setzero_si256(), squares = sum;
  for (int r = 0; r < 8; r += 2, src += 2 * srcStride, ref += 2 * refStride) {
    const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Rows8(src, srcStride)), _mm256_cvtepu8_epi16(Rows8(ref, refStride)));
    sum = _mm256_add_epi16(sum, d);  // at most 4 x 255 per lane
    squares = _mm256_add_epi32(squares, _mm256_madd_epi16(d, d));
  }
  const int32_t s = static_cast<int32_t>(Total32(_mm256_madd_epi16(sum, _mm256_set1_epi16(1))));
  const uint32_t q = Total32(squares);
  *sse = q;
  return 64 * q - static_cast<uint32_t>(s * s);
}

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

// One pass of the bilinear filter over thirty-two byte pairs, lane by lane (see the SSE4.1 member).
struct Average {
  __m256i operator()(__m256i a, __m256i b) const { return _mm256_avg_epu8(a, b); }
};
struct BytePairs {
  __m256i taps;
  __m256i operator()(__m256i a, __m256i b) const {
    const __m256i round = _mm256_set1_epi16(256);
    const __m256i lo = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), taps), round);
    const __m256i hi = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), taps), round);
    return _mm256_packus_epi16(lo, hi);
  }
};

template <typename Run>
auto WithWidePass(int eighths, Run run) {
  if (eighths == 4) return run(Average{});
  return run(BytePairs{_mm256_set1_epi16(static_cast<int16_t>((BilinearFilters[eighths][1] << 8) | BilinearFilters[eighths][0]))});
}

template <typename Run>
auto WithWidePasses(const vp6simd::SubPixelPasses& p, Run run) {
  const int one = p.across ? p.across : p.down;
  if (!p.across || !p.down) return WithWidePass(one, [&](auto pass) { return run(pass, pass, false); });
  return WithWidePass(p.across, [&](auto across) { return WithWidePass(p.down, [&](auto down) { return run(across, down, true); }); });
}

}  // namespace

uint32_t FiltBlockBilGetSad16_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                                   const unsigned char* second, int32_t refStride, int xEighths, int yEighths) {
  const vp6simd::SubPixelPasses p = vp6simd::SubPixelPassesFor(first, second, refStride, xEighths, yEighths);
  if (!p.usable) return FiltBlockBilGetSad16_sse41(src, srcStride, first, second, refStride, xEighths, yEighths);
  const __m256i sad = WithWidePasses(p, [&](auto across, auto down, bool both) __attribute__((always_inline)) {
    const unsigned char* base = p.base;
    const unsigned char* s = src;
    __m256i sum = _mm256_setzero_si256();
    if (!both) {
      for (int r = 0; r < 16; r += 2, base += 2 * refStride, s += 2 * srcStride)
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(Rows16(s, srcStride), across(Rows16(base, refStride),
                                                                                    Rows16(base + p.d, refStride))));
      return sum;
    }
    // Rows r and r + 1 filtered across; rows r + 1 and r + 2 come from two such pairs.
    __m256i pair = across(Rows16(base, refStride), Rows16(base + 1, refStride));
    for (int r = 0; r < 16; r += 2, s += 2 * srcStride) {
      base += 2 * refStride;
      // Rows r + 2 and r + 3; the seventeenth row is the last one read.
      const __m256i next = r < 14 ? across(Rows16(base, refStride), Rows16(base + 1, refStride))
                                  : across(_mm256_castsi128_si256(Load16(base)), _mm256_castsi128_si256(Load16(base + 1)));
      const __m256i below = _mm256_permute2x128_si256(pair, next, 0x21);
      sum = _mm256_add_epi64(sum, _mm256_sad_epu8(Rows16(s, srcStride), down(pair, below)));
      pair = next;
    }
    return sum;
  });
  return SadTotal(sad);
}
