// Fixed-ratio line and band scalers, the generic down-scaler, and the frame-level drivers.
#include "vp6/common/frame_scalers.h"

#include <algorithm>
#include <cstring>

#include "vp6/common/brix_mem.h"

namespace {

// One output of a group: a copy of input a, a weighted pair (weights out of 256), or the rounded
// mean of a pair. Index X (the group length) is the first sample of the following group.
enum TapKind : uint8_t { kCopy, kWeighted, kMean };
// Index a or b counts samples from the start of the group. The weights of a kWeighted entry add up
// to 256, which keeps its result within 0..255; kCopy reads only a, and kMean ignores both
// weights.
struct Tap {
  uint8_t kind;
  uint8_t a;
  int16_t wa;
  uint8_t b;
  int16_t wb;
};
// Output k of a group sits at input position k * x / y, and its tap interpolates linearly between
// the two inputs around that point. A table has y meaningful taps and the rest stay zero. x and y
// are at most 5, which is what the local arrays of 5 and 6 entries in the scalers below rely on.
struct Ratio {
  int x;  // inputs per group
  int y;  // outputs per group
  Tap taps[5];
};

// The outputs fall at positions 0, 1.25, 2.5 and 3.75. At 1.25, for example, input 1 gets 0.75 *
// 256 = 192 and input 2 gets 64.
constexpr Ratio k5_4{5, 4, {{kCopy, 0, 0, 0, 0}, {kWeighted, 1, 192, 2, 64}, {kWeighted, 2, 128, 3, 128},
                            {kWeighted, 3, 64, 4, 192}}};
// Positions 0, 1.67 and 3.33: a third of 256 rounds to 85 and the other two thirds take 171, so
// the sum stays 256. No down-scaling table refers to index x, so a band can be scaled without its
// successor.
constexpr Ratio k5_3{5, 3, {{kCopy, 0, 0, 0, 0}, {kWeighted, 1, 85, 2, 171}, {kWeighted, 3, 171, 4, 85}}};
constexpr Ratio k2_1{2, 1, {{kCopy, 0, 0, 0, 0}}};
constexpr Ratio k1_2{1, 2, {{kCopy, 0, 0, 0, 0}, {kMean, 0, 0, 1, 0}}};
// Positions 0, 0.75, 1.5 and 2.25. The last one lies between input 2 and input 3, and input 3 is
// the first sample of the next group.
constexpr Ratio k3_4{3, 4, {{kCopy, 0, 0, 0, 0}, {kWeighted, 0, 64, 1, 192}, {kMean, 1, 0, 2, 0},
                            {kWeighted, 2, 192, 3, 64}}};
constexpr Ratio k2_3{2, 3, {{kCopy, 0, 0, 0, 0}, {kWeighted, 0, 85, 1, 171}, {kWeighted, 1, 171, 2, 85}}};
constexpr Ratio k3_5{3, 5, {{kCopy, 0, 0, 0, 0}, {kWeighted, 0, 102, 1, 154}, {kWeighted, 1, 205, 2, 51},
                            {kWeighted, 1, 51, 2, 205}, {kWeighted, 2, 154, 3, 102}}};
constexpr Ratio k4_5{4, 5, {{kCopy, 0, 0, 0, 0}, {kWeighted, 0, 51, 1, 205}, {kWeighted, 1, 102, 2, 154},
                            {kWeighted, 2, 154, 3, 102}, {kWeighted, 3, 205, 4, 51}}};

// The outputs of one group; the last group of a line or plane has no following sample, so an
// output that would interpolate with it takes the group's own last sample.
inline unsigned char GroupOutput(const Ratio& r, const Tap& t, const int* in, bool last) {
  // ScaleBandUp depends on this test: for the last band it leaves in[r.x] at 0, and blending with
  // that would darken the bottom rows. In ScaleLine the clamped reads make in[r.x] equal to in[r.x
  // - 1] in the last group, so the result is the same either way.
  if (last && ((t.kind != kCopy && t.b == r.x) || t.a == r.x)) return static_cast<unsigned char>(in[r.x - 1]);
  switch (t.kind) {
    case kCopy: return static_cast<unsigned char>(in[t.a]);
    // Adding 128 before the shift rounds to nearest. With weights 192 and 64 on samples 100 and
    // 110 this is (19200 + 7040 + 128) >> 8 = 103.
    case kWeighted: return static_cast<unsigned char>((t.wa * in[t.a] + t.wb * in[t.b] + 128) >> 8);
    default: return static_cast<unsigned char>((in[t.a] + in[t.b] + 1) >> 1);
  }
}

// A line of `width` samples in groups of r.x (a short last group repeats its last sample); writes
// ceil(width / r.x) * r.y samples.
void ScaleLine(const Ratio& r, const unsigned char* src, unsigned int width, unsigned char* dst) {
  // width - 1 below is unsigned and would wrap for an empty line.
  if (width == 0) return;
  // The group count is rounded up, so dst needs room for whole groups. A width of 7 at 5:4 gives 2
  // groups and 8 samples written.
  const unsigned int groups = (width + r.x - 1) / r.x;
  for (unsigned int g = 0; g < groups; ++g) {
    int in[6];
    // Reads r.x + 1 samples, the extra one being the start of the next group. The clamp keeps
    // every read inside the line: with width 7 at 5:4 the second group takes samples 5, 6, 6, 6, 6
    // and 6.
    for (int i = 0; i <= r.x; ++i) in[i] = src[std::min<unsigned int>(g * r.x + i, width - 1)];
    const bool last = g + 1 == groups;
    for (int k = 0; k < r.y; ++k) dst[g * r.y + k] = GroupOutput(r, r.taps[k], in, last);
  }
}

// r.x source rows into r.y destination rows (down-scaling ratios never read a following row).
void ScaleBandDown(const Ratio& r, const unsigned char* src, unsigned int src_stride, unsigned char* dst,
                   unsigned int dst_stride, unsigned int width) {
  for (unsigned int c = 0; c < width; ++c) {
    int in[6] = {};
    for (int i = 0; i < r.x; ++i) in[i] = src[i * src_stride + c];
    // Passing false for `last` is right even for the bottom band, since no down-scaling tap uses
    // index r.x.
    for (int k = 0; k < r.y; ++k) dst[k * dst_stride + c] = GroupOutput(r, r.taps[k], in, false);
  }
}

// In place: inputs at rows 0..x-1, the next band's first row at row y (unless `last`).
void ScaleBandUp(const Ratio& r, unsigned char* band, unsigned int stride, unsigned int width, bool last) {
  for (unsigned int c = 0; c < width; ++c) {
    int in[6] = {};
    // The inputs lie packed in the first x rows and the outputs spread over y rows of the same
    // memory, so the column's inputs are all loaded before any row is written.
    for (int i = 0; i < r.x; ++i) in[i] = band[i * stride + c];
    // The next band must already hold its horizontally scaled input rows. Its first row reads the
    // same before and after that band is scaled, because output 0 of each table is a plain copy of
    // input 0.
    if (!last) in[r.x] = band[r.y * stride + c];
    unsigned char out[5];
    for (int k = 0; k < r.y; ++k) out[k] = GroupOutput(r, r.taps[k], in, last);
    for (int k = 0; k < r.y; ++k) band[k * stride + c] = out[k];
  }
}

}  // namespace

