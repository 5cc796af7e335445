// SSE2 quantiser: the candidates in parallel, the zero-run walk over them only.
#include "vp6/common/x86/quantizer_sse2.h"

#include <cstring>

#include "vp6/common/x86/simd_sse2.h"

namespace {

// Scan index of each natural position (the inverse of dequant_index, a constant-initialised table).
struct ScanIndex {
  uint8_t of[64];
};
const ScanIndex kScan = [] {
  ScanIndex s{};
  for (int i = 0; i < 64; ++i) s.of[dequant_index[i]] = static_cast<uint8_t>(i);
  return s;
}();

}  // namespace

void VP6_QuantizeCandidates(const QUANTIZER* q, const int16_t* coefficients, uint64_t candidates, int16_t* levels) {
  candidates &= ~uint64_t{1};  // the DC has its own quantiser
  uint64_t scanOrder = 0;
  for (uint64_t m = candidates; m; m &= m - 1) scanOrder |= uint64_t{1} << kScan.of[__builtin_ctzll(m)];

  std::memset(levels, 0, 64 * sizeof(int16_t));
  const int32_t dc = coefficients[0];
  int last = -1;  // scan index of the last coefficient that passed its zero bin
  if (dc >= q->DcZeroBin) {
    levels[0] = static_cast<int16_t>(((dc + q->DcBias) * q->DcMultiplier) >> 16);
    last = 0;
  } else if (dc <= -q->DcZeroBin) {
    levels[0] = static_cast<int16_t>(-(((q->DcBias - dc) * q->DcMultiplier) >> 16));
    last = 0;
  }
  for (uint64_t m = scanOrder; m; m &= m - 1) {
    const int i = __builtin_ctzll(m);
    const int run = i - last - 1 < 63 ? i - last - 1 : 63;
    const int32_t c = coefficients[dequant_index[i]];
    const int32_t magnitude = c < 0 ? -c : c;
    if (magnitude >= q->ZlrZeroBin[run]) {
      const int32_t level = ((magnitude + q->AcBias) * q->AcMultiplier) >> 16;
      levels[i] = static_cast<int16_t>(c < 0 ? -level : level);
      last = i;
    }
  }
}

void VP6_quantize_wmt(const QUANTIZER* q, const int16_t* coefficients, int16_t* levels, uint32_t block_index,
                      int32_t* zero_counts) {
  // Counting the zeros of every position is a statistics pass nobody times; the portable member does it.
  if (zero_counts) return VP6_quantize_c(q, coefficients, levels, block_index, zero_counts);
  // Magnitudes from 32767 up all pass any zero bin the tables make, so saturating them is exact here.
  const __m128i minBin = _mm_set1_epi16(static_cast<int16_t>(q->ZlrZeroBinMin > 32767 ? 32767 : q->ZlrZeroBinMin));
  uint64_t candidates = 0;
  for (int i = 0; i < 8; ++i) {
    const __m128i c = vp6simd::Load16(coefficients + 8 * i);
    const __m128i saturated = _mm_max_epi16(c, _mm_subs_epi16(_mm_setzero_si128(), c));
    const __m128i pass = _mm_cmpgt_epi16(minBin, saturated);  // below the smallest bin: never coded
    const uint32_t below = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(pass, pass))) & 0xFF;
    candidates |= static_cast<uint64_t>(~below & 0xFF) << (8 * i);
  }
  VP6_QuantizeCandidates(q, coefficients, candidates, levels);
}
