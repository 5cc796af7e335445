// Quantiser tables, the quantiser record and the portable quantisers.
#include "vp6/common/quantizer.h"

#include <cstring>

#include "vp6/common/inverse_transform.h"
#include "vp6/common/brix_mem.h"

// Quantises 8x8 transform blocks with parameters looked up by a quality index from 0 to 63, where
// a higher index means finer steps. VP6_UpdateQC or VP6_UpdateQ compares FrameQIndex with
// LastFrameQIndex and, on a change, rebuilds the QUANTIZER record from these tables. The
// quantisers then read only that record and the scan order, so an update must come before them.
// Division by the step is done as a multiplication by a 16-bit fixed-point reciprocal. The AC zero
// bin depends on the run of uncoded coefficients before the current one.
const int32_t VP6_QThreshTable[kQIndexCount] = {
    94, 92, 90, 88, 86, 82, 78, 74, 70, 66, 62, 58, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45,
    44, 43, 42, 40, 39, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21,
    20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1};

// Like VP6_QThreshTable, holds a quarter of the step: index 0 gives a DC step of 4 * 47 = 188.
const int16_t VP6_DcQuant[kQIndexCount] = {
    47, 47, 47, 47, 45, 43, 43, 43, 43, 43, 42, 41, 41, 40, 40, 40, 40, 35, 35, 35, 35, 33,
    33, 33, 33, 32, 32, 32, 27, 27, 26, 26, 25, 25, 24, 24, 23, 23, 19, 19, 19, 19, 18, 18,
    17, 16, 16, 16, 16, 16, 15, 11, 11, 11, 10, 10, 9,  8,  7,  5,  3,  3,  2,  2};

// Smallest magnitude that is coded, before the correction for the zero run; in the same units as
// the coefficients.
const int32_t VP6_ZBinTable[kQIndexCount] = {
    330, 314, 298, 284, 264, 246, 228, 213, 201, 190, 178, 167, 156, 153, 149, 146,
    144, 141, 138, 135, 132, 130, 127, 124, 121, 115, 110, 104, 99,  96,  94,  90,
    85,  82,  79,  76,  74,  71,  69,  66,  63,  61,  58,  55,  53,  50,  47,  45,
    43,  40,  38,  36,  33,  31,  28,  24,  21,  18,  16,  13,  10,  7,   4,   2};

const int32_t VP6_RTable[kQIndexCount] = {
    48, 56, 64, 70, 78, 82, 86, 88, 91, 92, 94, 94, 99, 103, 102, 100, 99, 97, 95, 93, 91, 89,
    87, 85, 83, 79, 77, 73, 71, 69, 67, 65, 64, 62, 60, 58,  56,  54,  52, 50, 48, 46, 44, 42,
    40, 38, 36, 34, 32, 30, 28, 26, 24, 22, 20, 18, 16, 14,  12,  10,  8,  6,  4,  2};

const int32_t VP6_DcZBinTable[kQIndexCount] = {
    170, 162, 152, 150, 140, 130, 125, 121, 121, 118, 113, 111, 110, 108, 108, 106,
    105, 96,  93,  87,  86,  83,  83,  83,  83,  78,  78,  78,  66,  66,  63,  63,
    61,  61,  58,  58,  56,  56,  46,  46,  46,  46,  43,  43,  41,  38,  38,  38,
    38,  38,  35,  24,  24,  24,  23,  23,  20,  19,  16,  13,  6,   6,   4,   4};

const int32_t VP6_DcRTable[kQIndexCount] = {
    20, 28, 38, 40, 44, 46, 50, 50, 51, 57, 59, 61, 62, 64, 66, 67, 67, 62, 63, 64, 64, 62,
    62, 62, 62, 62, 62, 62, 54, 54, 52, 52, 50, 50, 48, 48, 46, 46, 38, 38, 38, 38, 36, 36,
    34, 32, 32, 32, 32, 32, 30, 22, 22, 22, 20, 20, 18, 16, 14, 10, 6,  6,  4,  4};

