// Tests of the encoder's block prediction: which filter each setting picks, the loop-filtered
// neighbourhood, and reconstruction without residual.
#include "vp6/encoder/encoder_recon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "vp6/encoder/encoder_routines.h"
#include "vp6/common/subpixel_filters.h"

namespace {

class EncoderReconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VPEInitLibrary();
    cpi = CreateCPInstance();
    ASSERT_EQ(VP6_InitFrameDetails(cpi, 64, 64), 0);
    std::mt19937 rng(5);
    BrixYV12Buffer& last = cpi->fs.lastFrame;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        last.lumaStart[y * last.lumaStride + x] =
            y < 40 ? static_cast<unsigned char>(((x / 3) & 1) ? 200 + (rng() & 31) : rng() & 31)
                   : static_cast<unsigned char>(((x + y) & 1) ? 108 : 92);  // texture only between the even samples
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) last.uStart[y * last.chromaStride + x] = static_cast<unsigned char>(rng());
    BrixYV12_ExtendFrameBorders(&last);
  }
  void TearDown() override { DeleteCPInstance(&cpi); }
  VP6BlockDesc Block(int plane, VP6MotionVector mv, int top = 16) {
    VP6BlockDesc d{};
    d.block = plane == 0 ? 0 : 4;
    d.plane = plane;
    d.stride = plane == 0 ? cpi->fs.lumaStride : cpi->fs.chromaStride;
    d.offset = plane == 0 ? top * d.stride + 16 : 8 * d.stride + 8;
    d.shift = plane == 0 ? 2 : 3;
    d.mask = plane == 0 ? 3 : 7;
    d.mv = mv;
    d.mode = MODE_PREV_NEW;
    return d;
  }
  // The prediction of `d` through the given filter, computed directly.
  void Direct(const VP6BlockDesc& d, int bicubic, int16_t* out) {
    const unsigned char* p = (d.plane == 0 ? cpi->fs.lastFrame.lumaStart : cpi->fs.lastFrame.uStart) + d.offset;
    const int unit = 1 << d.shift;
    const unsigned char* first = p + d.mv.x / unit + (d.mv.y / unit) * d.stride;
    const int fx = d.mv.x & d.mask, fy = d.mv.y & d.mask;
    const unsigned char* second = first + (fx ? (d.mv.x <= 0 ? -1 : 1) : 0) + (fy ? (d.mv.y <= 0 ? -d.stride : d.stride) : 0);
    const int scale = d.plane == 0 ? 2 : 1;
    FiltPredictedBlock_C(first, second, out, d.stride, fx * scale, fy * scale, bicubic, cpi->fs.header.filterSelection);
  }
  CP_INSTANCE* cpi = nullptr;
};

// Each row: filter mode, variance threshold, length code, vector, plane -> bicubic or bilinear.
TEST_F(EncoderReconTest, FilterChoice) {
  struct Row {
    int profile, mode, variance, length;
    VP6MotionVector mv;
    int plane, top;
    int bicubic;
  } rows[] = {
      {3, 2, 0, 0, {5, 3}, 0, 16, 1},     // adaptive, threshold 0: bicubic
      {3, 2, 0, 4, {33, 3}, 0, 16, 0},    // longer than 32 quarter pels: bilinear
      {3, 2, 0, 4, {32, -6}, 0, 16, 1},   // exactly 32: still bicubic
      {3, 2, 0, 0, {200, 3}, 0, 16, 1},   // length code 0 never limits
      {3, 2, 1, 0, {5, 3}, 0, 48, 0},     // even samples flat: bilinear
      {3, 2, 255, 0, {5, 3}, 0, 16, 1},   // busy: bicubic
      {3, 1, 0, 0, {-7, 1}, 0, 16, 1},    // fixed bicubic
      {3, 0, 0, 0, {-7, 1}, 0, 16, 0},    // fixed bilinear
      {0, 1, 0, 0, {-7, 1}, 0, 16, 0},    // simple profile: always bilinear
      {3, 1, 0, 0, {5, 3}, 1, 16, 0},     // chroma never bicubic
  };
  for (const auto& r : rows) {
    VP6FrameHeader& h = cpi->fs.header;
    h.profile = static_cast<uint8_t>(r.profile);
    h.predictionFilterMode = static_cast<uint8_t>(r.mode);
    h.varianceThreshold = static_cast<uint8_t>(r.variance);
    h.mvLengthThreshold = static_cast<uint8_t>(r.length);
    h.filterSelection = 9;
    h.loopFilter = 0;
    VP6BlockDesc d = Block(r.plane, r.mv, r.top);
    int16_t got[64], expect[64], other[64];
    VP6_PredictFilteredBlock_c(cpi, got, &d);
    Direct(d, r.bicubic, expect);
    Direct(d, !r.bicubic, other);
    ASSERT_NE(0, memcmp(expect, other, sizeof expect)) << "the two filters must differ on this picture";
    EXPECT_EQ(0, memcmp(got, expect, sizeof got)) << "mode " << r.mode << " vector " << r.mv.x << "," << r.mv.y;
  }
}

