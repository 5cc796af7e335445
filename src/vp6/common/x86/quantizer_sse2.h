// SSE2 member of the quantiser slot (VP6_quantize): the same levels as VP6_quantize_c. The
// magnitudes of all 64 coefficients are quantised at once; only the coefficients that can pass
// the smallest zero bin are then walked in scan order, where the zero-run rule decides.
//
// Plain function, any thread, nothing blocks. Bound only by CMachineSpecificConfig.
#pragma once

#include <cstdint>

#include "vp6/common/quantizer.h"

void VP6_quantize_wmt(const QUANTIZER* q, const int16_t* coefficients, int16_t* levels, uint32_t block_index,
                      int32_t* zero_counts);