// These members bind one ratio table each to the common line signature, so that they can be held
// in the function pointers below. Each writes whole groups, which may run past the rounded-up
// scaled width.
void HorizontalLine_5_4_Scale_C(const unsigned char* s, unsigned int w, unsigned char* d) { ScaleLine(k5_4, s, w, d); }
void HorizontalLine_5_3_Scale_C(const unsigned char* s, unsigned int w, unsigned char* d) { ScaleLine(k5_3, s, w, d); }
void HorizontalLine_2_1_Scale_C(const unsigned char* s, unsigned int w, unsigned char* d) { ScaleLine(k2_1, s, w, d); }
void HorizontalLine_1_2_Scale_C(const unsigned char* s, unsigned int w, unsigned char* d) { ScaleLine(k1_2, s, w, d); }
void HorizontalLine_3_4_Scale_C(const unsigned char* s, unsigned int w, unsigned char* d) { ScaleLine(k3_4, s, w, d); }
void HorizontalLine_2_3_Scale_C(const unsigned char* s, unsigned int w, unsigned char* d) { ScaleLine(k2_3, s, w, d); }
void HorizontalLine_3_5_Scale_C(const unsigned char* s, unsigned int w, unsigned char* d) { ScaleLine(k3_5, s, w, d); }
void HorizontalLine_4_5_Scale_C(const unsigned char* s, unsigned int w, unsigned char* d) { ScaleLine(k4_5, s, w, d); }
// The 1:1 member of the line family; it writes exactly w samples and therefore needs no slack in
// the destination.
void HorizontalLine_Copy(const unsigned char* s, unsigned int w, unsigned char* d) { std::memcpy(d, s, w); }

// Reads 5 rows of w samples from s and writes 4 rows to d; the strides of the two sides are
// independent.
void VerticalBand_5_4_Scale_C(const unsigned char* s, unsigned int ss, unsigned char* d, unsigned int ds,
                              unsigned int w) {
  ScaleBandDown(k5_4, s, ss, d, ds, w);
}
void VerticalBand_5_3_Scale_C(const unsigned char* s, unsigned int ss, unsigned char* d, unsigned int ds,
                              unsigned int w) {
  ScaleBandDown(k5_3, s, ss, d, ds, w);
}
// Keeps the first row of each pair and drops the second without any blending.
void VerticalBand_2_1_Scale_C(const unsigned char* s, unsigned int ss, unsigned char* d, unsigned int ds,
                              unsigned int w) {
  ScaleBandDown(k2_1, s, ss, d, ds, w);
}
// Smooths vertically with weights 3, 10 and 3 out of 16 and writes a single row, so the
// destination stride has no use. It reads the row before s as well as the one after it, and the
// caller must provide both. Column values 10, 20 and 30 give (30 + 200 + 90 + 8) >> 4 = 20.
void VerticalBand_2_1_Scale_i_C(const unsigned char* s, unsigned int ss, unsigned char* d,
                                [[maybe_unused]] unsigned int ds, unsigned int w) {
  // The stride is made signed because c - ss in unsigned arithmetic would wrap to a large positive
  // index instead of reaching the row above.
  const ptrdiff_t step = ss;
  for (unsigned int c = 0; c < w; ++c)
    d[c] = static_cast<unsigned char>((3 * s[c - step] + 10 * s[c] + 3 * s[c + step] + 8) >> 4);
}

