// Dequantisation and the portable inverse DCT members shared by encoder and decoder.
#include "vp6/common/inverse_transform.h"

#include <cstring>

#include "vp6/encoder/forward_transform.h"
#include "vp6/common/quantizer.h"

namespace {

// Floor of x * c / 65536; the 64-bit product keeps crafted input from overflowing.
inline int32_t M(int32_t x, int32_t c) {
  return static_cast<int32_t>((static_cast<int64_t>(x) * c) >> 16);
}

// Scalar lanes for the shared 1-D inverse.
struct Scalar {
  int32_t v;
};
inline Scalar operator+(Scalar a, Scalar b) { return {a.v + b.v}; }
inline Scalar operator-(Scalar a, Scalar b) { return {a.v - b.v}; }
inline Scalar Mul(Scalar x, int32_t c) { return {M(x.v, c)}; }
inline Scalar Lanes(Scalar x) { return x; }

// One 1-D pass over 8 values `step` apart.
template <typename In>
void Idct1D(const In* in, int step, int32_t* y) {
  Scalar x[8], out[8];
  for (int k = 0; k < 8; ++k) x[k] = {in[k * step]};
  vp6transform::Idct1D<true>(x, out);
  for (int k = 0; k < 8; ++k) y[k] = out[k].v;
}

// The full 2-D inverse on natural-order values; `rows` limits the rows that may be nonzero.
template <typename In>
void Idct2D(const In* values, int rows, int16_t* output) {
  int16_t mid[64] = {};
  for (int r = 0; r < rows; ++r) {
    const In* row = values + 8 * r;
    bool zero = true;
    for (int c = 0; c < 8; ++c) zero = zero && row[c] == 0;
    if (zero) continue;
    int32_t y[8];
    Idct1D(row, 1, y);
    for (int c = 0; c < 8; ++c) mid[8 * r + c] = static_cast<int16_t>(y[c]);
  }
  for (int c = 0; c < 8; ++c) {
    bool zero = true;
    for (int r = 0; r < 8; ++r) zero = zero && mid[8 * r + c] == 0;
    if (zero) {
      for (int r = 0; r < 8; ++r) output[8 * r + c] = 0;
      continue;
    }
    int32_t y[8];
    Idct1D(mid + c, 8, y);
    for (int r = 0; r < 8; ++r) output[8 * r + c] = static_cast<int16_t>((y[r] + 8) >> 4);
  }
}

inline void FillDc(int32_t value, int16_t* output) {
  const auto d = static_cast<int16_t>((value + 15) >> 5);
  for (int i = 0; i < 64; ++i) output[i] = d;
}

// The decoder forms 16-bit products, as its stream limits promise.
inline int16_t Product16(int16_t level, int16_t factor) {
  return static_cast<int16_t>(level * factor);
}

// Natural-order 16-bit values of the first `rows` rows for the decoder members.
void Dequant16(const int16_t* levels, const int16_t* factors, int rows, int16_t* values) {
  std::memset(values, 0, 64 * sizeof(int16_t));
  for (int i = 0; i < 8 * rows; ++i) values[i] = Product16(levels[i], factors[i]);
}

}  // namespace

void dequant_slow(const int16_t* factors, const int16_t* levels, int32_t* out) {
  out[0] = levels[0] * factors[0];
  for (int i = 1; i < 64; ++i) out[dequant_index[i]] = levels[i] * factors[i];
}

void dequant_slow10(const int16_t* factors, const int16_t* levels, int32_t* out) {
  std::memset(out, 0, 32 * sizeof(int32_t));
  out[0] = levels[0] * factors[0];
  for (int i = 1; i < 10; ++i) out[dequant_index[i]] = levels[i] * factors[i];
}

void IDct1(const int16_t* levels, const int16_t* factors, int16_t* output) {
  FillDc(levels[0] * factors[0], output);
}

void IDct10(const int16_t* levels, const int16_t* factors, int16_t* output) {
  int32_t values[64];
  dequant_slow10(factors, levels, values);
  Idct2D(values, 4, output);
}

void IDctSlow(const int16_t* levels, const int16_t* factors, int16_t* output) {
  int32_t values[64];
  dequant_slow(factors, levels, values);
  Idct2D(values, 8, output);
}

void IDct1_G(const int16_t* levels, const int16_t* factors, int16_t* output) {
  FillDc(Product16(levels[0], factors[0]), output);
}

void IDct10_G(const int16_t* levels, const int16_t* factors, int16_t* output) {
  // The first ten scan positions lie in the top-left 4x4; nothing else is read.
  int16_t values[64];
  std::memset(values, 0, sizeof(values));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) values[8 * r + c] = Product16(levels[8 * r + c], factors[8 * r + c]);
  Idct2D(values, 4, output);
}

void IDctSlow_G(const int16_t* levels, const int16_t* factors, int16_t* output) {
  int16_t values[64];
  Dequant16(levels, factors, 8, values);
  Idct2D(values, 8, output);
}

// Constant-initialised, so callers in other static initialisers already see portable members.
IdctTable idctc = VP6_IdctTable(IDct1, IDct10, IDctSlow);
IdctTable idct_dx = VP6_IdctTable(IDct1_G, IDct10_G, IDctSlow_G);
const uint8_t* idct_dx_trans_index = transIndexC;

void setupIDCT([[maybe_unused]] BrixRoutineLevel level) {
  // No SIMD decoder member is written yet; every level takes the portable ones.
  idct_dx = VP6_IdctTable(IDct1_G, IDct10_G, IDctSlow_G);
  idct_dx_trans_index = transIndexC;
}
