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
#include "vp6/encoder/forward_transform.h"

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

namespace vp6transform {

// The 1-D inverse every member runs, lane by lane. X holds the inputs and Y the sums; a member
// gives them as types with +, - (on Y), Mul(x, c) = floor(x c / 65536) (X or Y to Y) and
// Lanes(x) (X to Y), found beside the types. Without `Upper`, inputs 4 to 7 are known to be 0 and
// their terms (all products of 0) are left out.
template <bool Upper, typename X, typename Y>
__attribute__((always_inline)) inline void Idct1D(const X x[8], Y y[8]) {
  Y A = Mul(x[1], xC1S7), B = Mul(x[3], xC3S5), C = Mul(x[1], xC7S1), D = Mul(x[3], xC5S3);
  const Y x0 = Lanes(x[0]);
  Y E = Mul(x0, xC4S4), F = E;
  Y G = Mul(x[2], xC2S6), H = Mul(x[2], xC6S2);
  if constexpr (Upper) {
    A = A + Mul(x[7], xC7S1);
    B = Mul(x[5], xC5S3) + B;
    C = C - Mul(x[7], xC1S7);
    D = Mul(x[5], xC3S5) - D;
    const Y x4 = Lanes(x[4]);
    E = Mul(x0 + x4, xC4S4);
    F = Mul(x0 - x4, xC4S4);
    G = G + Mul(x[6], xC6S2);
    H = H - Mul(x[6], xC2S6);
  } else {
    D = Y{} - D;
  }
  const Y Ad = Mul(A - B, xC4S4), Bd = Mul(C - D, xC4S4), Cd = C + D, Dd = A + B;
  const Y Ed = E - G, Gd = E + G, Add = F + Ad, Bdd = Bd - H, Fd = F - Ad, Hd = Bd + H;
  y[0] = Gd + Dd;
  y[7] = Gd - Dd;
  y[1] = Add + Hd;
  y[2] = Add - Hd;
  y[3] = Ed + Cd;
  y[4] = Ed - Cd;
  y[5] = Fd + Bdd;
  y[6] = Fd - Bdd;
}

}  // namespace vp6transform