// Defines two in-place members per ratio. The plain one reads row Y below its band as the
// interpolation partner; the Last one never touches that row, so it is the one to use when nothing
// follows the band.
#define BRIX_UP_BANDS(X, Y, R)                                                                       \
  void VerticalBand_##X##_##Y##_Scale_C(unsigned char* b, unsigned int s, unsigned int w) {          \
    ScaleBandUp(R, b, s, w, false);                                                                  \
  }                                                                                                  \
  void LastVerticalBand_##X##_##Y##_Scale_C(unsigned char* b, unsigned int s, unsigned int w) {      \
    ScaleBandUp(R, b, s, w, true);                                                                   \
  }
BRIX_UP_BANDS(1, 2, k1_2)
BRIX_UP_BANDS(3, 4, k3_4)
BRIX_UP_BANDS(2, 3, k2_3)
BRIX_UP_BANDS(3, 5, k3_5)
BRIX_UP_BANDS(4, 5, k4_5)
#undef BRIX_UP_BANDS

BrixHScaleFunc BrixHorizontalLine_5_4_Scale = HorizontalLine_5_4_Scale_C;
// The pointers have static initial values, so scaling works even if ScaleMachineSpecificConfig has
// not run. FixedFor and UpRatioFor read them on every call, so a changed pointer takes effect from
// the next plane. Any replacement must keep to the same rows read and written as the portable
// member, as buffers are sized for those.
BrixVScaleFunc BrixVerticalBand_5_4_Scale = VerticalBand_5_4_Scale_C;
BrixHScaleFunc BrixHorizontalLine_5_3_Scale = HorizontalLine_5_3_Scale_C;
BrixVScaleFunc BrixVerticalBand_5_3_Scale = VerticalBand_5_3_Scale_C;
BrixHScaleFunc BrixHorizontalLine_2_1_Scale = HorizontalLine_2_1_Scale_C;
BrixVScaleFunc BrixVerticalBand_2_1_Scale = VerticalBand_2_1_Scale_C;
// The only down-scaling band member that reads a row above its source pointer; Scale2D lays out
// its band buffer to allow for that.
BrixVScaleFunc BrixVerticalBand_2_1_Scale_i = VerticalBand_2_1_Scale_i_C;
BrixHScaleFunc BrixHorizontalLine_1_2_Scale = HorizontalLine_1_2_Scale_C;
BrixVScaleInPlaceFunc BrixVerticalBand_1_2_Scale = VerticalBand_1_2_Scale_C;
BrixVScaleInPlaceFunc BrixLastVerticalBand_1_2_Scale = LastVerticalBand_1_2_Scale_C;
BrixHScaleFunc BrixHorizontalLine_3_4_Scale = HorizontalLine_3_4_Scale_C;
BrixVScaleInPlaceFunc BrixVerticalBand_3_4_Scale = VerticalBand_3_4_Scale_C;
BrixVScaleInPlaceFunc BrixLastVerticalBand_3_4_Scale = LastVerticalBand_3_4_Scale_C;
BrixHScaleFunc BrixHorizontalLine_2_3_Scale = HorizontalLine_2_3_Scale_C;
BrixVScaleInPlaceFunc BrixVerticalBand_2_3_Scale = VerticalBand_2_3_Scale_C;
BrixVScaleInPlaceFunc BrixLastVerticalBand_2_3_Scale = LastVerticalBand_2_3_Scale_C;
BrixHScaleFunc BrixHorizontalLine_3_5_Scale = HorizontalLine_3_5_Scale_C;
BrixVScaleInPlaceFunc BrixVerticalBand_3_5_Scale = VerticalBand_3_5_Scale_C;
BrixVScaleInPlaceFunc BrixLastVerticalBand_3_5_Scale = LastVerticalBand_3_5_Scale_C;
BrixHScaleFunc BrixHorizontalLine_4_5_Scale = HorizontalLine_4_5_Scale_C;
BrixVScaleInPlaceFunc BrixVerticalBand_4_5_Scale = VerticalBand_4_5_Scale_C;
BrixVScaleInPlaceFunc BrixLastVerticalBand_4_5_Scale = LastVerticalBand_4_5_Scale_C;

