// Temporal denoise: restart pass-through, static pictures, weights by difference and strength.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vp6/encoder/pre_proc.h"

namespace {

struct Denoiser {
  PreProcInstance s{};
  explicit Denoiser(int size) { EXPECT_EQ(InitPreProc(&s, size), 1); }
  ~Denoiser() { DeletePreProc(&s); }
  unsigned char Run(unsigned char value, int strength) {
    unsigned char out = 0;
    s.tempFilter(&s, &value, &out, 1, strength);
    return out;
  }
};

TEST(Denoise, ReciprocalTableAndRestart) {
  Denoiser d(64);
  EXPECT_EQ(d.s.tempFilter, tempFilter_c);
  EXPECT_EQ(d.s.fixedDivide[1], 65536);
  EXPECT_EQ(d.s.fixedDivide[112], 585);
  EXPECT_EQ(d.s.fixedDivide[254], 258);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d.s.frameBuffer) % 32, 0u);
  std::vector<unsigned char> pic(64), out(64);
  for (int i = 0; i < 64; ++i) pic[i] = static_cast<unsigned char>(i * 4);
  d.s.tempFilter(&d.s, pic.data(), out.data(), 64, 4);
  EXPECT_EQ(out, pic) << "the first picture after a restart passes through";
  EXPECT_EQ(d.s.frame, 1u);
}

// A static picture stays itself for every value: all weights 16, and the reciprocal rounding of
// 112 must not drift any value.
TEST(Denoise, StaticPictureUnchanged) {
  Denoiser d(256);
  std::vector<unsigned char> pic(256), out(256);
  for (int i = 0; i < 256; ++i) pic[i] = static_cast<unsigned char>(i);
  for (int n = 0; n < 9; ++n) {
    d.s.tempFilter(&d.s, pic.data(), out.data(), 256, n % 3 == 0 ? 0 : 16);
    ASSERT_EQ(out, pic) << "picture " << n;
  }
}

// Weights at strength 0: difference 1 gives 13, 2 gives 4, 3 or more 0. With six history values
// of 100 and a current value c, the output is ((16c + 6w * 100 + W/2) * (65536 / W)) >> 16.
TEST(Denoise, WeightsAtStrengthZero) {
  struct Case { int current; int strength; int out; };
  const Case cases[] = {
      {101, 0, 100},   // w 13: W 94, S 9416: (9463 * 697) >> 16
      {102, 0, 101},   // w 4: W 40, S 4032: (4052 * 1638) >> 16
      {103, 0, 103},   // excluded: only the current value counts
      {101, 1, 100},   // strength 1: 1 >> 1 = 0, so full weight; the mean 100.14 rounds down
      {140, 20, 106},  // strength above 16: rounded mean of 140 and six 100s (740 / 7 = 105.7)
  };
  for (const Case& c : cases) {
    Denoiser d(1);
    d.Run(100, c.strength);
    for (int n = 0; n < 5; ++n) d.Run(100, c.strength);
    EXPECT_EQ(d.Run(static_cast<unsigned char>(c.current), c.strength), c.out) << c.current;
  }
}

// Without a history (a failed set-up) the filter neither crashes nor loses the picture.
TEST(Denoise, NoHistoryPassesThrough) {
  PreProcInstance s{};
  EXPECT_EQ(InitPreProc(&s, 0), 0);
  EXPECT_EQ(s.frameBuffer, nullptr);
  unsigned char pic[4] = {1, 2, 3, 4}, out[4] = {};
  s.tempFilter(&s, pic, out, 4, 4);
  EXPECT_EQ(std::memcmp(pic, out, 4), 0);
  EXPECT_EQ(DeletePreProc(&s), 0);
}

}  // namespace
