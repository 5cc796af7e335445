// The encoder's routine table and its selection by processor level.
#include "vp6/encoder/encoder_routines.h"

#include "vp6/common/inverse_transform.h"
#include "vp6/encoder/error_kernels.h"
#include "vp6/encoder/forward_transform.h"
#include "vp6/common/quantizer.h"
#include "vp6/common/subpixel_filters.h"
#if defined(__SSE2__)
#include "vp6/common/x86/inverse_transform_sse2.h"
#include "vp6/common/x86/inverse_transform_sse41.h"
#include "vp6/common/x86/quantizer_sse2.h"
#include "vp6/common/x86/quantizer_sse41.h"
#include "vp6/encoder/x86/error_kernels_sse2.h"
#include "vp6/encoder/x86/error_kernels_avx2.h"
#include "vp6/encoder/x86/error_kernels_sse41.h"
#include "vp6/encoder/x86/forward_transform_sse2.h"
#include "vp6/encoder/x86/forward_transform_sse41.h"
#endif

// Binds one routine per kernel for the encoder and supplies the portable reconstruction members.
// CMachineSpecificConfig first writes portable routines into the slots, then overwrites them in
// ascending processor level, so a slot ends up with the last routine written for the levels
// reached. It also sets the separate quantiser, forward transform and inverse transform slots, and
// passes the level on to the prediction filter selection. The table starts zeroed, so its pointers
// are null until that function has run; GetInterErrQPel, for one, calls straight through it.
VP6EncoderRoutines VP6_ER;

