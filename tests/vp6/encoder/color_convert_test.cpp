// Colour conversion to YV12: reference colours, packed byte orders, fields, bottom-up and odd sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "vp6/encoder/color_convert.h"
#include "vp6/common/processor.h"

namespace {

struct Bgr {
  unsigned char b, g, r;
};

// A packed RGB picture of one colour per row.
std::vector<unsigned char> RgbPicture(int bpp, int width, const std::vector<Bgr>& rows) {
  std::vector<unsigned char> pic(static_cast<size_t>(width) * bpp * rows.size(), 0x5A);
  for (size_t r = 0; r < rows.size(); ++r)
    for (int c = 0; c < width; ++c) {
      unsigned char* p = &pic[(r * width + c) * bpp];
      p[0] = rows[r].b, p[1] = rows[r].g, p[2] = rows[r].r;
    }
  return pic;
}

// Planes with a guard band after each, so a write past a plane shows.
struct Planes {
  static constexpr int kGuard = 64;
  int w, h;
  std::vector<unsigned char> y, u, v;
  Planes(int width, int height)
      : w(width), h(height), y(width * height + kGuard, 0xEE), u(width * height / 4 + kGuard, 0xEE),
        v(width * height / 4 + kGuard, 0xEE) {}
  bool Untouched() const {
    for (const auto* p : {&y, &u, &v})
      for (unsigned char b : *p)
        if (b != 0xEE) return false;
    return true;
  }
  bool GuardsIntact() const {
    for (int i = 0; i < kGuard; ++i)
      if (y[w * h + i] != 0xEE || u[w * h / 4 + i] != 0xEE || v[w * h / 4 + i] != 0xEE) return false;
    return true;
  }
};

class ColorConvert : public ::testing::Test {
 protected:
  void SetUp() override { InitCCLib(); }
};

// The reference colours through both RGB layouts, frame-wise and field-wise; a fault in the
// coefficient tables, the byte order or the chroma averaging shows as a wrong value.
TEST_F(ColorConvert, ReferenceColours) {
  struct Colour {
    const char* name;
    Bgr bgr;
    int y, u, v;
  };
  const Colour colours[] = {
      {"black", {0, 0, 0}, 16, 128, 128},
      {"white", {255, 255, 255}, 235, 128, 128},
      {"red", {0, 0, 255}, 82, 90, 240},
  };
  struct Converter {
    const char* name;
    int bpp;
    void (*f)(const unsigned char*, int, int, unsigned char*, unsigned char*, unsigned char*, int, int);
  };
  const Converter converters[] = {
      {"RGB24toYV12", 3, RGB24toYV12},   {"RGB32toYV12", 4, RGB32toYV12},
      {"RGB24toYV12F", 3, RGB24toYV12F}, {"RGB32toYV12F", 4, RGB32toYV12F},
  };
  const int w = 8, h = 4;
  for (const Converter& cv : converters)
    for (const Colour& c : colours) {
      auto pic = RgbPicture(cv.bpp, w, std::vector<Bgr>(h, c.bgr));
      Planes p(w, h);
      cv.f(pic.data(), w, h, p.y.data(), p.u.data(), p.v.data(), w * cv.bpp, w);
      for (int i = 0; i < w * h; ++i) ASSERT_EQ(p.y[i], c.y) << cv.name << " " << c.name << " luma " << i;
      for (int i = 0; i < w * h / 4; ++i) {
        ASSERT_EQ(p.u[i], c.u) << cv.name << " " << c.name << " U " << i;
        ASSERT_EQ(p.v[i], c.v) << cv.name << " " << c.name << " V " << i;
      }
      EXPECT_TRUE(p.GuardsIntact()) << cv.name;
    }
}

// Byte order of each packed layout and the unrounded vertical chroma average (100, 101 -> 100).
TEST_F(ColorConvert, PackedLayouts) {
  struct Case {
    const char* name;
    CCConvertFunc f;
    unsigned char top[4], bottom[4];  // one pixel pair per row
  };
  // Each row carries Y0 = 10, Y1 = 20 (bottom 30, 40), U = 100/101, V = 200/203.
  const Case cases[] = {
      {"UYVY", UYVYtoYV12, {100, 10, 200, 20}, {101, 30, 203, 40}},
      {"YUY2", YUY2toYV12, {10, 100, 20, 200}, {30, 101, 40, 203}},
      {"YVYU", YVYUtoYV12, {10, 200, 20, 100}, {30, 203, 40, 101}},
  };
  for (const Case& c : cases) {
    unsigned char src[8];
    std::memcpy(src, c.top, 4);
    std::memcpy(src + 4, c.bottom, 4);
    Planes p(2, 2);
    c.f(src, 2, 2, p.y.data(), p.u.data(), p.v.data(), 4, 2);
    EXPECT_EQ(p.y[0], 10) << c.name;
    EXPECT_EQ(p.y[1], 20) << c.name;
    EXPECT_EQ(p.y[2], 30) << c.name;
    EXPECT_EQ(p.y[3], 40) << c.name;
    EXPECT_EQ(p.u[0], 100) << c.name;
    EXPECT_EQ(p.v[0], 201) << c.name;
    EXPECT_TRUE(p.GuardsIntact()) << c.name;
  }
}

// Field-wise conversion keeps each field's chroma apart: red even rows and black odd rows give
// alternating chroma rows (frame-wise would mix them), and the luma rows land interleaved.
TEST_F(ColorConvert, FieldsKeepTheirOwnChroma) {
  const int w = 4, h = 8;
  std::vector<Bgr> rows;
  for (int r = 0; r < h; ++r) rows.push_back(r % 2 ? Bgr{0, 0, 0} : Bgr{0, 0, 255});
  struct Case {
    const char* name;
    void (*f)(const unsigned char*, int, int, unsigned char*, unsigned char*, unsigned char*, int, int);
    int bpp;
  };
  for (const Case& c : {Case{"RGB24", RGB24toYV12F, 3}, Case{"RGB32", RGB32toYV12F, 4}}) {
    auto pic = RgbPicture(c.bpp, w, rows);
    Planes p(w, h);
    c.f(pic.data(), w, h, p.y.data(), p.u.data(), p.v.data(), w * c.bpp, w);
    for (int r = 0; r < h; ++r) EXPECT_EQ(p.y[r * w], r % 2 ? 16 : 82) << c.name << " luma row " << r;
    for (int r = 0; r < h / 2; ++r) {
      EXPECT_EQ(p.u[r * w / 2], r % 2 ? 128 : 90) << c.name << " U row " << r;
      EXPECT_EQ(p.v[r * w / 2 + 1], r % 2 ? 128 : 240) << c.name << " V row " << r;
    }
    EXPECT_TRUE(p.GuardsIntact());
  }
  // The packed field-wise entries: odd rows carry U 50, even rows U 150.
  std::vector<unsigned char> yuy2(w * 2 * h);
  for (int r = 0; r < h; ++r)
    for (int pair = 0; pair < w / 2; ++pair) {
      unsigned char* q = &yuy2[r * w * 2 + pair * 4];
      q[0] = q[2] = static_cast<unsigned char>(r), q[1] = r % 2 ? 50 : 150, q[3] = 128;
    }
  Planes p(w, h);
  YUY2toYV12F(yuy2.data(), w, h, p.y.data(), p.u.data(), p.v.data(), w * 2, w);
  for (int r = 0; r < h; ++r) EXPECT_EQ(p.y[r * w], r) << "YUY2 luma row " << r;
  for (int r = 0; r < h / 2; ++r) EXPECT_EQ(p.u[r * w / 2], r % 2 ? 50 : 150) << "YUY2 U row " << r;
}

// A bottom-up picture addressed from its last row with a negative stride comes out upright.
TEST_F(ColorConvert, NegativeSourceStride) {
  const int w = 2, h = 4;
  std::vector<Bgr> rows = {{0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {255, 255, 255}};  // stored bottom-up
  auto pic = RgbPicture(3, w, rows);
  Planes p(w, h);
  RGB24toYV12(pic.data() + (h - 1) * w * 3, w, h, p.y.data(), p.u.data(), p.v.data(), -w * 3, w);
  const int expect[] = {235, 235, 16, 16};
  for (int r = 0; r < h; ++r) EXPECT_EQ(p.y[r * w], expect[r]) << "row " << r;
}

// An odd width or height is refused by every converter: nothing is read past the source rows or
// written into any plane.
TEST_F(ColorConvert, OddSizesAreRefused) {
  struct Case {
    const char* name;
    CCConvertFunc f;
    int bpp;
  };
  const Case cases[] = {{"RGB24", RGB24toYV12, 3}, {"RGB32", RGB32toYV12, 4}, {"UYVY", UYVYtoYV12, 2},
                        {"YUY2", YUY2toYV12, 2},   {"YVYU", YVYUtoYV12, 2},   {"YCgCo", RGB24toYCgCo, 3}};
  const int sizes[][2] = {{5, 4}, {4, 5}, {5, 5}};
  for (const Case& c : cases)
    for (const auto& s : sizes) {
      std::vector<unsigned char> src(static_cast<size_t>(s[0]) * c.bpp * s[1], 0x40);
      Planes p(6, 6);
      c.f(src.data(), s[0], s[1], p.y.data(), p.u.data(), p.v.data(), s[0] * c.bpp, 6);
      EXPECT_TRUE(p.Untouched()) << c.name << " " << s[0] << "x" << s[1];
    }
}

// The lossless-style YCgCo conversion: per-pixel luma, chroma from each pair's second pixel, and
// the chroma row written last by the odd row.
TEST_F(ColorConvert, YCgCo) {
  const unsigned char src[] = {10, 20, 30, 40, 100, 200,   // row 0
                               0,  0,  0,  0,  0,   0};    // row 1
  Planes p(2, 2);
  RGB24toYCgCo(src, 2, 2, p.y.data(), p.u.data(), p.v.data(), 6, 2);
  EXPECT_EQ(p.y[0], 20);
  EXPECT_EQ(p.y[1], 110);
  EXPECT_EQ(p.y[2], 0);
  EXPECT_EQ(p.u[0], 128);  // Cg of row 1's pair
  EXPECT_EQ(p.v[0], 128);  // Co of row 1's pair
  // A picture whose second row repeats the first keeps the first row's chroma.
  Planes one(2, 2);
  const unsigned char twice[] = {10, 20, 30, 40, 100, 200, 10, 20, 30, 40, 100, 200};
  RGB24toYCgCo(twice, 2, 2, one.y.data(), one.u.data(), one.v.data(), 6, 2);
  EXPECT_EQ(one.u[0], 118);  // (100 - (40 + 200) / 2) / 2 + 128
  EXPECT_EQ(one.v[0], 208);  // (200 - 40) / 2 + 128
}

}  // namespace
