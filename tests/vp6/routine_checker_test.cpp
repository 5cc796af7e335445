// The one checker of SIMD members: the encoder's routine table is built at the portable level and
// at each higher level, and every member that differs is run on random and edge-case blocks
// against the portable one. A failure names the routine and the level.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vp6/encoder/encoder_routines.h"
#include "vp6/encoder/error_kernels.h"
#include "vp6/common/subpixel_filters.h"

namespace {

const char* LevelName(BrixRoutineLevel level) {
  return level == BRIX_LEVEL_SSE2 ? "SSE2" : level == BRIX_LEVEL_MMX ? "MMX" : "portable";
}

// Blocks of 32 x 32 bytes: random, all 0, all 255, and 0/255 checkerboards, in both roles.
std::vector<std::vector<unsigned char>> Patterns(std::mt19937& rng) {
  std::vector<std::vector<unsigned char>> p(5, std::vector<unsigned char>(32 * 32));
  for (auto& v : p[0]) v = static_cast<unsigned char>(rng());
  std::fill(p[1].begin(), p[1].end(), 0);
  std::fill(p[2].begin(), p[2].end(), 255);
  for (int i = 0; i < 32 * 32; ++i) p[3][i] = ((i + i / 32) & 1) ? 255 : 0;
  for (auto& v : p[4]) v = static_cast<unsigned char>(rng() & 1 ? 255 - (rng() & 3) : rng() & 3);
  return p;
}

TEST(RoutineChecker, SimdMembersMatchPortable) {
  VP6_InitErrorTables();
  CMachineSpecificConfig(BRIX_LEVEL_PORTABLE);
  const VP6EncoderRoutines c = VP6_ER;
  std::mt19937 rng(2024);
  int compared = 0;
  for (BrixRoutineLevel level : {BRIX_LEVEL_MMX, BRIX_LEVEL_SSE2}) {
    CMachineSpecificConfig(level);
    const VP6EncoderRoutines& s = VP6_ER;
    const std::string at = std::string(" at ") + LevelName(level);
    for (int round = 0; round < 40; ++round) {
      auto pats = Patterns(rng);
      for (size_t i = 0; i < pats.size(); ++i)
        for (size_t j = 0; j < pats.size(); ++j) {
          const unsigned char* a = pats[i].data() + (round % 9);  // unaligned starts too
          const unsigned char* b = pats[j].data() + (round % 5);
          const int32_t sa = 32, sb = 32;
          const uint32_t limit = round % 2 ? UINT32_MAX : static_cast<uint32_t>(rng() % 4000);
          auto sadAgrees = [&](uint32_t portable, uint32_t simd) {
            return portable <= limit ? simd == portable : simd > limit;
          };
          if (s.GetSAD != c.GetSAD) {
            ++compared;
            ASSERT_TRUE(sadAgrees(c.GetSAD(a, sa, b, sb, 5, limit), s.GetSAD(a, sa, b, sb, 5, limit))) << "GetSAD" << at;
          }
          if (s.GetSAD16 != c.GetSAD16) {
            ASSERT_TRUE(sadAgrees(c.GetSAD16(a, sa, b, sb, 0, limit), s.GetSAD16(a, sa, b, sb, 0, limit)))
                << "GetSAD16" << at;
          }
          if (s.GetInterError != c.GetInterError) {
            uint32_t e1, e2;
            ASSERT_EQ(c.GetInterError(a, sa, b, sb, &e1), s.GetInterError(a, sa, b, sb, &e2)) << "GetInterError" << at;
            ASSERT_EQ(e1, e2) << "GetInterError sse" << at;
          }
          if (s.GetMBIntraError != c.GetMBIntraError) {
            ASSERT_EQ(c.GetMBIntraError(a, sa), s.GetMBIntraError(a, sa)) << "GetMBIntraError" << at;
          }
          int16_t r1[64], r2[64], pred[64];
          for (int k = 0; k < 64; ++k) pred[k] = static_cast<int16_t>(b[k]);
          if (s.Sub8 != c.Sub8) {
            c.Sub8(a, b, r1, sa, sb);
            s.Sub8(a, b, r2, sa, sb);
            ASSERT_EQ(0, memcmp(r1, r2, sizeof r1)) << "Sub8" << at;
          }
          if (s.Sub8_128 != c.Sub8_128) {
            c.Sub8_128(a, r1, sa);
            s.Sub8_128(a, r2, sa);
            ASSERT_EQ(0, memcmp(r1, r2, sizeof r1)) << "Sub8_128" << at;
          }
          if (s.SubtractBlock != c.SubtractBlock) {
            c.SubtractBlock(a, pred, r1, sa);
            s.SubtractBlock(a, pred, r2, sa);
            ASSERT_EQ(0, memcmp(r1, r2, sizeof r1)) << "SubtractBlock" << at;
          }
          if (s.ReconPredictedBlock != c.ReconPredictedBlock) {
            int16_t residual[64];
            for (int k = 0; k < 64; ++k)
              residual[k] = static_cast<int16_t>(k % 7 == 0 ? (rng() & 1 ? 32767 : -32768) : static_cast<int>(rng() % 1024) - 512);
            unsigned char d1[8 * 16], d2[8 * 16];
            memset(d1, 1, sizeof d1);
            memset(d2, 1, sizeof d2);
            c.ReconPredictedBlock(pred, residual, d1, 16);
            s.ReconPredictedBlock(pred, residual, d2, 16);
            ASSERT_EQ(0, memcmp(d1, d2, sizeof d1)) << "ReconPredictedBlock" << at;
          }
        }
    }
  }
#if defined(__x86_64__)
  EXPECT_GT(compared, 0);  // the SSE2 members were there to compare
#endif
  CMachineSpecificConfig(Brix_SelectRoutineLevel());
}

// The prediction filters are shared with the decoder, so a member that differs in one value breaks
// bit-exact decoding: every fraction pair, both filters, every bicubic set, the four point layouts.
TEST(RoutineChecker, PredictionFilterMembersMatchPortable) {
  VP6_SelectPredictionFilters(BRIX_LEVEL_PORTABLE);
  const FiltPredictedBlockFunc cBlock = FiltPredictedBlock;
  const FilterBlockBil8Func cBil8 = FilterBlockBil_8;
  std::mt19937 rng(99);
  int compared = 0;
  for (BrixRoutineLevel level : {BRIX_LEVEL_MMX, BRIX_LEVEL_SSE2}) {
    VP6_SelectPredictionFilters(level);
    const std::string at = std::string(" at ") + LevelName(level);
    auto pats = Patterns(rng);
    for (const auto& pat : pats) {
      const int32_t stride = 32;
      const unsigned char* first = pat.data() + 8 * stride + 8;
      for (int fx = 0; fx < 8; ++fx)
        for (int fy = 0; fy < 8; ++fy) {
          if (fx == 0 && fy == 0) continue;
          const int dx = fx ? (rng() & 1 ? 1 : -1) : 0, dy = fy ? (rng() & 1 ? stride : -stride) : 0;
          const unsigned char* second = first + dx + dy;
          for (int bicubic = 0; bicubic < 2; ++bicubic)
            for (int set = 0; set < (bicubic ? 17 : 1); ++set) {
              if (FiltPredictedBlock == cBlock) continue;
              ++compared;
              int16_t a[64], b[64];
              cBlock(first, second, a, stride, fx, fy, bicubic, set);
              FiltPredictedBlock(first, second, b, stride, fx, fy, bicubic, set);
              ASSERT_EQ(0, memcmp(a, b, sizeof a)) << "FiltPredictedBlock" << at << " fractions " << fx << "," << fy
                                                   << " bicubic " << bicubic << " set " << set;
            }
          if (FilterBlockBil_8 != cBil8) {
            unsigned char a[64], b[64];
            cBil8(first, second, a, stride, fx, fy);
            FilterBlockBil_8(first, second, b, stride, fx, fy);
            ASSERT_EQ(0, memcmp(a, b, sizeof a)) << "FilterBlockBil_8" << at << " fractions " << fx << "," << fy;
          }
        }
    }
  }
#if defined(__x86_64__)
  EXPECT_GT(compared, 0);
#endif
  VP6_SelectPredictionFilters(Brix_SelectRoutineLevel());
}

}  // namespace
