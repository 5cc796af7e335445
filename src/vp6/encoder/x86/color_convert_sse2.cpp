// SSE2 packed 4:2:2 to planar 4:2:0: sixteen pixels of two rows per step, the rest through the portable member.
#include "vp6/encoder/x86/color_convert_sse2.h"

#include <emmintrin.h>

#include <cstddef>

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
  const int chroma_stride = luma_stride / 2;
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  const __m128i low_words = _mm_set1_epi32(0x0000FFFF);
  for (int row = 0; row < height; row += 2) {
    const unsigned char* s0 = src + static_cast<std::ptrdiff_t>(row) * src_stride;
    const unsigned char* s1 = s0 + src_stride;
    unsigned char* y0 = y + static_cast<std::ptrdiff_t>(row) * luma_stride;
    unsigned char* y1 = y0 + luma_stride;
    unsigned char* ur = u + static_cast<std::ptrdiff_t>(row / 2) * chroma_stride;
    unsigned char* vr = v + static_cast<std::ptrdiff_t>(row / 2) * chroma_stride;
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

}  // namespace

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
