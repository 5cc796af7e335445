// SSE4.1 member of the quantiser slot (VP6_quantize): the same levels as VP6_quantize_c, the
// candidates found with pabsw and an unsigned saturating compare.
//
// Plain function, any thread, nothing blocks. Bound only by CMachineSpecificConfig, at
// BRIX_LEVEL_SSE41 or above.
#pragma once

#include <cstdint>

#include "vp6/common/quantizer.h"

void VP6_quantize_sse41(const QUANTIZER* q, const int16_t* coefficients, int16_t* levels, uint32_t block_index,
                        int32_t* zero_counts);
