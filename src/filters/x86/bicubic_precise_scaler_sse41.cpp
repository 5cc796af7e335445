// The precise cubic scaler at the SSE4.1 level: the exact 4:1 horizontal reduction by byte
// multiply-adds, four output columns per step, each over the sixteen bytes its weights cover; the
// rest as the SSE2 member does it.
#include "filters/x86/bicubic_precise_scaler_sse41.h"

#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filters/bicubic_precise_scaler.h"
#include "filters/x86/bicubic_precise_scaler_sse2.h"
#include "filters/x86/precise_fixed_simd.h"

namespace {

void horizontal(const ppbcps_inst& s, const unsigned char* padded, unsigned char* out) {
    if (s.fixed_h != 4 || s.pixel_step != 1) {
        pp_bicubic_precise_horizontal_sse2(s, padded, out);
        return;
    }
    const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppsimd::kFixed4Bytes));
    const __m128i ones = _mm_set1_epi16(1), half = _mm_set1_epi32(128);
    // Column c's sixteen bytes start at padded + 4c: the padding is seven samples.
    auto column = [&](int c) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + 4 * std::ptrdiff_t(c)));
        return _mm_madd_epi16(_mm_maddubs_epi16(bytes, weights), ones);
    };
    int c = 0;
    for (; c + 4 <= s.out_w; c += 4) {
        const __m128i sums = _mm_hadd_epi32(_mm_hadd_epi32(column(c), column(c + 1)),
                                            _mm_hadd_epi32(column(c + 2), column(c + 3)));
        const __m128i words = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(sums, half), 8), sums);
        const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out + c, &bytes, 4);
    }
    pp_bicubic_precise_fixed_horizontal_c(s, padded, c, s.out_w, out);
}

}  // namespace

extern "C" int pp_bicubic_precise_scaler_scale_sse41(void* instance, const unsigned char* src, unsigned char* dst,
                                                     int src_stride, int dst_stride) {
    static constexpr ppbcps_rows kRows{pp_bicubic_precise_vertical_sse2, horizontal};
    return pp_bicubic_precise_scale_bands(instance, src, dst, src_stride, dst_stride, kRows);
}
