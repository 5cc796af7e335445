// SSE2 RGB32 and packed 4:2:2 to planar 4:2:0: eight or sixteen pixels of two rows per step, the rest
// through the portable member.
#include "vp6/encoder/x86/color_convert_sse2.h"

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vp6/encoder/color_convert.h"

namespace {

// `LumaOdd`: luma in the odd bytes (UYVY). `VFirst`: the first chroma byte of a pair is V (YVYU).
template <bool LumaOdd, bool VFirst>
void Packed(CCConvertFunc portable, const unsigned char* src, int width, int height, unsigned char* y,
            unsigned char* u, unsigned char* v, int src_stride, int luma_stride) {
  if ((width & 1) || (height & 1) || width <= 0 || height <= 0) {
    portable(src, width, height, y, u, v, src_stride, luma_stride);  // reports and refuses
    return;
  }
  const int vector_width = width & ~15;
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  const __m128i low_words = _mm_set1_epi32(0x0000FFFF);
  for (int row = 0; row < height; row += 2) {
    const CCRowPair rows = CC_RowPair(src, y, u, v, src_stride, luma_stride, row);
    const unsigned char *s0 = rows.source[0], *s1 = rows.source[1];
    unsigned char *y0 = rows.luma[0], *y1 = rows.luma[1], *ur = rows.u, *vr = rows.v;
    for (int x = 0; x < vector_width; x += 16) {
      __m128i a[2], b[2];
      for (int k = 0; k < 2; ++k) {
        a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 2 * x + 16 * k));
        b[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 2 * x + 16 * k));
      }
      auto luma = [&](__m128i p) { return LumaOdd ? _mm_srli_epi16(p, 8) : _mm_and_si128(p, low_bytes); };
      auto chroma = [&](__m128i p) { return LumaOdd ? _mm_and_si128(p, low_bytes) : _mm_srli_epi16(p, 8); };
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), _mm_packus_epi16(luma(a[0]), luma(a[1])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), _mm_packus_epi16(luma(b[0]), luma(b[1])));
      // Chroma words alternate first, second, first, second; the rows are averaged without rounding.
      const __m128i c0 = _mm_srli_epi16(_mm_add_epi16(chroma(a[0]), chroma(b[0])), 1);
      const __m128i c1 = _mm_srli_epi16(_mm_add_epi16(chroma(a[1]), chroma(b[1])), 1);
      const __m128i first = _mm_packs_epi32(_mm_and_si128(c0, low_words), _mm_and_si128(c1, low_words));
      const __m128i second = _mm_packs_epi32(_mm_srli_epi32(c0, 16), _mm_srli_epi32(c1, 16));
      const __m128i uu = VFirst ? second : first, vv = VFirst ? first : second;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(ur + x / 2), _mm_packus_epi16(uu, uu));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(vr + x / 2), _mm_packus_epi16(vv, vv));
    }
  }
  if (vector_width < width)
    portable(src + 2 * vector_width, width - vector_width, height, y + vector_width, u + vector_width / 2,
             v + vector_width / 2, src_stride, luma_stride);
}

// The coefficient and offset of a linear table, so the members use the very numbers the tables hold.
int16_t Slope(const std::array<int32_t, 256>& t) { return static_cast<int16_t>(t[1] - t[0]); }

// (weights . pixel + offset) >> 15 of four pixels, given as two registers of two pixels' 16-bit
// B, G, R, A lanes: each multiply-add gives (blue + green, red + alpha) per pixel, and the two are
// added across registers.
inline __m128i Weighted4(__m128i p01, __m128i p23, __m128i weights, __m128i offset) {
  const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(p01, weights));
  const __m128 b = _mm_castsi128_ps(_mm_madd_epi16(p23, weights));
  const __m128i sums = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                     _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
  return _mm_srai_epi32(_mm_add_epi32(sums, offset), 15);
}

// Bytes of four or eight 32-bit results, in the low lanes.
inline __m128i Bytes(__m128i lo, __m128i hi) {
  const __m128i words = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(words, words);
}

}  // namespace

