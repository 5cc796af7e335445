// Tests of coefficient token coding: update protocol, running default, Huffman trees, round trips.
#include "vp6/common/token_coding.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vp6/decoder/entropy_decoder.h"
#include "vp6/vp6_test_util.h"

namespace {

class TokenCodingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VPEInitLibrary();
    cpi = CreateCPInstance();
    ASSERT_EQ(VP6_InitFrameDetails(cpi, 64, 48), 0);
    cpi->fs.header.version = 8;
    cpi->fs.header.keyFrame = 1;
    cpi->frameNumber = 1;
    VP6_StartKeyFrameProbs(&cpi->fs);
    VP6_StartTokenFrame(cpi);
    std::memset(cpi->fs.probs.dcProbs, 77, sizeof cpi->fs.probs.dcProbs);  // stale values a key frame must replace
    std::memset(cpi->fs.probs.acProbs, 77, sizeof cpi->fs.probs.acProbs);
  }
  void TearDown() override { DeleteCPInstance(&cpi); }
  // Writes the update section and reads it back with a fresh decoder state.
  void RoundTripUpdates(VP6FrameState* decoded) {
    unsigned char buf[4096];
    VP6BoolCoder bc;
    VP6_StartEncode(&bc, buf, sizeof buf);
    VP6_WriteCoefficientUpdates(cpi, &bc);
    VP6_StopEncode(&bc);
    VP6BoolDecoder bd;
    VP6_StartDecode(&bd, buf, bc.position);
    ASSERT_EQ(VP6_ConfigureEntropyDecoder(decoded, &bd, 1), 0);
  }
  CP_INSTANCE* cpi = nullptr;
};

// A key frame with nothing worth updating: 22 + 1 + 28 + 396 flags, all 0, at the exact cost of
// coding them, and every DC and AC probability 128.
TEST_F(TokenCodingTest, KeyFrameWithoutUpdates) {
  VP6BoolCoder bc{};
  unsigned char buf[1024];
  VP6_StartEncode(&bc, buf, sizeof buf);
  UpdateContextProbs(cpi, &bc);
  VP6_StopEncode(&bc);
  // Decode the flags one by one with the same update probabilities: all 0.
  VP6BoolDecoder bd;
  VP6_StartDecode(&bd, buf, bc.position);
  int flags = 0;
  for (int t = 0; t < 2; ++t)
    for (int n = 0; n < 11; ++n, ++flags) ASSERT_EQ(VP6_DecodeBool(&bd, VP6_DcUpdateProbs[t][n]), 0);
  ASSERT_EQ(VP6_DecodeBool(&bd, 128), 0);
  ++flags;
  for (int s = 0; s < 2; ++s)
    for (int n = 0; n < 14; ++n, ++flags) ASSERT_EQ(VP6_DecodeBool(&bd, ZrlUpdateProbs[s][n]), 0);
  for (int c = 0; c < 3; ++c)
    for (int t = 0; t < 2; ++t)
      for (int b = 0; b < 6; ++b)
        for (int n = 0; n < 11; ++n, ++flags) ASSERT_EQ(VP6_DecodeBool(&bd, VP6_AcUpdateProbs[c][t][b][n]), 0);
  EXPECT_EQ(flags, 22 + 1 + 28 + 396);
  const VP6EntropyProbs& p = cpi->fs.probs;
  for (int t = 0; t < 2; ++t)
    for (int n = 0; n < 11; ++n) EXPECT_EQ(p.dcProbs[t][n], 128);
  EXPECT_EQ(p.acProbs[1][2][5][10], 128);
  EXPECT_EQ(0, memcmp(p.zeroRunProbs, ZeroRunProbDefaults, sizeof p.zeroRunProbs));
}

// The running default: a plane-0 DC node that is sent becomes the default of the same node in
// plane 1 and in every AC set that is not sent, on both sides.
TEST_F(TokenCodingTest, RunningDefaultCarriesFromDcIntoAc) {
  cpi->counts.dc[0][ONE_TOKEN] = 1000;  // node 2 strongly towards ONE
  cpi->counts.dc[0][TWO_TOKEN] = 10;
  cpi->counts.dc[0][ZERO_TOKEN] = 5;
  VP6FrameState decoded{};
  RoundTripUpdates(&decoded);
  const VP6EntropyProbs& p = cpi->fs.probs;
  uint8_t sent = p.dcProbs[0][2];
  EXPECT_NE(sent, 128);
  EXPECT_EQ(p.dcProbs[1][2], sent);
  EXPECT_EQ(p.acProbs[0][0][0][2], sent);
  EXPECT_EQ(p.acProbs[1][2][5][2], sent);
  EXPECT_EQ(p.acProbs[1][2][5][3], p.dcProbs[0][3]);
  EXPECT_EQ(0, memcmp(decoded.probs.dcProbs, p.dcProbs, sizeof p.dcProbs));
  EXPECT_EQ(0, memcmp(decoded.probs.acProbs, p.acProbs, sizeof p.acProbs));
  EXPECT_EQ(0, memcmp(decoded.probs.dcContextProbs, p.dcContextProbs, sizeof p.dcContextProbs));
}

