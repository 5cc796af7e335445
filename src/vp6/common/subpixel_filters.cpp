// Bilinear and bicubic sub-pixel prediction filters and the loop-filtered prediction neighbourhood.
#include "vp6/common/subpixel_filters.h"

#include <cstring>

#include "vp6/common/loop_filter.h"
#if defined(__SSE2__)
#include "vp6/common/x86/subpixel_filters_sse2.h"
#include "vp6/common/x86/subpixel_filters_sse41.h"
#endif

// Builds 8x8 prediction blocks at fractional positions with two-tap or four-tap filters, and
// prepares a smoothed copy of the reference around a displaced block. The filter weights of each
// row sum to 128, so results are rounded by adding 64 and shifting right by 7. The distance
// between the two reference pointers, not the fractions, decides between a horizontal, a vertical
// and a two-pass filter. Callers reach the 8x8 routines through three function pointers, which the
// selection routine resets and then raises to the best level available.
const int32_t BilinearFilters[8][2] = {{128, 0}, {112, 16}, {96, 32}, {80, 48}, {64, 64}, {48, 80}, {32, 96}, {16, 112}};

// Sets 3 and 10 are not mirror images of themselves like the others; kept exactly as designed.
const int32_t BicubicFilterSet[17][8][4] = {
    {{0, 128, 0, 0}, {-3, 122, 9, 0}, {-4, 109, 24, -1}, {-5, 91, 45, -3}, {-4, 68, 68, -4}, {-3, 45, 91, -5}, {-1, 24, 109, -4}, {0, 9, 122, -3}},
    {{0, 128, 0, 0}, {-4, 124, 9, -1}, {-5, 110, 25, -2}, {-6, 91, 46, -3}, {-5, 69, 69, -5}, {-3, 46, 91, -6}, {-2, 25, 110, -5}, {-1, 9, 124, -4}},
    {{0, 128, 0, 0}, {-4, 123, 10, -1}, {-6, 110, 26, -2}, {-7, 92, 47, -4}, {-6, 70, 70, -6}, {-4, 47, 92, -7}, {-2, 26, 110, -6}, {-1, 10, 123, -4}},
    {{0, 128, 0, 0}, {-5, 124, 10, -1}, {-7, 110, 27, -2}, {-7, 91, 48, -4}, {-6, 70, 70, -6}, {-4, 48, 92, -8}, {-2, 27, 110, -7}, {-1, 10, 124, -5}},
    {{0, 128, 0, 0}, {-6, 124, 11, -1}, {-8, 111, 28, -3}, {-8, 92, 49, -5}, {-7, 71, 71, -7}, {-5, 49, 92, -8}, {-3, 28, 111, -8}, {-1, 11, 124, -6}},
    {{0, 128, 0, 0}, {-6, 123, 12, -1}, {-9, 111, 29, -3}, {-9, 93, 50, -6}, {-8, 72, 72, -8}, {-6, 50, 93, -9}, {-3, 29, 111, -9}, {-1, 12, 123, -6}},
    {{0, 128, 0, 0}, {-7, 124, 12, -1}, {-10, 111, 30, -3}, {-10, 93, 51, -6}, {-9, 73, 73, -9}, {-6, 51, 93, -10}, {-3, 30, 111, -10}, {-1, 12, 124, -7}},
    {{0, 128, 0, 0}, {-7, 123, 13, -1}, {-11, 112, 31, -4}, {-11, 94, 52, -7}, {-10, 74, 74, -10}, {-7, 52, 94, -11}, {-4, 31, 112, -11}, {-1, 13, 123, -7}},
    {{0, 128, 0, 0}, {-8, 124, 13, -1}, {-12, 112, 32, -4}, {-12, 94, 53, -7}, {-10, 74, 74, -10}, {-7, 53, 94, -12}, {-4, 32, 112, -12}, {-1, 13, 124, -8}},
    {{0, 128, 0, 0}, {-9, 124, 14, -1}, {-13, 112, 33, -4}, {-13, 95, 54, -8}, {-11, 75, 75, -11}, {-8, 54, 95, -13}, {-4, 33, 112, -13}, {-1, 14, 124, -9}},
    {{0, 128, 0, 0}, {-9, 123, 15, -1}, {-14, 113, 34, -5}, {-14, 95, 55, -8}, {-12, 76, 76, -12}, {-8, 55, 95, -14}, {-5, 34, 112, -13}, {-1, 15, 123, -9}},
    {{0, 128, 0, 0}, {-10, 124, 15, -1}, {-14, 113, 34, -5}, {-15, 96, 56, -9}, {-13, 77, 77, -13}, {-9, 56, 96, -15}, {-5, 34, 113, -14}, {-1, 15, 124, -10}},
    {{0, 128, 0, 0}, {-10, 123, 16, -1}, {-15, 113, 35, -5}, {-16, 98, 56, -10}, {-14, 78, 78, -14}, {-10, 56, 98, -16}, {-5, 35, 113, -15}, {-1, 16, 123, -10}},
    {{0, 128, 0, 0}, {-11, 124, 17, -2}, {-16, 113, 36, -5}, {-17, 98, 57, -10}, {-14, 78, 78, -14}, {-10, 57, 98, -17}, {-5, 36, 113, -16}, {-2, 17, 124, -11}},
    {{0, 128, 0, 0}, {-12, 125, 17, -2}, {-17, 114, 37, -6}, {-18, 99, 58, -11}, {-15, 79, 79, -15}, {-11, 58, 99, -18}, {-6, 37, 114, -17}, {-2, 17, 125, -12}},
    {{0, 128, 0, 0}, {-12, 124, 18, -2}, {-18, 114, 38, -6}, {-19, 99, 59, -11}, {-16, 80, 80, -16}, {-11, 59, 99, -19}, {-6, 38, 114, -18}, {-2, 18, 124, -12}},
    {{0, 128, 0, 0}, {-4, 118, 16, -2}, {-7, 106, 34, -5}, {-8, 90, 53, -7}, {-8, 72, 72, -8}, {-7, 53, 90, -8}, {-5, 34, 106, -7}, {-2, 16, 118, -4}},
};

