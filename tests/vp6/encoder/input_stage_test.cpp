// Input stage: every accepted format, bottom-up and top-down storage, padding, alpha, sizes.
#include "vp6/encoder/input_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vp6/encoder/color_convert.h"

namespace {

// Feeds synthetic pixel buffers through the input stage and compares the resulting planes with
// expected samples or with a second conversion. A test creates a fixture, which initialises the
// colour tables and the source state, then calls resize and then convert. Convert is given no
// dimensions, so size and row direction reach it only through the state and picture that resize
// prepared. Format describes how a buffer is laid out, Storage fills one from that description,
// and Planes flattens a converted picture so that two can be compared whole.
struct Stage {
  Stage() {
    InitCCLib();
    EXPECT_EQ(YV12SourceInit(&state), 0);
  }
  ~Stage() { YV12SourceDelete(state); }
  YV12SourceState* state = nullptr;
  VP6Picture picture{};
};

// The cast makes the row offset signed and pointer-wide before the multiplication, so a negative
// stride would also index correctly. Returning int lets samples compare directly with the integer
// expectations.
int Px(const unsigned char* plane, int32_t stride, int x, int y) { return plane[static_cast<ptrdiff_t>(y) * stride + x]; }

// The picture's planes read top-down, visible and padded area alike.
std::vector<int> Planes(const VP6Picture& p, bool alpha = false) {
  std::vector<int> v;
  for (int y = 0; y < p.lumaHeight; ++y)
    for (int x = 0; x < p.lumaWidth; ++x) v.push_back(Px(p.y, p.lumaStride, x, y));
  for (const unsigned char* c : {p.u, p.v})
    for (int y = 0; y < p.chromaHeight; ++y)
      for (int x = 0; x < p.chromaWidth; ++x) v.push_back(Px(c, p.chromaStride, x, y));
  // Alpha shares the luma dimensions and stride. A picture without alpha adds nothing here, so if
  // only one of two pictures has it, their vectors differ in length and the comparison fails.
  if (alpha && p.alpha)
    for (int y = 0; y < p.lumaHeight; ++y)
      for (int x = 0; x < p.lumaWidth; ++x) v.push_back(Px(p.alpha, p.lumaStride, x, y));
  return v;
}

struct Format {
  const char* name;
  uint32_t compression;
  int bits;
  // Rows per plane and bytes per row of each plane, top of the picture first.
  std::vector<std::pair<int, int>> planes(int w, int h) const {
    switch (compression) {
      case 0:
        // 24-bit rows round up to a multiple of four bytes: width 10 gives 30, stored as 32.
        // 32-bit rows need no rounding.
        return {{h, bits == 24 ? (w * 3 + 3) & ~3 : w * 4}};
      case MakeFourCC('Y', 'U', 'Y', '2'):
      case MakeFourCC('Y', 'V', 'Y', 'U'):
      case MakeFourCC('U', 'Y', 'V', 'Y'):
        return {{h, w * 2}};
      case MakeFourCC('Y', 'V', '1', '6'):
        return {{h, w}, {h, w / 2}, {h, w / 2}};
      case MakeFourCC('Y', 'V', 'U', '9'):
        // Both dimensions are divided by four, so 64 x 48 gives 3072 + 2 * 192 = 3456 bytes, which
        // is 9 bits per pixel.
        return {{h, w}, {h / 4, w / 4}, {h / 4, w / 4}};
      case MakeFourCC('Q', 'Z', 'Y', 'A'):
        // Two full-size planes come before the two chroma planes, so 64 x 48 takes 7680 bytes. The
        // 12 bits listed for this format in the table would give only 4608.
        return {{h, w}, {h, w}, {h / 2, w / 2}, {h / 2, w / 2}};
      default:
        // The formats that land here may order U and V differently, but both planes have the same
        // size, so one layout serves them.
        return {{h, w}, {h / 2, w / 2}, {h / 2, w / 2}};
    }
  }
};

const Format kFormats[] = {
    {"RGB24", 0, 24},
    {"RGB32", 0, 32},
    {"I420", MakeFourCC('I', '4', '2', '0'), 12},
    {"YV12", MakeFourCC('Y', 'V', '1', '2'), 12},
    {"Y12I", MakeFourCC('Y', '1', '2', 'I'), 12},
    {"YV16", MakeFourCC('Y', 'V', '1', '6'), 16},
    {"YVU9", MakeFourCC('Y', 'V', 'U', '9'), 9},
    {"YUY2", MakeFourCC('Y', 'U', 'Y', '2'), 16},
    {"YVYU", MakeFourCC('Y', 'V', 'Y', 'U'), 16},
    {"UYVY", MakeFourCC('U', 'Y', 'V', 'Y'), 16},
    {"QZYA", MakeFourCC('Q', 'Z', 'Y', 'A'), 12},
};

// Content as stored with a positive height, and the same picture with the rows of every plane
// reversed (the storage a negative height describes).
std::pair<std::vector<unsigned char>, std::vector<unsigned char>> Storage(const Format& f, int w, int h) {
  std::vector<unsigned char> top, bottom;
  uint32_t seed = 7;
  for (auto [rows, bytes] : f.planes(w, h)) {
    std::vector<unsigned char> plane(static_cast<size_t>(rows) * bytes);
    // The seed is fixed and carries on from plane to plane, so runs repeat exactly while the
    // planes get different content. Unsigned overflow wraps by definition, and the shift skips the
    // generator's weak low bits.
    for (auto& b : plane) b = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
    top.insert(top.end(), plane.begin(), plane.end());
    // Rows are reversed within each plane while the planes keep their order; reversing the whole
    // buffer would swap the planes too.
    for (int r = rows - 1; r >= 0; --r)
      bottom.insert(bottom.end(), plane.begin() + static_cast<ptrdiff_t>(r) * bytes,
                    plane.begin() + static_cast<ptrdiff_t>(r + 1) * bytes);
  }
  return {top, bottom};
}

// Catches a flip that is applied to the wrong planes or in the wrong direction, and a padding
// that reads past the source: reversed rows under a negative height give the same picture.
TEST(InputStage, NegativeHeightReadsReversedStorage) {
  // 64 x 48 is already a multiple of 16 and gets no padding; 40 x 36 pads to 48 x 48. Both sizes
  // divide by four, which the YVU9 layout needs.
  for (const auto& f : kFormats)
    for (auto [w, h] : {std::pair{64, 48}, std::pair{40, 36}}) {
      const auto [top, bottom] = Storage(f, w, h);
      ASSERT_EQ(YV12Source_InputSize(f.compression, f.bits, w, h), top.size()) << f.name;
      Stage a, b;
      ASSERT_EQ(YV12Source_Resize(w, -h, &a.picture, a.state), 0);
      ASSERT_EQ(YV12Source_Resize(w, h, &b.picture, b.state), 0);
      ASSERT_EQ(YV12Source_Convert(f.compression, f.bits, bottom.data(), &a.picture, a.state), 0) << f.name;
      ASSERT_EQ(YV12Source_Convert(f.compression, f.bits, top.data(), &b.picture, b.state), 0) << f.name;
      EXPECT_EQ(a.picture.lumaWidth, (w + 15) & ~15);
      EXPECT_EQ(a.picture.lumaHeight, (h + 15) & ~15);
      EXPECT_EQ(Planes(a.picture, true), Planes(b.picture, true)) << f.name << " " << w << "x" << h;
      const bool alpha = (f.compression == 0 && f.bits == 32) || f.name[0] == 'Q';
      EXPECT_EQ(a.picture.alpha != nullptr, alpha) << f.name;
    }
}

TEST(InputStage, ColourValuesOfBlackWhiteAndRed) {
  // Bytes are listed in storage order, blue first. Luma runs from 16 to 235, and greys have both
  // chroma values at 128.
  const struct {
    unsigned char b, g, r;
    int y, u, v;
  } cases[] = {{0, 0, 0, 16, 128, 128}, {255, 255, 255, 235, 128, 128}, {0, 0, 255, 82, 90, 240}};
  for (const auto& c : cases)
    for (int bits : {24, 32}) {
      Stage s;
      const int w = 16, h = 16;
      // A row of 16 pixels takes 48 or 64 bytes, both multiples of four, so there is no row
      // padding and the loop below can step straight through the buffer.
      std::vector<unsigned char> px(static_cast<size_t>(w) * h * bits / 8);
      for (size_t i = 0; i < px.size(); i += bits / 8) {
        px[i] = c.b;
        px[i + 1] = c.g;
        px[i + 2] = c.r;
        // 77 differs from the colour bytes used here, so an alpha plane filled from the wrong
        // channel would show.
        if (bits == 32) px[i + 3] = 77;
      }
      ASSERT_EQ(YV12Source_Resize(w, h, &s.picture, s.state), 0);
      ASSERT_EQ(YV12Source_Convert(0, bits, px.data(), &s.picture, s.state), 0);
      EXPECT_EQ(Px(s.picture.y, s.picture.lumaStride, 5, 5), c.y);
      EXPECT_EQ(Px(s.picture.u, s.picture.chromaStride, 3, 3), c.u);
      EXPECT_EQ(Px(s.picture.v, s.picture.chromaStride, 3, 3), c.v);
      if (bits == 32) {
        EXPECT_EQ(Px(s.picture.alpha, s.picture.lumaStride, 9, 2), 77);
      }
    }
}

// 630 x 470 pads to 640 x 480 by repeating the last column and the last row.
TEST(InputStage, PaddingRepeatsTheLastColumnAndRow) {
  Stage s;
  const int w = 630, h = 470;
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3 / 2);
  // Neighbouring columns differ by 1 and neighbouring rows by 3, modulo 256, so padding copied
  // from an adjacent column or row fails the checks.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(x + 3 * y);
  std::fill(px.begin() + w * h, px.end(), 99);
  // The checks below rely on the negative height keeping this I420 buffer's rows in stored order.
  // Flipped, the bottom right corner would come from row 0 and hold 629 mod 256 = 117 instead of
  // 2036 mod 256 = 244.
  ASSERT_EQ(YV12Source_Resize(w, -h, &s.picture, s.state), 0);
  ASSERT_EQ(YV12Source_Convert(MakeFourCC('I', '4', '2', '0'), 12, px.data(), &s.picture, s.state), 0);
  const VP6Picture& p = s.picture;
  ASSERT_EQ(p.lumaWidth, 640);
  ASSERT_EQ(p.lumaHeight, 480);
  EXPECT_EQ(Px(p.y, p.lumaStride, 639, 10), Px(p.y, p.lumaStride, 629, 10));
  EXPECT_EQ(Px(p.y, p.lumaStride, 100, 479), Px(p.y, p.lumaStride, 100, 469));
  EXPECT_EQ(Px(p.y, p.lumaStride, 639, 479), static_cast<unsigned char>(629 + 3 * 469));
  EXPECT_EQ(Px(p.u, p.chromaStride, 319, 239), 99);
}

