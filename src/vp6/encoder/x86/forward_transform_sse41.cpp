// SSSE3 forward 8x8 transform: the SSE2 member's passes with pabsw and psignw rounding the
// products toward zero.
#include "vp6/encoder/x86/forward_transform_sse41.h"

#include <smmintrin.h>

#include "vp6/encoder/x86/forward_transform_simd.h"

namespace {

// trunc(x c / 65536) = sign(x) floor(|x| c / 65536); |x| (up to 32768) suits the unsigned
// high-half multiply, and psignw gives the sign back (a zero x gives 0 either way).
struct Split {
  __m128i x, magnitude;
  explicit Split(__m128i v) : x(v), magnitude(_mm_abs_epi16(v)) {}
  __m128i operator*(int32_t c) const {
    return _mm_sign_epi16(_mm_mulhi_epu16(magnitude, _mm_set1_epi16(static_cast<int16_t>(c))), x);
  }
};

}  // namespace

void fdct_short_sse41(int16_t* residual, int16_t* coefficients) { vp6simd::ForwardTransform<Split>(residual, coefficients); }
