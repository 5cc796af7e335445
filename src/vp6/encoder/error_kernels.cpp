// Portable block error, SAD, variance and subtraction kernels.
#include "vp6/encoder/error_kernels.h"

#include <climits>

#include "vp6/common/subpixel_filters.h"
#include "vp6/encoder/encoder_routines.h"

namespace {

// Absolute values and squares of every difference two 8-bit pixels can have. The 511 entries cover
// -255 to 255, with difference d stored at index d + 255.
struct DifferenceTables {
  uint32_t abs[511];
  uint32_t square[511];
  constexpr DifferenceTables() : abs(), square() {
    for (int d = -255; d <= 255; ++d) {
      abs[d + 255] = static_cast<uint32_t>(d < 0 ? -d : d);
      square[d + 255] = static_cast<uint32_t>(d * d);
    }
  }
};

// Built at compile time, so the kernels can read the tables without any earlier initialisation
// call.
constexpr DifferenceTables kDifferences;

}  // namespace

// Points at the entry for zero, so a signed difference indexes it directly: AbsX_LUT[-3] reads
// abs[252], which is 3. An index outside -255 to 255 would leave the array.
const uint32_t* const AbsX_LUT = kDifferences.abs + 255;
const uint32_t* const XX_LUT = kDifferences.square + 255;

void VP6_InitErrorTables() {}

uint32_t GetSumAbsDiffs(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                        uint32_t initial, uint32_t limit) {
  uint32_t sum = initial;
  for (int r = 0; r < 8; ++r, src += srcStride, ref += refStride) {
    for (int c = 0; c < 8; ++c) sum += AbsX_LUT[src[c] - ref[c]];
    // The test is strict, so a sum equal to the limit goes on. After an early return the value is
    // partial and says only that the limit was passed: with limit 100 and row sums 60 and 50, the
    // result is 110 whatever the other six rows hold.
    if (sum > limit) return sum;
  }
  return sum;
}

uint32_t GetSumAbsDiffs16(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                          uint32_t, uint32_t limit) {
  uint32_t sum = 0;
  for (int r = 0; r < 16; ++r, src += srcStride, ref += refStride) {
    for (int c = 0; c < 8; ++c) sum += AbsX_LUT[src[c] - ref[c]];
    // Tested with only the left half of this row added, so an early result leaves out the right
    // half. The right half of the last row is followed by no test, so a complete sum may also
    // exceed the limit.
    if (sum > limit) return sum;
    for (int c = 8; c < 16; ++c) sum += AbsX_LUT[src[c] - ref[c]];
  }
  return sum;
}

void GetSumAbsDiffsFour(const unsigned char* src, int32_t srcStride, const unsigned char* const refs[4],
                        int32_t refStride, uint32_t limit, uint32_t sads[4]) {
  // The four positions are scored independently against the same limit; a low score at one does
  // not tighten the limit for the next. Entries above the limit may be partial sums.
  for (int k = 0; k < 4; ++k) sads[k] = GetSumAbsDiffs(src, srcStride, refs[k], refStride, 0, limit);
}

void GetSumAbsDiffs16Four(const unsigned char* src, int32_t srcStride, const unsigned char* const refs[4],
                          int32_t refStride, uint32_t limit, uint32_t sads[4]) {
  for (int k = 0; k < 4; ++k) sads[k] = GetSumAbsDiffs16(src, srcStride, refs[k], refStride, 0, limit);
}

void GetSumAbsDiffsMulti(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                         uint32_t sads[kMultiSadPositions]) {
  // UINT32_MAX can never be exceeded, so each sum is complete. The last position starts at ref +
  // 7, so every row must be readable up to ref[14].
  for (int k = 0; k < kMultiSadPositions; ++k) sads[k] = GetSumAbsDiffs(src, srcStride, ref + k, refStride, 0, UINT32_MAX);
}

void GetSumAbsDiffs16Multi(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                           uint32_t sads[kMultiSadPositions]) {
  for (int k = 0; k < kMultiSadPositions; ++k)
    sads[k] = GetSumAbsDiffs16(src, srcStride, ref + k, refStride, 0, UINT32_MAX);
}

uint32_t GetInterErr_c(const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                       uint32_t* sse) {
  int32_t s = 0;
  uint32_t q = 0;
  for (int r = 0; r < 8; ++r, src += srcStride, ref += refStride)
    for (int c = 0; c < 8; ++c) {
      int d = src[c] - ref[c];
      s += d;
      q += XX_LUT[d];
    }
  *sse = q;
  // This is 4096 times the variance of the differences, so a uniform offset costs nothing: a
  // difference of 3 everywhere gives s = 192, q = 576 and 64 * 576 - 192 * 192 = 0. The sum stays
  // within 64 * 255 = 16320 in magnitude, so its square fits in 32 signed bits.
  return 64 * q - static_cast<uint32_t>(s * s);
}

uint32_t GetIntraError8(const unsigned char* src, int32_t stride) {
  uint32_t s = 0, q = 0;
  for (int r = 0; r < 8; ++r, src += stride)
    for (int c = 0; c < 8; ++c) {
      s += src[c];
      q += XX_LUT[src[c]];
    }
  return 64 * q - s * s;
}

// Adds four separate block errors rather than one over 16x16, so brightness steps between the
// blocks add nothing.
uint32_t GetMBIntraErrorC(const unsigned char* src, int32_t stride) {
  return GetIntraError8(src, stride) + GetIntraError8(src + 8, stride) + GetIntraError8(src + 8 * stride, stride) +
         GetIntraError8(src + 8 * stride + 8, stride);
}