// A 24-bit bitmap of width 638 has rows of 1916 bytes; a reader that assumed 1914 would drift.
TEST(InputStage, Rgb24RowsAreRoundedToFourBytes) {
  Stage s;
  const int w = 638, h = 4;
  EXPECT_EQ(YV12Source_InputSize(0, 24, w, h), size_t{1916} * h);
  std::vector<unsigned char> px(size_t{1916} * h, 0);
  // Only the 1914 pixel bytes are filled; the two padding bytes of each row stay 0.
  for (int r = 0; r < h; ++r) std::fill_n(px.begin() + r * 1916, w * 3, static_cast<unsigned char>(r * 60));
  ASSERT_EQ(YV12Source_Resize(w, h, &s.picture, s.state), 0);
  ASSERT_EQ(YV12Source_Convert(0, 24, px.data(), &s.picture, s.state), 0);
  // A bitmap's first stored row is the picture's first row; grey g gives Y = 16 + 219 g / 255.
  for (int r = 0; r < h; ++r) {
    const int g = r * 60;
    EXPECT_NEAR(Px(s.picture.y, s.picture.lumaStride, 637, r), 16 + 219 * g / 255, 1) << r;
  }
}

TEST(InputStage, PackedAndQuarterChroma) {
  Stage s;
  // UYVY rows with U = 100 and U = 101 give U = 100 (no rounding).
  std::vector<unsigned char> uyvy(16 * 2 * 16);
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 16; x += 2) {
      unsigned char* q = &uyvy[(r * 16 + x) * 2];
      // Vertically adjacent rows hold 100 and 101, whose mean is 100.5, so rounding up would give
      // 101.
      q[0] = static_cast<unsigned char>(100 + (r & 1));
      q[1] = 50;
      q[2] = 200;
      q[3] = 60;
    }
  ASSERT_EQ(YV12Source_Resize(16, -16, &s.picture, s.state), 0);
  ASSERT_EQ(YV12Source_Convert(MakeFourCC('U', 'Y', 'V', 'Y'), 16, uyvy.data(), &s.picture, s.state), 0);
  EXPECT_EQ(Px(s.picture.u, s.picture.chromaStride, 2, 2), 100);
  EXPECT_EQ(Px(s.picture.v, s.picture.chromaStride, 2, 2), 200);
  // Column 1 must take the second luma byte of the group, 60, and not the first, 50.
  EXPECT_EQ(Px(s.picture.y, s.picture.lumaStride, 1, 0), 60);

  // YVU9: each quarter-size chroma sample covers a 2 x 2 block of the half-size planes.
  std::vector<unsigned char> yvu9(16 * 16 + 2 * 16, 0);
  // The 256 luma bytes are followed by 16 V samples and then 16 U samples, each a 4 x 4 plane. The
  // size set by the earlier resize still applies.
  for (int i = 0; i < 16; ++i) {
    yvu9[256 + i] = static_cast<unsigned char>(10 + i);  // V
    yvu9[272 + i] = static_cast<unsigned char>(40 + i);  // U
  }
  ASSERT_EQ(YV12Source_Convert(MakeFourCC('Y', 'V', 'U', '9'), 9, yvu9.data(), &s.picture, s.state), 0);
  // For (6, 7) the source sample is row 3, column 3, so V is 10 + 12 + 3 = 25.
  for (auto [x, y] : {std::pair{0, 0}, {1, 1}, {6, 7}, {7, 6}})
    EXPECT_EQ(Px(s.picture.v, s.picture.chromaStride, x, y), 10 + (y / 2) * 4 + x / 2);
  EXPECT_EQ(Px(s.picture.u, s.picture.chromaStride, 5, 2), 40 + 4 + 2);
}

