// SSE2 passes of the precise cubic scaler: pairs of taps per multiply-add on sixteen samples
// vertically, four output columns at a time horizontally. Weights go in negated, as -(1 << 15) is
// the 16-bit value that holds a whole sample's weight; the sums are exact, as the portable ones.
// The exact 2:1 and 4:1 reductions take their fixed weights on eight 16-bit lanes instead (both
// directions of 2:1, the vertical one of 4:1).
#include "filters/x86/bicubic_precise_scaler_sse2.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filters/bicubic_precise_scaler.h"
#include "filters/x86/precise_fixed_simd.h"

namespace {

struct Words8 {
    using U = unsigned short __attribute__((vector_size(16)));
    static constexpr int kLanes = 8;
    // Reads exactly eight bytes and widens each to a 16-bit lane by interleaving with zeros.
    static U load(const unsigned char* p) {
        return U(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()));
    }
    // Nothing is widened here: each lane holds two neighbouring samples, the first in its low
    // byte.
    static U load_pairs(const unsigned char* p) { return U(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
    static void store(unsigned char* p, U v) {
        const __m128i w = __m128i(v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
    }
    // The average rounds up, (a + b + 1) >> 1, so 3 and 4 give 4.
    static U avg(U a, U b) { return U(_mm_avg_epu16(__m128i(a), __m128i(b))); }
};

constexpr int kShift = 15;
constexpr std::int32_t kHalf = 1 << (kShift - 1);
// Rows of taps a vertical pass takes in hand; more (a reduction beyond 64 to 1) go the portable way.
constexpr int kMaxVerticalTaps = 128;

// Puts a in the low half and b in the high half, the order in which the multiply-add meets the
// interleaved samples. Going through uint16_t stops a negative a from spreading its sign over b:
// -1 and 2 give 0x0002FFFF.
inline std::int32_t pair_of(std::int16_t a, std::int16_t b) {
    return std::int32_t(std::uint32_t(std::uint16_t(a)) | (std::uint32_t(std::uint16_t(b)) << 16));
}

// Bytes of sixteen results from four registers of negated 32-bit sums.
inline __m128i finish16(const __m128i sums[4]) {
    // Subtracting the negated sum restores its sign and adds the rounding half in one step. A
    // sample of 200 at full weight sums to 200 x -32768 = -6553600; 16384 + 6553600 = 6569984, and
    // shifting by 15 gives 200.
    const __m128i half = _mm_set1_epi32(kHalf);
    __m128i r[4];
    for (int k = 0; k < 4; ++k) r[k] = _mm_srai_epi32(_mm_sub_epi32(half, sums[k]), kShift);
    // Both packs saturate, so an overshoot of 300 ends as 255 and -5 as 0, the same limits finish1
    // sets with its clamp.
    return _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[3]));
}

inline unsigned char finish1(std::int32_t negated_sum) {
    return static_cast<unsigned char>(std::clamp((kHalf - negated_sum) >> kShift, 0, 255));
}

}  // namespace

