// Block error, SAD and variance kernels of the encoder's analysis, and the residual subtractors.
//
// Plain functions on caller-owned pixels (8-bit, strides in bytes) and residuals (64 signed 16-bit
// values, 8 a row). The lookup tables are compile-time constants. Any thread; nothing blocks.
#pragma once

#include <cstdint>

#include "vp6/common/subpixel_filters.h"

extern const uint32_t* const AbsX_LUT;  // centre entry: |d| at AbsX_LUT[d], d = -255..255
extern const uint32_t* const XX_LUT;    // d * d
void VP6_InitErrorTables();  // nothing left to fill; kept for the library initialisation

// Sum of |source - reference| over 8x8 from `initial`, stopping after a row that exceeds `limit`.
uint32_t GetSumAbsDiffs(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                        uint32_t initial, uint32_t limit);
// The same over 16x16 from 0 (`initial` unused), checking the limit after each row's left half.
uint32_t GetSumAbsDiffs16(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                          uint32_t initial, uint32_t limit);
// The 8x8 (16x16) SADs at four reference positions, each as GetSumAbsDiffs (GetSumAbsDiffs16) with
// `limit` would give it: the pattern searches score four sites at a time.
void GetSumAbsDiffsFour(const unsigned char* src, int32_t srcStride, const unsigned char* const refs[4],
                        int32_t refStride, uint32_t limit, uint32_t sads[4]);
void GetSumAbsDiffs16Four(const unsigned char* src, int32_t srcStride, const unsigned char* const refs[4],
                          int32_t refStride, uint32_t limit, uint32_t sads[4]);
// The 8x8 (16x16) SADs, without a limit, at eight reference positions one pixel apart from `ref`
// rightward: the exhaustive whole-pixel search scores a row of positions at a time.
inline constexpr int kMultiSadPositions = 8;
void GetSumAbsDiffsMulti(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                         uint32_t sads[kMultiSadPositions]);
void GetSumAbsDiffs16Multi(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                           uint32_t sads[kMultiSadPositions]);
// 64 x sum(d^2) - (sum d)^2 over 8x8; *sse receives sum(d^2).
uint32_t GetInterErr_c(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                       uint32_t* sse);
// The same quantity of the pixels themselves (intra error) of one 8x8 block.
uint32_t GetIntraError8(const unsigned char* src, int32_t stride);
// Four 8x8 luma blocks of a macroblock starting at `src`.
uint32_t GetMBIntraErrorC(const unsigned char* src, int32_t stride);
// Inter error against the bilinear prediction between two reference points.
uint32_t GetInterErrQPel(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                         const unsigned char* second, int32_t refStride, int vx, int vy, uint32_t* sse);
uint32_t FiltBlockBilGetSad_C(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                              const unsigned char* second, int32_t refStride, int xEighths, int yEighths,
                              uint32_t limit);
// The sum of FiltBlockBilGetSad_C over the four 8x8 parts of a 16x16 block, without a limit.
uint32_t FiltBlockBilGetSad16_C(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                                const unsigned char* second, int32_t refStride, int xEighths, int yEighths);
// The inter errors of a macroblock's four 8x8 blocks (and their sums of squares) against the
// prediction between two reference points: the pixels at `first` when the points are the same,
// else the bilinear prediction of each block (as GetInterErrQPel gives it) at the eighths given.
void GetMBInterErrors(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                      const unsigned char* second, int32_t refStride, int xEighths, int yEighths, uint32_t errors[4],
                      uint32_t sse[4]);
// The same, block by block through the given filter and error routines (the members that have no
// wider pass of their own).
using InterErrorFunc = uint32_t (*)(const unsigned char*, int32_t, const unsigned char*, int32_t, uint32_t*);
void GetMBInterErrorsBlockwise(FilterBlockBil8Func filter, InterErrorFunc error, const unsigned char* src,
                               int32_t srcStride, const unsigned char* first, const unsigned char* second,
                               int32_t refStride, int xEighths, int yEighths, uint32_t errors[4], uint32_t sse[4]);
// The 16x16 SADs at the eight half-pixel sites around the whole-pixel position `centre`, in the
// order of the fractional search's sites: up, left, right, down, up-left, up-right, down-left,
// down-right. Each is FiltBlockBilGetSad16_C of that site's reference points.
void GetHalfPelSads16(const unsigned char* src, int32_t srcStride, const unsigned char* centre, int32_t refStride,
                      uint32_t sads[8]);
uint32_t Var16Point(const unsigned char* pixels, int32_t stride);

void SubtractBlock_C(const unsigned char* src, const int16_t* prediction, int16_t* residual, int32_t srcStride);
void SUB8(const unsigned char* src, const unsigned char* prediction, int16_t* residual, int32_t srcStride,
          int32_t predStride);
void SUB8_128(const unsigned char* src, int16_t* residual, int32_t srcStride);
