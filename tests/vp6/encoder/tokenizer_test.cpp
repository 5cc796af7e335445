// Tests of the value-to-token table, the tokenizer's lists, counts and block runs, and raw bits.
#include "vp6/encoder/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "vp6/encoder/encoder_instance.h"
#include "vp6/decoder/entropy_decoder.h"
#include "vp6/common/raw_bits.h"

namespace {

class TokenizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VPEInitLibrary();
    cpi = CreateCPInstance();
    ASSERT_EQ(VP6_InitFrameDetails(cpi, 320, 240), 0);
    cpi->fs.header.version = 8;
    VP6_StartKeyFrameProbs(&cpi->fs);
    VP6_StartTokenFrame(cpi);
  }
  void TearDown() override { DeleteCPInstance(&cpi); }
  CP_INSTANCE* cpi = nullptr;
};

TEST(ValueTokens, TableEntries) {
  FillValueTokens();
  struct { int v; uint32_t token, value; } rows[] = {
      {0, 0, 0}, {1, 1, 0}, {-1, 1, 1}, {4, 4, 0}, {5, 5, 0}, {-6, 5, 3}, {7, 6, 0}, {10, 6, 6},
      {11, 7, 0}, {18, 7, 14}, {19, 8, 0}, {-34, 8, 31}, {35, 9, 0}, {66, 9, 62}, {67, 10, 0},
      {2046, 10, (2046 - 67) << 1}, {-2048, 10, ((2048 - 67) << 1) | 1},
      // Out of the table: clamped, never read past it.
      {3000, 10, (2046 - 67) << 1}, {-30000, 10, ((2048 - 67) << 1) | 1},
  };
  for (auto r : rows) {
    DctValueToken t = VP6_ValueToken(r.v);
    EXPECT_EQ(t.token, r.token) << r.v;
    EXPECT_EQ(t.value, r.value) << r.v;
  }
}

TEST_F(TokenizerTest, ZeroBlockAndFullBlock) {
  int16_t zeros[64] = {};
  int last = TokenizeFrag(cpi, zeros, 0, 0, 0);
  ASSERT_EQ(cpi->tokenCount, 2);
  EXPECT_EQ(cpi->tokens[0].token, ZERO_TOKEN);
  EXPECT_EQ(cpi->tokens[1].token, DCT_EOB_TOKEN);
  EXPECT_EQ(last, 2);  // version 8: position 1's entry is its index plus one
  EXPECT_EQ(cpi->zeroDcRun[0], 1);
  EXPECT_EQ(cpi->eobRun[0], 1);
  EXPECT_EQ(cpi->counts.dc[0][ZERO_TOKEN], 1u);
  EXPECT_EQ(cpi->counts.ac[0][0][0][DCT_EOB_TOKEN], 1u);

  // DC 5, a run of 3 zeros at position 1, -2 at 4, then a coefficient at 63: no EOB.
  int16_t block[64] = {};
  block[0] = 5;
  block[4] = -2;
  block[63] = 1;
  last = TokenizeFrag(cpi, block, 1, 1, 0);
  EXPECT_EQ(last, 64);
  const VP6TokenEntry* t = &cpi->tokens[2];
  ASSERT_EQ(cpi->tokenCount, 2 + 5);
  EXPECT_EQ(t[0].token, DCT_VAL_CATEGORY1);
  EXPECT_EQ(t[0].leftDcNonZero, 1u);
  EXPECT_EQ(t[1].token, ZERO_TOKEN);
  EXPECT_EQ(t[1].value, 2u);  // run of 3
  EXPECT_EQ(t[2].token, TWO_TOKEN);
  EXPECT_EQ(t[2].value, 1u);  // negative
  EXPECT_EQ(t[3].token, ZERO_TOKEN);
  EXPECT_EQ(t[3].value, 57u);  // positions 5..62
  EXPECT_EQ(t[4].token, ONE_TOKEN);
  EXPECT_EQ(cpi->counts.zeroRuns[0][3], 1u);
  EXPECT_EQ(cpi->counts.zeroRuns[0][58], 1u);  // starts at position 5: the first set
  EXPECT_EQ(cpi->counts.ac[1][2][0][ZERO_TOKEN], 1u);  // after a category token, band 0
  EXPECT_EQ(cpi->counts.ac[1][0][1][TWO_TOKEN], 1u);   // after the run, at position 4 (band 1)
}

