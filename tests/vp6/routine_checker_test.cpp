// The one checker of SIMD members. Every routine slot is bound at its reference level (the portable
// one, or for the RGB32 blitter the processor level whose output the SIMD member keeps) and at each
// higher level; wherever a level binds another member, both members run on the same random and
// edge-case inputs and must give the same results. A failure names the routine, the level and the
// input. One table row per slot: a new member is checked by adding its row. Besides the codec's
// own routines the rows cover the colour conversions and blitter the media filters use, the
// scalers of the resize filter and the H.264 kit's preview conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "filters/bicubic_precise_scaler.h"
#include "filters/bicubic_scaler.h"
#include "filters/pp_scaler.h"
#include "platform/h264_kit/preview_writer.h"
#include "vp6/common/inverse_transform.h"
#include "vp6/common/quantizer.h"
#include "vp6/common/subpixel_filters.h"
#include "vp6/encoder/color_convert.h"
#include "vp6/encoder/encoder_routines.h"
#include "vp6/encoder/error_kernels.h"
#include "vp6/encoder/forward_transform.h"
#include "vp6/output/blitters.h"

namespace {

// ---- inputs ---------------------------------------------------------------------------------

constexpr int kSide = 48;  // pixel areas of 48 x 48 bytes, stride 48

// Random bytes, all 0, all 255, a 0/255 checkerboard, values next to the extremes, a gradient.
std::vector<unsigned char> Pixels(std::mt19937& rng, int round) {
  std::vector<unsigned char> p(kSide * kSide);
  for (int i = 0; i < kSide * kSide; ++i) {
    const int x = i % kSide, y = i / kSide;
    switch (round % 6) {
      case 0: p[i] = static_cast<unsigned char>(rng()); break;
      case 1: p[i] = 0; break;
      case 2: p[i] = 255; break;
      case 3: p[i] = ((x + y) & 1) ? 255 : 0; break;
      case 4: p[i] = static_cast<unsigned char>(rng() & 1 ? 255 - (rng() & 3) : rng() & 3); break;
      default: p[i] = static_cast<unsigned char>(x * 5 + y * 3); break;
    }
  }
  return p;
}

// Residuals as the encoder forms them (differences of two pixels), extremes included.
void Residual(std::mt19937& rng, int round, int16_t* r) {
  for (int i = 0; i < 64; ++i) {
    switch (round % 5) {
      case 0: r[i] = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255); break;
      case 1: r[i] = 255; break;
      case 2: r[i] = -255; break;
      case 3: r[i] = static_cast<int16_t>(((i + i / 8) & 1) ? 255 : -255); break;
      default: r[i] = static_cast<int16_t>(rng() & 1 ? (rng() & 1 ? 255 : -255) : 0); break;
    }
  }
}

// A quantiser record built for a random index.
QUANTIZER Quantizer(std::mt19937& rng) {
  QUANTIZER q{};
  q.FrameQIndex = static_cast<int32_t>(rng() % 64);
  VP6_init_quantizer(&q);
  VP6_init_dequantizer(&q);
  return q;
}

// Levels in scan order with nonzero values only in the first `used` positions, within the range
// the tokenizer lets through. Some put every dequantised value between 8000 and 12000 or between
// 5000 and 7000, mostly of one sign (the largest sums): around the sizes up to which 16-bit lanes
// hold both passes.
void Levels(std::mt19937& rng, int used, const int16_t* factors, int16_t* levels) {
  std::memset(levels, 0, 64 * sizeof(int16_t));
  const int kind = static_cast<int>(rng() % 6);
  const int sign = static_cast<int>(rng() % 3);
  for (int i = 0; i < used; ++i) {
    if (kind == 0 && rng() % 3) continue;  // sparse
    int magnitude = kind == 3 ? (rng() & 1 ? 2048 : 2047) : static_cast<int>(rng() % (kind == 1 ? 8 : 2048));
    if (kind == 4) magnitude = (8000 + static_cast<int>(rng() % 4001)) / factors[i];
    if (kind == 5) magnitude = (5000 + static_cast<int>(rng() % 2001)) / factors[i];
    const bool negative = kind >= 4 && sign < 2 ? sign == 1 : (rng() & 1);
    levels[i] = static_cast<int16_t>(negative ? -magnitude : magnitude);
  }
}

std::string Describe(const char* what, int value) { return std::string(what) + " " + std::to_string(value); }

// ---- the table ------------------------------------------------------------------------------

struct Slot {
  const char* routine;
  std::function<void(BrixRoutineLevel)> select;
  std::function<const void*()> bound;
  // One comparison on fresh input; an empty answer when both members agree.
  std::function<std::string(std::mt19937&, int round, const void* portable, const void* candidate)> compare;
  int rounds;
  BrixRoutineLevel reference = BRIX_LEVEL_PORTABLE;
};

template <typename F>
F As(const void* p) {
  return reinterpret_cast<F>(const_cast<void*>(p));
}

void SelectEncoder(BrixRoutineLevel level) { CMachineSpecificConfig(level); }

using SadFn = uint32_t (*)(const unsigned char*, int32_t, const unsigned char*, int32_t, uint32_t, uint32_t);

// SAD members need not stop early: up to the limit the values are equal, beyond it both are above it.
std::string CompareSad(std::mt19937& rng, int round, const void* p, const void* c, bool sixteen) {
  const auto a = Pixels(rng, round), b = Pixels(rng, round / 6);
  const int oa = static_cast<int>(rng() % 9), ob = static_cast<int>(rng() % 9);
  const uint32_t limit = round % 2 ? UINT32_MAX : static_cast<uint32_t>(rng() % (sixteen ? 16000 : 4000));
  const uint32_t initial = sixteen ? 0 : static_cast<uint32_t>(rng() % 50);
  const uint32_t x = As<SadFn>(p)(a.data() + oa, kSide, b.data() + ob, kSide, initial, limit);
  const uint32_t y = As<SadFn>(c)(a.data() + oa, kSide, b.data() + ob, kSide, initial, limit);
  const bool agree = x <= limit ? x == y : y > limit;
  return agree ? "" : "portable " + std::to_string(x) + ", member " + std::to_string(y) + ", limit " + std::to_string(limit);
}

