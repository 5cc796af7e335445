// Forward 8x8 integer DCT of the encoder's residual blocks.
//
// Contract: plain functions on caller-owned 64-entry blocks; no state, no allocation, any thread.
// `fdct_short` is the routine slot the encoder calls; it starts bound to the portable member and the
// encoder's routine selection may rebind it once at library initialisation, before any encoder runs.
#pragma once

#include <cstdint>

// cos(k * pi / 16) * 65536, rounded.
inline constexpr int32_t xC1S7 = 64277;
inline constexpr int32_t xC2S6 = 60547;
inline constexpr int32_t xC3S5 = 54491;
inline constexpr int32_t xC4S4 = 46341;
inline constexpr int32_t xC5S3 = 36410;
inline constexpr int32_t xC6S2 = 25080;
inline constexpr int32_t xC7S1 = 12785;

// The transform core: rows, then columns (stored as 16 bits), no scaling.
void fdct_short_C_orig(const int16_t* block, int16_t* coefficients);

// Doubles `residual` in place, transforms it and halves the result toward zero.
void fdct_short_C(int16_t* residual, int16_t* coefficients);

using FdctFunc = void (*)(int16_t* residual, int16_t* coefficients);
extern FdctFunc fdct_short;
