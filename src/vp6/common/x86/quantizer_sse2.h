// SSE2 member of the quantiser slot (VP6_quantize): the same levels as VP6_quantize_c. All 64
// coefficients are compared with the smallest zero bin at once; only those that can pass it are
// then walked in scan order, where the zero-run rule decides and their levels are formed.
//
// Plain function, any thread, nothing blocks. Bound only by CMachineSpecificConfig.
#pragma once

#include <cstdint>

#include "vp6/common/quantizer.h"

// The walk of the members: `candidates` has a bit per natural position that may pass its zero
// bin (any superset of those that do; bit 0, the DC, is ignored). Baseline code, any level.
void VP6_QuantizeCandidates(const QUANTIZER* q, const int16_t* coefficients, uint64_t candidates, int16_t* levels);
void VP6_quantize_wmt(const QUANTIZER* q, const int16_t* coefficients, int16_t* levels, uint32_t block_index,
                      int32_t* zero_counts);
