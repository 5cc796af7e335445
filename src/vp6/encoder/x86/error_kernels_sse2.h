// SSE2 members of the encoder's kernel slots; each returns what its portable member returns
// (the SAD members without the early exit: a sum above the limit stays above it).
//
// Plain functions, any thread, nothing blocks. Bound only by CMachineSpecificConfig.
#pragma once

#include <cstdint>

#include "vp6/encoder/error_kernels.h"

// Declares kernels that score 8x8 and 16x16 pixel blocks by SAD or by variance-like error, and
// that subtract and rebuild 8x8 blocks. Strides are in bytes for pixel data, while 16-bit
// predictions and residuals are packed eight to a row. Results come back by value or through
// arrays the caller provides, and the kernels share no state.
uint32_t XMMGetSAD(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                   uint32_t initial, uint32_t limit);
uint32_t WmtGetSumAbsDiffs16(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                             uint32_t initial, uint32_t limit);
// Scores one source block against four separate references with a common stride; sads[k] belongs
// to refs[k].
void XMMGetSADFour(const unsigned char* src, int32_t srcStride, const unsigned char* const refs[4], int32_t refStride,
                   uint32_t limit, uint32_t sads[4]);
void WmtGetSumAbsDiffs16Four(const unsigned char* src, int32_t srcStride, const unsigned char* const refs[4],
                             int32_t refStride, uint32_t limit, uint32_t sads[4]);
// Scores neighbouring positions: sads[k] is for the block k bytes to the right of ref.
void GetSumAbsDiffsMulti_wmt(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                             uint32_t sads[kMultiSadPositions]);
void GetSumAbsDiffs16Multi_wmt(const unsigned char* src, int32_t srcStride, const unsigned char* ref,
                               int32_t refStride, uint32_t sads[kMultiSadPositions]);
void GetMBInterErrors_wmt(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                          const unsigned char* second, int32_t refStride, int xEighths, int yEighths, uint32_t errors[4],
                          uint32_t sse[4]);
// Needs a readable border of one pixel around the 16x16 block at centre. The four straight sites
// come first in sads, then the four diagonal ones.
void GetHalfPelSads16_wmt(const unsigned char* src, int32_t srcStride, const unsigned char* centre, int32_t refStride,
                          uint32_t sads[8]);
// Writes the sum of squares to sse without a null check, so the pointer must be valid.
uint32_t WmtGetInterErr(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                        uint32_t* sse);
uint32_t GetMBIntraErrorWMT(const unsigned char* src, int32_t stride);
// Bilinear prediction between the two points and its SAD against the source in one pass.
uint32_t FiltBlockBilGetSad_wmt(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                                const unsigned char* second, int32_t refStride, int xEighths, int yEighths,
                                uint32_t limit);
uint32_t FiltBlockBilGetSad16_wmt(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                                  const unsigned char* second, int32_t refStride, int xEighths, int yEighths);
// Samples even columns of rows 0, 2, 4 and 6.
uint32_t Var16Point_wmt(const unsigned char* pixels, int32_t stride);
void WmtSUB8(const unsigned char* src, const unsigned char* prediction, int16_t* residual, int32_t srcStride,
             int32_t predStride);
void WmtSUB8_128(const unsigned char* src, int16_t* residual, int32_t srcStride);
void SubtractBlock_wmt(const unsigned char* src, const int16_t* prediction, int16_t* residual, int32_t srcStride);
// The sum is clamped to 0..255 before it is stored.
void ReconPredictedBlock_wmt(const int16_t* prediction, const int16_t* residual, unsigned char* destination,
                             int32_t stride);
// Takes its prediction from reference pixels rather than a 16-bit block.
void ReconBlock_wmt(const unsigned char* reference, int32_t referenceStride, const int16_t* residual,
                    unsigned char* destination, int32_t stride);