// With the loop filter on, even a whole-pel vector reads the smoothed neighbourhood.
TEST_F(EncoderReconTest, WholePelVectorUsesFilteredNeighbourhood) {
  // Gentle steps of 6 at the 8x8 grid lines: edges the loop filter smooths.
  BrixYV12Buffer& last = cpi->fs.lastFrame;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      last.lumaStart[y * last.lumaStride + x] = static_cast<unsigned char>(100 + ((x / 8) & 1) * 6 + ((y / 8) & 1) * 6);
  BrixYV12_ExtendFrameBorders(&last);
  VP6FrameHeader& h = cpi->fs.header;
  h.profile = 3;
  h.loopFilter = 2;
  h.qIndex = 0;  // the coarsest step: the widest filter limit
  h.predictionFilterMode = 0;
  VP6BlockDesc d = Block(0, {12, 0});  // three pixels right: a grid line inside the block
  int16_t filtered[64], plain[64];
  VP6_PredictFilteredBlock_c(cpi, filtered, &d);
  h.loopFilter = 0;
  VP6_PredictFilteredBlock_c(cpi, plain, &d);
  EXPECT_NE(0, memcmp(filtered, plain, sizeof plain));
  // A multiple of 8 pixels: no grid line inside, no difference.
  d = Block(0, {32, -32});
  h.loopFilter = 2;
  VP6_PredictFilteredBlock_c(cpi, filtered, &d);
  h.loopFilter = 0;
  VP6_PredictFilteredBlock_c(cpi, plain, &d);
  EXPECT_EQ(0, memcmp(filtered, plain, sizeof plain));
}

TEST_F(EncoderReconTest, ReconstructionWithoutResidual) {
  BrixYV12Buffer& out = cpi->fs.newFrame;
  VP6BlockDesc d = Block(0, {0, 0});
  d.mode = MODE_INTRA;
  VP6_ReconstructBlock(cpi, &d);
  EXPECT_EQ(out.lumaStart[d.offset + 7 * d.stride + 7], 128);
  d.mode = MODE_PREV_ZERO;
  VP6_ReconstructBlock(cpi, &d);
  EXPECT_EQ(0, memcmp(out.lumaStart + d.offset, cpi->fs.lastFrame.lumaStart + d.offset, 8));
  d = Block(0, {-4, 4});  // one pixel left and down
  VP6_ReconstructBlock(cpi, &d);
  EXPECT_EQ(out.lumaStart[d.offset], cpi->fs.lastFrame.lumaStart[d.offset - 1 + d.stride]);
  // With a residual: intra adds 128, clamped.
  int16_t residual[64];
  for (int i = 0; i < 64; ++i) residual[i] = static_cast<int16_t>(i * 10 - 300);
  d.mode = MODE_INTRA;
  VP6_eReconstructBlock(cpi, &d, residual);
  EXPECT_EQ(out.lumaStart[d.offset], 0);                       // -300 + 128
  EXPECT_EQ(out.lumaStart[d.offset + 2 * d.stride + 3], 18);   // -110 + 128
  EXPECT_EQ(out.lumaStart[d.offset + 7 * d.stride + 7], 255);  // 330 + 128
}

}  // namespace