void ReconPredictedBlock_C(const int16_t* prediction, const int16_t* residual, unsigned char* destination,
                           int32_t stride) {
  for (int r = 0; r < 8; ++r, destination += stride)
    for (int c = 0; c < 8; ++c) {
      int v = prediction[r * 8 + c] + residual[r * 8 + c];
      // Clamping comes before the narrowing cast, which would otherwise wrap: 250 + 20 = 270 is
      // stored as 255, not 14, and 3 - 10 = -7 as 0.
      destination[c] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// Takes the prediction as 8-bit pixels with their own stride, where ReconPredictedBlock_C takes
// packed 16-bit values; the residual is packed 8 a row in both.
void ReconBlock_C(const unsigned char* reference, int32_t referenceStride, const int16_t* residual,
                  unsigned char* destination, int32_t stride) {
  for (int r = 0; r < 8; ++r, destination += stride, reference += referenceStride)
    for (int c = 0; c < 8; ++c) {
      int v = reference[c] + residual[r * 8 + c];
      destination[c] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// Each call rewrites the whole table from the portable members up, so a later call at a lower
// level leaves nothing of the higher one behind. A new slot needs a portable member here, or it
// stays null on levels that do not set it.
void CMachineSpecificConfig(BrixRoutineLevel level) {
  VP6_ER.GetSAD = GetSumAbsDiffs;
  VP6_ER.GetSAD16 = GetSumAbsDiffs16;
  VP6_ER.GetSADFour = GetSumAbsDiffsFour;
  VP6_ER.GetSAD16Four = GetSumAbsDiffs16Four;
  VP6_ER.GetSADMulti = GetSumAbsDiffsMulti;
  VP6_ER.GetSAD16Multi = GetSumAbsDiffs16Multi;
  VP6_ER.GetInterError = GetInterErr_c;
  VP6_ER.GetMBIntraError = GetMBIntraErrorC;
  VP6_ER.FiltBlockBilGetSad = FiltBlockBilGetSad_C;
  VP6_ER.FiltBlockBilGetSad16 = FiltBlockBilGetSad16_C;
  VP6_ER.GetMBInterErrors = GetMBInterErrors;
  VP6_ER.GetHalfPelSads16 = GetHalfPelSads16;
  VP6_ER.Var16Point = Var16Point;
  VP6_ER.SubtractBlock = SubtractBlock_C;
  VP6_ER.Sub8 = SUB8;
  VP6_ER.Sub8_128 = SUB8_128;
  VP6_ER.ReconPredictedBlock = ReconPredictedBlock_C;
  VP6_ER.ReconBlock = ReconBlock_C;
  VP6_quantize = VP6_quantize_c;
  fdct_short = fdct_short_C;
  idctc = VP6_IdctTable(IDct1, IDct10, IDctSlow);
  // No MMX members are written: that level keeps the portable ones.
#if defined(__SSE2__)
  if (level >= BRIX_LEVEL_SSE2) {
    VP6_ER.GetSAD = XMMGetSAD;
    VP6_ER.GetSAD16 = WmtGetSumAbsDiffs16;
    VP6_ER.GetSADFour = XMMGetSADFour;
    VP6_ER.GetSAD16Four = WmtGetSumAbsDiffs16Four;
    VP6_ER.GetSADMulti = GetSumAbsDiffsMulti_wmt;
    VP6_ER.GetSAD16Multi = GetSumAbsDiffs16Multi_wmt;
    VP6_ER.GetInterError = WmtGetInterErr;
    VP6_ER.GetMBIntraError = GetMBIntraErrorWMT;
    VP6_ER.FiltBlockBilGetSad = FiltBlockBilGetSad_wmt;
    VP6_ER.FiltBlockBilGetSad16 = FiltBlockBilGetSad16_wmt;
    VP6_ER.GetMBInterErrors = GetMBInterErrors_wmt;
    VP6_ER.GetHalfPelSads16 = GetHalfPelSads16_wmt;
    VP6_ER.Var16Point = Var16Point_wmt;
    VP6_ER.SubtractBlock = SubtractBlock_wmt;
    VP6_ER.Sub8 = WmtSUB8;
    VP6_ER.Sub8_128 = WmtSUB8_128;
    VP6_ER.ReconPredictedBlock = ReconPredictedBlock_wmt;
    VP6_ER.ReconBlock = ReconBlock_wmt;
    VP6_quantize = VP6_quantize_wmt;
    fdct_short = fdct_short_wmt;
    idctc = VP6_IdctTable(IDct1, IDct10_wmt, IDctSlow_wmt);
  }
  // Must follow the SSE2 block: only some slots are replaced, and the others, such as GetSAD, keep
  // their SSE2 routine.
  if (level >= BRIX_LEVEL_SSE41) {
    VP6_ER.GetSADMulti = GetSumAbsDiffsMulti_sse41;
    VP6_ER.GetSAD16Multi = GetSumAbsDiffs16Multi_sse41;
    VP6_ER.FiltBlockBilGetSad = FiltBlockBilGetSad_sse41;
    VP6_ER.FiltBlockBilGetSad16 = FiltBlockBilGetSad16_sse41;
    VP6_ER.GetMBInterErrors = GetMBInterErrors_sse41;
    fdct_short = fdct_short_sse41;
    VP6_quantize = VP6_quantize_sse41;
    idctc = VP6_IdctTable(IDct1, IDct10_sse41, IDctSlow_sse41);
  }
  // At this level GetSADMulti has been written four times and the AVX2 routine stays, while
  // FiltBlockBilGetSad keeps its SSE4.1 one.
  if (level >= BRIX_LEVEL_AVX2) {
    VP6_ER.GetSAD16 = GetSumAbsDiffs16_avx2;
    VP6_ER.GetSAD16Four = GetSumAbsDiffs16Four_avx2;
    VP6_ER.GetHalfPelSads16 = GetHalfPelSads16_avx2;
    VP6_ER.GetInterError = GetInterErr_avx2;
    VP6_ER.GetSADMulti = GetSumAbsDiffsMulti_avx2;
    VP6_ER.GetSAD16Multi = GetSumAbsDiffs16Multi_avx2;
    VP6_ER.FiltBlockBilGetSad16 = FiltBlockBilGetSad16_avx2;
  }
#endif
  VP6_SelectPredictionFilters(level);
}
