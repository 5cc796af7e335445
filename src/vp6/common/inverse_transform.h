// Dequantisation and the 8x8 inverse DCT members of the encoder (`idctc`) and decoder (`idct_dx`).
//
// Contract: plain functions on caller-owned blocks, no state, any thread. Levels and factors are
// 16-bit, outputs 64 signed 16-bit residuals row by row. The two tables are routine slots indexed
// by a block's last-position value (0..64); they start bound to the portable members, and
// setupIDCT / the encoder's routine selection rebind them once at library initialisation, before
// any codec instance runs. Encoder and decoder members give identical residuals for the same levels.
#pragma once

#include <array>
#include <cstdint>

#include "vp6/common/processor.h"

// Encoder members: levels in scan order (as the quantiser writes them).
void IDct1(const int16_t* levels, const int16_t* factors, int16_t* output);
void IDct10(const int16_t* levels, const int16_t* factors, int16_t* output);
void IDctSlow(const int16_t* levels, const int16_t* factors, int16_t* output);

// Decoder members: levels already at their natural positions (layout transIndexC), DC first.
void IDct1_G(const int16_t* levels, const int16_t* factors, int16_t* output);
void IDct10_G(const int16_t* levels, const int16_t* factors, int16_t* output);
void IDctSlow_G(const int16_t* levels, const int16_t* factors, int16_t* output);

// The encoder's dequantisation into natural order: all 64 scan positions, or the first ten
// (which clears only the first four rows of `out`).
void dequant_slow(const int16_t* factors, const int16_t* levels, int32_t* out);
void dequant_slow10(const int16_t* factors, const int16_t* levels, int32_t* out);

using IdctFunc = void (*)(const int16_t* levels, const int16_t* factors, int16_t* output);
using IdctTable = std::array<IdctFunc, 65>;
// Entries 0 and 1 the DC-only member, 2 to 10 the reduced one, 11 to 64 the full one.
constexpr IdctTable VP6_IdctTable(IdctFunc one, IdctFunc ten, IdctFunc full) {
  IdctTable t{};
  for (int i = 0; i < 65; ++i) t[i] = i <= 1 ? one : (i <= 10 ? ten : full);
  return t;
}
extern IdctTable idctc;
extern IdctTable idct_dx;
// Coefficient layout the bound decoder members expect (the decoder's quantiser copies it).
extern const uint8_t* idct_dx_trans_index;

// Binds `idct_dx` for a routine level (Brix_SelectRoutineLevel). Only portable members exist, so
// every level binds them; the layout pointer follows the members.
void setupIDCT(BrixRoutineLevel level);