// Equal to VP6_DcRTable except at index 1, which has 30 instead of 28.
const int32_t VP6_UvDcRTable[kQIndexCount] = {
    20, 30, 38, 40, 44, 46, 50, 50, 51, 57, 59, 61, 62, 64, 66, 67, 67, 62, 63, 64, 64, 62,
    62, 62, 62, 62, 62, 62, 54, 54, 52, 52, 50, 50, 48, 48, 46, 46, 38, 38, 38, 38, 36, 36,
    34, 32, 32, 32, 32, 32, 30, 22, 22, 22, 20, 20, 18, 16, 14, 10, 6,  6,  4,  4};

// Percentages of the AC step, indexed by zero run. The negative first entry makes a coefficient
// right after a coded one easier to code, and longer runs demand larger values.
const int32_t VP6_ZlrZbinCorrection[64] = {
    -8, 0,  5,  10, 10, 10, 10, 10, 15, 15, 15, 15, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20,
    20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 25, 25, 25, 25,
    25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 30, 30, 30, 30, 30, 30, 30, 30};

// Maps a coding position to the coefficient's place in the block; VP6_quantize_c walks the block
// through it.
const uint8_t dequant_index[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const uint8_t transIndexC[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const uint8_t transIndexWMT[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

const uint8_t transIndexMMX[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  32, 11, 18, 25, 4,  12, 5,  26, 19, 40, 33, 34,
    41, 48, 27, 6,  13, 20, 28, 21, 14, 7,  56, 49, 42, 35, 43, 50, 57, 36, 15, 22, 29, 30,
    23, 44, 37, 58, 51, 59, 38, 45, 52, 31, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

namespace {

// Out-of-range indices use the nearest end row of the tables.
inline int32_t ClampIndex(int32_t q) { return q < 0 ? 0 : (q > 63 ? 63 : q); }

// One coefficient against a zero bin; `coded` tells whether it passed the bin (even when the level
// rounds to 0), which is what resets the zero run.
inline int32_t QuantizeOne(int32_t c, int32_t zbin, int32_t bias, int32_t mult, bool& coded) {
  // At index 0 with run 0 the AC bin is 300, bias 48 and multiplier 174: c = 300 gives 348 * 174 =
  // 60552, which shifts to level 0 yet counts as coded.
  coded = true;
  if (c >= zbin) return ((c + bias) * mult) >> 16;
  // Negating before the shift keeps it on a positive number, so -c gives exactly the negated level
  // of c; shifting a negative product would round away from zero.
  if (c <= -zbin) return -(((bias - c) * mult) >> 16);
  coded = false;
  return 0;
}

}  // namespace

QUANTIZER* VP6_CreateQuantizer() {
  auto* q = static_cast<QUANTIZER*>(brix_memalign(32, sizeof(QUANTIZER)));
  if (!q) return nullptr;
  std::memset(q, 0, sizeof(QUANTIZER));
  // The zeroed FrameQIndex is a valid index, so -1 is needed to make the first update build the
  // record.
  q->LastFrameQIndex = -1;
  q->transIndex = transIndexC;
  return q;
}

// Accepts null at either level and clears the caller's pointer, so a repeated call does nothing.
void VP6_DeleteQuantizer(QUANTIZER** quantizer) {
  if (!quantizer || !*quantizer) return;
  brix_free(*quantizer);
  *quantizer = nullptr;
}

void VP6_init_quantizer(QUANTIZER* q) {
  const int32_t i = ClampIndex(q->FrameQIndex);
  // Rounded reciprocal of the step scaled by 65536: for index 0, 65536 / 188 + 0.5 = 349.1, stored
  // as 349.
  q->DcMultiplier = static_cast<int32_t>(65536.0 / (4.0 * VP6_DcQuant[i]) + 0.5);
  q->AcMultiplier = static_cast<int32_t>(65536.0 / (4.0 * VP6_QThreshTable[i]) + 0.5);
  q->DcBias = VP6_DcRTable[i];
  q->AcBias = VP6_RTable[i];
  q->UvDcBias = VP6_UvDcRTable[i];
  q->AcBias2 = VP6_RTable[i];
  q->DcZeroBin = VP6_DcZBinTable[i];
  q->AcZeroBin = VP6_ZBinTable[i];
  for (int r = 0; r < 64; ++r) {
    // Integer division truncates toward zero: at index 0, run 0 gives 376 * -8 / 100 = -30 and a
    // bin of 300, while run 63 gives 112 and a bin of 442.
    q->ZlrCorrection[r] = (4 * VP6_QThreshTable[i] * VP6_ZlrZbinCorrection[r]) / 100;
    q->ZlrZeroBin[r] = q->AcZeroBin + q->ZlrCorrection[r];
    // Run 0 restarts the minimum, so a value from the previous index cannot survive a rebuild.
    q->ZlrZeroBinMin = r == 0 || q->ZlrZeroBin[r] < q->ZlrZeroBinMin ? q->ZlrZeroBin[r] : q->ZlrZeroBinMin;
  }
  for (int k = 0; k < 8; ++k) {
    q->AcBias8[k] = static_cast<int16_t>(q->AcBias);
    // The cast loses nothing: the largest multiplier is 16384, at index 63 where the AC step is 4.
    q->AcMultiplier8[k] = static_cast<int16_t>(q->AcMultiplier);
  }
}

void VP6_init_dequantizer(QUANTIZER* q) {
  const int32_t i = ClampIndex(q->FrameQIndex);
  q->transIndex = idct_dx_trans_index;
  q->DequantCoeffs[0] = static_cast<int16_t>(4 * VP6_DcQuant[i]);
  // Every AC position shares one step, so only the DC entry at 0 differs.
  for (int k = 1; k < 64; ++k) q->DequantCoeffs[k] = static_cast<int16_t>(4 * VP6_QThreshTable[i]);
}

// Shares LastFrameQIndex with VP6_UpdateQ. Once that one has recorded an index, a call here with
// the same index returns early and the quantiser fields keep their previous contents.
void VP6_UpdateQC(QUANTIZER* q) {
  if (q->FrameQIndex == q->LastFrameQIndex) return;
  q->LastFrameQIndex = q->FrameQIndex;
  VP6_init_quantizer(q);
  VP6_init_dequantizer(q);
}

// Refreshes the dequantiser half only; biases, multipliers and zero bins stay as they were.
void VP6_UpdateQ(QUANTIZER* q) {
  if (q->FrameQIndex == q->LastFrameQIndex) return;
  q->LastFrameQIndex = q->FrameQIndex;
  VP6_init_dequantizer(q);
}

int32_t VP6_quantize_mod(const QUANTIZER* q, int32_t coefficient) {
  bool coded;
  return QuantizeOne(coefficient, q->DcZeroBin, q->DcBias, q->DcMultiplier, coded);
}

// Reads coefficients by block position but writes levels in coding order, so levels[i] belongs to
// coefficients[dequant_index[i]].
void VP6_quantize_c(const QUANTIZER* q, const int16_t* coefficients, int16_t* levels,
                    [[maybe_unused]] uint32_t block_index, int32_t* zero_counts) {
  bool coded;
  levels[0] = static_cast<int16_t>(
      QuantizeOne(coefficients[0], q->DcZeroBin, q->DcBias, q->DcMultiplier, coded));
  // An uncoded DC already counts toward the run, so the first AC coefficient then meets the run 1
  // bin.
  int run = coded ? 0 : 1;
  for (int i = 1; i < 64; ++i) {
    const int pos = dequant_index[i];
    const int32_t level =
        QuantizeOne(coefficients[pos], q->ZlrZeroBin[run], q->AcBias, q->AcMultiplier, coded);
    levels[i] = static_cast<int16_t>(level);
    // Resets on passing the bin, not on a nonzero level. With nothing coded, the run reaches 63
    // just as i does, so the cap keeps the index inside ZlrZeroBin.
    run = coded ? 0 : (run < 63 ? run + 1 : 63);
    // Counted by block position, including coefficients that passed the bin but rounded to 0. DC
    // is not counted, and a null zero_counts turns counting off.
    if (level == 0 && zero_counts) ++zero_counts[pos];
  }
}

// Starts at the portable routine, so calls work before any other is bound.
QuantizeFunc VP6_quantize = VP6_quantize_c;
