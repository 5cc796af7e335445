// Sub-pixel prediction filters (bilinear and bicubic), the whole-pel unpack, and the loop-filtered
// prediction neighbourhood. Shared by the encoder's reconstruction and the decoder.
//
// Plain functions on caller-owned blocks; the three routine slots (FiltPredictedBlock,
// FilterBlockBil_8, UnpackBlock) start bound to the portable members and are rebound only by
// VP6_SelectPredictionFilters at library initialisation. Any thread; nothing blocks.
#pragma once

#include <cstdint>

#include "vp6/common/processor.h"

extern const int32_t BilinearFilters[8][2];
extern const int32_t BicubicFilterSet[17][8][4];

// 8x8 prediction as 16-bit values (8 a row) from two reference points one pixel and/or one row
// apart; fractions in eighths.
using FiltPredictedBlockFunc = void (*)(const unsigned char* first, const unsigned char* second, int16_t* prediction,
                                        int32_t stride, int xEighths, int yEighths, int useBicubic, int bicubicSet);
using FilterBlockBil8Func = void (*)(const unsigned char* first, const unsigned char* second, unsigned char* out8,
                                     int32_t stride, int xEighths, int yEighths);
using UnpackBlockFunc = void (*)(const unsigned char* source, int16_t* prediction, int32_t stride);

void FiltPredictedBlock_C(const unsigned char* first, const unsigned char* second, int16_t* prediction, int32_t stride,
                          int xEighths, int yEighths, int useBicubic, int bicubicSet);
void FilterBlockBil_8_C(const unsigned char* first, const unsigned char* second, unsigned char* out8, int32_t stride,
                        int xEighths, int yEighths);
void UnpackBlock_C(const unsigned char* source, int16_t* prediction, int32_t stride);

extern FiltPredictedBlockFunc FiltPredictedBlock;
extern FilterBlockBil8Func FilterBlockBil_8;
extern UnpackBlockFunc UnpackBlock;
void VP6_SelectPredictionFilters(BrixRoutineLevel level);
// The codec's common selection at library initialisation: prediction filters, the 12-tap loop
// filters and the SIMD-state routine, for the detected processor (or "Brix_CPUID").
void VP6C_MachineSpecificConfig();

// Building blocks: 8x8 outputs as 16-bit values, `step` 1 (horizontal) or the stride (vertical).
void FilterBlock1dBil(const unsigned char* src, int16_t* out, int32_t stride, int step, int eighths);
void FilterBlock2dBil(const unsigned char* src, int16_t* out, int32_t stride, int xEighths, int yEighths);
void FilterBlock1d(const unsigned char* src, int16_t* out, int32_t stride, int step, const int32_t* taps);
void FilterBlock2d(const unsigned char* src, int16_t* out, int32_t stride, const int32_t* xTaps, const int32_t* yTaps);

// Copies the 12x12 neighbourhood of a block moved by the vector (x, y) in units of 1 << shift
// into `buffer` (stride 16) and smooths the reference's 8x8 grid lines inside it with the loop
// filter at quantiser index q. Answers the block's first pixel there (row 2, column 2).
unsigned char* VP6_PredictFiltered(const unsigned char* blockInReference, int32_t stride, int x, int y, int shift,
                                   int q, unsigned char* buffer);
// The same for a displacement already in whole pixels (ix, iy).
unsigned char* VP6_PredictFilteredWhole(const unsigned char* blockInReference, int32_t stride, int ix, int iy, int q,
                                        unsigned char* buffer);
