// SSE4.1 members of the encoder's inverse transform table (idctc): the same residuals as IDct10
// and IDctSlow for any levels. Both passes run in 16-bit lanes when the dequantised values and
// the row pass's outputs are small enough for every sum to fit (nearly every block); the others
// go to the SSE2 members.
//
// Plain functions, any thread, nothing blocks. Bound only by CMachineSpecificConfig, at
// BRIX_LEVEL_SSE41 or above.
#pragma once

#include <cstdint>

void IDct10_sse41(const int16_t* levels, const int16_t* factors, int16_t* output);
void IDctSlow_sse41(const int16_t* levels, const int16_t* factors, int16_t* output);
