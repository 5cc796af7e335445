// Inverse transforms: DC-only values, agreement of the reduced and DC members with the full one,
// and agreement of the encoder (scan order) and decoder (natural order) members.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "vp6/encoder/forward_transform.h"
#include "vp6/common/inverse_transform.h"
#include "vp6/encoder/encoder_routines.h"
#include "vp6/common/quantizer.h"

namespace {

void Factors(int q, int16_t* factors) {
  factors[0] = static_cast<int16_t>(4 * VP6_DcQuant[q]);
  for (int i = 1; i < 64; ++i) factors[i] = static_cast<int16_t>(4 * VP6_QThreshTable[q]);
}

// Scan-order levels to the portable decoder layout.
void ToNatural(const int16_t* scan, int16_t* natural) {
  for (int i = 0; i < 64; ++i) natural[transIndexC[i]] = scan[i];
}

TEST(InverseTransform, DcOnlyValues) {
  struct Case { int16_t level; int16_t factor; int16_t out; };
  const Case cases[] = {{1, 188, 6}, {-1, 200, -6}, {0, 188, 0}, {2, 8, 0}, {-3, 188, -18}};
  for (const Case c : cases) {
    int16_t levels[64] = {}, factors[64], out[64];
    for (auto& f : factors) f = 100;
    factors[0] = c.factor;
    levels[0] = c.level;
    IDct1(levels, factors, out);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], c.out) << "level " << c.level;
    IDct1_G(levels, factors, out);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], c.out) << "decoder, level " << c.level;
  }
}

// The DC-only member must equal the full one for every DC value the forward transform can give.
TEST(InverseTransform, DcOnlyMatchesFullOverTheDcRange) {
  for (int q : {0, 20, 40, 63}) {
    int16_t factors[64];
    Factors(q, factors);
    // The forward DC of a residual in -255..255 stays within about +-8160.
    for (int level = -8160 / factors[0] - 1; level <= 8160 / factors[0] + 1; ++level) {
      int16_t levels[64] = {}, one[64], full[64];
      levels[0] = static_cast<int16_t>(level);
      IDct1(levels, factors, one);
      IDctSlow(levels, factors, full);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(one[i], full[i]) << "q " << q << " level " << level;
    }
  }
}

// Property: a block whose coded levels lie in the first ten scan positions comes out the same from
// the reduced and the full member, and the decoder members agree with the encoder members.
TEST(InverseTransform, ReducedEqualsFullOnSparseBlocks) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> qd(0, 63), last(1, 10), level(-40, 40), sparse(0, 3);
  for (int n = 0; n < 3000; ++n) {
    const int q = qd(rng);
    int16_t factors[64], levels[64] = {}, natural[64], a[64], b[64], c[64], d[64];
    Factors(q, factors);
    const int count = last(rng);
    for (int i = 0; i < count; ++i) levels[i] = static_cast<int16_t>(sparse(rng) ? 0 : level(rng));
    levels[count - 1] = static_cast<int16_t>(level(rng) | 1);
    IDct10(levels, factors, a);
    IDctSlow(levels, factors, b);
    ToNatural(levels, natural);
    IDct10_G(natural, factors, c);
    IDctSlow_G(natural, factors, d);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(a[i], b[i]) << "reduced vs full, n " << n << " pos " << i;
      ASSERT_EQ(c[i], b[i]) << "decoder reduced, n " << n << " pos " << i;
      ASSERT_EQ(d[i], b[i]) << "decoder full, n " << n << " pos " << i;
    }
  }
}

// The dispatch tables route by last-position value (at every level: one member for the DC only,
// one for the first ten, one for all), and a value one too high selects a larger member with the
// same output.
TEST(InverseTransform, TablesSelectMembersByLastPosition) {
  for (BrixRoutineLevel level : {BRIX_LEVEL_SSE2, BRIX_LEVEL_PORTABLE}) {
    setupIDCT(level);
    CMachineSpecificConfig(level);
    struct Case { int first, last; IdctFunc enc, dec; };
    for (const Case c : {Case{0, 1, IDct1, IDct1_G}, Case{2, 10, IDct10, IDct10_G},
                         Case{11, 64, IDctSlow, IDctSlow_G}}) {
      for (int i = c.first; i <= c.last; ++i) {
        EXPECT_EQ(idctc[i], idctc[c.first]) << "level " << level << " entry " << i;
        if (level == BRIX_LEVEL_PORTABLE) {
          EXPECT_EQ(idctc[i], c.enc) << i;
        }
        EXPECT_EQ(idct_dx[i], c.dec) << "level " << level << " entry " << i;
      }
    }
    EXPECT_NE(idctc[1], idctc[2]);
    EXPECT_NE(idctc[10], idctc[11]);
  }
  CMachineSpecificConfig(Brix_SelectRoutineLevel());
  EXPECT_EQ(idct_dx_trans_index, transIndexC);
  int16_t factors[64], levels[64] = {}, natural[64], a[64], b[64];
  Factors(30, factors);
  levels[0] = 5;
  levels[9] = -3;  // last-position value 10 (version 6) or 11 (later versions)
  ToNatural(levels, natural);
  idct_dx[10](natural, factors, a);
  idct_dx[11](natural, factors, b);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(a[i], b[i]);
}

// All-zero levels give exact zeros: no bias may leak into empty rows or columns.
TEST(InverseTransform, ZeroBlockStaysZero) {
  int16_t factors[64], levels[64] = {}, out[64];
  Factors(0, factors);
  for (IdctFunc f : {IDct1, IDct10, IDctSlow, IDct1_G, IDct10_G, IDctSlow_G}) {
    for (auto& o : out) o = 99;
    f(levels, factors, out);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 0);
  }
}

// Forward, quantise, dequantise and inverse at the finest index rebuild a smooth block closely;
// a wrong scan order or sign would leave large errors.
TEST(InverseTransform, RoundTripAtFinestIndex) {
  QUANTIZER* q = VP6_CreateQuantizer();
  q->FrameQIndex = 63;
  VP6_UpdateQC(q);
  int16_t residual[64], original[64], coeffs[64], levels[64], out[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) original[8 * r + c] = residual[8 * r + c] = static_cast<int16_t>(10 * r - 7 * c + 3);
  fdct_short_C(residual, coeffs);
  VP6_quantize_c(q, coeffs, levels, 0, nullptr);
  IDctSlow(levels, q->DequantCoeffs, out);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(out[i], original[i], 2) << i;
  VP6_DeleteQuantizer(&q);
}

}  // namespace
