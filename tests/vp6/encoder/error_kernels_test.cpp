// Tests of the SAD, error and variance kernels and the subtractors.
#include "vp6/encoder/error_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Checks the kernels on two 32x32 pixel buffers filled with pseudo-random bytes from a fixed seed,
// so each run sees the same data. Expected values are recomputed with plain loops or worked out by
// hand from pictures built for the purpose.
class ErrorKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    VP6_InitErrorTables();
    std::mt19937 rng(3);
    for (auto& v : a) v = static_cast<unsigned char>(rng());
    for (auto& v : b) v = static_cast<unsigned char>(rng());
  }
  unsigned char a[32 * 32], b[32 * 32];
};

TEST_F(ErrorKernels, SadFullAndEarlyExit) {
  uint32_t full = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) full += std::abs(a[r * 32 + c] - b[r * 32 + c]);
  EXPECT_EQ(GetSumAbsDiffs(a, 32, b, 32, 0, UINT32_MAX), full);
  EXPECT_EQ(GetSumAbsDiffs(a, 32, b, 32, 7, UINT32_MAX), full + 7);
  uint32_t firstRow = 0;
  for (int c = 0; c < 8; ++c) firstRow += std::abs(a[c] - b[c]);
  // Over the limit after the first row: that partial sum comes back.
  EXPECT_EQ(GetSumAbsDiffs(a, 32, b, 32, 0, firstRow - 1), firstRow);
  uint32_t full16 = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) full16 += std::abs(a[r * 32 + c] - b[r * 32 + c]);
  EXPECT_EQ(GetSumAbsDiffs16(a, 32, b, 32, 1000, UINT32_MAX), full16);  // the initial sum is unused
  EXPECT_GT(GetSumAbsDiffs16(a, 32, b, 32, 0, 10), 10u);
}

TEST_F(ErrorKernels, InterAndIntraErrors) {
  unsigned char shifted[64];
  for (int i = 0; i < 64; ++i) shifted[i] = static_cast<unsigned char>(std::min(255, a[(i / 8) * 32 + i % 8] / 2 + 20));
  unsigned char base[64];
  // Halved pixels plus 20 span 20 to 147, so neither the clamp nor this subtraction alters the
  // uniform difference of 20.
  for (int i = 0; i < 64; ++i) base[i] = static_cast<unsigned char>(shifted[i] - 20);
  uint32_t sse = 0;
  EXPECT_EQ(GetInterErr_c(shifted, 8, base, 8, &sse), 0u);  // a uniform change costs nothing
  EXPECT_EQ(sse, 64u * 400u);
  EXPECT_EQ(GetInterErr_c(base, 8, base, 8, &sse), 0u);
  EXPECT_EQ(sse, 0u);
  unsigned char flat[16 * 16];
  memset(flat, 77, sizeof flat);
  EXPECT_EQ(GetMBIntraErrorC(flat, 16), 0u);
  EXPECT_EQ(Var16Point(flat, 16), 0u);
  // 16-point variance reads only even rows and columns.
  unsigned char grid[64];
  for (int i = 0; i < 64; ++i) grid[i] = ((i / 8) % 2 || (i % 8) % 2) ? 200 : 10;
  EXPECT_EQ(Var16Point(grid, 8), 0u);
  grid[0] = 26;  // one of 16 samples: S = 26 + 150, Q = 676 + 1500
  // This gives (34816 - 30976) / 256 = 15.
  EXPECT_EQ(Var16Point(grid, 8), (16u * 2176u - 176u * 176u) / 256u);
}

TEST_F(ErrorKernels, Subtractors) {
  int16_t r[64];
  SUB8_128(a, r, 32);
  // Residuals are packed eight to a row whatever the source stride: index 9 is row 1, column 1,
  // which is a[33].
  EXPECT_EQ(r[9], a[33] - 128);
  SUB8(a, b, r, 32, 32);
  EXPECT_EQ(r[63], a[7 * 32 + 7] - b[7 * 32 + 7]);
  int16_t pred[64];
  for (int i = 0; i < 64; ++i) pred[i] = static_cast<int16_t>(i);
  SubtractBlock_C(a, pred, r, 32);
  // The prediction is packed like the residual, so index 10 pairs row 1, column 2 with pred[10] =
  // 10.
  EXPECT_EQ(r[10], a[32 + 2] - 10);
}

}  // namespace
