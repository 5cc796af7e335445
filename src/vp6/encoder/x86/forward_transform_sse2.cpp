// SSE2 forward 8x8 transform: rows, then columns, each eight at a time.
#include "vp6/encoder/x86/forward_transform_sse2.h"

#include "vp6/encoder/x86/forward_transform_simd.h"

namespace {

// A value split for products rounded toward zero: trunc(x c / 65536) = sign(x) floor(|x| c / 65536),
// and |x| (up to 32768) with c below 65536 suits the unsigned high-half multiply. Splitting once
// serves both constants an input is multiplied by.
struct Split {
  __m128i sign, magnitude;
  explicit Split(__m128i x) : sign(_mm_srai_epi16(x, 15)), magnitude(_mm_sub_epi16(_mm_xor_si128(x, sign), sign)) {}
  __m128i operator*(int32_t c) const {
    const __m128i m = _mm_mulhi_epu16(magnitude, _mm_set1_epi16(static_cast<int16_t>(c)));
    return _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
  }
};

}  // namespace

void fdct_short_wmt(int16_t* residual, int16_t* coefficients) { vp6simd::ForwardTransform<Split>(residual, coefficients); }
