// Coefficient tokenizer: quantised 8x8 blocks into the frame's token list and counts.
//
// Works on an encoder instance (its token list, counts and block-run state); called by the
// macroblock encoder on the instance's thread. The value-to-token table is a compile-time
// constant (FillValueTokens has nothing left to do). Nothing blocks.
#pragma once

#include <array>
#include <cstdint>

struct CP_INSTANCE;

struct DctValueToken {
  uint32_t token;
  uint32_t value;  // (extra bits << 1) | sign
};

inline constexpr int kDctValueMin = -2048;
inline constexpr int kDctValueMax = 2046;

extern const std::array<DctValueToken, kDctValueMax - kDctValueMin + 1> VP6_ValueTokens;

void FillValueTokens();
// Token and value field of a quantised level; levels outside -2048..2046 are clamped into it.
// Inline: the tokenizer and the rate estimate ask it for every level they code.
inline DctValueToken VP6_ValueToken(int level) {
  if (level < kDctValueMin) level = kDctValueMin;
  if (level > kDctValueMax) level = kDctValueMax;
  return VP6_ValueTokens[level - kDctValueMin];
}

// Sets the scan map (coded position -> coefficient index, a permutation) and its inverse.
void VP6_SetScanMap(CP_INSTANCE* cpi, const uint8_t order[64]);

// Clears the token list, the counts and the block-run state for a new frame.
void VP6_StartTokenFrame(CP_INSTANCE* cpi);
// Closes pending block runs at the end of a frame.
void VP6_EndTokenFrame(CP_INSTANCE* cpi);

// `levels` is indexed by coefficient index (the scan order's unit); positions map to it through
// the instance's scan map. The two flags are the block's DC context. Answers the last-position
// entry of the block.
int TokenizeFrag(CP_INSTANCE* cpi, const int16_t* levels, int planeType, int leftDcNonZero, int aboveDcNonZero);
int TokenizeFrag_mod(CP_INSTANCE* cpi, const int16_t* levels, int planeType);
void TokenizeFrag_DC(CP_INSTANCE* cpi, const int16_t* levels, int planeType, int leftDcNonZero, int aboveDcNonZero);
void TokenizeFrag_prev(CP_INSTANCE* cpi, int planeType, int leftDcNonZero, int aboveDcNonZero);
