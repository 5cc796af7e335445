// SSE2 members of the encoder's inverse transform table (idctc): the same residuals as IDct10 and
// IDctSlow for any levels, the row pass on 32-bit lanes (dequantised values need them) and the
// column pass on the 16-bit values the row pass leaves.
//
// Plain functions, any thread, nothing blocks. Bound only by CMachineSpecificConfig.
#pragma once

#include <cstdint>

void IDct10_wmt(const int16_t* levels, const int16_t* factors, int16_t* output);
void IDctSlow_wmt(const int16_t* levels, const int16_t* factors, int16_t* output);
