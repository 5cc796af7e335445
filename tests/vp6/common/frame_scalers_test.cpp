// Fixed-ratio line scalers, frame down-scaling sizes, up-scaling and centring for display.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vp6/common/frame_scalers.h"
#include "vp6/common/yv12_buffer.h"

namespace {

// Checks the fixed-ratio line scalers, an in-place vertical band and the whole-frame scaling calls
// against worked numbers and constant pictures. A small owner type allocates a planar buffer on
// construction and frees it on destruction, so each test can make frames per case. Frame tests
// fill the source with one value per plane and the destination with others, scale, then scan
// rectangles to see what was written and what was left alone. Gradients cover what flat pictures
// cannot show, namely sample order and edge padding.
struct Frame {
  BrixYV12Buffer b{};
  // A gtest ASSERT cannot be used in a constructor, so a failed allocation is recorded but the
  // test carries on.
  Frame(int w, int h, int border = 16) { EXPECT_EQ(BrixYV12_AllocFrameBuffer(&b, w, h, border), 0); }
  ~Frame() { BrixYV12_DeAllocFrameBuffer(&b); }
  void Fill(unsigned char y, unsigned char u, unsigned char v) {
    for (int r = 0; r < b.lumaHeight; ++r) std::memset(b.lumaStart + r * b.lumaStride, y, b.lumaWidth);
    for (int r = 0; r < b.chromaHeight; ++r) {
      std::memset(b.uStart + r * b.chromaStride, u, b.chromaWidth);
      std::memset(b.vStart + r * b.chromaStride, v, b.chromaWidth);
    }
  }
  // True when every visible sample of each plane holds its value (within w x h, from the origin).
  bool Holds(int w, int h, unsigned char y, unsigned char u, unsigned char v, int x0 = 0, int y0 = 0) const {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        if (b.lumaStart[(y0 + r) * b.lumaStride + x0 + c] != y) return false;
    // Chroma is half size in both directions, so size and origin are halved with truncation: x0 =
    // 5, w = 150 checks chroma columns 2 to 76.
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w / 2; ++c) {
        const int at = (y0 / 2 + r) * b.chromaStride + x0 / 2 + c;
        if (b.uStart[at] != u || b.vStart[at] != v) return false;
      }
    return true;
  }
};

// Worked lines: each ratio's weights, rounding and the last group's use of its own last sample.
TEST(FrameScalers, WorkedLines) {
  struct Case {
    const char* name;
    BrixHScaleFunc f;
    std::vector<unsigned char> in, out;
  };
  // In 3_4 the fourth output blends into the next group: (200 * 3 + 40) / 4 = 160. The last group
  // has no next sample and repeats its own, hence the closing 40, 40.
  const Case cases[] = {
      {"5_4", HorizontalLine_5_4_Scale_C, {0, 50, 100, 150, 200}, {0, 63, 125, 188}},
      {"5_3", HorizontalLine_5_3_Scale_C, {0, 50, 100, 150, 200}, {0, 83, 167}},
      {"2_1", HorizontalLine_2_1_Scale_C, {7, 9, 11, 13}, {7, 11}},
      {"1_2", HorizontalLine_1_2_Scale_C, {10, 20}, {10, 15, 20, 20}},
      {"3_4", HorizontalLine_3_4_Scale_C, {0, 100, 200, 40, 40, 40}, {0, 75, 150, 160, 40, 40, 40, 40}},
      {"2_3", HorizontalLine_2_3_Scale_C, {0, 255, 0, 0}, {0, 170, 170, 0, 0, 0}},
      {"3_5", HorizontalLine_3_5_Scale_C, {0, 100, 200, 50, 50, 50}, {0, 60, 120, 180, 140, 50, 50, 50, 50, 50}},
      {"4_5", HorizontalLine_4_5_Scale_C, {0, 100, 200, 250}, {0, 80, 160, 220, 250}},
  };
  for (const Case& c : cases) {
    // The extra bytes hold a marker, so a write just past the expected outputs shows up.
    std::vector<unsigned char> out(c.out.size() + 4, 0xAA);
    c.f(c.in.data(), static_cast<unsigned int>(c.in.size()), out.data());
    for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(out[i], c.out[i]) << c.name << " output " << i;
    EXPECT_EQ(out[c.out.size()], 0xAA) << c.name << " wrote past its outputs";
  }
}