// Tries the fixed weights first, then pairs of taps, then the portable pass. The AVX2 member sends
// its rows of fewer than 32 samples here, so every width has to work, even one below 16.
void pp_bicubic_precise_vertical_sse2(const ppbcps_inst& s, int row, unsigned char* line) {
    if (s.fixed_v) {
        ppsimd::vertical_fixed<Words8>(s, row, line);
        return;
    }
    const unsigned char* rows[kMaxVerticalTaps + 1];
    std::int16_t weights[kMaxVerticalTaps + 1];
    const int n = pp_bicubic_precise_vertical_negated(s, row, kMaxVerticalTaps, rows, weights);
    if (n == 0) {
        pp_bicubic_precise_vertical_c(s, row, line);
        return;
    }
    __m128i pairs[kMaxVerticalTaps / 2 + 1];
    // If n is odd, the last pair also takes entry n, while the scalar loop at the end stops before
    // it; the two agree only when that entry's weight is 0 and its row is readable.
    for (int k = 0; k < n; k += 2) pairs[k / 2] = _mm_set1_epi32(pair_of(weights[k], weights[k + 1]));
    const std::ptrdiff_t samples = std::ptrdiff_t(s.in_w) * s.pixel_step;
    const __m128i zero = _mm_setzero_si128();
    std::ptrdiff_t x = 0;
    for (; x + 16 <= samples; x += 16) {
        __m128i sums[4] = {zero, zero, zero, zero};
        for (int k = 0; k < n; k += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + x));
            // Interleaving the two rows puts vertically adjacent samples side by side, so after
            // widening each 32-bit lane holds one sample of a and one of b, and the multiply-add
            // yields a x w[k] + b x w[k + 1]. The four sums registers follow the sample order,
            // which finish16 keeps when it packs them.
            const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
            const __m128i w2 = pairs[k / 2];
            // The 32-bit lanes have room: 128 taps of 255 at the largest weight come to 128 x 255
            // x 32768, about 1.07 billion, half the signed limit.
            sums[0] = _mm_add_epi32(sums[0], _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w2));
            sums[1] = _mm_add_epi32(sums[1], _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w2));
            sums[2] = _mm_add_epi32(sums[2], _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w2));
            sums[3] = _mm_add_epi32(sums[3], _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w2));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), finish16(sums));
    }
    // Takes the samples left over, or the whole row when it has fewer than 16: with 35 samples the
    // vector loop covers 0 to 31 and this one 32 to 34.
    for (; x < samples; ++x) {
        std::int32_t sum = 0;
        for (int k = 0; k < n; ++k) sum += weights[k] * rows[k][x];
        line[x] = finish1(sum);
    }
}

void pp_bicubic_precise_horizontal_sse2(const ppbcps_inst& s, const unsigned char* padded, unsigned char* out) {
    // Only the 2:1 reduction has a fixed path here; a fixed_h of 4 goes on to the general tests
    // below.
    if (s.fixed_h == 2 && s.pixel_step == 1) {
        ppsimd::horizontal_fixed2<Words8>(s, padded, out);
        return;
    }
    if (s.pixel_step != 1 || !s.weights_h16) {
        pp_bicubic_precise_horizontal_c(s, padded, out);
        return;
    }
    const int taps = s.taps_h16;
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(kHalf);
    // Four partial sums of one column: eight taps per multiply-add, the padding taps weigh 0.
    auto column = [&](int c) {
        const unsigned char* src = padded + s.column_first[c];
        // Weights lie column after column, taps to each. The aligned loads below need the table on
        // a 16-byte boundary and taps a multiple of 8, so that each column's weights start on one
        // too.
        const std::int16_t* w = s.weights_h16 + std::ptrdiff_t(c) * taps;
        __m128i sum = zero;
        for (int t = 0; t < taps; t += 8) {
            // Eight bytes are read whatever the column's real tap count, so padded must be
            // readable for all taps bytes from column_first[c].
            const __m128i pixels = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + t)), zero);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(pixels, _mm_load_si128(reinterpret_cast<const __m128i*>(w + t))));
        }
        return sum;
    };
    int c = 0;
    for (; c + 4 <= s.out_w; c += 4) {
        const __m128i a = column(c), b = column(c + 1), d = column(c + 2), e = column(c + 3);
        // SSE2 has no horizontal add, so the registers are transposed while adding: ab becomes
        // a0+a2, b0+b2, a1+a3, b1+b3, and de likewise. Joining their low and high halves then
        // leaves the totals of columns c to c + 3 in order.
        const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
        const __m128i de = _mm_add_epi32(_mm_unpacklo_epi32(d, e), _mm_unpackhi_epi32(d, e));
        const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(ab, de), _mm_unpackhi_epi64(ab, de));
        const __m128i words = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(half, sums), kShift), zero);
        const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out + c, &bytes, 4);
    }
    // Finishes the columns that do not fill a group of four: for out_w 10 the loop stops at c = 8
    // and this does 8 and 9.
    pp_bicubic_precise_columns_c(s, padded, c, s.out_w, out);
}

extern "C" int pp_bicubic_precise_scaler_scale_sse2(void* instance, const unsigned char* src, unsigned char* dst,
                                                    int src_stride, int dst_stride) {
    static constexpr ppbcps_rows kRows{pp_bicubic_precise_vertical_sse2, pp_bicubic_precise_horizontal_sse2};
    return pp_bicubic_precise_scale_bands(instance, src, dst, src_stride, dst_stride, kRows);
}
