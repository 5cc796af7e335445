// Tests of mode and motion-vector coding: trees, vector forms, neighbour search, round trips.
#include "vp6/common/mode_coding.h"

#include <gtest/gtest.h>

#include <random>

#include "vp6/decoder/entropy_decoder.h"

namespace {

VP6EntropyProbs BaselineProbs() {
  VP6FrameState fs{};
  VP6_ResetModeAndMvProbs(&fs);
  VP6_BuildModeTree(&fs.probs);
  return fs.probs;
}

TEST(ModeCoding, SameModeIsOneBitAndTreeMatchesDecoder) {
  VP6EntropyProbs p = BaselineProbs();
  VP6BoolCoder cost{};
  encodeModeTest(&p, &cost, 3, 3, 0);
  EXPECT_EQ(cost.cost, VP6_ProbCost[255 - p.modeSameProb[0][3]]);
  // Same-as-previous probability from the baseline statistics: 255 - 255 * S / (S + D + 1).
  EXPECT_EQ(p.modeSameProb[1][0], 255 - (255 * 229) / (229 + 8 + 1));
  // Every (previous, mode, context) decodes back.
  unsigned char buf[2048];
  VP6BoolCoder bc;
  VP6_StartEncode(&bc, buf, sizeof buf);
  for (int c = 0; c < 3; ++c)
    for (int l = 0; l < 10; ++l)
      for (int m = 0; m < 10; ++m) encodeMode(&p, &bc, l, m, c);
  VP6_StopEncode(&bc);
  VP6FrameState fs{};
  fs.probs = p;
  VP6BoolDecoder bd;
  VP6_StartDecode(&bd, buf, bc.position);
  for (int c = 0; c < 3; ++c)
    for (int l = 0; l < 10; ++l)
      for (int m = 0; m < 10; ++m) ASSERT_EQ(VP6_DecodeMode(&fs, &bd, l, c), m) << c << l << m;
}

// Costs of the vector forms: a difference of 8 is long with bits 0,1,2 and 7..4 zero and no
// bit 3; a difference of 0 is short with three tree bits and no sign. (Decoding is covered by
// the frame round trips.)
TEST(ModeCoding, VectorComponentCosts) {
  VP6EntropyProbs p = BaselineProbs();
  uint32_t expect8 = VP6_ProbCost[255 - p.isShortProb[0]];
  for (int i : {0, 1, 2, 7, 6, 5, 4}) expect8 += VP6_ProbCost[p.longProbs[0][i]];
  expect8 += VP6_ProbCost[p.signProb[0]];
  uint32_t expect0 = VP6_ProbCost[p.isShortProb[1]] + VP6_ProbCost[p.shortProbs[1][0]] +
                     VP6_ProbCost[p.shortProbs[1][1]] + VP6_ProbCost[p.shortProbs[1][2]];
  uint32_t expectMinus7 = VP6_ProbCost[p.isShortProb[0]] + VP6_ProbCost[255 - p.shortProbs[0][0]] +
                          VP6_ProbCost[255 - p.shortProbs[0][4]] + VP6_ProbCost[255 - p.shortProbs[0][6]] +
                          VP6_ProbCost[255 - p.signProb[0]];
  CP_INSTANCE* cpi = CreateCPInstance();
  ASSERT_NE(cpi, nullptr);
  cpi->fs.probs = p;
  BuildMVCostEstimates(cpi);
  EXPECT_EQ(cpi->mvCostXCentre[8], expect8 / 4);
  EXPECT_EQ(cpi->mvCostYCentre[0], expect0 / 4);
  EXPECT_EQ(cpi->mvCostXCentre[-7], expectMinus7 / 4);
  DeleteCPInstance(&cpi);
}

TEST(ModeCoding, SplitChromaVector) {
  struct { VP6MotionVector luma[4]; VP6MotionVector chroma; } rows[] = {
      {{{1, 0}, {1, 0}, {1, 0}, {0, 0}}, {1, 0}},
      {{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}, {-1, 0}},
      {{{2, -2}, {0, -2}, {0, 0}, {0, 0}}, {1, -1}},   // 2/4 and -4/4... halves away from zero
      {{{-1, 1}, {-1, 1}, {0, 0}, {0, 0}}, {-1, 1}},   // -2/4 rounds to -1, 2/4 to 1
      {{{-1, 0}, {0, 0}, {0, 0}, {0, 0}}, {0, 0}},
      {{{-3, -2}, {-3, -3}, {0, 0}, {0, 0}}, {-2, -1}},  // sums -6 and -5
      {{{3, 0}, {3, 0}, {0, 0}, {0, 0}}, {2, 0}},        // sum 6
  };
  for (const auto& r : rows) {
    VP6MotionVector v = VP6_SplitChromaVector(r.luma);
    EXPECT_EQ(v.x, r.chroma.x);
    EXPECT_EQ(v.y, r.chroma.y);
  }
}

TEST(ModeCoding, NeighbourSearchContexts) {
  VP6FrameState fs{};
  ASSERT_EQ(VP6_InitFrameDetails(&fs, 64, 64), 0);
  VP6_StartKeyFrameProbs(&fs);
  VP6NearVectors n;
  VP6_FindNearestandNextNearest(&fs, 2, 2, 1, &n);
  EXPECT_EQ(n.context, 1);
  EXPECT_EQ(n.nearestIndex, 12);
  // A golden vector is not a previous-frame neighbour.
  *VP6_MbAt(&fs, 2, 1) = {MODE_GOLDEN_NEW, {}, {4, 4}, {}, 0};
  VP6_FindNearestandNextNearest(&fs, 2, 2, 1, &n);
  EXPECT_EQ(n.context, 1);
  VP6_FindNearestandNextNearest(&fs, 2, 2, 2, &n);
  EXPECT_EQ(n.nearestIndex, 1);
  // Nearest two rows up (position 4): found, but too far to predict a new vector.
  *VP6_MbAt(&fs, 0, 2) = {MODE_PREV_NEW, {}, {6, -2}, {}, 0};
  VP6_FindNearestandNextNearest(&fs, 2, 2, 1, &n);
  EXPECT_EQ(n.context, 2);
  EXPECT_EQ(n.nearestIndex, 4);
  EXPECT_EQ(n.nearest, (VP6MotionVector{6, -2}));
  // Same vector again does not count as the next-nearest; a different one does.
  *VP6_MbAt(&fs, 1, 2) = {MODE_PREV_NEAREST, {}, {6, -2}, {}, 0};
  *VP6_MbAt(&fs, 1, 3) = {MODE_PREV_NEW, {}, {1, 1}, {}, 0};
  VP6_FindNearestandNextNearest(&fs, 2, 2, 1, &n);
  EXPECT_EQ(n.context, 0);
  EXPECT_EQ(n.nearestIndex, 0);
  EXPECT_EQ(n.near, (VP6MotionVector{1, 1}));
  VP6_DeleteFrameDetails(&fs);
}

// The one-pass search of both frames gives what each frame's search gives alone, on grids of
// random modes and few distinct vectors (so equal vectors, zero vectors and early ends are common).
TEST(ModeCoding, BothSearchesInOnePassMatchEachAlone) {
  VP6FrameState fs{};
  ASSERT_EQ(VP6_InitFrameDetails(&fs, 96, 96), 0);
  std::mt19937 rng(31);
  const VP6MotionVector vectors[] = {{0, 0}, {4, 4}, {-2, 6}, {4, 4}, {0, 0}, {8, -8}};
  for (int trial = 0; trial < 50; ++trial) {
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) {
        VP6MacroblockInfo& mb = *VP6_MbAt(&fs, r, c);
        mb.mode = static_cast<uint8_t>(rng() % MAX_MODES);
        mb.mv = vectors[rng() % 6];
      }
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) {
        VP6NearVectors prev, golden, prevAlone, goldenAlone;
        VP6_FindNearVectors(&fs, r, c, &prev, &golden);
        VP6_FindNearestandNextNearest(&fs, r, c, 1, &prevAlone);
        VP6_FindNearestandNextNearest(&fs, r, c, 2, &goldenAlone);
        for (auto [both, alone] : {std::pair{prev, prevAlone}, std::pair{golden, goldenAlone}}) {
          EXPECT_EQ(both.nearest, alone.nearest) << trial << " " << r << "," << c;
          EXPECT_EQ(both.near, alone.near) << trial << " " << r << "," << c;
          EXPECT_EQ(both.nearestIndex, alone.nearestIndex) << trial << " " << r << "," << c;
          EXPECT_EQ(both.context, alone.context) << trial << " " << r << "," << c;
        }
      }
  }
  VP6_DeleteFrameDetails(&fs);
}

// A new vector is coded against the nearest only when that sits directly above or left.
TEST(ModeCoding, NewVectorPredictor) {
  CP_INSTANCE* cpi = CreateCPInstance();
  ASSERT_EQ(VP6_InitFrameDetails(cpi, 64, 64), 0);
  VP6FrameState* fs = &cpi->fs;
  VP6_StartKeyFrameProbs(fs);
  *VP6_MbAt(fs, 0, 2) = {MODE_PREV_NEW, {}, {5, 0}, {}, 0};
  *VP6_MbAt(fs, 2, 2) = {MODE_PREV_NEW, {}, {5, 0}, {}, 0};
  VP6_GatherModeStats(cpi);
  EXPECT_EQ(cpi->mvStats.shortHist[0][5], 2u);  // both against a zero predictor (nearest at position 4)
  *VP6_MbAt(fs, 1, 2) = {MODE_PREV_NEAREST, {}, {5, 0}, {}, 0};
  VP6_GatherModeStats(cpi);
  EXPECT_EQ(cpi->mvStats.shortHist[0][5], 1u);  // now the one above predicts it exactly
  EXPECT_EQ(cpi->mvStats.shortHist[0][0], 1u);
  DeleteCPInstance(&cpi);
}

}  // namespace