using FourFn = void (*)(const unsigned char*, int32_t, const unsigned char* const*, int32_t, uint32_t, uint32_t*);

// SADs at four positions: each as the single-position member with the same limit gives it.
std::string CompareFourSad(std::mt19937& rng, int round, const void* p, const void* c, bool sixteen) {
  const auto a = Pixels(rng, round), b = Pixels(rng, round / 6);
  const unsigned char* refs[4];
  for (auto& r : refs) r = b.data() + rng() % 9 + (rng() % 9) * kSide;
  const uint32_t limit = round % 2 ? UINT32_MAX : static_cast<uint32_t>(rng() % (sixteen ? 16000 : 4000));
  uint32_t x[4], y[4];
  As<FourFn>(p)(a.data() + 3, kSide, refs, kSide, limit, x);
  As<FourFn>(c)(a.data() + 3, kSide, refs, kSide, limit, y);
  for (int k = 0; k < 4; ++k)
    if (x[k] <= limit ? x[k] != y[k] : y[k] <= limit)
      return Describe("position", k) + ": portable " + std::to_string(x[k]) + ", member " + std::to_string(y[k]) +
             ", limit " + std::to_string(limit);
  return "";
}

// The first `bytes` of `full` in an allocation of their own. Shrinking a vector keeps its storage,
// and AddressSanitizer sees only the end of the storage: an area must be allocated at its size.
std::vector<unsigned char> Exactly(const std::vector<unsigned char>& full, size_t bytes) {
  return std::vector<unsigned char>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(bytes));
}

// A reference area that ends at the last byte a block of `rows` x `width` at `stride` reads, so a
// member that reads past what the portable member reads is caught under AddressSanitizer.
std::vector<unsigned char> Tight(std::mt19937& rng, int round, int rows, int width, int stride) {
  return Exactly(Pixels(rng, round), static_cast<size_t>((rows - 1) * stride + width));
}

// The two reference points of a sub-pixel block of side `side` (a fraction in x, in y or both,
// either sign) in an area that ends at the last byte the prediction reads: `reach` pixels past
// the block in each direction it filters (1 bilinear, 2 bicubic).
struct Points {
  std::vector<unsigned char> area;
  const unsigned char* first;
  const unsigned char* second;
};

Points PointsFor(std::mt19937& rng, int round, int side, int fx, int fy, int reach = 1) {
  const int dx = fx ? (rng() & 1 ? 1 : -1) : 0, dy = fy ? (rng() & 1 ? 1 : -1) : 0;
  const int first = 20 * kSide + 20, second = first + dx + dy * kSide;
  const int base = std::min(first, second) - (dx * dy < 0 ? 1 : 0);  // a diagonal pair across the slope starts left
  const int last = base + (side - 1 + (dy ? reach : 0)) * kSide + side - 1 + (dx ? reach : 0);
  Points points{Exactly(Pixels(rng, round), static_cast<size_t>(last) + 1), nullptr, nullptr};
  points.first = points.area.data() + first;
  points.second = points.area.data() + second;
  return points;
}

using MultiFn = void (*)(const unsigned char*, int32_t, const unsigned char*, int32_t, uint32_t*);

// Multi-position SADs: every position equals the portable member's, on areas that end where the
// eighth position's block ends.
std::string CompareMultiSad(std::mt19937& rng, int round, const void* p, const void* c, int side) {
  const auto a = Pixels(rng, round);
  const int stride = kSide - static_cast<int>(rng() % 8);
  const auto b = Tight(rng, round / 6, side, side + kMultiSadPositions - 1, stride);
  const int oa = static_cast<int>(rng() % 9);
  uint32_t x[kMultiSadPositions], y[kMultiSadPositions];
  As<MultiFn>(p)(a.data() + oa, kSide, b.data(), stride, x);
  As<MultiFn>(c)(a.data() + oa, kSide, b.data(), stride, y);
  for (int k = 0; k < kMultiSadPositions; ++k)
    if (x[k] != y[k])
      return Describe("position", k) + ": portable " + std::to_string(x[k]) + ", member " + std::to_string(y[k]);
  return "";
}

// ---- pictures for the conversions and scalers -------------------------------------------------

// A byte of plane `plane` at (x, y) in one of five patterns: random, all 0, all 255, a 0/255
// checkerboard (the largest overshoot a filter can make), and a ramp that runs through every value
// (so every entry of a conversion's tables is met once a row holds 256 samples).
unsigned char PatternByte(std::mt19937& rng, int pattern, int plane, int x, int y) {
  switch (pattern) {
    case 0: return static_cast<unsigned char>(rng());
    case 1: return 0;
    case 2: return 255;
    case 3: return ((x + y) & 1) ? 255 : 0;
    default: return static_cast<unsigned char>(plane == 2 ? 255 - x - 3 * y : x + 7 * y + 31 * plane);
  }
}
constexpr int kPatterns = 5;