// The Huffman block runs close at 74 and start again with the 75th block.
TEST_F(TokenizerTest, ZeroDcRunClosesAt74) {
  int16_t zeros[64] = {};
  for (int i = 0; i < 75; ++i) TokenizeFrag(cpi, zeros, 0, 0, 0);
  int16_t dcOnly[64] = {};
  dcOnly[0] = 3;
  TokenizeFrag(cpi, dcOnly, 1, 0, 0);  // another plane type does not close a luma run
  EXPECT_EQ(cpi->zeroDcRun[0], 1);
  VP6_EndTokenFrame(cpi);
  EXPECT_EQ(cpi->tokens[0].value, 74u);
  EXPECT_EQ(cpi->tokens[2].value, 0u);
  EXPECT_EQ(cpi->tokens[2 * 74].value, 1u);
  EXPECT_EQ(cpi->tokens[1].value, 74u);  // the EOB run of the same blocks
  EXPECT_EQ(cpi->tokens[2 * 74 + 1].value, 1u);
  // The Huffman coder writes one symbol per run: two runs, two symbols each for DC and EOB.
  EXPECT_EQ(cpi->counts.dc[0][ZERO_TOKEN], 75u);
  EXPECT_EQ(cpi->counts.huffDc[0][ZERO_TOKEN], 2u);
  EXPECT_EQ(cpi->counts.huffAc[0][0][0][DCT_EOB_TOKEN], 2u);
  EXPECT_EQ(cpi->counts.huffDc[1][THREE_TOKEN], 1u);
  // The skipped-macroblock variants take part in the runs too.
  VP6_StartTokenFrame(cpi);
  TokenizeFrag_prev(cpi, 0, 0, 0);
  TokenizeFrag_prev(cpi, 0, 0, 0);
  TokenizeFrag_DC(cpi, dcOnly, 0, 0, 0);
  VP6_EndTokenFrame(cpi);
  EXPECT_EQ(cpi->tokens[0].value, 2u);
  EXPECT_EQ(cpi->tokens[1].value, 3u);  // three blocks ending at position 1
  EXPECT_EQ(cpi->tokens[4].token, 3u);
}

// The last coded position with an AC level found under any scan map, with levels that test every
// bit of a lane (1, 256, 0x7FFF, -32768, -1) alone in their block or among others.
TEST_F(TokenizerTest, LastPositionUnderPermutedScanMaps) {
  std::mt19937 rng(17);
  const int16_t values[] = {1, -1, 256, 0x7FFF, -32768, 3};
  for (int trial = 0; trial < 300; ++trial) {
    uint8_t order[64];
    for (int i = 0; i < 64; ++i) order[i] = static_cast<uint8_t>(i);
    if (trial % 3) std::shuffle(order + 1, order + 64, rng);  // the DC stays first
    VP6_SetScanMap(cpi, order);
    int16_t levels[64] = {};
    const int count = static_cast<int>(rng() % 4);
    for (int k = 0; k < count; ++k) levels[rng() % 64] = values[rng() % 6];
    int last = 0;
    for (int p = 1; p < 64; ++p)
      if (levels[order[p]] != 0) last = p;
    EXPECT_EQ(TokenizeFrag_mod(cpi, levels, 0), cpi->fs.probs.lastPosition[last < 63 ? last + 1 : 63]) << trial;
  }
}