// Stores the same members that the initialisers above already hold, so calling it again, or not at
// all, changes nothing.
void ScaleMachineSpecificConfig() {
  // No SIMD scaler is written yet: every processor level takes the portable members.
  BrixHorizontalLine_5_4_Scale = HorizontalLine_5_4_Scale_C;
  BrixVerticalBand_5_4_Scale = VerticalBand_5_4_Scale_C;
  BrixHorizontalLine_5_3_Scale = HorizontalLine_5_3_Scale_C;
  BrixVerticalBand_5_3_Scale = VerticalBand_5_3_Scale_C;
  BrixHorizontalLine_2_1_Scale = HorizontalLine_2_1_Scale_C;
  BrixVerticalBand_2_1_Scale = VerticalBand_2_1_Scale_C;
  BrixVerticalBand_2_1_Scale_i = VerticalBand_2_1_Scale_i_C;
  BrixHorizontalLine_1_2_Scale = HorizontalLine_1_2_Scale_C;
  BrixVerticalBand_1_2_Scale = VerticalBand_1_2_Scale_C;
  BrixLastVerticalBand_1_2_Scale = LastVerticalBand_1_2_Scale_C;
  BrixHorizontalLine_3_4_Scale = HorizontalLine_3_4_Scale_C;
  BrixVerticalBand_3_4_Scale = VerticalBand_3_4_Scale_C;
  BrixLastVerticalBand_3_4_Scale = LastVerticalBand_3_4_Scale_C;
  BrixHorizontalLine_2_3_Scale = HorizontalLine_2_3_Scale_C;
  BrixVerticalBand_2_3_Scale = VerticalBand_2_3_Scale_C;
  BrixLastVerticalBand_2_3_Scale = LastVerticalBand_2_3_Scale_C;
  BrixHorizontalLine_3_5_Scale = HorizontalLine_3_5_Scale_C;
  BrixVerticalBand_3_5_Scale = VerticalBand_3_5_Scale_C;
  BrixLastVerticalBand_3_5_Scale = LastVerticalBand_3_5_Scale_C;
  BrixHorizontalLine_4_5_Scale = HorizontalLine_4_5_Scale_C;
  BrixVerticalBand_4_5_Scale = VerticalBand_4_5_Scale_C;
  BrixLastVerticalBand_4_5_Scale = LastVerticalBand_4_5_Scale_C;
}

// Resamples a line by linear interpolation at any ratio. The steps are distances between
// neighbouring samples, so a step of 1 walks a row and a step equal to the stride walks a column.
// A zero length or ratio leaves the destination as it was.
void Scale1D_c(const unsigned char* source, int source_step, unsigned int source_length,
               unsigned char* destination, int destination_step, unsigned int destination_length,
               unsigned int scale, unsigned int ratio) {
  if (source_length == 0 || ratio == 0) return;
  // Output j sits at source position j * scale / ratio; f is its fraction in units of 1 / ratio.
  for (unsigned int j = 0; j < destination_length; ++j) {
    // The product is formed in 64 bits, as j * scale could exceed 32 bits for large terms of the
    // ratio. With scale 3 and ratio 2, output 1 has pos 3: left is 1, f is 1 and e is 1, so it is
    // the mean of samples 1 and 2.
    const unsigned long long pos = static_cast<unsigned long long>(j) * scale;
    const unsigned int left = std::min<unsigned long long>(pos / ratio, source_length - 1);
    // At the end of the line right falls back onto left; as e + f equals ratio, the blend then
    // gives that last sample unchanged.
    const unsigned int right = std::min(left + 1, source_length - 1);
    const unsigned int f = static_cast<unsigned int>(pos % ratio), e = ratio - f;
    // ratio / 2 rounds the division to nearest, and since the weights sum to ratio the quotient
    // cannot exceed 255.
    const unsigned long long v =
        (ratio / 2 + static_cast<unsigned long long>(e) * source[static_cast<ptrdiff_t>(left) * source_step] +
         static_cast<unsigned long long>(f) * source[static_cast<ptrdiff_t>(right) * source_step]) / ratio;
    destination[static_cast<ptrdiff_t>(j) * destination_step] = static_cast<unsigned char>(v);
  }
}

// Halves a line by taking every second sample unfiltered. Outputs that would lie past the source
// repeat its last sample.
void Scale1D_2t1_ps(const unsigned char* source, int source_step, unsigned int source_length,
                    unsigned char* destination, int destination_step, unsigned int destination_length) {
  if (source_length == 0) return;
  for (unsigned int j = 0; j < destination_length; ++j)
    destination[static_cast<ptrdiff_t>(j) * destination_step] = source[static_cast<ptrdiff_t>(std::min(2 * j, source_length - 1)) * source_step];
}