// A plane of `rows` rows, `stride` bytes apart, that ends with the `row` bytes of its last row: the
// last byte a member may read is the plane's last, so a read past it faults under
// AddressSanitizer. Byte (x, y) of the plane is `byte(x, y)`.
template <class Byte>
std::vector<unsigned char> Plane(int rows, int row, int stride, Byte byte) {
  std::vector<unsigned char> plane(static_cast<size_t>(rows - 1) * stride + row);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = byte(static_cast<int>(i % stride), static_cast<int>(i / stride));
  return plane;
}

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Destination buffers of two members, pre-filled alike, so a byte written by one member only (past
// a row, between rows) shows as a difference.
struct TwoOutputs {
  std::vector<unsigned char> a, b;
  explicit TwoOutputs(size_t bytes) : a(bytes, 0xEE), b(bytes, 0xEE) {}
  bool Same() const { return a == b; }
};

// The blitter registry is filled once; the checker asks which member each level registers.
BrixRoutineLevel g_blitterLevel = BRIX_LEVEL_PORTABLE;

// Planar 4:2:0 to RGB32 through a blit configuration: widths around the vector step and odd ones,
// walking down or flipped, rows of the destination padded. The planes' rows are tight, as the
// planar-to-other-format filter hands them, or padded; each plane ends with its last row.
std::string CompareBlitter(std::mt19937& rng, int round, const void* p, const void* c) {
  static const int kWidths[] = {1, 2, 3, 14, 15, 16, 17, 18, 31, 33, 46, 64, 66, 512};
  constexpr int kWidthCount = sizeof kWidths / sizeof kWidths[0];
  const int w = kWidths[round % kWidthCount], pattern = (round / kWidthCount) % kPatterns;
  const int h = (round / (kWidthCount * kPatterns)) % 2 ? 6 : 2;
  const bool flipped = (round / (2 * kWidthCount * kPatterns)) % 2;
  const bool padded = (round / (4 * kWidthCount * kPatterns)) % 2;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const int lumaStride = padded ? w + 3 : w, chromaStride = padded ? cw + 5 : cw;
  const auto y = Plane(h, w, lumaStride, [&](int x, int r) { return PatternByte(rng, pattern, 0, x, r); });
  const auto u = Plane(ch, cw, chromaStride, [&](int x, int r) { return PatternByte(rng, pattern, 1, x, r); });
  const auto v = Plane(ch, cw, chromaStride, [&](int x, int r) { return PatternByte(rng, pattern, 2, x, r); });
  BlitConfig cfg{w, h, -lumaStride, cw, ch, -chromaStride, y.data(), u.data(), v.data(), nullptr, 0, 0};
  if (flipped) {
    cfg.lumaStep = lumaStride;
    cfg.chromaStep = chromaStride;
    cfg.yBuffer += (h - 1) * lumaStride;
    cfg.uBuffer += (ch - 1) * chromaStride;
    cfg.vBuffer += (ch - 1) * chromaStride;
  }
  const int pitch = 4 * w + 12;
  TwoOutputs out(static_cast<size_t>(pitch) * h);
  As<VPX_Blitter>(p)(out.a.data(), pitch, &cfg);
  As<VPX_Blitter>(c)(out.b.data(), pitch, &cfg);
  return out.Same() ? "" : SizeText(w, h) + " pattern " + std::to_string(pattern) + (flipped ? " flipped" : "") +
                               (padded ? " padded rows" : "");
}

// The kit's reconstructed pictures: planar or interleaved chroma, to BGRA or BGR, top-down or
// bottom-up. Rows are padded, as the encoder's pictures are, but every plane ends with its last
// row's samples, so a read past the last sample is a read past the plane.
std::string CompareBgrWriter(std::mt19937& rng, int round, const void* p, const void* c) {
  static const int kWidths[] = {1, 2, 15, 16, 17, 18, 32, 33, 34, 50, 512};
  constexpr int kWidthCount = sizeof kWidths / sizeof kWidths[0];
  const int w = kWidths[round % kWidthCount], pattern = (round / kWidthCount) % kPatterns;
  const int variant = round / (kWidthCount * kPatterns);  // 0..15
  const int h = variant % 2 ? 5 : 2, step = (variant / 2) % 2 ? 2 : 1, bytes = (variant / 4) % 2 ? 3 : 4;
  const bool bottomUp = (variant / 8) % 2;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2, yStride = w + 5;
  const int chromaStride = step == 2 ? 2 * cw : cw + 3;
  const auto y = Plane(h, w, yStride, [&](int x, int r) { return PatternByte(rng, pattern, 0, x, r); });
  // Interleaved chroma holds Cb at the even bytes and Cr at the odd ones.
  const auto u = Plane(ch, step * cw, chromaStride, [&](int x, int r) {
    return step == 2 ? PatternByte(rng, pattern, 1 + x % 2, x / 2, r) : PatternByte(rng, pattern, 1, x, r);
  });
  auto crByte = [&](int x, int r) { return PatternByte(rng, pattern, 2, x, r); };
  const auto v = step == 2 ? std::vector<unsigned char>() : Plane(ch, cw, chromaStride, crByte);
  h264kit::Yuv420View view;
  view.width = w;
  view.height = h;
  view.y = y.data();
  view.y_stride = yStride;
  view.u = u.data();
  view.v = step == 2 ? u.data() + 1 : v.data();
  view.chroma_stride = chromaStride;
  view.chroma_step = step;
  const int rowBytes = bytes * w + 7, outStride = bottomUp ? -rowBytes : rowBytes;
  TwoOutputs out(static_cast<size_t>(rowBytes) * h);
  const size_t start = bottomUp ? static_cast<size_t>(rowBytes) * (h - 1) : 0;
  As<h264kit::BgrWriter>(p)(view, out.a.data() + start, outStride, bytes);
  As<h264kit::BgrWriter>(c)(view, out.b.data() + start, outStride, bytes);
  return out.Same() ? "" : SizeText(w, h) + " pattern " + std::to_string(pattern) + " chroma step " +
                               std::to_string(step) + " bytes " + std::to_string(bytes) + (bottomUp ? " bottom-up" : "");
}

// Size changes of both scalers: enlarging (4 taps, phase 0 weighing a whole sample), reducing by
// 2, 4 and odd ratios (more taps), nearly the same size, the same size, and tiny planes.
struct ScaleCase {
  int inW, inH, outW, outH;
};
// The exact 2:1 and 4:1 reductions (in either direction or both) take fixed weights: their cases
// have odd output widths, widths off the vector sizes and single output rows or columns.
const ScaleCase kScaleCases[] = {{320, 180, 640, 360}, {17, 9, 40, 23},  {640, 360, 320, 180}, {1280, 720, 320, 180},
                                 {100, 60, 33, 20},    {33, 17, 31, 15}, {48, 40, 48, 40},    {50, 30, 7, 5},
                                 {5, 3, 1, 1},         {1, 1, 6, 4},     {3, 2, 19, 35},      {64, 48, 64, 24},
                                 {640, 360, 160, 90},  {98, 6, 49, 3},   {70, 2, 35, 1},      {132, 44, 33, 11},
                                 {520, 12, 130, 6},    {66, 16, 33, 4},  {2, 2, 1, 1},        {4, 8, 1, 2},
                                 {204, 1, 51, 1},      {1, 20, 1, 5},    {94, 31, 47, 31}};
constexpr int kScaleCaseCount = sizeof kScaleCases / sizeof kScaleCases[0];
// The patterns, then random 0 and 255: the fixed reductions' 16-bit sums meet their extremes there.
constexpr int kScalePatterns = kPatterns + 1;

using ScaleFn = int (*)(void*, const unsigned char*, unsigned char*, int, int);

// One case of a scaler kind (precise or not), one pattern, pixel step 1 or 2; source rows tight,
// as the resize filter hands its planes, or padded, and the source plane ends with its last row;
// destination rows padded.
std::string CompareScaler(std::mt19937& rng, int round, const void* p, const void* c, bool precise) {
  const ScaleCase& k = kScaleCases[round % kScaleCaseCount];
  const int pattern = (round / kScaleCaseCount) % kScalePatterns;
  const int ps = (round / (kScaleCaseCount * kScalePatterns)) % 2 ? 2 : 1;
  const bool padded = (round / (2 * kScaleCaseCount * kScalePatterns)) % 2;
  const int row = k.inW * ps, srcStride = padded ? row + 9 : row, dstStride = k.outW * ps + 6;
  const auto src = Plane(k.inH, row, srcStride, [&](int x, int r) {
    return static_cast<unsigned char>(pattern < kPatterns ? PatternByte(rng, pattern, 0, x, r) : (rng() & 1) * 255);
  });
  // The precise kind in three bands, so rows at band edges are met too.
  void* instance = precise ? pp_bicubic_precise_scaler_init_bands(k.inW, k.inH, k.outW, k.outH, ps, 3)
                           : pp_bicubic_scaler_init_c(k.inW, k.inH, k.outW, k.outH, ps);
  if (!instance) return "no instance";
  TwoOutputs out(static_cast<size_t>(dstStride) * k.outH);
  As<ScaleFn>(p)(instance, src.data(), out.a.data(), srcStride, dstStride);
  As<ScaleFn>(c)(instance, src.data(), out.b.data(), srcStride, dstStride);
  precise ? pp_bicubic_precise_scaler_destroy_c(instance) : pp_bicubic_scaler_destroy_c(instance);
  return out.Same() ? "" : SizeText(k.inW, k.inH) + " to " + SizeText(k.outW, k.outH) + " pattern " +
                               std::to_string(pattern) + " pixel step " + std::to_string(ps) +
                               (padded ? " padded rows" : "");
}

std::vector<Slot> Slots() {
  std::vector<Slot> s;
  s.push_back({"GetSAD", SelectEncoder, [] { return reinterpret_cast<const void*>(VP6_ER.GetSAD); },
               [](std::mt19937& rng, int round, const void* p, const void* c) { return CompareSad(rng, round, p, c, false); },
               240});
  s.push_back({"GetSAD16", SelectEncoder, [] { return reinterpret_cast<const void*>(VP6_ER.GetSAD16); },
               [](std::mt19937& rng, int round, const void* p, const void* c) { return CompareSad(rng, round, p, c, true); },
               240});
  s.push_back({"GetSADFour", SelectEncoder, [] { return reinterpret_cast<const void*>(VP6_ER.GetSADFour); },
               [](std::mt19937& rng, int round, const void* p, const void* c) { return CompareFourSad(rng, round, p, c, false); },
               240});
  s.push_back({"GetSAD16Four", SelectEncoder, [] { return reinterpret_cast<const void*>(VP6_ER.GetSAD16Four); },
               [](std::mt19937& rng, int round, const void* p, const void* c) { return CompareFourSad(rng, round, p, c, true); },
               240});
  s.push_back({"GetSADMulti", SelectEncoder, [] { return reinterpret_cast<const void*>(VP6_ER.GetSADMulti); },
               [](std::mt19937& rng, int round, const void* p, const void* c) { return CompareMultiSad(rng, round, p, c, 8); },
               240});
  s.push_back({"GetSAD16Multi", SelectEncoder, [] { return reinterpret_cast<const void*>(VP6_ER.GetSAD16Multi); },
               [](std::mt19937& rng, int round, const void* p, const void* c) { return CompareMultiSad(rng, round, p, c, 16); },
               240});
  s.push_back({"GetInterError", SelectEncoder, [] { return reinterpret_cast<const void*>(VP6_ER.GetInterError); },
               [](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                 using F = uint32_t (*)(const unsigned char*, int32_t, const unsigned char*, int32_t, uint32_t*);
                 const auto a = Pixels(rng, round), b = Pixels(rng, round / 6);
                 uint32_t e1 = 0, e2 = 0;
                 const uint32_t x = As<F>(p)(a.data() + 3, kSide, b.data() + 1, kSide, &e1);
                 const uint32_t y = As<F>(c)(a.data() + 3, kSide, b.data() + 1, kSide, &e2);
                 return x == y && e1 == e2 ? "" : Describe("error", static_cast<int>(y));
               },
               120});
  s.push_back({"GetMBIntraError", SelectEncoder, [] { return reinterpret_cast<const void*>(VP6_ER.GetMBIntraError); },
               [](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                 using F = uint32_t (*)(const unsigned char*, int32_t);
                 const auto a = Pixels(rng, round);
                 return As<F>(p)(a.data() + 5, kSide) == As<F>(c)(a.data() + 5, kSide) ? "" : "intra error";
               },
               60});
  s.push_back({"FiltBlockBilGetSad", SelectEncoder,
               [] { return reinterpret_cast<const void*>(VP6_ER.FiltBlockBilGetSad); },
               [](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                 using F = uint32_t (*)(const unsigned char*, int32_t, const unsigned char*, const unsigned char*,
                                        int32_t, int, int, uint32_t);
                 const auto a = Pixels(rng, round);
                 // The two points of a vector with a fraction in x, in y or in both, either sign.
                 const int fx = static_cast<int>(rng() % 4) * 2, fy = static_cast<int>(rng() % 4) * 2;
                 if (!fx && !fy) return "";
                 const Points points = PointsFor(rng, round / 6, 8, fx, fy);
                 const unsigned char *first = points.first, *second = points.second;
                 const uint32_t limit = round % 3 ? UINT32_MAX : static_cast<uint32_t>(rng() % 3000);
                 const uint32_t x = As<F>(p)(a.data() + 1, kSide, first, second, kSide, fx, fy, limit);
                 const uint32_t y = As<F>(c)(a.data() + 1, kSide, first, second, kSide, fx, fy, limit);
                 const bool agree = x <= limit ? x == y : y > limit;
                 return agree ? "" : "eighths " + std::to_string(fx) + "," + std::to_string(fy) + ": portable " +
                                         std::to_string(x) + ", member " + std::to_string(y);
               },
               400});
  s.push_back({"FiltBlockBilGetSad16", SelectEncoder,
               [] { return reinterpret_cast<const void*>(VP6_ER.FiltBlockBilGetSad16); },
               [](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                 using F = uint32_t (*)(const unsigned char*, int32_t, const unsigned char*, const unsigned char*,
                                        int32_t, int, int);
                 const auto a = Pixels(rng, round);
                 const int fx = static_cast<int>(rng() % 4) * 2, fy = static_cast<int>(rng() % 4) * 2;
                 if (!fx && !fy) return "";
                 const Points points = PointsFor(rng, round / 6, 16, fx, fy);
                 const unsigned char *first = points.first, *second = points.second;
                 const uint32_t x = As<F>(p)(a.data() + 5, kSide, first, second, kSide, fx, fy);
                 const uint32_t y = As<F>(c)(a.data() + 5, kSide, first, second, kSide, fx, fy);
                 return x == y ? "" : "eighths " + std::to_string(fx) + "," + std::to_string(fy) + ": portable " +
                                          std::to_string(x) + ", member " + std::to_string(y);
               },
               400});
  s.push_back({"GetMBInterErrors", SelectEncoder, [] { return reinterpret_cast<const void*>(VP6_ER.GetMBInterErrors); },
               [](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                 using F = void (*)(const unsigned char*, int32_t, const unsigned char*, const unsigned char*, int32_t, int,
                                    int, uint32_t*, uint32_t*);
                 // Whole-pixel vectors too: the points are then the same.
                 const int fx = static_cast<int>(rng() % 4) * 2, fy = static_cast<int>(rng() % 4) * 2;
                 const auto a = Pixels(rng, round);
                 const Points points = PointsFor(rng, round / 6, 16, fx, fy);
                 uint32_t e1[4], e2[4], q1[4], q2[4];
                 As<F>(p)(a.data() + 3, kSide, points.first, points.second, kSide, fx, fy, e1, q1);
                 As<F>(c)(a.data() + 3, kSide, points.first, points.second, kSide, fx, fy, e2, q2);
                 for (int k = 0; k < 4; ++k)
                   if (e1[k] != e2[k] || q1[k] != q2[k])
                     return "eighths " + std::to_string(fx) + "," + std::to_string(fy) + Describe(", block", k);
                 return "";
               },
               400});
  s.push_back({"GetHalfPelSads16", SelectEncoder, [] { return reinterpret_cast<const void*>(VP6_ER.GetHalfPelSads16); },
               [](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                 using F = void (*)(const unsigned char*, int32_t, const unsigned char*, int32_t, uint32_t*);
                 // The centre's area ends at the last byte of the down-right site's prediction.
                 const auto a = Pixels(rng, round);
                 const int centre = 20 * kSide + 20;
                 const auto b = Exactly(Pixels(rng, round / 6), static_cast<size_t>(centre + 16 * kSide + 17));
                 uint32_t x[8], y[8];
                 As<F>(p)(a.data() + 2, kSide, b.data() + centre, kSide, x);
                 As<F>(c)(a.data() + 2, kSide, b.data() + centre, kSide, y);
                 for (int k = 0; k < 8; ++k)
                   if (x[k] != y[k])
                     return Describe("site", k + 1) + ": portable " + std::to_string(x[k]) + ", member " + std::to_string(y[k]);
                 return "";
               },
               120});
  s.push_back({"Var16Point", SelectEncoder, [] { return reinterpret_cast<const void*>(VP6_ER.Var16Point); },
               [](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                 using F = uint32_t (*)(const unsigned char*, int32_t);
                 const auto a = Exactly(Pixels(rng, round), 5 + 6 * kSide + 7);  // to the seventh pixel of row 6
                 const uint32_t x = As<F>(p)(a.data() + 5, kSide), y = As<F>(c)(a.data() + 5, kSide);
                 return x == y ? "" : "portable " + std::to_string(x) + ", member " + std::to_string(y);
               },
               60});
  auto subtract = [](const char* name, std::function<const void*()> bound, int kind) {
    return Slot{name, SelectEncoder, bound,
                [kind](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                  const auto a = Pixels(rng, round), b = Pixels(rng, round / 6);
                  int16_t r1[64], r2[64], prediction[64];
                  for (int k = 0; k < 64; ++k) prediction[k] = b[k];
                  if (kind == 0) {
                    using F = void (*)(const unsigned char*, const int16_t*, int16_t*, int32_t);
                    As<F>(p)(a.data() + 2, prediction, r1, kSide);
                    As<F>(c)(a.data() + 2, prediction, r2, kSide);
                  } else if (kind == 1) {
                    using F = void (*)(const unsigned char*, const unsigned char*, int16_t*, int32_t, int32_t);
                    As<F>(p)(a.data() + 2, b.data() + 7, r1, kSide, kSide);
                    As<F>(c)(a.data() + 2, b.data() + 7, r2, kSide, kSide);
                  } else {
                    using F = void (*)(const unsigned char*, int16_t*, int32_t);
                    As<F>(p)(a.data() + 2, r1, kSide);
                    As<F>(c)(a.data() + 2, r2, kSide);
                  }
                  return std::memcmp(r1, r2, sizeof r1) ? "residuals differ" : "";
                },
                60};
  };
  s.push_back(subtract("SubtractBlock", [] { return reinterpret_cast<const void*>(VP6_ER.SubtractBlock); }, 0));
  s.push_back(subtract("Sub8", [] { return reinterpret_cast<const void*>(VP6_ER.Sub8); }, 1));
  s.push_back(subtract("Sub8_128", [] { return reinterpret_cast<const void*>(VP6_ER.Sub8_128); }, 2));
  s.push_back({"ReconPredictedBlock", SelectEncoder,
               [] { return reinterpret_cast<const void*>(VP6_ER.ReconPredictedBlock); },
               [](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                 using F = void (*)(const int16_t*, const int16_t*, unsigned char*, int32_t);
                 const auto b = Pixels(rng, round);
                 int16_t prediction[64], residual[64];
                 for (int k = 0; k < 64; ++k) {
                   prediction[k] = b[k];
                   residual[k] = static_cast<int16_t>(k % 7 == 0 ? (rng() & 1 ? 32767 : -32768)
                                                                 : static_cast<int>(rng() % 1024) - 512);
                 }
                 unsigned char d1[8 * 16], d2[8 * 16];
                 std::memset(d1, 1, sizeof d1);
                 std::memset(d2, 1, sizeof d2);
                 As<F>(p)(prediction, residual, d1, 16);
                 As<F>(c)(prediction, residual, d2, 16);
                 return std::memcmp(d1, d2, sizeof d1) ? "pixels differ" : "";
               },
               60});
  s.push_back({"ReconBlock", SelectEncoder, [] { return reinterpret_cast<const void*>(VP6_ER.ReconBlock); },
               [](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                 using F = void (*)(const unsigned char*, int32_t, const int16_t*, unsigned char*, int32_t);
                 const auto b = Pixels(rng, round);
                 int16_t residual[64];
                 for (int k = 0; k < 64; ++k)
                   residual[k] = static_cast<int16_t>(k % 7 == 0 ? (rng() & 1 ? 32767 : -32768)
                                                                 : static_cast<int>(rng() % 1024) - 512);
                 unsigned char d1[8 * 16], d2[8 * 16];
                 std::memset(d1, 1, sizeof d1);
                 std::memset(d2, 1, sizeof d2);
                 const int32_t referenceStride = round % 3 == 0 ? 0 : kSide;  // a stride of 0 repeats one row
                 As<F>(p)(b.data() + 9, referenceStride, residual, d1, 16);
                 As<F>(c)(b.data() + 9, referenceStride, residual, d2, 16);
                 return std::memcmp(d1, d2, sizeof d1) ? "pixels differ" : "";
               },
               60});
  s.push_back({"fdct_short", SelectEncoder, [] { return reinterpret_cast<const void*>(fdct_short); },
               [](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                 int16_t r1[64], r2[64], c1[64], c2[64];
                 Residual(rng, round, r1);
                 std::memcpy(r2, r1, sizeof r1);
                 As<FdctFunc>(p)(r1, c1);
                 As<FdctFunc>(c)(r2, c2);
                 if (std::memcmp(r1, r2, sizeof r1)) return "residual left differently";
                 for (int k = 0; k < 64; ++k)
                   if (c1[k] != c2[k]) return Describe("coefficient", k) + ": portable " + std::to_string(c1[k]) +
                                              ", member " + std::to_string(c2[k]);
                 return "";
               },
               2000});
  s.push_back({"VP6_quantize", SelectEncoder, [] { return reinterpret_cast<const void*>(VP6_quantize); },
               [](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                 const QUANTIZER q = Quantizer(rng);
                 int16_t coefficients[64];
                 if (round % 4 == 0) {
                   for (auto& v : coefficients) v = static_cast<int16_t>(rng());  // the whole 16-bit range
                 } else if (round % 4 == 3) {
                   // Between the smallest and the largest zero bin: whether a coefficient is coded
                   // turns on the run before it, and one that passes may still round to 0.
                   const int lo = q.ZlrZeroBinMin - 3, hi = q.ZlrZeroBin[63] + 3;
                   for (auto& v : coefficients) {
                     const int m = lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1));
                     v = static_cast<int16_t>(rng() % 4 == 0 ? 0 : (rng() & 1 ? m : -m));
                   }
                 } else if (round % 4 == 1) {
                   // Around the zero bins, where the run rule decides.
                   for (int k = 0; k < 64; ++k) {
                     const int bin = q.ZlrZeroBin[rng() % 64] + static_cast<int>(rng() % 5) - 2;
                     coefficients[k] = static_cast<int16_t>(rng() % 3 == 0 ? 0 : (rng() & 1 ? bin : -bin));
                   }
                 } else {
                   int16_t residual[64];
                   Residual(rng, round, residual);
                   fdct_short_C(residual, coefficients);
                 }
                 int16_t l1[64], l2[64];
                 As<QuantizeFunc>(p)(&q, coefficients, l1, 0, nullptr);
                 As<QuantizeFunc>(c)(&q, coefficients, l2, 0, nullptr);
                 for (int k = 0; k < 64; ++k)
                   if (l1[k] != l2[k]) return Describe("index", q.FrameQIndex) + Describe(", scan position", k);
                 return "";
               },
               3000});
  // The inverse transforms by the last position they serve: DC only, the first ten, all 64.
  for (int last : {1, 10, 64}) {
    s.push_back({last == 1 ? "idctc (DC only)" : last == 10 ? "idctc (first ten)" : "idctc (all)", SelectEncoder,
                 [last] { return reinterpret_cast<const void*>(idctc[last]); },
                 [last](std::mt19937& rng, int, const void* p, const void* c) -> std::string {
                   const QUANTIZER q = Quantizer(rng);
                   int16_t levels[64], o1[64], o2[64];
                   Levels(rng, last, q.DequantCoeffs, levels);
                   As<IdctFunc>(p)(levels, q.DequantCoeffs, o1);
                   As<IdctFunc>(c)(levels, q.DequantCoeffs, o2);
                   for (int k = 0; k < 64; ++k)
                     if (o1[k] != o2[k]) return Describe("index", q.FrameQIndex) + Describe(", output", k);
                   return "";
                 },
                 3000});
  }
  // The prediction filters are shared with the decoder: one value off breaks bit-exact decoding.
  s.push_back({"FiltPredictedBlock", VP6_SelectPredictionFilters,
               [] { return reinterpret_cast<const void*>(FiltPredictedBlock); },
               [](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                 // Every fraction pair, every bicubic set and the bilinear filter, on each pattern.
                 const int fx = round % 8, fy = (round / 8) % 8, filter = (round / 64) % 18;
                 if (!fx && !fy) return "";
                 const int bicubic = filter < 17, set = bicubic ? filter : 0;
                 const Points points = PointsFor(rng, round / (64 * 18), 8, fx, fy, bicubic ? 2 : 1);
                 const unsigned char *first = points.first, *second = points.second;
                 int16_t x[64], y[64];
                 As<FiltPredictedBlockFunc>(p)(first, second, x, kSide, fx, fy, bicubic, set);
                 As<FiltPredictedBlockFunc>(c)(first, second, y, kSide, fx, fy, bicubic, set);
                 return std::memcmp(x, y, sizeof x) ? "eighths " + std::to_string(fx) + "," + std::to_string(fy) +
                                                          (bicubic ? " bicubic set " + std::to_string(set) : " bilinear")
                                                    : "";
               },
               64 * 18 * 6});
  s.push_back({"FilterBlockBil_8", VP6_SelectPredictionFilters,
               [] { return reinterpret_cast<const void*>(FilterBlockBil_8); },
               [](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                 const int fx = round % 8, fy = (round / 8) % 8;
                 if (!fx && !fy) return "";
                 const Points points = PointsFor(rng, round / 64, 8, fx, fy);
                 const unsigned char *first = points.first, *second = points.second;
                 unsigned char x[64], y[64];
                 As<FilterBlockBil8Func>(p)(first, second, x, kSide, fx, fy);
                 As<FilterBlockBil8Func>(c)(first, second, y, kSide, fx, fy);
                 return std::memcmp(x, y, sizeof x) ? "eighths " + std::to_string(fx) + "," + std::to_string(fy) : "";
               },
               64 * 6});
  s.push_back({"UnpackBlock", VP6_SelectPredictionFilters, [] { return reinterpret_cast<const void*>(UnpackBlock); },
               [](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                 const auto a = Pixels(rng, round);
                 int16_t x[64], y[64];
                 As<UnpackBlockFunc>(p)(a.data() + 3, x, kSide);
                 As<UnpackBlockFunc>(c)(a.data() + 3, y, kSide);
                 return std::memcmp(x, y, sizeof x) ? "values differ" : "";
               },
               30});
  // Colour converters: widths around the vector step, bottom-up strides, nothing written past the
  // planes. Source rows as the program hands them (the bitmap row: tight, but for RGB24 rows
  // rounded up to 4 bytes) or padded, and the source ends with its last row.
  struct Converter {
    const char* name;
    CCConvertFunc* slot;
    int bpp;
  };
  for (const Converter& k : {Converter{"RGB32toYV12", &RGB32toYV12, 4}, Converter{"RGB24toYV12", &RGB24toYV12, 3},
                             Converter{"UYVYtoYV12", &UYVYtoYV12, 2}, Converter{"YUY2toYV12", &YUY2toYV12, 2},
                             Converter{"YVYUtoYV12", &YVYUtoYV12, 2}}) {
    CCConvertFunc* slot = k.slot;
    const int bpp = k.bpp;
    s.push_back({k.name, [](BrixRoutineLevel level) { CC_BindForLevel(level); },
                 [slot] { return reinterpret_cast<const void*>(*slot); },
                 [bpp](std::mt19937& rng, int round, const void* p, const void* c) -> std::string {
                   // Widths around the SSE2 and AVX2 steps (8 and 32 pixels) and past several of them.
                   static const int kWidths[] = {2, 6, 8, 10, 14, 16, 18, 46, 64, 66, 98, 130};
                   constexpr int kCount = sizeof kWidths / sizeof kWidths[0];
                   const int w = kWidths[round % kCount], h = (round / kCount) % 2 ? 6 : 2;
                   const bool bottomUp = (round / (2 * kCount)) % 2;
                   const int pattern = (round / (4 * kCount)) % kPatterns;
                   const bool padded = (round / (4 * kCount * kPatterns)) % 2;
                   const int row = w * bpp, stride = padded ? row + 5 : (row + 3) & ~3;
                   const auto src =
                       Plane(h, row, stride, [&](int x, int r) { return PatternByte(rng, pattern, 0, x, r); });
                   const unsigned char* start = bottomUp ? src.data() + (h - 1) * stride : src.data();
                   const int sstride = bottomUp ? -stride : stride;
                   constexpr int kGuard = 64;
                   std::vector<unsigned char> y1((w + 2) * h + kGuard, 0xEE), u1((w + 2) * h / 4 + kGuard, 0xEE);
                   std::vector<unsigned char> v1 = u1, y2 = y1, u2 = u1, v2 = u1;
                   As<CCConvertFunc>(p)(start, w, h, y1.data(), u1.data(), v1.data(), sstride, w + 2);
                   As<CCConvertFunc>(c)(start, w, h, y2.data(), u2.data(), v2.data(), sstride, w + 2);
                   const bool same = y1 == y2 && u1 == u2 && v1 == v2;
                   return same ? "" : SizeText(w, h) + " pattern " + std::to_string(pattern) +
                                          (bottomUp ? " bottom-up" : "") + (padded ? " padded rows" : "");
                 },
                 48 * kPatterns * 2});
  }
  // The RGB32 blitter's reference is the processor-level member: the portable one leaves the end
  // of a row and the fourth byte as they were, by its own contract.
  s.push_back({"RGB32 blitter", [](BrixRoutineLevel level) { g_blitterLevel = level; },
               [] { return reinterpret_cast<const void*>(VPX_BlitterForLevel(VPX_KEY_RGB32, g_blitterLevel)); },
               CompareBlitter, 14 * kPatterns * 8, BRIX_LEVEL_MMX});
  s.push_back({"H.264 kit BGR writer",
               [](BrixRoutineLevel level) {
                 h264kit::bind_preview_routines(level >= BRIX_LEVEL_SSE2 ? h264kit::RoutineLevel::sse2
                                                                         : h264kit::RoutineLevel::portable);
               },
               [] { return reinterpret_cast<const void*>(h264kit::write_bgr); }, CompareBgrWriter,
               11 * kPatterns * 16});
  s.push_back({"precise cubic scaler", [](BrixRoutineLevel level) { pp_bicubic_bind_for_level(level); },
               [] { return reinterpret_cast<const void*>(pp_bicubic_precise_scaler_scale); },
               [](std::mt19937& rng, int round, const void* p, const void* c) { return CompareScaler(rng, round, p, c, true); },
               kScaleCaseCount * kScalePatterns * 4});
  s.push_back({"cubic scaler", [](BrixRoutineLevel level) { pp_bicubic_bind_for_level(level); },
               [] { return reinterpret_cast<const void*>(pp_bicubic_scaler_scale); },
               [](std::mt19937& rng, int round, const void* p, const void* c) { return CompareScaler(rng, round, p, c, false); },
               kScaleCaseCount * kScalePatterns * 4});
  return s;
}