TEST(InputStage, RefusedFormatsAndSizes) {
  Stage s;
  EXPECT_EQ(YV12Source_CanConvert(0, 16), 0);
  EXPECT_EQ(YV12Source_CanConvert(MakeFourCC('D', 'I', 'B', ' '), 32), 1);
  EXPECT_EQ(YV12Source_CanConvert(MakeFourCC('M', 'J', 'P', 'G'), 24), 0);
  unsigned char px[64] = {};
  ASSERT_EQ(YV12Source_Resize(4, 4, &s.picture, s.state), 0);
  // The return conventions differ: convert answers 0 on success and 1 on refusal, while the
  // CanConvert query answers 1 for a format it accepts.
  EXPECT_EQ(YV12Source_Convert(MakeFourCC('M', 'J', 'P', 'G'), 24, px, &s.picture, s.state), 1);
  // Odd width, odd height and zero width are refused. 18 is even but does not divide by four, as
  // YVU9 needs. 4096 x 16 is refused although both dimensions are even.
  const struct {
    uint32_t c;
    int bits, w, h;
  } refused[] = {{0, 32, 321, 240}, {0, 32, 320, 241}, {0, 32, 0, 240}, {MakeFourCC('Y', 'V', 'U', '9'), 9, 18, 16},
                 {0, 24, 4096, 16}};
  for (const auto& r : refused) EXPECT_EQ(YV12Source_InputSize(r.c, r.bits, r.w, r.h), 0u) << r.w << "x" << r.h;
  // A negative height only sets the row direction, so the size uses its magnitude: 307200 bytes.
  EXPECT_EQ(YV12Source_InputSize(0, 32, 320, -240), size_t{320} * 240 * 4);
}

}  // namespace
