// The precise cubic scaler at the AVX2 level: the vertical pass on thirty-two samples per step
// (pairs of taps per multiply-add, or the exact reductions' fixed weights on sixteen 16-bit lanes),
// the exact 2:1 horizontal reduction sixteen columns per step, the 4:1 one by byte multiply-adds and
// columns of at most eight taps (enlargements, reductions up to 2:1) eight columns per step; other
// horizontal passes as the SSE2 member does them.
#include "filters/x86/bicubic_precise_scaler_avx2.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filters/bicubic_precise_scaler.h"
#include "filters/x86/bicubic_precise_scaler_sse2.h"
#include "filters/x86/precise_fixed_simd.h"

namespace {

struct Words16 {
    using U = unsigned short __attribute__((vector_size(32)));
    static constexpr int kLanes = 16;
    static U load(const unsigned char* p) {
        return U(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    static U load_pairs(const unsigned char* p) {
        return U(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static void store(unsigned char* p, U v) {
        const __m256i w = __m256i(v);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
    }
    static U avg(U a, U b) { return U(_mm256_avg_epu16(__m256i(a), __m256i(b))); }
};

constexpr int kShift = 15;
constexpr std::int32_t kHalf = 1 << (kShift - 1);
// Rows of taps a vertical pass takes in hand; more go the SSE2 way.
constexpr int kMaxVerticalTaps = 128;

void vertical(const ppbcps_inst& s, int row, unsigned char* line) {
    if (s.fixed_v) {
        ppsimd::vertical_fixed<Words16>(s, row, line);
        return;
    }
    const std::ptrdiff_t samples = std::ptrdiff_t(s.in_w) * s.pixel_step;
    const unsigned char* rows[kMaxVerticalTaps + 1];
    std::int16_t weights[kMaxVerticalTaps + 1];
    const int n = samples >= 32 ? pp_bicubic_precise_vertical_negated(s, row, kMaxVerticalTaps, rows, weights) : 0;
    if (n == 0) {
        pp_bicubic_precise_vertical_sse2(s, row, line);
        return;
    }
    __m256i pairs[kMaxVerticalTaps / 2 + 1];
    for (int k = 0; k < n; k += 2)
        pairs[k / 2] = _mm256_set1_epi32(std::int32_t(std::uint32_t(std::uint16_t(weights[k])) |
                                                      (std::uint32_t(std::uint16_t(weights[k + 1])) << 16)));
    const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi32(kHalf);
    // The last step may overlap the one before it: it writes the same bytes again.
    for (std::ptrdiff_t x = 0;; x += 32) {
        x = std::min(x, samples - 32);
        __m256i sums[4] = {zero, zero, zero, zero};
        for (int k = 0; k < n; k += 2) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + x));
            const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
            const __m256i w2 = pairs[k / 2];
            sums[0] = _mm256_add_epi32(sums[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w2));
            sums[1] = _mm256_add_epi32(sums[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w2));
            sums[2] = _mm256_add_epi32(sums[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w2));
            sums[3] = _mm256_add_epi32(sums[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w2));
        }
        __m256i r[4];
        for (int k = 0; k < 4; ++k) r[k] = _mm256_srai_epi32(_mm256_sub_epi32(half, sums[k]), kShift);
        // Each 128-bit lane unpacked and packs back within itself, so the bytes come out in order.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x), bytes);
        if (x + 32 >= samples) break;
    }
}

// Eight columns of the exact 4:1 reduction per step: columns c..c+3 in the low lane, c+4..c+7 in
// the high one, each over the sixteen bytes from padded + 4 x column (the padding is seven samples).
int horizontal_fixed4(const ppbcps_inst& s, const unsigned char* padded, unsigned char* out) {
    const __m256i weights =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ppsimd::kFixed4Bytes)));
    const __m256i ones = _mm256_set1_epi16(1), half = _mm256_set1_epi32(128);
    auto columns = [&](int c) {
        const unsigned char* at = padded + 4 * std::ptrdiff_t(c);
        const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(at + 16),
                                                  reinterpret_cast<const __m128i*>(at));
        return _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones);
    };
    int c = 0;
    for (; c + 8 <= s.out_w; c += 8) {
        const __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(columns(c), columns(c + 1)),
                                               _mm256_hadd_epi32(columns(c + 2), columns(c + 3)));
        const __m256i shifted = _mm256_srai_epi32(_mm256_add_epi32(sums, half), 8);
        const __m256i words = _mm256_packs_epi32(shifted, shifted);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const std::int32_t low = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
        const std::int32_t high = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        std::memcpy(out + c, &low, 4);
        std::memcpy(out + c + 4, &high, 4);
    }
    return c;
}

// Columns of at most eight taps, eight per step: two columns' taps widened into one register (the
// pair's sixteen 16-bit weights lie side by side), their partial sums gathered lane by lane, so
// the low lane ends with columns c, c+2, c+4, c+6 and the high one with the odd ones.
void horizontal_eight_taps(const ppbcps_inst& s, const unsigned char* padded, unsigned char* out) {
    const __m256i half = _mm256_set1_epi32(kHalf);
    auto pair = [&](int c) {
        const __m128i taps =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(padded + s.column_first[c])),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(padded + s.column_first[c + 1])));
        const std::int16_t* w = s.weights_h16 + 8 * std::ptrdiff_t(c);
        const __m256i weights = _mm256_load_si256(reinterpret_cast<const __m256i*>(w));
        return _mm256_madd_epi16(_mm256_cvtepu8_epi16(taps), weights);
    };
    int c = 0;
    for (; c + 8 <= s.out_w; c += 8) {
        const __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(pair(c), pair(c + 2)),
                                               _mm256_hadd_epi32(pair(c + 4), pair(c + 6)));
        const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_sub_epi32(half, sums), kShift), sums);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const __m128i even = _mm256_castsi256_si128(bytes), odd = _mm256_extracti128_si256(bytes, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c), _mm_unpacklo_epi8(even, odd));
    }
    pp_bicubic_precise_columns_c(s, padded, c, s.out_w, out);
}

void horizontal(const ppbcps_inst& s, const unsigned char* padded, unsigned char* out) {
    if (s.pixel_step == 1 && !s.fixed_h && s.weights_h16 && s.taps_h16 == 8) {
        horizontal_eight_taps(s, padded, out);
        return;
    }
    if (s.pixel_step != 1 || !s.fixed_h) {
        pp_bicubic_precise_horizontal_sse2(s, padded, out);
        return;
    }
    if (s.fixed_h == 2)
        ppsimd::horizontal_fixed2<Words16>(s, padded, out);
    else
        pp_bicubic_precise_fixed_horizontal_c(s, padded, horizontal_fixed4(s, padded, out), s.out_w, out);
}

}  // namespace

extern "C" int pp_bicubic_precise_scaler_scale_avx2(void* instance, const unsigned char* src, unsigned char* dst,
                                                    int src_stride, int dst_stride) {
    static constexpr ppbcps_rows kRows{vertical, horizontal};
    return pp_bicubic_precise_scale_bands(instance, src, dst, src_stride, dst_stride, kRows);
}
