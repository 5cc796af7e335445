// SSE2 member of the forward transform slot (fdct_short): the same coefficients as fdct_short_C
// for residuals of -255..255 (differences of two pixels, all the encoder forms), eight rows or
// columns at a time in 16-bit lanes, which those residuals never overflow.
//
// Plain function, any thread, nothing blocks. Bound only by CMachineSpecificConfig.
#pragma once

#include <cstdint>

void fdct_short_wmt(int16_t* residual, int16_t* coefficients);