// The up-scaling band routines work in place: inputs at the band's first rows, the next band's
// first row at row Y.
TEST(FrameScalers, InPlaceVerticalBand) {
  const unsigned int stride = 4;
  unsigned char band[6 * 4] = {};
  const unsigned char inputs[4] = {0, 100, 200, 250};  // rows 0..3, next band's row at 5
  // Row 4 has no input and stays zero until the call fills it as the fifth output.
  for (int r = 0; r < 4; ++r) std::memset(band + r * stride, inputs[r], stride);
  std::memset(band + 5 * stride, 50, stride);
  // Output row 1 (80) replaces the input 100, which row 2 still needs for 100 * 0.4 + 200 * 0.6 =
  // 160, so inputs must be read before they are overwritten.
  VerticalBand_4_5_Scale_C(band, stride, stride);
  const unsigned char expect[5] = {0, 80, 160, 220, 210};  // last: (205*250 + 51*50 + 128) >> 8
  for (int r = 0; r < 5; ++r) EXPECT_EQ(band[r * stride + 2], expect[r]) << r;
  EXPECT_EQ(band[5 * stride], 50) << "the next band is not touched";
}

// Down-scaled sizes: the destination must be at least ceil(size * ratio / scale); a constant
// picture stays constant under every ratio, fixed or generic.
TEST(FrameScalers, DownScaleSizesAndConstantPlanes) {
  struct Case { unsigned hs, hr, vs, vr; int w, h; };
  // For 3:2, 640 * 2 / 3 = 426.67 gives the 427, which shows that sizes round up.
  const Case cases[] = {{5, 4, 5, 4, 512, 384}, {5, 3, 5, 3, 384, 288}, {2, 1, 2, 1, 320, 240},
                        {5, 4, 1, 1, 512, 480}, {5, 3, 5, 4, 384, 384}, {3, 2, 3, 2, 427, 320}};
  Frame src(640, 480);
  src.Fill(77, 90, 200);
  for (const Case& c : cases) {
    for (int interlaced : {0, 1}) {
      // An odd width is made even, 427 to 428, and the check below spans the full luma width, so
      // the padding column must hold the constant too.
      Frame exact(c.w + (c.w & 1), c.h);
      exact.Fill(0, 0, 0);
      ASSERT_EQ(BrixScaleFrame(&src.b, &exact.b, nullptr, 11, c.hs, c.hr, c.vs, c.vr, interlaced), 0)
          << c.w << "x" << c.h;
      EXPECT_TRUE(exact.Holds(exact.b.lumaWidth, c.h, 77, 90, 200)) << c.w << "x" << c.h;
    }
    // Two columns fewer falls below the needed width even for the odd case: 425 against 427.
    Frame small(c.w - 2, c.h);
    EXPECT_EQ(BrixScaleFrame(&src.b, &small.b, nullptr, 11, c.hs, c.hr, c.vs, c.vr, 0), -1) << c.w;
  }
}

