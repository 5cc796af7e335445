// AVX2 RGB32 to planar 4:2:0: thirty-two pixels of two rows per step, the rest through the SSE2
// member. A pixel's blue and red are the low bytes of its two 16-bit halves and green and alpha the
// high ones, so a mask and a shift give both pairs of weighable words without unpacking.
#include "vp6/encoder/x86/color_convert_avx2.h"

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "vp6/encoder/color_convert.h"
#include "vp6/encoder/x86/color_convert_sse2.h"

namespace {

int16_t Slope(const std::array<int32_t, 256>& t) { return static_cast<int16_t>(t[1] - t[0]); }

// Words (blue, red) and (green, alpha) of eight pixels.
struct Halves {
  __m256i blue_red, green_alpha;
};

inline Halves Split(__m256i pixels) {
  return {_mm256_and_si256(pixels, _mm256_set1_epi32(0x00FF00FF)), _mm256_srli_epi16(pixels, 8)};
}

// (weights . pixel + offset) >> 15 for eight pixels, or for the blocks held in the even dwords.
inline __m256i Weighted(const Halves& h, __m256i blue_red_weights, __m256i green_weight, __m256i offset) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(h.blue_red, blue_red_weights),
                                       _mm256_madd_epi16(h.green_alpha, green_weight));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, offset), 15);
}

}  // namespace

void CC_RGB32toYV12_avx2(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                         unsigned char* v, int source_stride, int luma_stride) {
  if ((width & 1) || (height & 1) || width <= 0 || height <= 0) {
    CC_RGB32toYV12_C(source, width, height, y, u, v, source_stride, luma_stride);  // reports and refuses
    return;
  }
  const int vector_width = width & ~31;
  auto pair = [](int16_t low, int16_t high) {
    return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(low) |
                                                  (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16)));
  };
  const __m256i luma_br = pair(Slope(YBMult), Slope(YRMult)), luma_g = pair(Slope(YGMult), 0);
  const __m256i u_br = pair(Slope(UBVRMult), Slope(URMult)), u_g = pair(Slope(UGMult), 0);
  const __m256i v_br = pair(Slope(VBMult), Slope(UBVRMult)), v_g = pair(Slope(VGMult), 0);
  const __m256i luma_offset = _mm256_set1_epi32(YRMult[0] + YGMult[0] + YBMult[0]);
  const __m256i u_offset = _mm256_set1_epi32(URMult[0] + UGMult[0] + UBVRMult[0]);
  const __m256i v_offset = _mm256_set1_epi32(UBVRMult[0] + VGMult[0] + VBMult[0]);
  const __m256i two = _mm256_set1_epi16(2);
  // The dwords of two registers packed lane by lane, back in order.
  const __m256i lane_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int row = 0; row < height; row += 2) {
    const CCRowPair rows = CC_RowPair(source, y, u, v, source_stride, luma_stride, row);
    for (int x = 0; x < vector_width; x += 32) {
      Halves pixels[2][4];
#pragma GCC unroll 2
      for (int r = 0; r < 2; ++r) {
        __m256i luma[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
          pixels[r][k] = Split(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.source[r] + 4 * x + 32 * k)));
          luma[k] = Weighted(pixels[r][k], luma_br, luma_g, luma_offset);
        }
        const __m256i words = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packs_epi32(luma[0], luma[1]), _mm256_packs_epi32(luma[2], luma[3])),
            lane_order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows.luma[r] + x), words);
      }
      // Each 2 x 2 block: both rows' words added, then each pixel pair's two dwords (the sum lands
      // in the even one); rounded averages of four.
      __m256i chroma[2][4];
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        Halves block;
        __m256i* parts[2] = {&block.blue_red, &block.green_alpha};
        const __m256i rowSums[2] = {_mm256_add_epi16(pixels[0][k].blue_red, pixels[1][k].blue_red),
                                    _mm256_add_epi16(pixels[0][k].green_alpha, pixels[1][k].green_alpha)};
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
          const __m256i sums = _mm256_add_epi16(rowSums[h], _mm256_srli_epi64(rowSums[h], 32));
          *parts[h] = _mm256_srli_epi16(_mm256_add_epi16(sums, two), 2);
        }
        // The blocks' results to the low two dwords of each lane.
        chroma[0][k] = _mm256_shuffle_epi32(Weighted(block, u_br, u_g, u_offset), _MM_SHUFFLE(2, 0, 2, 0));
        chroma[1][k] = _mm256_shuffle_epi32(Weighted(block, v_br, v_g, v_offset), _MM_SHUFFLE(2, 0, 2, 0));
      }
      // Blocks by lane: 0, 1, 4, 5, 8, 9, 12, 13 low and 2, 3, 6, 7, ... high, made whole by one
      // dword permutation; then U's sixteen bytes in the low half, V's in the high.
      __m256i words[2];
#pragma GCC unroll 2
      for (int c = 0; c < 2; ++c)
        words[c] = _mm256_permutevar8x32_epi32(
            _mm256_packs_epi32(_mm256_unpacklo_epi64(chroma[c][0], chroma[c][1]),
                               _mm256_unpacklo_epi64(chroma[c][2], chroma[c][3])),
            lane_order);
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words[0], words[1]), _MM_SHUFFLE(3, 1, 2, 0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.u + x / 2), _mm256_castsi256_si128(bytes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.v + x / 2), _mm256_extracti128_si256(bytes, 1));
    }
  }
  if (vector_width < width)
    CC_RGB32toYV12_sse2(source + 4 * vector_width, width - vector_width, height, y + vector_width, u + vector_width / 2,
                        v + vector_width / 2, source_stride, luma_stride);
}
