// The frame encoding pass: every macroblock transformed, quantised, tokenised and rebuilt, with
// the DC prediction that is part of the bitstream; then packing and the swap of reference frames.
//
// Functions on an encoder instance whose modes are decided (VP6MacroblockInfo of every visible
// macroblock) and whose header fields are set; called by the frame loop on the instance's thread.
// Nothing blocks.
#pragma once

#include <cstdint>

#include "vp6/encoder_instance.h"

inline constexpr int kHuffmanThresholdBits = 72000;  // simple profile: Huffman tokens above this estimate
inline constexpr int kMaxReencodes = 8;              // passes of EncodeData at most

void VP6_ResetAboveContext(CP_INSTANCE* cpi);
void VP6_ResetLeftContext(CP_INSTANCE* cpi);
// Predicted DC level of block b (0..5) of the macroblock in column `column` for reference class f.
int predictDCValue(const CP_INSTANCE* cpi, int column, int block, int frame);

void EncodeMacroBlock(CP_INSTANCE* cpi, int row, int column);
void EncodeMacroBlock_skip(CP_INSTANCE* cpi, int row, int column);
void EncodeFrameMbs(CP_INSTANCE* cpi);

// The size window of the re-encode loop, in bits, and the quantiser bounds it works within.
struct VP6SizeWindow {
  int32_t high, low;
  int32_t lowerQ, upperQ;
};

// Rate control as the re-encode loop sees it; a null hook set codes the frame once at its index.
struct VP6RateHooks {
  void* context;
  // Picks the next index for an estimate outside the window (the caller clamps it); the
  // answer is the index to try, or the current one to stop.
  int (*nextIndex)(void* context, CP_INSTANCE* cpi, uint32_t estimate, const VP6SizeWindow& window);
};

// Encodes the frame (re-encoding within the window through the hooks, at most kMaxReencodes
// passes), chooses Huffman tokens for large simple-profile frames, packs into cpi->output and
// makes the reconstruction the new reference. Answers 0, or -1 when the frame did not fit its buffer.
int EncodeData(CP_INSTANCE* cpi, const VP6SizeWindow* window = nullptr, const VP6RateHooks* hooks = nullptr);
