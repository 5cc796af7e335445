// Forward 8x8 integer DCT (portable member of the fdct_short slot).
#include "vp6/encoder/forward_transform.h"

namespace {

// Division by 65536 truncates toward zero, also for negative products.
inline int32_t Mul16(int64_t x, int32_t c) { return static_cast<int32_t>((x * c) / 65536); }

// Reads eight inputs `step` apart but writes the outputs consecutively, so one body serves 16-bit
// rows and 32-bit columns.
template <typename In>
void Transform1D(const In* x, int step, int32_t* y) {
  const int32_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
  const int32_t x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
  const int32_t s07 = x0 + x7, d07 = x0 - x7, s12 = x1 + x2, d12 = x1 - x2;
  const int32_t s34 = x3 + x4, d34 = x3 - x4, s56 = x5 + x6, d56 = x5 - x6;
  const int32_t a = s07 + s34, b = s12 + s56;
  // Eight inputs of 10 give a = b = 40, and 80 * 46341 / 65536 truncates to 56.
  y[0] = Mul16(a + b, xC4S4);
  y[4] = Mul16(a - b, xC4S4);
  // Each product is truncated before the addition; merging them into one division could change the
  // result.
  y[2] = Mul16(d12 - d56, xC6S2) + Mul16(s07 - s34, xC2S6);
  y[6] = Mul16(s07 - s34, xC6S2) - Mul16(d12 - d56, xC2S6);
  const int32_t p1 = Mul16(s12 - s56, xC4S4);
  const int32_t p2 = Mul16(d12 + d56, xC4S4);
  const int32_t u = d07 + p1, w = d34 + p2;
  y[1] = Mul16(u, xC1S7) + Mul16(w, xC7S1);
  y[7] = Mul16(u, xC7S1) - Mul16(w, xC1S7);
  const int32_t u2 = d07 - p1, w2 = d34 - p2;
  y[3] = Mul16(u2, xC3S5) - Mul16(w2, xC5S3);
  y[5] = Mul16(u2, xC5S3) + Mul16(w2, xC3S5);
}

}  // namespace

void fdct_short_C_orig(const int16_t* block, int16_t* coefficients) {
  int32_t rows[64];
  for (int r = 0; r < 8; ++r) Transform1D(block + 8 * r, 1, rows + 8 * r);
  for (int c = 0; c < 8; ++c) {
    int32_t column[8];
    Transform1D(rows + c, 8, column);
    for (int r = 0; r < 8; ++r) coefficients[8 * r + c] = static_cast<int16_t>(column[r]);
  }
}

void fdct_short_C(int16_t* residual, int16_t* coefficients) {
  // Overwrites the caller's residual, so its original values are gone after the call.
  for (int i = 0; i < 64; ++i) residual[i] = static_cast<int16_t>(residual[i] * 2);
  fdct_short_C_orig(residual, coefficients);
  for (int i = 0; i < 64; ++i) {
    const int32_t x = coefficients[i];
    // Adding 1 to negatives makes the shift round toward zero: -3 becomes -2 >> 1 = -1, where a
    // plain shift gives -2.
    coefficients[i] = static_cast<int16_t>(x >= 0 ? x >> 1 : (x + 1) >> 1);
  }
}

FdctFunc fdct_short = fdct_short_C;
