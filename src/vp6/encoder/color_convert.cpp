// Packed RGB and packed 4:2:2 to planar 4:2:0 converters, their routine slots and field-wise entries.
#include "vp6/encoder/color_convert.h"

#include <array>
#include <cstdio>

#include "vp6/common/processor.h"
#include "vp6/encoder/x86/color_convert_avx2.h"
#include "vp6/encoder/x86/color_convert_sse2.h"

namespace {
// Evaluated at compile time, so the tables are ready before any run-time initialisation. An index
// must be a byte value, 0 to 255. The offset is folded into every entry, so just one table of each
// sum may carry it.
constexpr std::array<int32_t, 256> MakeTable(int32_t c, int32_t offset) {
  std::array<int32_t, 256> t{};
  for (int x = 0; x < 256; ++x) t[x] = c * x + offset;
  return t;
}

}  // namespace

// The three luma factors add up to 28147, so results need no clamp: black gives 540672 >> 15 = 16,
// and white gives (28147 * 255 + 540672) >> 15 = 235.
constexpr std::array<int32_t, 256> YRMult = MakeTable(8421, 540672);  // 16.5 in 1/32768
constexpr std::array<int32_t, 256> YGMult = MakeTable(16515, 0);
constexpr std::array<int32_t, 256> YBMult = MakeTable(3211, 0);
constexpr std::array<int32_t, 256> URMult = MakeTable(-4849, 4210688);  // 128.5 in 1/32768
constexpr std::array<int32_t, 256> UGMult = MakeTable(-9535, 0);
// Shared by two sums, blue in U and red in V, so it carries no offset; URMult and VGMult bring the
// 128.5 instead. The factors of each chroma sum add up to 1, which leaves any grey at 128, and the
// extremes land on 16 and 240 without a clamp.
constexpr std::array<int32_t, 256> UBVRMult = MakeTable(14385, 0);
constexpr std::array<int32_t, 256> VGMult = MakeTable(-12058, 4210688);
constexpr std::array<int32_t, 256> VBMult = MakeTable(-2326, 0);

namespace {

// The size rule of every converter. RGB members report in the form and under the names their
// callers' logs have always shown.
bool SizeIsEven(const char* path, int width, int height) {
  // Both dimensions are tested before returning, so a picture that is odd both ways logs two
  // messages. Zero or negative even sizes are refused without a message.
  bool ok = true;
  if (height & 1) {
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", path, static_cast<unsigned>(__LINE__),
                 "!(ImageHeight & 0x1)");
    ok = false;
  }
  if (width & 1) {
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", path, static_cast<unsigned>(__LINE__),
                 "!(ImageWidth & 0x1)");
    ok = false;
  }
  return ok && width > 0 && height > 0;
}

// Arguments index the tables directly and must lie in 0 to 255. The sum is never negative, so the
// shift is a plain division by 32768 and the .5 in the offset rounds to nearest.
inline unsigned char LumaOf(int r, int g, int b) {
  return static_cast<unsigned char>((YRMult[r] + YGMult[g] + YBMult[b]) >> 15);
}

// Two source rows into two luma rows and one chroma row per step; `bpp` is 3 or 4.
template <int bpp>
void RgbToYV12(const char* path, const unsigned char* src, int width, int height, unsigned char* y,
               unsigned char* u, unsigned char* v, int src_stride, int luma_stride) {
  // A refused size leaves all three planes untouched, and the caller gets no return value to tell
  // it so. Past this point the loops may take rows and columns in twos without overrunning.
  if (!SizeIsEven(path, width, height)) return;
  for (int row = 0; row < height; row += 2) {
    const CCRowPair rows = CC_RowPair(src, y, u, v, src_stride, luma_stride, row);
    const unsigned char *s0 = rows.source[0], *s1 = rows.source[1];
    unsigned char *y0 = rows.luma[0], *y1 = rows.luma[1], *ur = rows.u, *vr = rows.v;
    for (int col = 0; col < width; col += 2) {
      // The 2x2 block in the order top left, top right, bottom left, bottom right. Bytes within a
      // pixel are blue, green, red; with bpp 4 the fourth byte is skipped.
      const unsigned char* p[4] = {s0 + col * bpp, s0 + (col + 1) * bpp, s1 + col * bpp, s1 + (col + 1) * bpp};
      y0[col] = LumaOf(p[0][2], p[0][1], p[0][0]);
      y0[col + 1] = LumaOf(p[1][2], p[1][1], p[1][0]);
      y1[col] = LumaOf(p[2][2], p[2][1], p[2][0]);
      y1[col + 1] = LumaOf(p[3][2], p[3][1], p[3][0]);
      // Chroma comes from the averaged colour, not from four averaged chroma values. Adding 2
      // rounds to nearest: 10, 11, 11, 11 gives 45 >> 2 = 11. Four times 255 gives 1022 >> 2 =
      // 255, so the average remains a valid table index.
      const int r = (p[0][2] + p[1][2] + p[2][2] + p[3][2] + 2) >> 2;
      const int g = (p[0][1] + p[1][1] + p[2][1] + p[3][1] + 2) >> 2;
      const int b = (p[0][0] + p[1][0] + p[2][0] + p[3][0] + 2) >> 2;
      // Pure red, for example, gives U = (-4849 * 255 + 4210688) >> 15 = 90 and V = (14385 * 255 +
      // 4210688) >> 15 = 240.
      ur[col / 2] = static_cast<unsigned char>((URMult[r] + UGMult[g] + UBVRMult[b]) >> 15);
      vr[col / 2] = static_cast<unsigned char>((UBVRMult[r] + VGMult[g] + VBMult[b]) >> 15);
    }
  }
}