// Halves a line with the 3-10-3 filter centred on every second sample. The first output is copied
// as it is, having no sample before it.
void Scale1D_2t1_i(const unsigned char* source, int source_step, unsigned int source_length,
                   unsigned char* destination, int destination_step, unsigned int destination_length) {
  if (source_length == 0 || destination_length == 0) return;
  destination[0] = source[0];
  for (unsigned int j = 1; j < destination_length; ++j) {
    const unsigned int i = std::min(2 * j, source_length - 1);
    // The neighbours are clamped to the line. For a source of one sample i is 0 even though j
    // starts at 1, hence the test before i - 1.
    const unsigned int above = i > 0 ? i - 1 : 0, below = std::min(i + 1, source_length - 1);
    destination[static_cast<ptrdiff_t>(j) * destination_step] = static_cast<unsigned char>(
        (3 * source[static_cast<ptrdiff_t>(above) * source_step] + 10 * source[static_cast<ptrdiff_t>(i) * source_step] + 3 * source[static_cast<ptrdiff_t>(below) * source_step] + 8) >> 4);
  }
}

// Takes the same arguments as the two 2:1 members above and leaves the destination untouched.
void NullScale(const unsigned char*, int, unsigned int, unsigned char*, int, unsigned int) {}

namespace {

// A line and a band routine for one ratio, x inputs to y outputs. Scale2D looks up the two
// directions separately and takes h from one result and v from the other, so the ratios may
// differ.
struct Fixed {
  BrixHScaleFunc h;
  BrixVScaleFunc v;
  int x, y;
};

// ratio * 10 / scale of 8, 6 or 5 names a fixed down-scaling routine pair.
bool FixedFor(unsigned int scale, unsigned int ratio, bool interlaced, Fixed* out) {
  // The truncated quotient only proposes a candidate; the cross product in each case then demands
  // the exact ratio. Scale 7 with ratio 6 gives 60 / 7 = 8, but 6 * 5 is not 7 * 4, so the answer
  // is false and the generic scaler is used. *out may be filled even then. scale must not be zero.
  switch (ratio * 10 / scale) {
    case 8: *out = {BrixHorizontalLine_5_4_Scale, BrixVerticalBand_5_4_Scale, 5, 4}; return ratio * 5 == scale * 4;
    case 6: *out = {BrixHorizontalLine_5_3_Scale, BrixVerticalBand_5_3_Scale, 5, 3}; return ratio * 5 == scale * 3;
    // Interlaced pictures get the row-dropping member, because the 3-10-3 filter would mix
    // neighbouring rows, which belong to different fields.
    case 5:
      *out = {BrixHorizontalLine_2_1_Scale, interlaced ? BrixVerticalBand_2_1_Scale : BrixVerticalBand_2_1_Scale_i, 2, 1};
      return ratio * 2 == scale;
    default: return false;
  }
}

// Owns a block from the memory layer for the span of one call.
struct Scratch {
  // Null after a failed allocation, so every user tests it before the first access. Copying is
  // deleted because two owners would free the same block twice.
  unsigned char* p = nullptr;
  explicit Scratch(size_t n) : p(static_cast<unsigned char*>(brix_malloc(n))) {}
  ~Scratch() { brix_free(p); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// Size times ratio / scale, rounded up, with a 64-bit product. 176 at scale 5 and ratio 4 is (5 +
// 704 - 1) / 5 = 141. The size must be positive and scale nonzero.
inline int ScaledSize(int size, unsigned int scale, unsigned int ratio) {
  return static_cast<int>((scale + static_cast<unsigned long long>(ratio) * size - 1) / scale);
}

}  // namespace

// Scales a plane to ratio / scale of its size in two passes, first all rows horizontally into a
// scratch plane, then vertically into the destination. The destination must hold the rounded-up
// output size; it is not checked here, ScalePlane does so beforehand. Answers 0, or -1 for bad
// arguments or failed allocation.
int Scale2D(const unsigned char* source, int source_stride, int source_width, int source_height,
            unsigned char* destination, int destination_stride, unsigned int h_scale, unsigned int h_ratio,
            unsigned int v_scale, unsigned int v_ratio, int interlaced) {
  if (h_scale == 0 || v_scale == 0 || source_width <= 0 || source_height <= 0) return -1;
  const int out_w = ScaledSize(source_width, h_scale, h_ratio);
  const int out_h = ScaledSize(source_height, v_scale, v_ratio);
  Fixed hf{}, vf{};
  const bool h_fixed = FixedFor(h_scale, h_ratio, interlaced != 0, &hf);
  const bool v_fixed = FixedFor(v_scale, v_ratio, interlaced != 0, &vf);

  // Horizontal pass into an intermediate of out_w x source_height (fixed lines may run a group
  // past out_w, hence the slack).
  const int mid_stride = out_w + 8;
  // At 5:4 a width of 176 makes 36 groups and so 144 samples, while out_w is 141. The overrun of a
  // fixed line is at most 3 samples, which the 8 spare ones absorb.
  Scratch mid(static_cast<size_t>(mid_stride) * source_height);
  if (!mid.p) return -1;
  for (int r = 0; r < source_height; ++r) {
    const unsigned char* s = source + static_cast<ptrdiff_t>(r) * source_stride;
    unsigned char* m = mid.p + static_cast<ptrdiff_t>(r) * mid_stride;
    if (h_fixed)
      hf.h(s, source_width, m);
    else if (h_ratio == h_scale)
      std::memcpy(m, s, out_w);
    else if (h_ratio * 2 == h_scale)
      Scale1D_2t1_ps(s, 1, source_width, m, 1, out_w);
    else
      Scale1D_c(s, 1, source_width, m, 1, out_w, h_scale, h_ratio);
  }

  if (v_fixed) {
    // Bands of vf.x rows, preceded by the row above (the 3-10-3 filter reads it); rows past the
    // source repeat the last one.
    Scratch band(static_cast<size_t>(mid_stride) * (vf.x + 1) + static_cast<size_t>(mid_stride) * vf.y);
    if (!band.p) return -1;
    // The output rows follow the vf.x + 1 input rows in the same block.
    unsigned char* out_rows = band.p + static_cast<size_t>(mid_stride) * (vf.x + 1);
    const int bands = (source_height + vf.x - 1) / vf.x;
    for (int b = 0; b < bands; ++b) {
      for (int i = -1; i < vf.x; ++i) {
        // Row -1 of the first band becomes row 0, and rows below the source become its last row,
        // so the filters need no edge cases of their own.
        const int r = std::clamp(b * vf.x + i, 0, source_height - 1);
        std::memcpy(band.p + static_cast<ptrdiff_t>(i + 1) * mid_stride, mid.p + static_cast<ptrdiff_t>(r) * mid_stride, out_w);
      }
      // The pointer skips the saved row above, so the band starts at its true first row and that
      // saved row is at minus one stride.
      vf.v(band.p + mid_stride, mid_stride, out_rows, mid_stride, out_w);
      // A short last band still yields vf.y rows, and the surplus is dropped. A height of 7 at 5:4
      // makes 2 bands and 8 rows, of which out_h = 6 are kept.
      for (int k = 0; k < vf.y && b * vf.y + k < out_h; ++k)
        std::memcpy(destination + static_cast<ptrdiff_t>(b * vf.y + k) * destination_stride,
                    out_rows + static_cast<ptrdiff_t>(k) * mid_stride, out_w);
    }
    return 0;
  }
  // Without a fixed vertical routine the plane is handled column by column, with the strides as
  // sample steps.
  for (int c = 0; c < out_w; ++c) {
    const unsigned char* m = mid.p + c;
    unsigned char* d = destination + c;
    if (v_ratio == v_scale)
      for (int r = 0; r < out_h; ++r) d[static_cast<ptrdiff_t>(r) * destination_stride] = m[static_cast<ptrdiff_t>(r) * mid_stride];
    else if (v_ratio * 2 == v_scale && interlaced)
      Scale1D_2t1_ps(m, mid_stride, source_height, d, destination_stride, out_h);
    else if (v_ratio * 2 == v_scale)
      Scale1D_2t1_i(m, mid_stride, source_height, d, destination_stride, out_h);
    else
      Scale1D_c(m, mid_stride, source_height, d, destination_stride, out_h, v_scale, v_ratio);
  }
  return 0;
}

namespace {

// Scales one plane and pads it: columns from w' - 1 to the plane's width repeat column w' - 2,
// rows from h' - 1 to its height repeat row h' - 2.
int ScalePlane(const unsigned char* src, int src_stride, int src_w, int src_h, unsigned char* dst, int dst_stride,
               int dst_w, int dst_h, unsigned int hs, unsigned int hr, unsigned int vs, unsigned int vr,
               int interlaced) {
  const int out_w = ScaledSize(src_w, hs, hr), out_h = ScaledSize(src_h, vs, vr);
  // Checked before anything is written, since Scale2D trusts the destination to be large enough.
  if (out_w > dst_w || out_h > dst_h) return -1;
  if (Scale2D(src, src_stride, src_w, src_h, dst, dst_stride, hs, hr, vs, vr, interlaced) != 0) return -1;
  // Narrower output has no column w' - 2 to repeat and is left unpadded.
  if (out_w >= 2)
    for (int r = 0; r < out_h; ++r) {
      unsigned char* row = dst + static_cast<ptrdiff_t>(r) * dst_stride;
      // The fill begins on the last scaled column and replaces it too. With out_w 141 and dst_w
      // 144, columns 140 to 143 take the value of column 139.
      std::memset(row + out_w - 1, row[out_w - 2], dst_w - out_w + 1);
    }
  // Must come after the column padding, as it copies rows over the full plane width, margin
  // included.
  if (out_h >= 2)
    for (int r = out_h - 1; r < dst_h; ++r)
      std::memcpy(dst + static_cast<ptrdiff_t>(r) * dst_stride, dst + static_cast<ptrdiff_t>(out_h - 2) * dst_stride, dst_w);
  return 0;
}

}  // namespace

// Scales luma and then both chroma planes by the same ratios, chroma at half the luma size. The
// destination must fit each plane by itself: 176 wide at 4/5 needs 141 luma columns, but its
// chroma needs 71, so a lumaWidth of 141 fails and 142 works. After a failure, planes finished
// earlier stay written.
int BrixScaleFrame(const BrixYV12Buffer* source, BrixYV12Buffer* destination, [[maybe_unused]] unsigned char* temporary,
                   [[maybe_unused]] int type, unsigned int h_scale, unsigned int h_ratio, unsigned int v_scale,
                   unsigned int v_ratio, int interlaced) {
  if (!source || !destination || !source->lumaStart || !destination->lumaStart) return -1;
  if (ScalePlane(source->lumaStart, source->lumaStride, source->lumaWidth, source->lumaHeight, destination->lumaStart,
                 destination->lumaStride, destination->lumaWidth, destination->lumaHeight, h_scale, h_ratio, v_scale,
                 v_ratio, interlaced) != 0)
    return -1;
  const unsigned char* src_planes[2] = {source->uStart, source->vStart};
  unsigned char* dst_planes[2] = {destination->uStart, destination->vStart};
  for (int p = 0; p < 2; ++p)
    if (ScalePlane(src_planes[p], source->chromaStride, source->lumaWidth / 2, source->lumaHeight / 2, dst_planes[p],
                   destination->chromaStride, destination->lumaWidth / 2, destination->lumaHeight / 2, h_scale,
                   h_ratio, v_scale, v_ratio, interlaced) != 0)
      return -1;
  return 0;
}

namespace {

// v handles every band but the last and `last` the bottom one; both are null for the 1:1 copy,
// which has no vertical pass.
struct UpRatio {
  BrixHScaleFunc h;
  BrixVScaleInPlaceFunc v;
  BrixVScaleInPlaceFunc last;
  int x, y;
};

// 30 * ratio / scale - 15: 0 is 1_2, 3 is 3_5, 5 is 2_3, 7 is 3_4, 9 is 4_5, 15 a copy.
bool UpRatioFor(unsigned int scale, unsigned int ratio, UpRatio* out) {
  if (scale == 0) return false;
  // Here ratio / scale is the source size over the output size, the inverse of its meaning in
  // Scale2D: scale 2 with ratio 1 doubles. The division truncates, so 3/4 gives 22.5, then 22, and
  // selects case 7. There is no exact check afterwards, so nearby ratios share a case: 74/100 also
  // lands on 7. The signed cast lets ratios below 1/2 go negative and reach the default.
  switch (static_cast<long long>(30ull * ratio / scale) - 15) {
    case 0: *out = {BrixHorizontalLine_1_2_Scale, BrixVerticalBand_1_2_Scale, BrixLastVerticalBand_1_2_Scale, 1, 2}; return true;
    case 3: *out = {BrixHorizontalLine_3_5_Scale, BrixVerticalBand_3_5_Scale, BrixLastVerticalBand_3_5_Scale, 3, 5}; return true;
    case 5: *out = {BrixHorizontalLine_2_3_Scale, BrixVerticalBand_2_3_Scale, BrixLastVerticalBand_2_3_Scale, 2, 3}; return true;
    case 7: *out = {BrixHorizontalLine_3_4_Scale, BrixVerticalBand_3_4_Scale, BrixLastVerticalBand_3_4_Scale, 3, 4}; return true;
    case 9: *out = {BrixHorizontalLine_4_5_Scale, BrixVerticalBand_4_5_Scale, BrixLastVerticalBand_4_5_Scale, 4, 5}; return true;
    case 15: *out = {HorizontalLine_Copy, nullptr, nullptr, 1, 1}; return true;
    default: return false;
  }
}

// Scales a w x h plane and places it in the middle of the destination plane (clipped to it); the
// side margins of the rows it covers are cleared.
int UpScalePlane(const unsigned char* src, int src_stride, int w, int h, unsigned char* dst, int dst_stride, int dst_w,
                 int dst_h, const UpRatio& hr, const UpRatio& vr) {
  // An empty plane counts as success, which lets a picture one row high pass with chroma of height
  // 0.
  if (w <= 0 || h <= 0) return 0;
  const int groups_h = (w + hr.x - 1) / hr.x, bands = (h + vr.x - 1) / vr.x;
  // Sized for whole groups, since the line routines always complete their last group.
  const int work_stride = groups_h * hr.y + 8;
  const int work_rows = (bands + 1) * vr.y;
  Scratch work(static_cast<size_t>(work_stride) * work_rows);
  if (!work.p) return -1;
  const int line_w = groups_h * hr.y;
  // Source row r lands at row (r / x) * y + r % x, so each band's inputs head it; rows past the
  // picture repeat its last row.
  for (int r = 0; r < bands * vr.x; ++r) {
    const int sr = std::min(r, h - 1);
    // Each band's inputs are packed at its top and the remaining rows are left for the band
    // routine to fill. At 3:4, source row 4 goes to work row (4 / 3) * 4 + 1 = 5, while row 3
    // stays open for band 0.
    hr.h(src + static_cast<ptrdiff_t>(sr) * src_stride, w, work.p + static_cast<ptrdiff_t>((r / vr.x) * vr.y + r % vr.x) * work_stride);
  }
  // Runs only after all lines have been scaled, because each band but the last reads the first row
  // of the band below.
  if (vr.v)
    for (int b = 0; b < bands; ++b) {
      unsigned char* band = work.p + static_cast<ptrdiff_t>(b) * vr.y * work_stride;
      (b + 1 == bands ? vr.last : vr.v)(band, work_stride, line_w);
    }
  // The exact scaled size, without the surplus of a partly filled group: a width of 10 at 3:4
  // gives 14 although 4 groups produced 16. When it is larger than the destination, the right and
  // bottom parts are cut off.
  const int out_w = std::min((w * hr.y + hr.x - 1) / hr.x, dst_w);
  const int out_h = std::min((h * vr.y + vr.x - 1) / vr.x, dst_h);
  // An odd remainder leaves the larger margin at the right and bottom. Rows above oy and below the
  // picture are not written.
  const int ox = (dst_w - out_w) / 2, oy = (dst_h - out_h) / 2;
  for (int r = 0; r < out_h; ++r) {
    unsigned char* row = dst + static_cast<ptrdiff_t>(oy + r) * dst_stride;
    std::memset(row, 0, ox);
    std::memcpy(row + ox, work.p + static_cast<ptrdiff_t>(r) * work_stride, out_w);
    std::memset(row + ox + out_w, 0, dst_w - ox - out_w);
  }
  return 0;
}

}  // namespace

// Enlarges the top left width x height part of the source and centres it in the destination. width
// and height give the picture size and are not compared with the source buffer, so the caller must
// keep them within it. Both ratios are resolved before any plane is drawn.
int AnyRatioFrameScale(const BrixYV12Buffer* source, BrixYV12Buffer* destination, int width, int height,
                       unsigned int h_scale, unsigned int h_ratio, unsigned int v_scale, unsigned int v_ratio) {
  UpRatio hr{}, vr{};
  if (!source || !destination || !source->lumaStart || !destination->lumaStart) return -1;
  // An unsupported ratio is a failure, so the caller does not show a frame that was never drawn.
  if (!UpRatioFor(h_scale, h_ratio, &hr) || !UpRatioFor(v_scale, v_ratio, &vr)) return -1;
  if (UpScalePlane(source->lumaStart, source->lumaStride, width, height, destination->lumaStart, destination->lumaStride,
                   destination->lumaWidth, destination->lumaHeight, hr, vr) != 0)
    return -1;
  const unsigned char* src_planes[2] = {source->uStart, source->vStart};
  unsigned char* dst_planes[2] = {destination->uStart, destination->vStart};
  for (int p = 0; p < 2; ++p)
    if (UpScalePlane(src_planes[p], source->chromaStride, width / 2, height / 2, dst_planes[p], destination->chromaStride,
                     destination->lumaWidth / 2, destination->lumaHeight / 2, hr, vr) != 0)
      return -1;
  return 0;
}

// Places the picture in the middle of the destination at its own size. A picture larger than the
// destination loses its right and bottom parts, and margins keep whatever they held before.
int CenterImage(const BrixYV12Buffer* source, BrixYV12Buffer* destination, int width, int height) {
  if (!source || !destination || !source->lumaStart || !destination->lumaStart) return -1;
  const int dst_w = destination->lumaWidth, dst_h = destination->lumaHeight;
  const int w = std::min(width, dst_w), h = std::min(height, dst_h);
  const int ox = (dst_w - w) / 2, oy = (dst_h - h) / 2;
  for (int r = 0; r < h; ++r)
    std::memcpy(destination->lumaStart + static_cast<ptrdiff_t>(oy + r) * destination->lumaStride + ox,
                source->lumaStart + static_cast<ptrdiff_t>(r) * source->lumaStride, w);
  const unsigned char* src_planes[2] = {source->uStart, source->vStart};
  unsigned char* dst_planes[2] = {destination->uStart, destination->vStart};
  for (int p = 0; p < 2; ++p)
    for (int r = 0; r < h / 2; ++r)
      std::memcpy(dst_planes[p] + static_cast<ptrdiff_t>(oy / 2 + r) * destination->chromaStride + ox / 2,
                  src_planes[p] + static_cast<ptrdiff_t>(r) * source->chromaStride, w / 2);
  return 0;
}

// Modes 0 and 1 scale, mode 2 centres and ignores the ratios. Any other mode draws nothing and is
// returned as it came, which is never 0, so a caller should test for nonzero and not just for -1.
int BrixYV12_ScaleOrCenter(const BrixYV12Buffer* source, BrixYV12Buffer* destination, int width, int height, int mode,
                           unsigned int h_scale, unsigned int h_ratio, unsigned int v_scale, unsigned int v_ratio) {
  switch (mode) {
    case 0:
    case 1: return AnyRatioFrameScale(source, destination, width, height, h_scale, h_ratio, v_scale, v_ratio);
    case 2: return CenterImage(source, destination, width, height);
    default: return mode;
  }
}
