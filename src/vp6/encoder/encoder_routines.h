// The encoder's routine table: one slot per kernel family, bound by CMachineSpecificConfig.
//
// Filled once at library initialisation (VPEInitLibrary) before any encoder runs, read-only after;
// tests may refill it at a lower level to compare members. Nothing blocks.
#pragma once

#include <cstdint>

#include "vp6/common/processor.h"

struct VP6EncoderRoutines {
  uint32_t (*GetSAD)(const unsigned char*, int32_t, const unsigned char*, int32_t, uint32_t, uint32_t);
  uint32_t (*GetSAD16)(const unsigned char*, int32_t, const unsigned char*, int32_t, uint32_t, uint32_t);
  // The SADs at four reference positions (GetSumAbsDiffsFour, ...16Four).
  void (*GetSADFour)(const unsigned char*, int32_t, const unsigned char* const*, int32_t, uint32_t, uint32_t*);
  void (*GetSAD16Four)(const unsigned char*, int32_t, const unsigned char* const*, int32_t, uint32_t, uint32_t*);
  // The SADs at eight neighbouring whole-pixel positions (GetSumAbsDiffsMulti, ...16Multi).
  void (*GetSADMulti)(const unsigned char*, int32_t, const unsigned char*, int32_t, uint32_t*);
  void (*GetSAD16Multi)(const unsigned char*, int32_t, const unsigned char*, int32_t, uint32_t*);
  uint32_t (*GetInterError)(const unsigned char*, int32_t, const unsigned char*, int32_t, uint32_t*);
  uint32_t (*GetMBIntraError)(const unsigned char*, int32_t);
  uint32_t (*FiltBlockBilGetSad)(const unsigned char*, int32_t, const unsigned char*, const unsigned char*, int32_t,
                                 int, int, uint32_t);
  // The four 8x8 parts of a 16x16 block at once, without a limit (the sub-pixel search's sum).
  uint32_t (*FiltBlockBilGetSad16)(const unsigned char*, int32_t, const unsigned char*, const unsigned char*, int32_t,
                                   int, int);
  // A macroblock's four 8x8 inter errors against one vector's prediction (GetMBInterErrors).
  void (*GetMBInterErrors)(const unsigned char*, int32_t, const unsigned char*, const unsigned char*, int32_t, int, int,
                           uint32_t*, uint32_t*);
  // The eight half-pixel sites of the fractional search around a whole pixel (GetHalfPelSads16).
  void (*GetHalfPelSads16)(const unsigned char*, int32_t, const unsigned char*, int32_t, uint32_t*);
  // The variance of sixteen points of a block, whose size picks the prediction filter (Var16Point).
  uint32_t (*Var16Point)(const unsigned char*, int32_t);
  void (*SubtractBlock)(const unsigned char*, const int16_t*, int16_t*, int32_t);
  void (*Sub8)(const unsigned char*, const unsigned char*, int16_t*, int32_t, int32_t);
  void (*Sub8_128)(const unsigned char*, int16_t*, int32_t);
  void (*ReconPredictedBlock)(const int16_t* prediction, const int16_t* residual, unsigned char* destination,
                              int32_t stride);
  // destination = reference + residual, clamped to 0..255 (blocks predicted without a filter).
  void (*ReconBlock)(const unsigned char* reference, int32_t referenceStride, const int16_t* residual,
                     unsigned char* destination, int32_t stride);
};

extern VP6EncoderRoutines VP6_ER;

// Portable members first, then those of each level up to `level`; also binds the prediction
// filters, the quantiser, forward transform and `idctc` slots the encoder calls.
void CMachineSpecificConfig(BrixRoutineLevel level);

void ReconPredictedBlock_C(const int16_t* prediction, const int16_t* residual, unsigned char* destination,
                           int32_t stride);
void ReconBlock_C(const unsigned char* reference, int32_t referenceStride, const int16_t* residual,
                  unsigned char* destination, int32_t stride);