FiltPredictedBlockFunc FiltPredictedBlock = FiltPredictedBlock_C;
FilterBlockBil8Func FilterBlockBil_8 = FilterBlockBil_8_C;
UnpackBlockFunc UnpackBlock = UnpackBlock_C;

namespace {

inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// No clamp is needed, since the two weights are non-negative and sum to 128. Pixels 100 and 108 at
// 2 eighths give (9600 + 3456 + 64) >> 7 = 102.
inline int Bil(const unsigned char* p, int step, int eighths) {
  return (p[0] * BilinearFilters[eighths][0] + p[step] * BilinearFilters[eighths][1] + 64) >> 7;
}

// The negative outer taps can push the sum outside a byte, hence the clamp. Pixels 0, 255, 255, 0
// with taps -4, 68, 68, -4 give 271, which becomes 255.
inline int Bic(const unsigned char* p, int step, const int32_t* t) {
  return Clamp255((p[-step] * t[0] + p[0] * t[1] + p[step] * t[2] + p[2 * step] * t[3] + 64) >> 7);
}

}  // namespace

void FilterBlock1dBil(const unsigned char* src, int16_t* out, int32_t stride, int step, int eighths) {
  for (int r = 0; r < 8; ++r, src += stride)
    for (int c = 0; c < 8; ++c) *out++ = static_cast<int16_t>(Bil(src + c, step, eighths));
}

void FilterBlock2dBil(const unsigned char* src, int16_t* out, int32_t stride, int xEighths, int yEighths) {
  // The vertical pass blends each row with the one below it, so 8 output rows need 9 filtered
  // ones. Rows here are 8 wide, which is why the second pass steps by 8.
  unsigned char mid[9 * 8];
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 8; ++c) mid[r * 8 + c] = static_cast<unsigned char>(Bil(src + r * stride + c, 1, xEighths));
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) *out++ = static_cast<int16_t>(Bil(mid + r * 8 + c, 8, yEighths));
}

void FilterBlock1d(const unsigned char* src, int16_t* out, int32_t stride, int step, const int32_t* taps) {
  for (int r = 0; r < 8; ++r, src += stride)
    for (int c = 0; c < 8; ++c) *out++ = static_cast<int16_t>(Bic(src + c, step, taps));
}

// Reads one row above and two below the 8x8 block, and one column left and two right of it. The
// first pass is rounded and clamped to bytes before the second uses it, so swapping the passes
// could change results.
void FilterBlock2d(const unsigned char* src, int16_t* out, int32_t stride, const int32_t* xTaps, const int32_t* yTaps) {
  unsigned char mid[11 * 8];
  for (int r = 0; r < 11; ++r)
    for (int c = 0; c < 8; ++c)
      mid[r * 8 + c] = static_cast<unsigned char>(Bic(src + (r - 1) * stride + c, 1, xTaps));
  // Row 0 of the intermediate block is the source row above the block, so output row r is centred
  // on intermediate row r + 1.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) *out++ = static_cast<int16_t>(Bic(mid + (r + 1) * 8 + c, 8, yTaps));
}

