// The frame encoding pass: every macroblock transformed, quantised, tokenised and rebuilt, with
// the DC prediction that is part of the bitstream; then packing and the swap of reference frames.
//
// Functions on an encoder instance whose modes are decided (VP6MacroblockInfo of every visible
// macroblock) and whose header fields are set; called by the frame loop on the instance's thread.
// Nothing blocks.
#pragma once

#include <cstdint>

#include "vp6/encoder/encoder_instance.h"

inline constexpr int kHuffmanThresholdBits = 72000;  // simple profile: Huffman tokens above this estimate
inline constexpr int kMaxReencodes = 8;              // passes of EncodeData at most

void VP6_ResetAboveContext(CP_INSTANCE* cpi);
void VP6_ResetLeftContext(CP_INSTANCE* cpi);
// Predicted DC level of block b (0..5) of the macroblock in column `column` for reference class f.
int predictDCValue(const CP_INSTANCE* cpi, int column, int block, int frame);

// Makes every macroblock's vectors the ones a decoder will derive: zero for the zero-vector and
// intra modes, the searched nearest or near vector for those modes, new vectors within 255 of
// their predictor (what the bitstream can carry), and a split macroblock's vector its fourth
// block's. Raster order, as the neighbour search sees them.
void VP6_CanonicalVectors(CP_INSTANCE* cpi);

void EncodeMacroBlock(CP_INSTANCE* cpi, int row, int column);
void EncodeMacroBlock_skip(CP_INSTANCE* cpi, int row, int column);
void EncodeFrameMbs(CP_INSTANCE* cpi);

// The size window of the re-encode loop, in bits, and the quantiser bounds it works within.
struct VP6SizeWindow {
  int32_t high, low;
  int32_t lowerQ, upperQ;
};

// Rate control as a simple re-encode loop sees it; a null hook set codes the frame once at its index.
struct VP6RateHooks {
  void* context;
  // Picks the next index for an estimate outside the window (the caller clamps it); the
  // answer is the index to try, or the current one to stop.
  int (*nextIndex)(void* context, CP_INSTANCE* cpi, uint32_t estimate, const VP6SizeWindow& window);
};

// What the frame's size window is computed from (rate-control values of the frame loop).
struct VP6WindowInputs {
  int keyFrame;
  int32_t target;  // frame target T, bits
  int bufferModel;
  int secondPass;
  int64_t bufferLevel, optimalLevel;
  int32_t bitsPerFrame;
  int endUsage;                // 1: local file playback
  int32_t maxAllowedDatarate;  // percent
  int32_t activeWorstQ, worstAllowedQ, bestAllowedQ;
};

// The window with what the full re-encode rule needs beside it.
struct VP6FrameWindow {
  VP6SizeWindow size;
  int32_t target;
  int32_t activeWorstQ, worstAllowedQ;
  int acceptFirst;  // speed class 2 with the buffer model and real time: no re-encoding
};

VP6FrameWindow VP6_ComputeSizeWindow(const VP6WindowInputs& in);

// The rate-control calls of the full re-encode rule; the frame loop binds them to its own state.
struct VP6RegulateHooks {
  void* context;
  void (*updateCorrection)(void* context, uint32_t estimatedBits);  // UpdateBpbCorrectionFactor
  int (*regulate)(void* context, int32_t targetBits);               // RegulateQ: the index it chose
  void (*clampAndUpdate)(void* context, int index);                 // ClampAndUpdateQ
  int (*currentIndex)(void* context);                               // the index now in force
  void (*setActiveWorst)(void* context, int index);                 // a lowered active worst index (optional)
};

// Encodes the frame (re-encoding within the window through the hooks, at most kMaxReencodes
// passes), chooses Huffman tokens for large simple-profile frames, packs into cpi->output and
// makes the reconstruction the new reference. Answers 0, or -1 when the frame did not fit its buffer.
int EncodeData(CP_INSTANCE* cpi, const VP6SizeWindow* window = nullptr, const VP6RateHooks* hooks = nullptr);
// The same with the full rule of the frame loop: bisection between the bounds through RegulateQ
// and ClampAndUpdateQ, and the active worst index lowered for frames far over the window.
int EncodeData(CP_INSTANCE* cpi, const VP6FrameWindow& window, const VP6RegulateHooks& hooks);
