// Prediction loop filter: smooths a reference neighbourhood across 8x8 block edges.
//
// Contract: works in place on a caller-owned neighbourhood (the 12x12 copy the prediction routines
// build); never touches stored frames. Plain functions, any thread. The two slots start bound to
// the portable members; routine selection may rebind them once at library initialisation.
#pragma once

#include <cstdint>

extern const int32_t VP6_LoopFilterLimitValues[64];

// The vertical edge just left of `src`, on 12 rows from src's row.
void VP6_FilteringHoriz_12_C(int32_t q_index, uint8_t* src, int32_t stride);
// The horizontal edge just above `src`, on 12 columns from src's column.
void VP6_FilteringVert_12_C(int32_t q_index, uint8_t* src, int32_t stride);

using LoopFilterFunc = void (*)(int32_t q_index, uint8_t* src, int32_t stride);
extern LoopFilterFunc VP6_FilteringHoriz_12;
extern LoopFilterFunc VP6_FilteringVert_12;
