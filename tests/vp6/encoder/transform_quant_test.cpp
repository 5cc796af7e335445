// Forward transform, quantiser tables and the quantiser's zero-run dead zone.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "vp6/encoder/forward_transform.h"
#include "vp6/common/quantizer.h"

namespace {

// A flat residual must give a DC-only block; a wrong constant or rounding leaks into AC terms.
TEST(ForwardTransform, FlatBlockGivesOnlyDc) {
  struct Case { int16_t value; int16_t dc; };
  // Hand-worked: value 1 doubles to 2, rows give 46341*16/65536 = 11, columns 46341*88/65536 = 62,
  // halved to 31.
  for (const Case c : {Case{1, 31}, Case{-1, -31}, Case{0, 0}}) {
    int16_t residual[64], coeffs[64];
    for (auto& r : residual) r = c.value;
    fdct_short_C(residual, coeffs);
    EXPECT_EQ(coeffs[0], c.dc) << "value " << c.value;
    for (int i = 1; i < 64; ++i) EXPECT_EQ(coeffs[i], 0) << "value " << c.value << " pos " << i;
    EXPECT_EQ(residual[5], 2 * c.value) << "the residual is doubled in place";
  }
}

// Halving truncates toward zero: the transform of -x must be the negation of the transform of x.
TEST(ForwardTransform, OddSymmetry) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(-255, 255);
  for (int n = 0; n < 200; ++n) {
    int16_t a[64], b[64], ca[64], cb[64];
    for (int i = 0; i < 64; ++i) { a[i] = static_cast<int16_t>(d(rng)); b[i] = static_cast<int16_t>(-a[i]); }
    fdct_short_C(a, ca);
    fdct_short_C(b, cb);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(ca[i], -cb[i]) << "pos " << i;
  }
}

TEST(Quantizer, MultipliersAtIndexExtremes) {
  struct Case { int q; int32_t dc_mult, ac_mult, dc_factor, ac_factor; };
  for (const Case c : {Case{0, 349, 174, 188, 376}, Case{63, 8192, 16384, 8, 4}}) {
    QUANTIZER* q = VP6_CreateQuantizer();
    ASSERT_NE(q, nullptr);
    q->FrameQIndex = c.q;
    VP6_UpdateQC(q);
    EXPECT_EQ(q->DcMultiplier, c.dc_mult) << "q " << c.q;
    EXPECT_EQ(q->AcMultiplier, c.ac_mult) << "q " << c.q;
    EXPECT_EQ(q->DequantCoeffs[0], c.dc_factor) << "q " << c.q;
    EXPECT_EQ(q->DequantCoeffs[63], c.ac_factor) << "q " << c.q;
    EXPECT_EQ(q->LastFrameQIndex, c.q);
    VP6_DeleteQuantizer(&q);
    EXPECT_EQ(q, nullptr);
  }
}

// VP6_UpdateQC must not rebuild for an unchanged index (the fields are left as they stand).
TEST(Quantizer, UpdateWithSameIndexDoesNothing) {
  QUANTIZER* q = VP6_CreateQuantizer();
  q->FrameQIndex = 10;
  VP6_UpdateQC(q);
  q->AcMultiplier = 12345;
  VP6_UpdateQC(q);
  EXPECT_EQ(q->AcMultiplier, 12345);
  q->FrameQIndex = 11;
  VP6_UpdateQC(q);
  EXPECT_EQ(q->AcMultiplier, static_cast<int32_t>(65536.0 / (4 * 58) + 0.5));
  VP6_DeleteQuantizer(&q);
}

