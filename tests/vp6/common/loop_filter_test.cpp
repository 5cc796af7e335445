// Prediction loop filter across vertical and horizontal edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "vp6/common/loop_filter.h"

namespace {

constexpr int kStride = 16;

// Writes a, b, c, d across the edge at `edge` (a and d repeat outward) along the lines of a
// 12x16 neighbourhood.
void Fill(uint8_t* buf, int edge, const int (&abcd)[4], bool vertical_edge) {
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < kStride; ++c) {
      const int k = (vertical_edge ? c : r) - edge + 2;
      buf[r * kStride + c] = static_cast<uint8_t>(abcd[k < 0 ? 0 : (k > 3 ? 3 : k)]);
    }
}

TEST(LoopFilter, EdgeCases) {
  struct Case { const char* what; int q; int abcd[4]; int b_after, c_after; };
  const Case cases[] = {
      {"flat stays flat", 63, {90, 90, 90, 90}, 90, 90},
      // v = (12 - 4 + 4) >> 3 = 1 at L = 2.
      {"small step is smoothed", 63, {100, 100, 104, 104}, 101, 103},
      {"small step down", 63, {104, 104, 100, 100}, 103, 101},
      // Step 40 at q 0 (L 14): v = (120 - 40 + 4) >> 3 = 10 <= L.
      {"step within limit", 0, {50, 50, 90, 90}, 60, 80},
      // Step 48 at q 20 (L 8): v = 12, 8 < 12 < 16 gives f = 16 - 12 = 4.
      {"step in the taper", 20, {50, 50, 98, 98}, 54, 94},
      // Step 80 at q 63 (L 2): v = 20 >= 4, a real edge.
      {"real edge untouched", 63, {0, 0, 80, 80}, 0, 80},
      // v = (15 - 100 + 4) >> 3 = -11 (arithmetic shift): c would reach 266.
      {"clamped at 255", 0, {155, 250, 255, 255}, 239, 255},
      {"clamped at 0", 0, {100, 5, 0, 0}, 16, 0},
  };
  for (const Case& c : cases) {
    uint8_t buf[12 * kStride];
    Fill(buf, 6, c.abcd, true);
    VP6_FilteringHoriz_12_C(c.q, buf + 6, kStride);
    for (int r = 0; r < 12; ++r) {
      EXPECT_EQ(buf[r * kStride + 4], c.abcd[0]) << c.what;
      EXPECT_EQ(buf[r * kStride + 5], c.b_after) << c.what << " row " << r;
      EXPECT_EQ(buf[r * kStride + 6], c.c_after) << c.what << " row " << r;
      EXPECT_EQ(buf[r * kStride + 7], c.abcd[3]) << c.what;
    }
    Fill(buf, 6, c.abcd, false);
    VP6_FilteringVert_12_C(c.q, buf + 6 * kStride + 2, kStride);
    for (int col = 0; col < kStride; ++col) {
      const bool inside = col >= 2 && col < 14;
      EXPECT_EQ(buf[5 * kStride + col], inside ? c.b_after : c.abcd[1]) << c.what << " col " << col;
      EXPECT_EQ(buf[6 * kStride + col], inside ? c.c_after : c.abcd[2]) << c.what << " col " << col;
    }
  }
}

TEST(LoopFilter, LimitTable) {
  struct Case { int q; int32_t limit; };
  for (const Case c : {Case{0, 14}, Case{3, 13}, Case{5, 12}, Case{9, 10}, Case{10, 8}, Case{35, 8},
                       Case{36, 7}, Case{47, 6}, Case{48, 5}, Case{58, 4}, Case{59, 3}, Case{63, 2}})
    EXPECT_EQ(VP6_LoopFilterLimitValues[c.q], c.limit) << c.q;
  EXPECT_EQ(VP6_FilteringHoriz_12, VP6_FilteringHoriz_12_C);
}

}  // namespace
