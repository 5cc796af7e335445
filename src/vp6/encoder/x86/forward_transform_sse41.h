// SSE4.1-level member of the forward transform slot (fdct_short): the same coefficients as
// fdct_short_C for residuals of -255..255, as the SSE2 member.
//
// Plain function, any thread, nothing blocks. Bound only by CMachineSpecificConfig, at
// BRIX_LEVEL_SSE41 or above.
#pragma once

#include <cstdint>

void fdct_short_sse41(int16_t* residual, int16_t* coefficients);
