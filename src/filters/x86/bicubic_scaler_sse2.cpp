// SSE2 passes of the 4-tap cubic scaler: the vertical filter on sixteen samples per step, the
// horizontal one on four output columns at a time wherever all four have their four taps inside
// the row; edge columns and interleaved components take the portable column.
#include "filters/x86/bicubic_scaler_sse2.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filters/bicubic_scaler.h"

namespace {

// Four 16-bit weights of a table entry, twice: (w0, w1) and (w2, w3) as multiply-add pairs.
inline __m128i weight_pair(const std::int16_t* w, int first) {
    std::int32_t pair;
    std::memcpy(&pair, w + first, 4);
    return _mm_set1_epi32(pair);
}

// Sixteen bytes widened into the 32-bit work row.
inline void store_work(std::int32_t* work, __m128i bytes) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work), _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work + 4), _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work + 8), _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work + 12), _mm_unpackhi_epi16(hi, zero));
}

void vertical(const ppbcs_inst& s, const unsigned char* src, int src_stride, int i, int v) {
    const std::ptrdiff_t samples = std::ptrdiff_t(s.in_w) * s.pixel_step;
    const unsigned char* plain = src + std::ptrdiff_t(s.rows[i]) * src_stride;
    std::ptrdiff_t k = 0;
    if (!pp_bicubic_scaler_filters_row(s, i, v)) {
        for (; k + 16 <= samples; k += 16)
            store_work(s.work + k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(plain + k)));
        for (; k < samples; ++k) s.work[k] = plain[k];
        return;
    }
    const std::int16_t* w = s.weights_v + 4 * v;
    const unsigned char* r0 = plain - src_stride;
    const unsigned char* r2 = plain + src_stride;
    const unsigned char* r3 = r2 + src_stride;
    const __m128i w01 = weight_pair(w, 0), w23 = weight_pair(w, 2);
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= samples; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plain + k));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r2 + k));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r3 + k));
        const __m128i ab[2] = {_mm_unpacklo_epi8(a, b), _mm_unpackhi_epi8(a, b)};
        const __m128i cd[2] = {_mm_unpacklo_epi8(c, d), _mm_unpackhi_epi8(c, d)};
        __m128i words[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(ab[h], zero), w01),
                                             _mm_madd_epi16(_mm_unpacklo_epi8(cd[h], zero), w23));
            const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(ab[h], zero), w01),
                                             _mm_madd_epi16(_mm_unpackhi_epi8(cd[h], zero), w23));
            words[h] = _mm_packs_epi32(_mm_srai_epi32(lo, 12), _mm_srai_epi32(hi, 12));
        }
        store_work(s.work + k, _mm_packus_epi16(words[0], words[1]));
    }
    for (; k < samples; ++k) {
        const std::int32_t sum = (w[0] * r0[k] + w[1] * plain[k] + w[2] * r2[k] + w[3] * r3[k]) >> 12;
        s.work[k] = sum < 0 ? 0 : sum > 255 ? 255 : sum;
    }
}

// Four neighbouring output columns whose taps all lie inside the row, one component per pixel.
inline void four_columns(const ppbcs_inst& s, int j, const int phase[4], unsigned char* out) {
    __m128i taps[4], weights[4];
    for (int k = 0; k < 4; ++k) {
        taps[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.work + s.columns[j + k] - 1));
        weights[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.weights_h + 4 * phase[k]));
    }
    const __m128 first = _mm_castsi128_ps(
        _mm_madd_epi16(_mm_packs_epi32(taps[0], taps[1]), _mm_unpacklo_epi64(weights[0], weights[1])));
    const __m128 second = _mm_castsi128_ps(
        _mm_madd_epi16(_mm_packs_epi32(taps[2], taps[3]), _mm_unpacklo_epi64(weights[2], weights[3])));
    const __m128i sums = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))),
                                       _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))));
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(sums, 12), _mm_setzero_si128());
    const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(out + j, &bytes, 4);
}

}  // namespace

extern "C" int pp_bicubic_scaler_scale_sse2(void* instance, const unsigned char* src, unsigned char* dst,
                                            int src_stride, int dst_stride) {
    const auto& s = *static_cast<const ppbcs_inst*>(instance);
    int v = 0;
    for (int i = 0; i < s.out_h; ++i, v = v + 1 == s.period_v ? 0 : v + 1) {
        vertical(s, src, src_stride, i, v);
        unsigned char* out = dst + std::ptrdiff_t(i) * dst_stride;
        int h = 0;
        int j = 0;
        if (s.pixel_step == 1) {
            for (; j + 4 <= s.out_w; j += 4) {
                if (s.columns[j] < 1 || s.columns[j + 3] + 2 >= s.in_w) {
                    h = pp_bicubic_scaler_columns(s, j, j + 4, h, out);
                    continue;
                }
                int phase[4];
                for (int k = 0; k < 4; ++k, h = h + 1 == s.period_h ? 0 : h + 1) phase[k] = h;
                four_columns(s, j, phase, out);
            }
        }
        pp_bicubic_scaler_columns(s, j, s.out_w, h, out);
    }
    return 0;
}