// The highest level this processor runs, whatever "Brix_CPUID" says: members of a level above it
// would fault, so they cannot be checked here.
BrixRoutineLevel HighestLevel() {
#if defined(__x86_64__)
  return Brix_RoutineLevelForWider(BRIX_LEVEL_SSE2, Brix_GetWiderFeatures());
#else
  return Brix_SelectRoutineLevel();
#endif
}

TEST(RoutineChecker, EverySimdMemberMatchesItsPortableMember) {
  VP6_InitErrorTables();
  InitCCLib();
  std::mt19937 rng(2024);
  const BrixRoutineLevel highest = HighestLevel();
  int compared = 0, wider = 0;
  for (const Slot& slot : Slots()) {
    slot.select(slot.reference);
    const void* reference = slot.bound();
    const void* previous = reference;
    for (BrixRoutineLevel level : {BRIX_LEVEL_MMX, BRIX_LEVEL_SSE2, BRIX_LEVEL_SSE41, BRIX_LEVEL_AVX2}) {
      if (level > highest) break;
      if (level <= slot.reference) continue;
      slot.select(level);
      const void* candidate = slot.bound();
      if (candidate == previous) continue;  // the level keeps the member below it
      previous = candidate;
      ++compared;
      if (level > BRIX_LEVEL_SSE2) ++wider;
      for (int round = 0; round < slot.rounds; ++round) {
        const std::string failure = slot.compare(rng, round, reference, candidate);
        ASSERT_TRUE(failure.empty()) << slot.routine << " at " << Brix_RoutineLevelName(level) << ", round " << round
                                     << ": " << failure;
      }
    }
    slot.select(Brix_SelectRoutineLevel());
  }
#if defined(__x86_64__)
  EXPECT_GE(compared - wider, 32) << "the SSE2 members were there to compare";
  if (highest >= BRIX_LEVEL_SSE41) {
    EXPECT_GE(wider, 4) << "the SSE4.1 members were there to compare";
  }
  if (highest >= BRIX_LEVEL_AVX2) {
    EXPECT_GE(wider, 13) << "the AVX2 members were there to compare";
  }
#endif
}

}  // namespace
