// SSE4.1 quantiser: the candidates by pabsw (|-32768| reads as 32768 unsigned), then the SSE2
// member's walk.
#include "vp6/common/x86/quantizer_sse41.h"

#include <smmintrin.h>

#include "vp6/common/x86/quantizer_sse2.h"

void VP6_quantize_sse41(const QUANTIZER* q, const int16_t* coefficients, int16_t* levels, uint32_t block_index,
                        int32_t* zero_counts) {
  if (zero_counts) return VP6_quantize_c(q, coefficients, levels, block_index, zero_counts);
  // A magnitude of 32767 or more passes any zero bin the tables make, as in the SSE2 member.
  const __m128i minBin = _mm_set1_epi16(static_cast<int16_t>(q->ZlrZeroBinMin > 32767 ? 32767 : q->ZlrZeroBinMin));
  uint64_t candidates = 0;
  for (int i = 0; i < 8; i += 2) {
    const __m128i a = _mm_abs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * i)));
    const __m128i b = _mm_abs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * i + 8)));
    // minBin - |c| saturates to 0 exactly when |c| reaches the bin.
    const __m128i belowA = _mm_subs_epu16(minBin, a), belowB = _mm_subs_epu16(minBin, b);
    const __m128i zero = _mm_setzero_si128();
    const __m128i pass = _mm_packs_epi16(_mm_cmpeq_epi16(belowA, zero), _mm_cmpeq_epi16(belowB, zero));
    candidates |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(pass))) << (8 * i);
  }
  VP6_QuantizeCandidates(q, coefficients, candidates, levels);
}