// The token list of a block, walked position by position, under any scan map (the DC first or
// not) and from empty blocks to full ones: the AC levels are the coefficients other than 0.
TEST_F(TokenizerTest, TokensMatchAPositionWalkUnderPermutedScanMaps) {
  std::mt19937 rng(29);
  const int16_t values[] = {1, -1, 2, 5, -7, 12, -40, 100, 2046, -2048};
  for (int trial = 0; trial < 400; ++trial) {
    uint8_t order[64];
    for (int i = 0; i < 64; ++i) order[i] = static_cast<uint8_t>(i);
    std::shuffle(order + (trial % 4 ? 1 : 0), order + 64, rng);
    VP6_SetScanMap(cpi, order);
    int16_t levels[64] = {};
    const int count = static_cast<int>(rng() % (trial % 2 ? 6 : 64));
    for (int k = 0; k < count; ++k) levels[rng() % 64] = values[rng() % 10];
    std::vector<std::pair<uint32_t, uint32_t>> expect;
    const DctValueToken dc = VP6_ValueToken(levels[order[0]]);
    expect.emplace_back(dc.token, dc.value);
    int last = 0;
    for (int p = 1; p < 64; ++p)
      if (order[p] != 0 && levels[order[p]] != 0) last = p;
    for (int p = 1; p <= last; ++p) {
      int run = 0;
      while (levels[order[p + run]] == 0) ++run;
      if (run) expect.emplace_back(ZERO_TOKEN, run - 1);
      p += run;
      const DctValueToken t = VP6_ValueToken(levels[order[p]]);
      expect.emplace_back(t.token, t.value);
    }
    if (last < 63) expect.emplace_back(DCT_EOB_TOKEN, 0);

    VP6_StartTokenFrame(cpi);
    TokenizeFrag(cpi, levels, 0, 0, 0);
    ASSERT_EQ(cpi->tokenCount, static_cast<int>(expect.size())) << trial;
    for (size_t k = 1; k < expect.size(); ++k) {  // the DC's value field may hold a block run
      EXPECT_EQ(cpi->tokens[k].token, expect[k].first) << trial << " " << k;
      if (expect[k].first != DCT_EOB_TOKEN) {
        EXPECT_EQ(cpi->tokens[k].value, expect[k].second) << trial << " " << k;
      }
    }
    EXPECT_EQ(cpi->tokens[0].token, expect[0].first) << trial;
  }
}

TEST(RawBits, WriterAccumulatesAndFlushes) {
  unsigned char buf[16] = {};
  RawBitWriter w;
  InitAddRawBitsToBuffer(&w, buf);
  AddRawBitsToBuffer(&w, 0x15, 5);
  EXPECT_EQ(w.position, 0);
  AddRawBitsToBuffer(&w, 0x2AAAAAAA, 30);
  EXPECT_EQ(w.position, 4);
  EndAddRawBitsToBuffer(&w);
  EXPECT_EQ(w.position, 5);
  // 10101 then 101010...: 1010 1101 0101 ... the 35 bits padded with zeros.
  const unsigned char expect[5] = {0xAD, 0x55, 0x55, 0x55, 0x40};
  EXPECT_EQ(0, memcmp(buf, expect, 5));
  // A 32-bit field into a full accumulator (no shift by 32 anywhere).
  InitAddRawBitsToBuffer(&w, buf);
  AddRawBitsToBuffer(&w, 0xFFFF, 16);
  AddRawBitsToBuffer(&w, 0, 16);
  AddRawBitsToBuffer(&w, 0xDEADBEEF, 32);
  AddRawBitsToBuffer(&w, 0x12345678, 32);
  EndAddRawBitsToBuffer(&w);
  EXPECT_EQ(w.position, 12);
  const unsigned char expect2[12] = {0xFF, 0xFF, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(0, memcmp(buf, expect2, 12));
  RawBitReader r;
  InitHeaderBuffer(&r, buf, 12);
  EXPECT_EQ(ReadHeaderBits(&r, 16), 0xFFFFu);
  EXPECT_EQ(bitreadonly(&r, 20), 0xDu);  // a peek across the word boundary
  EXPECT_EQ(ReadHeaderBits(&r, 16), 0u);
  EXPECT_EQ(ReadHeaderBits(&r, 32), 0xDEADBEEFu);
  EXPECT_EQ(bitread1(&r), 0u);
  EXPECT_EQ(bitread(&r, 31), 0x12345678u);
  EXPECT_EQ(r.overrun, 0);
  EXPECT_EQ(bitread(&r, 8), 0u);  // past the end: zeros, counted
  EXPECT_EQ(r.overrun, 1);
  // A bounded writer drops what does not fit and says so.
  InitAddRawBitsToBuffer(&w, buf, 2);
  AddRawBitsToBuffer(&w, 0xABCDEF, 24);
  EndAddRawBitsToBuffer(&w);
  EXPECT_EQ(w.overflow, 1);
  EXPECT_EQ(w.position, 3);
}

}  // namespace