// Packed 4:2:2 with the byte positions of Y0, Y1, U and V inside a pixel pair.
template <int Y0, int Y1, int U, int V>
void PackedToYV12(const unsigned char* src, int width, int height, unsigned char* y, unsigned char* u,
                  unsigned char* v, int src_stride, int luma_stride) {
  if (!SizeIsEven("colorspaces/generic/packed422toyv12", width, height)) return;
  for (int row = 0; row < height; row += 2) {
    const CCRowPair rows = CC_RowPair(src, y, u, v, src_stride, luma_stride, row);
    const unsigned char *s0 = rows.source[0], *s1 = rows.source[1];
    unsigned char *y0 = rows.luma[0], *y1 = rows.luma[1], *ur = rows.u, *vr = rows.v;
    for (int pair = 0; pair < width / 2; ++pair) {
      const unsigned char* a = s0 + pair * 4;
      const unsigned char* b = s1 + pair * 4;
      y0[2 * pair] = a[Y0];
      y0[2 * pair + 1] = a[Y1];
      y1[2 * pair] = b[Y0];
      y1[2 * pair + 1] = b[Y1];
      // The source already holds one U and one V per pixel pair, so only the two rows are
      // averaged. This mean rounds down, unlike the RGB one: 10 and 11 give 10.
      ur[pair] = static_cast<unsigned char>((a[U] + b[U]) >> 1);
      vr[pair] = static_cast<unsigned char>((a[V] + b[V]) >> 1);
    }
  }
}

// Converts each field as a picture of its own by doubling the strides, so chroma is never mixed
// between fields. With height 8, the first call takes rows 0, 2, 4, 6 and the second rows 1, 3, 5,
// 7. The converters demand an even height, so the full height must be a multiple of 4: 480 passes
// as 240, while 482 becomes 241 and is refused in both calls.
void Fieldwise(CCConvertFunc convert, const unsigned char* src, int width, int height, unsigned char* y,
               unsigned char* u, unsigned char* v, int src_stride, int luma_stride) {
  const int field = height / 2;
  convert(src, width, field, y, u, v, 2 * src_stride, 2 * luma_stride);
  // The second field starts one row down in every plane; a chroma row is half a luma stride.
  convert(src + src_stride, width, field, y + luma_stride, u + luma_stride / 2, v + luma_stride / 2,
          2 * src_stride, 2 * luma_stride);
}

}  // namespace

void CC_RGB32toYV12_C(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                      unsigned char* v, int source_stride, int luma_stride) {
  RgbToYV12<4>("colorspaces/generic/rgb32toyv12", source, width, height, y, u, v, source_stride, luma_stride);
}

void CC_RGB24toYV12_C(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                      unsigned char* v, int source_stride, int luma_stride) {
  RgbToYV12<3>("colorspaces/generic/rgb24toyv12", source, width, height, y, u, v, source_stride, luma_stride);
}

void CC_UYVYtoYV12_C(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                     unsigned char* v, int source_stride, int luma_stride) {
  // Template arguments are the byte offsets of Y0, Y1, U and V, so this order reads U Y0 V Y1 from
  // memory.
  PackedToYV12<1, 3, 0, 2>(source, width, height, y, u, v, source_stride, luma_stride);
}

void CC_YUY2toYV12_C(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                     unsigned char* v, int source_stride, int luma_stride) {
  PackedToYV12<0, 2, 1, 3>(source, width, height, y, u, v, source_stride, luma_stride);
}

void CC_YVYUtoYV12_C(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                     unsigned char* v, int source_stride, int luma_stride) {
  // Differs from the YUY2 case only in swapping the U and V offsets.
  PackedToYV12<0, 2, 3, 1>(source, width, height, y, u, v, source_stride, luma_stride);
}