// A down-scaled gradient keeps its order, and the padding repeats column w' - 2 out to the frame.
TEST(FrameScalers, DownScalePadsTheDestination) {
  Frame src(40, 20);
  src.Fill(0, 128, 128);
  // The largest value is 5 * 39 = 195, so the ramp never wraps and strict order can be tested.
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 40; ++c) src.b.lumaStart[r * src.b.lumaStride + c] = static_cast<unsigned char>(5 * c);
  Frame dst(48, 32);
  dst.Fill(9, 9, 9);
  ASSERT_EQ(BrixScaleFrame(&src.b, &dst.b, nullptr, 11, 5, 4, 5, 4, 0), 0);  // 32 x 16
  const unsigned char* row = dst.b.lumaStart + 3 * dst.b.lumaStride;
  for (int c = 1; c < 31; ++c) EXPECT_GT(row[c], row[c - 1]) << c;
  // Column 31 is inside the 32-column picture yet must equal column 30, so padding replaces the
  // last scaled column as well; rows do the same from row 14.
  for (int c = 31; c < 48; ++c) EXPECT_EQ(row[c], row[30]) << c;
  for (int r = 15; r < 32; ++r) EXPECT_EQ(dst.b.lumaStart[r * dst.b.lumaStride + 5], dst.b.lumaStart[14 * dst.b.lumaStride + 5]);
}

TEST(FrameScalers, ScaleOrCenter) {
  struct Case { const char* what; int mode; unsigned hs, hr, vs, vr; int w, h; int answer; int out_w, out_h; };
  const Case cases[] = {
      {"2x", 0, 2, 1, 2, 1, 80, 48, 0, 160, 96},
      {"5/3", 1, 5, 3, 5, 3, 96, 60, 0, 160, 100},
      {"3/2", 0, 3, 2, 3, 2, 100, 64, 0, 150, 96},
      {"4/3", 0, 4, 3, 4, 3, 120, 72, 0, 160, 96},
      {"5/4", 0, 5, 4, 5, 4, 128, 80, 0, 160, 100},
      {"copy", 0, 1, 1, 1, 1, 100, 60, 0, 100, 60},
      {"centre", 2, 0, 0, 0, 0, 100, 60, 0, 100, 60},
      // Unsupported up-scale ratio: a failure, and nothing written.
      {"7/3 unsupported", 0, 7, 3, 7, 3, 64, 40, -1, 0, 0},
      {"unknown mode", 5, 2, 1, 2, 1, 80, 48, 5, 0, 0},
  };
  for (const Case& c : cases) {
    Frame src(c.w, c.h);
    src.Fill(60, 70, 80);
    Frame dst(160, 112);
    dst.Fill(1, 2, 3);
    // An unknown mode comes back as the answer itself, here 5, while an unsupported ratio gives
    // -1.
    EXPECT_EQ(BrixYV12_ScaleOrCenter(&src.b, &dst.b, c.w, c.h, c.mode, c.hs, c.hr, c.vs, c.vr), c.answer) << c.what;
    if (c.out_w == 0) {
      EXPECT_TRUE(dst.Holds(160, 112, 1, 2, 3)) << c.what << " touched the destination";
      continue;
    }
    // For 3/2 the 150 x 96 picture lands at (5, 8) in the 160 x 112 frame.
    const int ox = (160 - c.out_w) / 2, oy = (112 - c.out_h) / 2;
    EXPECT_TRUE(dst.Holds(c.out_w, c.out_h, 60, 70, 80, ox, oy)) << c.what;
    // Centring keeps the old margin values, whereas the other successful cases blacken luma to 0
    // left and right of the rows they cover.
    if (c.mode == 2) {
      EXPECT_TRUE(dst.Holds(ox, 112, 1, 2, 3)) << c.what << " centring leaves the margins";
    } else if (ox > 0) {
      EXPECT_EQ(dst.b.lumaStart[oy * dst.b.lumaStride], 0) << c.what << " margin of a covered row";
      EXPECT_EQ(dst.b.lumaStart[(oy + 1) * dst.b.lumaStride + 159], 0) << c.what;
    }
    // Column 80 lies within the picture's columns in every case, so this reads the row just above
    // it, which must keep the fill value 1.
    if (oy > 0) {
      EXPECT_EQ(dst.b.lumaStart[(oy - 1) * dst.b.lumaStride + 80], 1) << c.what << " rows outside the band";
    }
  }
}

}  // namespace
