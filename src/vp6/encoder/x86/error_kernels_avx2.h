// AVX2 members of the encoder's kernel slots: two rows in one register. Each returns what its
// portable member returns (the SAD without the early exit: a sum above the limit stays above it).
//
// Plain functions, any thread, nothing blocks. Bound only by CMachineSpecificConfig, at
// BRIX_LEVEL_AVX2.
#pragma once

#include <cstdint>

#include "vp6/encoder/error_kernels.h"

uint32_t GetSumAbsDiffs16_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                               uint32_t initial, uint32_t limit);
void GetHalfPelSads16_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* centre, int32_t refStride,
                           uint32_t sads[8]);
uint32_t GetInterErr_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                          uint32_t* sse);
void GetSumAbsDiffs16Four_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* const refs[4],
                               int32_t refStride, uint32_t limit, uint32_t sads[4]);
void GetSumAbsDiffsMulti_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* ref,
                              int32_t refStride, uint32_t sads[kMultiSadPositions]);
void GetSumAbsDiffs16Multi_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* ref,
                                int32_t refStride, uint32_t sads[kMultiSadPositions]);
uint32_t FiltBlockBilGetSad16_avx2(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                                   const unsigned char* second, int32_t refStride, int xEighths, int yEighths);