void CC_RGB24toYCgCo_C(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* cg,
                       unsigned char* co, int source_stride, int luma_stride) {
  if (!SizeIsEven("colorspaces/generic/rgb24toycgco", width, height)) return;
  const int chroma_stride = luma_stride / 2;
  for (int row = 0; row < height; ++row) {
    // Widened before multiplying so that a large row times stride doesn't overflow int.
    const unsigned char* s = source + static_cast<std::ptrdiff_t>(row) * source_stride;
    unsigned char* yr = y + static_cast<std::ptrdiff_t>(row) * luma_stride;
    // Each row writes its chroma row; the odd row of a pair overwrites the even row's values.
    unsigned char* cgr = cg + static_cast<std::ptrdiff_t>(row / 2) * chroma_stride;
    unsigned char* cor = co + static_cast<std::ptrdiff_t>(row / 2) * chroma_stride;
    for (int col = 0; col < width; ++col) {
      const unsigned char* p = s + col * 3;
      // Mean of blue and red. Luma then weighs green by a half and the other two by a quarter
      // each, over the full 0 to 255 range rather than 16 to 235.
      const int outer = (p[0] + p[2]) / 2;
      yr[col] = static_cast<unsigned char>((p[1] + outer) / 2);
      // Only odd columns write chroma, so with the row overwrite each sample comes from the bottom
      // right pixel of its 2x2 block, without averaging. The halved differences span -127 to 127,
      // so adding 128 keeps them within 1 to 255.
      if (col & 1) {
        cor[col / 2] = static_cast<unsigned char>((p[2] - p[0]) / 2 + 128);
        cgr[col / 2] = static_cast<unsigned char>((p[1] - outer) / 2 + 128);
      }
    }
  }
}

// Initial target of every slot, so a call made too early logs a line instead of jumping through a
// null pointer. It writes no output.
void DefaultFunction(const unsigned char*, int, int, unsigned char*, unsigned char*, unsigned char*, int, int) {
  std::fprintf(stderr, "colour conversion called before InitCCLib\n");
}

CCConvertFunc RGB32toYV12 = DefaultFunction;
CCConvertFunc RGB24toYV12 = DefaultFunction;
CCConvertFunc UYVYtoYV12 = DefaultFunction;
CCConvertFunc YUY2toYV12 = DefaultFunction;
CCConvertFunc YVYUtoYV12 = DefaultFunction;
CCConvertFunc RGB24toYCgCo = DefaultFunction;

// Every slot is first reset to its portable routine and then upgraded, so binding again at a lower
// level also works. The slots are plain globals written without a lock; bind them before other
// threads convert.
void CC_BindForLevel(int level) {
  RGB32toYV12 = CC_RGB32toYV12_C;
  RGB24toYV12 = CC_RGB24toYV12_C;
  UYVYtoYV12 = CC_UYVYtoYV12_C;
  YUY2toYV12 = CC_YUY2toYV12_C;
  YVYUtoYV12 = CC_YVYUtoYV12_C;
  RGB24toYCgCo = CC_RGB24toYCgCo_C;
  // No MMX members are written: that level keeps the portable ones, as does the RGB24 slot; SSE4.1
  // keeps the SSE2 ones; only RGB32 has an AVX2 member.
  if (level >= BRIX_LEVEL_SSE2) {
    RGB32toYV12 = CC_RGB32toYV12_sse2;
    UYVYtoYV12 = CC_UYVYtoYV12_sse2;
    YUY2toYV12 = CC_YUY2toYV12_sse2;
    YVYUtoYV12 = CC_YVYUtoYV12_sse2;
  }
  // Must come after the SSE2 block, which also runs at this level and would otherwise overwrite
  // the slot.
  if (level >= BRIX_LEVEL_AVX2) RGB32toYV12 = CC_RGB32toYV12_avx2;
}

void InitCCLib() { CC_BindForLevel(Brix_SelectRoutineLevel()); }

// Binding allocates nothing, so there is nothing to release; the slots keep their routines.
void DeInitCCLib() {}

// The slot is read at call time, so this entry follows the latest binding; before InitCCLib it
// reaches DefaultFunction once per field.
void RGB32toYV12F(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                  unsigned char* v, int source_stride, int luma_stride) {
  Fieldwise(RGB32toYV12, source, width, height, y, u, v, source_stride, luma_stride);
}

void RGB24toYV12F(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                  unsigned char* v, int source_stride, int luma_stride) {
  Fieldwise(RGB24toYV12, source, width, height, y, u, v, source_stride, luma_stride);
}

void UYVYtoYV12F(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                 unsigned char* v, int source_stride, int luma_stride) {
  Fieldwise(UYVYtoYV12, source, width, height, y, u, v, source_stride, luma_stride);
}

void YUY2toYV12F(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                 unsigned char* v, int source_stride, int luma_stride) {
  Fieldwise(YUY2toYV12, source, width, height, y, u, v, source_stride, luma_stride);
}