// The dead zone follows the zero run: a run of 2 widens it by 5 percent of four steps, a coded
// level narrows it by 8 percent, each correction truncated toward zero.
TEST(Quantizer, ZeroRunWidensAndNarrowsTheZeroBin) {
  QUANTIZER* q = VP6_CreateQuantizer();
  q->FrameQIndex = 40;  // AC step 24: four steps 96, corrections -7, 0, 4, 9
  VP6_UpdateQC(q);
  ASSERT_EQ(q->AcZeroBin, 63);
  EXPECT_EQ(q->ZlrZeroBin[0], 56);
  EXPECT_EQ(q->ZlrZeroBin[1], 63);
  EXPECT_EQ(q->ZlrZeroBin[2], 67);
  EXPECT_EQ(q->ZlrZeroBin[3], 72);

  struct Case { const char* what; int16_t dc; int16_t s1, s2, s3; int16_t l1, l2, l3; };
  // Scan positions 1, 2, 3 are natural 1, 8, 16. DC zero bin at q 40 is 46.
  const Case cases[] = {
      // An uncoded DC starts the run at 1 (bin 63), then runs 2 (bin 67) and 3 (bin 72).
      {"run widens", 0, 62, 66, 71, 0, 0, 0},
      // Each coded level resets the run, so the next bin is the narrow one (56).
      {"just at the bins", 0, 63, 56, 56, 1, 1, 1},
      // A coded DC leaves the run at 0: 56 passes, 55 fails, and the run of 1 needs 63.
      {"coded dc narrows", 200, 56, 55, 63, 1, 0, 1},
      {"negative side mirrors", 0, -63, -56, -55, -1, -1, 0},
  };
  for (const Case& c : cases) {
    int16_t coeffs[64] = {}, levels[64];
    int32_t zeros[64] = {};
    coeffs[0] = c.dc;
    coeffs[1] = c.s1;
    coeffs[8] = c.s2;
    coeffs[16] = c.s3;
    VP6_quantize_c(q, coeffs, levels, 0, zeros);
    EXPECT_EQ(levels[1], c.l1) << c.what;
    EXPECT_EQ(levels[2], c.l2) << c.what;
    EXPECT_EQ(levels[3], c.l3) << c.what;
    EXPECT_EQ(zeros[1], c.l1 == 0 ? 1 : 0) << c.what;
    EXPECT_EQ(zeros[8], c.l2 == 0 ? 1 : 0) << c.what;
    EXPECT_EQ(zeros[0], 0) << "DC is never counted";
    EXPECT_EQ(zeros[63], 1) << c.what;
  }
  VP6_DeleteQuantizer(&q);
}

// Levels follow the bias and multiplier formulas on both sides, with the DC fields for position 0.
TEST(Quantizer, LevelFormulas) {
  QUANTIZER* q = VP6_CreateQuantizer();
  q->FrameQIndex = 0;
  VP6_UpdateQC(q);
  struct Case { int32_t c; int32_t dc_level; };
  // DC: zero bin 170, bias 20, multiplier 349.
  for (const Case c : {Case{169, 0}, Case{170, (190 * 349) >> 16}, Case{-170, -((190 * 349) >> 16)},
                       Case{1000, (1020 * 349) >> 16}, Case{-1000, -((1020 * 349) >> 16)}}) {
    EXPECT_EQ(VP6_quantize_mod(q, c.c), c.dc_level) << c.c;
    int16_t coeffs[64] = {}, levels[64];
    coeffs[0] = static_cast<int16_t>(c.c);
    VP6_quantize_c(q, coeffs, levels, 3, nullptr);
    EXPECT_EQ(levels[0], c.dc_level) << c.c;
  }
  // AC at run 0 after a coded DC: bin 330 - 30 = 300, bias 48, multiplier 174.
  int16_t coeffs[64] = {}, levels[64];
  coeffs[0] = 1000;
  coeffs[1] = 400;
  coeffs[8] = -700;
  VP6_quantize_c(q, coeffs, levels, 0, nullptr);
  EXPECT_EQ(levels[1], (448 * 174) >> 16);
  EXPECT_EQ(levels[2], -((748 * 174) >> 16));
  VP6_DeleteQuantizer(&q);
}

}  // namespace