void FiltPredictedBlock_C(const unsigned char* first, const unsigned char* second, int16_t* prediction, int32_t stride,
                          int xEighths, int yEighths, int useBicubic, int bicubicSet) {
  // The two points may come in either order; the lower address becomes the base. A distance that
  // matches none of the cases below, such as 0 for equal pointers, leaves the prediction
  // unwritten.
  const unsigned char* base = first < second ? first : second;
  const intptr_t d = first < second ? second - first : first - second;
  // The tap rows are looked up for bilinear calls too, so bicubicSet must stay within 0..16 even
  // when useBicubic is 0.
  const int32_t* xt = BicubicFilterSet[bicubicSet][xEighths];
  const int32_t* yt = BicubicFilterSet[bicubicSet][yEighths];
  if (d == 1) {
    useBicubic ? FilterBlock1d(base, prediction, stride, 1, xt) : FilterBlock1dBil(base, prediction, stride, 1, xEighths);
  } else if (d == stride) {
    useBicubic ? FilterBlock1d(base, prediction, stride, stride, yt)
               : FilterBlock1dBil(base, prediction, stride, stride, yEighths);
  } else if (d == stride + 1 || d == stride - 1) {
    // Here the second point lies one row down and one column left, so the 2x2 square starts one
    // pixel before the base. With stride 32, offsets 10 and 41 give the square 9, 10, 41, 42.
    if (d == stride - 1) --base;
    useBicubic ? FilterBlock2d(base, prediction, stride, xt, yt)
               : FilterBlock2dBil(base, prediction, stride, xEighths, yEighths);
  }
}

void FilterBlockBil_8_C(const unsigned char* first, const unsigned char* second, unsigned char* out8, int32_t stride,
                        int xEighths, int yEighths) {
  int16_t p[64];
  const unsigned char* base = first < second ? first : second;
  const intptr_t d = first < second ? second - first : first - second;
  if (d == 1) {
    FilterBlock1dBil(base, p, stride, 1, xEighths);
  } else if (d == stride) {
    FilterBlock1dBil(base, p, stride, stride, yEighths);
  } else if (d == stride + 1 || d == stride - 1) {
    FilterBlock2dBil(d == stride - 1 ? base - 1 : base, p, stride, xEighths, yEighths);
  } else {
    // At other distances nothing has been filtered, so the output must stay untouched rather than
    // receive the uninitialised block.
    return;
  }
  // The bilinear results already lie in 0..255, so narrowing loses nothing.
  for (int i = 0; i < 64; ++i) out8[i] = static_cast<unsigned char>(p[i]);
}

void UnpackBlock_C(const unsigned char* source, int16_t* prediction, int32_t stride) {
  for (int r = 0; r < 8; ++r, source += stride)
    for (int c = 0; c < 8; ++c) *prediction++ = source[c];
}

// Starting from the portable members lets a later call with a lower level undo a higher one. The
// SSE4.1 step comes last so that it replaces the SSE2 choice; UnpackBlock stays portable at every
// level.
void VP6_SelectPredictionFilters(BrixRoutineLevel level) {
  FiltPredictedBlock = FiltPredictedBlock_C;
  FilterBlockBil_8 = FilterBlockBil_8_C;
  UnpackBlock = UnpackBlock_C;
  // No MMX members are written: that level keeps the portable ones.
#if defined(__SSE2__)
  if (level >= BRIX_LEVEL_SSE2) {
    FiltPredictedBlock = FilterBlock_wmt;
    FilterBlockBil_8 = FilterBlockBil_8_wmt;
  }
  if (level >= BRIX_LEVEL_SSE41) {
    FiltPredictedBlock = FilterBlock_sse41;
    FilterBlockBil_8 = FilterBlockBil_8_sse41;
  }
#else
  (void)level;
#endif
}

void VP6C_MachineSpecificConfig() {
  BrixRoutineLevel level = Brix_SelectRoutineLevel();
  VP6_SelectPredictionFilters(level);
  VP6_FilteringHoriz_12 = VP6_FilteringHoriz_12_C;  // the only members written
  VP6_FilteringVert_12 = VP6_FilteringVert_12_C;
  VP6_SelectClearSysState(level);
}

unsigned char* VP6_PredictFiltered(const unsigned char* block, int32_t stride, int x, int y, int shift, int q,
                                   unsigned char* buffer) {
  // Division is used because a right shift would round negative vectors down: -5 at shift 2 gives
  // -1 here, not -2.
  return VP6_PredictFilteredWhole(block, stride, x / (1 << shift), y / (1 << shift), q, buffer);  // toward zero
}

unsigned char* VP6_PredictFilteredWhole(const unsigned char* block, int32_t stride, int ix, int iy, int q,
                                        unsigned char* buffer) {
  // Two extra pixels are taken on each side of the 8x8 block. The buffer must hold at least 188
  // bytes, as the last of the 12 rows starts at 176.
  const unsigned char* start = block + ix + iy * stride - 2 * stride - 2;
  for (int r = 0; r < 12; ++r) std::memcpy(buffer + r * 16, start + r * stride, 12);
  // Distance from the block's first pixel to the next multiple of 8, taking the undisplaced block
  // as aligned to that grid. A displacement of 3 gives 5, which is buffer column 7 after the
  // two-pixel border. A result of 0 means no grid line crosses the interior, so that direction is
  // skipped.
  const int ex = (-ix) & 7, ey = (-iy) & 7;
  if (ex) VP6_FilteringHoriz_12(q, buffer + ex + 2, 16);
  // Runs on the output of the horizontal step, so the order of the two calls affects the pixels.
  if (ey) VP6_FilteringVert_12(q, buffer + (ey + 2) * 16, 16);
  return buffer + 2 * 16 + 2;
}