// Eight pixels of two rows per step: luma per pixel, chroma from each 2 x 2 block's rounded
// averages, every sum exact in 32 bits as the portable member's table sums are.
void CC_RGB32toYV12_sse2(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                         unsigned char* v, int source_stride, int luma_stride) {
  if ((width & 1) || (height & 1) || width <= 0 || height <= 0) {
    CC_RGB32toYV12_C(source, width, height, y, u, v, source_stride, luma_stride);  // reports and refuses
    return;
  }
  const int vector_width = width & ~7;
  const __m128i zero = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2);
  auto weights = [](int16_t b, int16_t g, int16_t r) { return _mm_setr_epi16(b, g, r, 0, b, g, r, 0); };
  const __m128i luma_weights = weights(Slope(YBMult), Slope(YGMult), Slope(YRMult));
  const __m128i u_weights = weights(Slope(UBVRMult), Slope(UGMult), Slope(URMult));
  const __m128i v_weights = weights(Slope(VBMult), Slope(VGMult), Slope(UBVRMult));
  const __m128i luma_offset = _mm_set1_epi32(YRMult[0] + YGMult[0] + YBMult[0]);
  const __m128i u_offset = _mm_set1_epi32(URMult[0] + UGMult[0] + UBVRMult[0]);
  const __m128i v_offset = _mm_set1_epi32(UBVRMult[0] + VGMult[0] + VBMult[0]);
  for (int row = 0; row < height; row += 2) {
    const CCRowPair rows = CC_RowPair(source, y, u, v, source_stride, luma_stride, row);
    const unsigned char *s0 = rows.source[0], *s1 = rows.source[1];
    unsigned char *y0 = rows.luma[0], *y1 = rows.luma[1], *ur = rows.u, *vr = rows.v;
    for (int x = 0; x < vector_width; x += 8) {
      __m128i a[4], b[4];  // two pixels of each row per register, 16-bit B, G, R, A lanes
      for (int k = 0; k < 2; ++k) {
        const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 4 * x + 16 * k));
        const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 4 * x + 16 * k));
        a[2 * k] = _mm_unpacklo_epi8(pa, zero);
        a[2 * k + 1] = _mm_unpackhi_epi8(pa, zero);
        b[2 * k] = _mm_unpacklo_epi8(pb, zero);
        b[2 * k + 1] = _mm_unpackhi_epi8(pb, zero);
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + x),
                       Bytes(Weighted4(a[0], a[1], luma_weights, luma_offset),
                             Weighted4(a[2], a[3], luma_weights, luma_offset)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + x),
                       Bytes(Weighted4(b[0], b[1], luma_weights, luma_offset),
                             Weighted4(b[2], b[3], luma_weights, luma_offset)));
      // Block sums: both rows, then each pixel pair's two halves; rounded averages of four.
      __m128i blocks[2];
      for (int k = 0; k < 2; ++k) {
        const __m128i first = _mm_add_epi16(a[2 * k], b[2 * k]), second = _mm_add_epi16(a[2 * k + 1], b[2 * k + 1]);
        const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(first, second), _mm_unpackhi_epi64(first, second));
        blocks[k] = _mm_srli_epi16(_mm_add_epi16(sums, two), 2);
      }
      const __m128i uw = Weighted4(blocks[0], blocks[1], u_weights, u_offset);
      const __m128i vw = Weighted4(blocks[0], blocks[1], v_weights, v_offset);
      const int32_t uu = _mm_cvtsi128_si32(Bytes(uw, uw)), vv = _mm_cvtsi128_si32(Bytes(vw, vw));
      std::memcpy(ur + x / 2, &uu, 4);
      std::memcpy(vr + x / 2, &vv, 4);
    }
  }
  if (vector_width < width)
    CC_RGB32toYV12_C(source + 4 * vector_width, width - vector_width, height, y + vector_width, u + vector_width / 2,
                     v + vector_width / 2, source_stride, luma_stride);
}

void CC_UYVYtoYV12_sse2(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                        unsigned char* v, int source_stride, int luma_stride) {
  Packed<true, false>(CC_UYVYtoYV12_C, source, width, height, y, u, v, source_stride, luma_stride);
}

void CC_YUY2toYV12_sse2(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                        unsigned char* v, int source_stride, int luma_stride) {
  Packed<false, false>(CC_YUY2toYV12_C, source, width, height, y, u, v, source_stride, luma_stride);
}

void CC_YVYUtoYV12_sse2(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                        unsigned char* v, int source_stride, int luma_stride) {
  Packed<false, true>(CC_YVYUtoYV12_C, source, width, height, y, u, v, source_stride, luma_stride);
}
