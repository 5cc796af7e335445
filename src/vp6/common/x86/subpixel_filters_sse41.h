// SSSE3 and SSE4.1 members of the prediction filter slots, and the bilinear building block the
// encoder's SSE4.1 and AVX2 sub-pixel SADs share with them.
//
// Plain functions, any thread, nothing blocks. Bound only by VP6_SelectPredictionFilters, at
// BRIX_LEVEL_SSE41 or above; the helpers are called only from members of those levels.
#pragma once

#include <emmintrin.h>

#include <cstdint>

// The 8x8 bilinear prediction between two points as bytes, rows 2k and 2k + 1 in rows[k]; false
// (nothing written) where the passes are not usable.
bool BilinearRows8_sse41(const unsigned char* first, const unsigned char* second, int32_t stride, int xEighths,
                         int yEighths, __m128i rows[4]);

void FilterBlock_sse41(const unsigned char* first, const unsigned char* second, int16_t* prediction, int32_t stride,
                       int xEighths, int yEighths, int useBicubic, int bicubicSet);
void FilterBlockBil_8_sse41(const unsigned char* first, const unsigned char* second, unsigned char* out8,
                            int32_t stride, int xEighths, int yEighths);
