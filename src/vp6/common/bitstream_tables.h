// Constant tables of the VP6 bitstream: token alphabet, contexts, update and default
// probabilities, scan bands, mode and motion-vector tables. Process-wide, read-only, any thread.
#pragma once

#include <cstdint>

enum VP6Token : uint8_t {
  ZERO_TOKEN = 0,
  ONE_TOKEN = 1,
  TWO_TOKEN = 2,
  THREE_TOKEN = 3,
  FOUR_TOKEN = 4,
  DCT_VAL_CATEGORY1 = 5,
  DCT_VAL_CATEGORY2 = 6,
  DCT_VAL_CATEGORY3 = 7,
  DCT_VAL_CATEGORY4 = 8,
  DCT_VAL_CATEGORY5 = 9,
  DCT_VAL_CATEGORY6 = 10,
  DCT_EOB_TOKEN = 11,
  MAX_ENTROPY_TOKENS = 12,
};

enum VP6CodingMode : uint8_t {
  MODE_PREV_ZERO = 0,
  MODE_INTRA = 1,
  MODE_PREV_NEW = 2,
  MODE_PREV_NEAREST = 3,
  MODE_PREV_NEAR = 4,
  MODE_GOLDEN_ZERO = 5,
  MODE_GOLDEN_NEW = 6,
  MODE_PREV_SPLIT = 7,
  MODE_GOLDEN_NEAREST = 8,
  MODE_GOLDEN_NEAR = 9,
  MAX_MODES = 10,
};

inline constexpr int kDcNodes = 11;
inline constexpr int kAcBands = 6;
inline constexpr int kZrlNodes = 14;
inline constexpr int kMaxZeroRun = 74;  // block runs of the Huffman coder

extern const int32_t VP6_DctRangeMinVals[11];
extern const uint8_t VP6_CoeffToBand[65];
extern const uint8_t VP6_PrevTokenIndex[MAX_ENTROPY_TOKENS];
extern const uint8_t ExtraBitLengths_VP6[MAX_ENTROPY_TOKENS];
// Probabilities of the extra bits of categories 1..6, most significant bit first.
extern const uint8_t VP6_TokenExtraBitProbs[6][11];
extern const uint8_t VP6_TokenExtraBitCount[6];
extern const int32_t VP6_DcNodeEqs[5][3][2];  // [node][context] = (m, a)
extern const uint8_t VP6_DcUpdateProbs[2][kDcNodes];
extern const uint8_t ZrlUpdateProbs[2][kZrlNodes];
extern const uint8_t ZeroRunProbDefaults[2][kZrlNodes];
extern const uint8_t VP6_AcUpdateProbs[3][2][kAcBands][kDcNodes];
extern const uint8_t DefaultScanBands[64];
extern const uint8_t VP6_HuffBand[65];  // min(band, 3) per position

extern const uint8_t DcZrlHuffBandLimit[5];
extern const uint16_t DcZrlHuffCode[5];
extern const uint8_t DcZrlHuffLength[5];
extern const uint8_t DcZrlExtraOffset[5];
extern const uint8_t DcZrlExtraLength[5];

extern const uint8_t VP6_Mode2Frame[MAX_MODES];
extern const uint8_t VP6_ModeUsesMC[MAX_MODES];
extern const int8_t NearMacroBlocks[12][2];  // (row, column)
extern const uint8_t DefaultIsShortProbs[2];
extern const uint8_t DefaultSignProbs[2];
extern const uint8_t DefaultMvShortProbs[2][7];
extern const uint8_t DefaultMvLongProbs[2][8];
extern const uint8_t VP6_MvUpdateProbs[2][17];
// [context][mode] as (D, S): the different weights, then the same weights.
extern const uint8_t VP6_BaselineXmittedProbs[3][2][MAX_MODES];
// [context][set][mode] as (S, D) pairs.
extern const uint8_t VP6_ModeVq[3][16][MAX_MODES][2];