TEST(TokenCoding, ConvertDistributionAndContexts) {
  uint32_t counts[12] = {};
  uint8_t probs[11];
  uint32_t nodes[11][2];
  ConvertDistribution(counts, probs, nodes);
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(probs[i], 128);
    EXPECT_EQ(nodes[i][0] + nodes[i][1], 0u);
  }
  counts[ZERO_TOKEN] = 3;
  counts[DCT_EOB_TOKEN] = 1;
  counts[ONE_TOKEN] = 4;
  ConvertDistribution(counts, probs, nodes);
  EXPECT_EQ(probs[0], 126);  // 4 * 255 / 8 = 127, made even
  EXPECT_EQ(probs[1], 64);   // (255 + 2) / 4 = 64
  EXPECT_EQ(probs[2], 254);  // all non-zero tokens are ONE: capped
  EXPECT_EQ(probs[3], 128);  // nothing reached node 3
  EXPECT_EQ(nodes[0][0], 4u);
  EXPECT_EQ(nodes[0][1], 4u);
  VP6EntropyProbs p{};
  std::memset(p.dcProbs, 128, sizeof p.dcProbs);
  p.dcProbs[0][0] = 255;
  VP6_ConfigureContexts(&p);
  EXPECT_EQ(p.dcContextProbs[1][0][0], ((128 * 122 + 128) >> 8) + 133);
  EXPECT_EQ(p.dcContextProbs[0][2][2], ((128 * 221 + 128) >> 8) - 30);
  EXPECT_EQ(p.dcContextProbs[0][0][0], 255);  // clamped
  EXPECT_EQ(p.dcContextProbs[0][1][1], 1);    // m 0, a 1
}

// Ties go to insertion order, so the codes are the same on every run and on both sides.
TEST(TokenCoding, HuffmanTreeTieOrder) {
  const uint32_t equal[4] = {5, 5, 5, 5};
  VP6HuffTree tree;
  VP6_BuildHuffTree(&tree, equal, 4);
  VP6HuffCode codes;
  VP6_CreateCodeArray(&tree, &codes);
  const uint16_t expect[4] = {1, 0, 3, 2};
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(codes.length[s], 2) << s;
    EXPECT_EQ(codes.code[s], expect[s]) << s;
  }
  // Zero weights count as 1; a skewed tree gives the heavy symbol the shortest code.
  const uint32_t skewed[5] = {0, 100, 1, 1, 50};
  VP6_BuildHuffTree(&tree, skewed, 5);
  VP6_CreateCodeArray(&tree, &codes);
  EXPECT_EQ(codes.length[1], 1);
  EXPECT_EQ(codes.length[4], 2);
  VP6HuffLookup lookup;
  VP6_BuildHuffLookupTable(&tree, &lookup);
  // Every 6-bit prefix lands on the leaf whose code it starts with.
  for (int s = 0; s < 5; ++s) {
    int j = codes.code[s] << (6 - codes.length[s]);
    EXPECT_EQ(lookup.value[j], s * 2 + 1);
    EXPECT_EQ(lookup.bits[j], codes.length[s]);
  }
}

}  // namespace

namespace {

TEST_F(TokenCodingTest, ShannonCostAndTokenCostTables) {
  cpi->counts.dc[0][ZERO_TOKEN] = 2;
  cpi->counts.dc[0][ONE_TOKEN] = 2;
  EXPECT_EQ(VP6_ShannonCost(cpi), 2u + 2u + 2u);  // (2 x 257) >> 8 for each token, plus two signs
  EXPECT_EQ(cpi->dcTokenCost[0][ZERO_TOKEN], 257u / 4);
  EXPECT_EQ(cpi->dcTokenCost[0][DCT_VAL_CATEGORY1], 2047u / 4);  // unseen: p taken as 1
  EXPECT_EQ(cpi->dcTokenCost[1][ONE_TOKEN], 256u);                 // empty distribution
  EXPECT_EQ(cpi->zeroRunCost[0][3], 192u);
}

}  // namespace
