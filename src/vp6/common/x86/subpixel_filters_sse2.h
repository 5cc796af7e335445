// SSE2 members of the prediction filter slots; same taps, rounding and per-pass clamping as the
// portable members, so encoder and decoder stay bit-exact whichever member is bound.
//
// Plain functions, any thread, nothing blocks. Bound only by VP6_SelectPredictionFilters.
#pragma once

#include <cstdint>

void FilterBlock_wmt(const unsigned char* first, const unsigned char* second, int16_t* prediction, int32_t stride,
                     int xEighths, int yEighths, int useBicubic, int bicubicSet);
void FilterBlockBil_8_wmt(const unsigned char* first, const unsigned char* second, unsigned char* out8,
                          int32_t stride, int xEighths, int yEighths);
