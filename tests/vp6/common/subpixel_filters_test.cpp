// Tests of the sub-pixel prediction filters and the loop-filtered neighbourhood.
#include "vp6/common/subpixel_filters.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct Plane {
  Plane() : pixels(64 * 64) {
    std::mt19937 rng(9);
    for (auto& p : pixels) p = static_cast<unsigned char>(rng());
  }
  const unsigned char* At(int x, int y) const { return pixels.data() + (y + 24) * 64 + x + 24; }
  std::vector<unsigned char> pixels;
};

TEST(SubpixelFilters, TablesAsDesigned) {
  for (int s = 0; s < 17; ++s)
    for (int f = 0; f < 8; ++f) {
      const int32_t* t = BicubicFilterSet[s][f];
      EXPECT_EQ(t[0] + t[1] + t[2] + t[3], 128) << s << "," << f;
    }
  // Sets 3 and 10 are not mirror-symmetric: f=3 against f=5.
  EXPECT_EQ(BicubicFilterSet[3][3][1], 91);
  EXPECT_EQ(BicubicFilterSet[3][5][2], 92);
  EXPECT_EQ(BicubicFilterSet[10][6][2], 112);
  EXPECT_EQ(BicubicFilterSet[10][2][1], 113);
  EXPECT_EQ(BicubicFilterSet[16][1][1], 118);
  EXPECT_EQ(BilinearFilters[6][1], 96);
}

// The dispatch on the distance of the two points picks 1-D or 2-D filtering.
TEST(SubpixelFilters, DispatchAndNegativeFractions) {
  Plane p;
  const int32_t stride = 64;
  int16_t out[64];
  // x = -1 quarter pel: pair (pixel -1, pixel 0), eighths 6, taps (32, 96).
  const unsigned char* first = p.At(0, 0);
  FiltPredictedBlock_C(first, first - 1, out, stride, 6, 0, 0, 0);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const unsigned char* q = p.At(c, r);
      ASSERT_EQ(out[r * 8 + c], (q[-1] * 32 + q[0] * 96 + 64) >> 7);
    }
  // A vertical fraction only: the 1-D vertical filter.
  FiltPredictedBlock_C(first, first + stride, out, stride, 0, 2, 0, 0);
  EXPECT_EQ(out[9], (p.At(1, 1)[0] * 96 + p.At(1, 2)[0] * 32 + 64) >> 7);
  // Both fractions: a horizontal pass then a vertical one over its results.
  FiltPredictedBlock_C(first, first + stride + 1, out, stride, 4, 4, 0, 0);
  auto h = [&](int x, int y) { return (p.At(x, y)[0] * 64 + p.At(x + 1, y)[0] * 64 + 64) >> 7; };
  EXPECT_EQ(out[0], (h(0, 0) * 64 + h(0, 1) * 64 + 64) >> 7);
  // Up and left: base is the second point, moved one left for the stride - 1 case too.
  int16_t a[64], b[64];
  FiltPredictedBlock_C(first, first - stride - 1, a, stride, 6, 6, 0, 0);
  FilterBlock2dBil(first - stride - 1, b, stride, 6, 6);
  EXPECT_EQ(0, memcmp(a, b, sizeof a));
  FiltPredictedBlock_C(first, first + stride - 1, a, stride, 6, 2, 1, 7);
  FilterBlock2d(first - 1, b, stride, BicubicFilterSet[7][6], BicubicFilterSet[7][2]);
  EXPECT_EQ(0, memcmp(a, b, sizeof a));
  // The byte variant gives the same values.
  unsigned char bytes[64];
  FiltPredictedBlock_C(first, first + 1, a, stride, 2, 0, 0, 0);
  FilterBlockBil_8_C(first, first + 1, bytes, stride, 2, 0);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], a[i]);
}

TEST(SubpixelFilters, BicubicClampsEachPass) {
  std::vector<unsigned char> stripes(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) stripes[y * 32 + x] = ((x / 2 + y / 2) & 1) ? 255 : 0;
  int16_t out[64];
  const unsigned char* first = stripes.data() + 8 * 32 + 8;
  FiltPredictedBlock_C(first, first + 33, out, 32, 4, 4, 1, 15);
  bool sawLow = false, sawHigh = false;
  for (int v : out) {
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 255);
    sawLow |= v == 0;
    sawHigh |= v == 255;
  }
  EXPECT_TRUE(sawLow && sawHigh);  // overshoot was clamped, not wrapped
}

TEST(SubpixelFilters, NeighbourhoodFiltersOnlyInteriorGridLines) {
  Plane p;
  unsigned char buffer[12 * 16];
  // Integer parts multiples of 8: a plain copy.
  const unsigned char* block = p.At(8, 8);
  unsigned char* nb = VP6_PredictFiltered(block, 64, 32, -32, 2, 10, buffer);
  for (int r = -2; r < 10; ++r)
    for (int c = -2; c < 10; ++c) ASSERT_EQ(nb[r * 16 + c], block[(r - 8) * 64 + c + 8]) << r << "," << c;
  // One whole pixel right: a grid line at column 7 of the block is smoothed, rows stay in place.
  nb = VP6_PredictFiltered(block, 64, 4, 0, 2, 0, buffer);
  int changed = 0;
  for (int r = -2; r < 10; ++r)
    for (int c = -2; c < 10; ++c)
      if (nb[r * 16 + c] != block[r * 64 + c + 1]) {
        ++changed;
        EXPECT_GE(c, 5);
        EXPECT_LE(c, 8);
      }
  EXPECT_GT(changed, 0);
}

}  // namespace
