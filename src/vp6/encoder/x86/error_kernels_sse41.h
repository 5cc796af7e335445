// SSSE3 and SSE4.1 members of the encoder's kernel slots; each returns what its portable member
// returns (the sub-pixel SAD without the early exit: a sum above the limit stays above it).
//
// Plain functions, any thread, nothing blocks. Bound only by CMachineSpecificConfig, at
// BRIX_LEVEL_SSE41 or above.
#pragma once

#include <cstdint>

#include "vp6/encoder/error_kernels.h"

void GetSumAbsDiffsMulti_sse41(const unsigned char* src, int32_t srcStride, const unsigned char* ref,
                               int32_t refStride, uint32_t sads[kMultiSadPositions]);
void GetSumAbsDiffs16Multi_sse41(const unsigned char* src, int32_t srcStride, const unsigned char* ref,
                                 int32_t refStride, uint32_t sads[kMultiSadPositions]);
void GetMBInterErrors_sse41(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                            const unsigned char* second, int32_t refStride, int xEighths, int yEighths,
                            uint32_t errors[4], uint32_t sse[4]);
uint32_t FiltBlockBilGetSad_sse41(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                                  const unsigned char* second, int32_t refStride, int xEighths, int yEighths,
                                  uint32_t limit);
uint32_t FiltBlockBilGetSad16_sse41(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                                    const unsigned char* second, int32_t refStride, int xEighths, int yEighths);