uint32_t GetInterErrQPel(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                         const unsigned char* second, int32_t refStride, int vx, int vy, uint32_t* sse) {
  unsigned char pred[64];
  // Keeps the quarter-pixel fraction of the vector and doubles it to eighths: vx = 5 gives 1, then
  // 2. Masking also works for negative vectors, as -1 gives 3, then 6. The whole-pixel part must
  // already be in the two reference pointers.
  FilterBlockBil_8(first, second, pred, refStride, (vx & 3) * 2, (vy & 3) * 2);
  return VP6_ER.GetInterError(src, srcStride, pred, 8, sse);
}

uint32_t FiltBlockBilGetSad_C(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                              const unsigned char* second, int32_t refStride, int xEighths, int yEighths,
                              uint32_t limit) {
  unsigned char pred[64];
  FilterBlockBil_8(first, second, pred, refStride, xEighths, yEighths);
  return GetSumAbsDiffs(src, srcStride, pred, 8, 0, limit);
}

uint32_t FiltBlockBilGetSad16_C(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                                const unsigned char* second, int32_t refStride, int xEighths, int yEighths) {
  uint32_t sum = 0;
  for (int part = 0; part < 4; ++part) {
    // Bit 1 of the part number selects the lower half and bit 0 the right half; with a source
    // stride of 32, part 3 starts at 8 * 32 + 8 = 264.
    const int32_t s = (part >> 1) * 8 * srcStride + (part & 1) * 8, r = (part >> 1) * 8 * refStride + (part & 1) * 8;
    sum += FiltBlockBilGetSad_C(src + s, srcStride, first + r, second + r, refStride, xEighths, yEighths, UINT32_MAX);
  }
  return sum;
}

void GetMBInterErrorsBlockwise(FilterBlockBil8Func filter, InterErrorFunc error, const unsigned char* src,
                               int32_t srcStride, const unsigned char* first, const unsigned char* second,
                               int32_t refStride, int xEighths, int yEighths, uint32_t errors[4], uint32_t sse[4]) {
  for (int b = 0; b < 4; ++b) {
    const int32_t s = (b >> 1) * 8 * srcStride + (b & 1) * 8, r = (b >> 1) * 8 * refStride + (b & 1) * 8;
    // Equal pointers mean no interpolation, whatever the eighths say: the error is measured on the
    // reference itself with its own stride. The filtered path uses stride 8, because the
    // prediction is packed.
    if (first == second) {
      errors[b] = error(src + s, srcStride, first + r, refStride, &sse[b]);
    } else {
      unsigned char prediction[64];
      filter(first + r, second + r, prediction, refStride, xEighths, yEighths);
      errors[b] = error(src + s, srcStride, prediction, 8, &sse[b]);
    }
  }
}

void GetMBInterErrors(const unsigned char* src, int32_t srcStride, const unsigned char* first,
                      const unsigned char* second, int32_t refStride, int xEighths, int yEighths, uint32_t errors[4],
                      uint32_t sse[4]) {
  // Names the portable filter and error routines directly instead of going through VP6_ER, so the
  // result does not depend on the level bound there.
  GetMBInterErrorsBlockwise(FilterBlockBil_8_C, GetInterErr_c, src, srcStride, first, second, refStride, xEighths,
                            yEighths, errors, sse);
}

void GetHalfPelSads16(const unsigned char* src, int32_t srcStride, const unsigned char* centre, int32_t refStride,
                      uint32_t sads[8]) {
  // Each site's two points: the centre and its neighbour toward the site (half-way taps are the
  // same both ways round).
  constexpr int kSites[8][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int k = 0; k < 8; ++k) {
    const int x = kSites[k][0], y = kSites[k][1];
    // A half pixel is 4 eighths, set only on the axes the site moves along: up (0, -1) uses 0 and
    // 4 with the row above as second point, while a diagonal uses 4 and 4.
    sads[k] = FiltBlockBilGetSad16_C(src, srcStride, centre, centre + x + y * refStride, refStride, x ? 4 : 0, y ? 4 : 0);
  }
}

uint32_t Var16Point(const unsigned char* pixels, int32_t stride) {
  uint32_t s = 0, q = 0;
  for (int r = 0; r < 8; r += 2)
    for (int c = 0; c < 8; c += 2) {
      uint32_t p = pixels[r * stride + c];
      s += p;
      q += p * p;
    }
  // Sixteen points come from every second column of every second row. Sixteen times the sum of
  // squares is never below the squared sum, so the unsigned subtraction cannot wrap. With eight
  // points at 0 and eight at 10, s = 80 and q = 800, giving (12800 - 6400) / 256 = 25.
  return (16 * q - s * s) / 256;
}

void SubtractBlock_C(const unsigned char* src, const int16_t* prediction, int16_t* residual, int32_t srcStride) {
  for (int r = 0; r < 8; ++r, src += srcStride, prediction += 8, residual += 8)
    for (int c = 0; c < 8; ++c) residual[c] = static_cast<int16_t>(src[c] - prediction[c]);
}

void SUB8(const unsigned char* src, const unsigned char* prediction, int16_t* residual, int32_t srcStride,
          int32_t predStride) {
  for (int r = 0; r < 8; ++r, src += srcStride, prediction += predStride, residual += 8)
    for (int c = 0; c < 8; ++c) residual[c] = static_cast<int16_t>(src[c] - prediction[c]);
}

void SUB8_128(const unsigned char* src, int16_t* residual, int32_t srcStride) {
  // Centres the pixels around zero for blocks without a prediction, giving residuals from -128 to
  // 127.
  for (int r = 0; r < 8; ++r, src += srcStride, residual += 8)
    for (int c = 0; c < 8; ++c) residual[c] = static_cast<int16_t>(src[c] - 128);
}
