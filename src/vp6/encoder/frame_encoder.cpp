// Frame encoding pass: macroblock coding with DC prediction, the re-encode loop, packing.
#include "vp6/encoder/frame_encoder.h"

#include <cstring>
#include <utility>

#include "vp6/encoder/encoder_recon.h"
#include "vp6/decoder/entropy_decoder.h"
#include "vp6/encoder/forward_transform.h"
#include "vp6/common/frame_header.h"
#include "vp6/common/inverse_transform.h"
#include "vp6/common/mode_coding.h"
#include "vp6/common/processor.h"
#include "vp6/common/token_coding.h"
#include "vp6/encoder/tokenizer.h"

// Codes the picture macroblock by macroblock and rebuilds every block from the same clamped values
// that go to the tokeniser, so that the encoder's reference can follow the decoder's. EncodeData
// repeats CodePass while the size estimate lies outside its window, and each pass runs
// EncodeFrameMbs over the macroblocks in raster order. The aboveDc, leftDc and lastDc records tie
// the blocks together: predictDCValue and the tokenisers read them, then StoreDc overwrites them.
// FinishFrame packs after the last pass and swaps the reconstruction in as the reference.
void VP6_ResetAboveContext(CP_INSTANCE* cpi) {
  // Class 4 marks a record that no block has filled yet. It matches no reference class, so
  // predictDCValue falls back to lastDc at the picture edge.
  for (auto& plane : cpi->aboveDc)
    for (auto& r : plane) r = {0, 4, 0};
  std::memset(cpi->lastDc, 0, sizeof cpi->lastDc);
  // The intra class of both chroma planes starts at level 128, while every other fallback starts
  // at 0.
  cpi->lastDc[1][0] = 128;
  cpi->lastDc[2][0] = 128;
  // Old streams start the second chroma record with the intra class.
  if (cpi->fs.header.version < 6) cpi->aboveDc[1][1].frame = cpi->aboveDc[2][1].frame = 0;
}

// Must run at the start of each macroblock row, or the first column would predict from the last
// column of the row before. Two records serve the luma block rows and one serves each chroma
// plane.
void VP6_ResetLeftContext(CP_INSTANCE* cpi) {
  for (auto& r : cpi->leftDc) r = {0, 4, 0};
}

namespace {

// Luma keeps two records per macroblock column and each chroma plane one: in column 3, block 1 is
// aboveDc[0][7] and block 4 is aboveDc[1][3]. Blocks 0 and 2 share a record, so block 2 finds what
// block 0 has just stored.
VP6DcContext& Above(CP_INSTANCE* cpi, int column, int block) {
  return block < 4 ? cpi->aboveDc[0][2 * column + (block & 1)] : cpi->aboveDc[block - 3][column];
}

VP6DcContext& Left(CP_INSTANCE* cpi, int block) { return cpi->leftDc[block < 4 ? block >> 1 : block - 2]; }

int PlaneOf(int block) { return block < 4 ? 0 : block - 3; }

// Overwrites both neighbour records, so a block's prediction and flags must be read before this
// call. The nonZero flag describes the coded DC token, not the rebuilt level.
void StoreDc(CP_INSTANCE* cpi, int column, int block, int frame, int level, bool nonZero) {
  const VP6DcContext rec{static_cast<uint8_t>(nonZero), static_cast<uint8_t>(frame), static_cast<int16_t>(level)};
  Above(cpi, column, block) = rec;
  Left(cpi, block) = rec;
  cpi->lastDc[PlaneOf(block)][frame] = static_cast<int16_t>(level);
}

int16_t Saturate16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace

// A neighbour counts if it was coded from the same reference class. Two matches give their
// average, one gives its level, and none gives the last level of that class in the plane. The
// average truncates toward zero, so -3 and -4 give -3.
int predictDCValue(const CP_INSTANCE* cpi, int column, int block, int frame) {
  auto* self = const_cast<CP_INSTANCE*>(cpi);
  const VP6DcContext& above = Above(self, column, block);
  const VP6DcContext& left = Left(self, block);
  int prediction = cpi->lastDc[PlaneOf(block)][frame];
  if (above.frame == frame) prediction = above.level;
  if (left.frame == frame) prediction = left.level;
  if (above.frame == frame && left.frame == frame) prediction = (left.level + above.level) / 2;
  return prediction;
}

// The six blocks must be coded in order, because each predicts its DC from records that earlier
// blocks have stored.
void EncodeMacroBlock(CP_INSTANCE* cpi, int row, int column) {
  QUANTIZER* q = cpi->quantizer;
  VP6BlockDesc descs[6];
  VP6_SetupBlockDescs(cpi, row, column, descs);
  cpi->fullResidual = 1;
  for (int b = 0; b < 6; ++b) {
    const VP6BlockDesc& d = descs[b];
    const int frame = VP6_Mode2Frame[d.mode];
    int16_t residual[64], coefficients[64], levels[64], prediction[64];
    const bool predicted = VP6_PredictBlockResidual(cpi, &d, residual, prediction);
    fdct_short(residual, coefficients);
    const int dcPrediction = predictDCValue(cpi, column, b, frame);
    // The prediction is a quantised level, so it is scaled by the DC step first: with prediction 5
    // and step 16, a coefficient of 100 leaves 20 to quantise.
    coefficients[0] = Saturate16(coefficients[0] - dcPrediction * q->DequantCoeffs[0]);
    VP6_quantize(q, coefficients, levels, static_cast<uint32_t>(b), nullptr);
    // What the token table cannot carry, the decoder never sees: rebuild from the same values.
    for (int16_t& v : levels) v = static_cast<int16_t>(v < kDctValueMin ? kDctValueMin : v > kDctValueMax ? kDctValueMax : v);
    const int leftFlag = Left(cpi, b).nonZero, aboveFlag = Above(cpi, column, b).nonZero;
    // The tokeniser's return value selects the inverse transform below. The first-pass variant
    // takes no neighbour flags.
    const int last = cpi->firstPass ? TokenizeFrag_mod(cpi, levels, b < 4 ? 0 : 1)
                                    : TokenizeFrag(cpi, levels, b < 4 ? 0 : 1, leftFlag, aboveFlag);
    const int t = levels[0];
    const int level = dcPrediction + t;
    StoreDc(cpi, column, b, frame, level, t != 0);
    // The tokens carry the difference t, but the inverse transform needs the full level, so the
    // prediction is put back after tokenising.
    levels[0] = Saturate16(level);
    idctc[last](levels, q->DequantCoeffs, residual);
    VP6_eReconstructBlock(cpi, &d, residual, predicted ? prediction : nullptr);
  }
}

// Drops the residual of the macroblock. DC prediction still applies to it, so a nonzero prediction
// has to be cancelled by a DC token of opposite sign.
void EncodeMacroBlock_skip(CP_INSTANCE* cpi, int row, int column) {
  QUANTIZER* q = cpi->quantizer;
  VP6BlockDesc descs[6];
  VP6_SetupBlockDescs(cpi, row, column, descs);
  cpi->fullResidual = 0;
  for (int b = 0; b < 6; ++b) {
    const VP6BlockDesc& d = descs[b];
    const int frame = VP6_Mode2Frame[d.mode];
    const int plane = b < 4 ? 0 : 1;
    const int leftFlag = Left(cpi, b).nonZero, aboveFlag = Above(cpi, column, b).nonZero;
    const int prediction = predictDCValue(cpi, column, b, frame);
    if (prediction != 0) {
      int16_t levels[64] = {};
      // For prediction 7 the input is -7 DC steps. If that quantises to -7, level becomes 0;
      // whatever quantising or clamping leaves over stays in level and is both stored and rebuilt.
      int dc = VP6_quantize_mod(q, -prediction * q->DequantCoeffs[0]);
      levels[0] = static_cast<int16_t>(dc < kDctValueMin ? kDctValueMin : dc > kDctValueMax ? kDctValueMax : dc);
      TokenizeFrag_DC(cpi, levels, plane, leftFlag, aboveFlag);
      const int level = prediction + levels[0];
      StoreDc(cpi, column, b, frame, level, levels[0] != 0);
      levels[0] = Saturate16(level);
      int16_t residual[64];
      idctc[0](levels, q->DequantCoeffs, residual);
      VP6_eReconstructBlock(cpi, &d, residual);
    } else {
      // With a zero prediction there is nothing to cancel, yet the records are still updated so
      // that later blocks see level 0 in this class.
      TokenizeFrag_prev(cpi, plane, leftFlag, aboveFlag);
      StoreDc(cpi, column, b, frame, 0, false);
      VP6_ReconstructBlock(cpi, &d);
    }
  }
}

void VP6_CanonicalVectors(CP_INSTANCE* cpi) {
  VP6FrameState& fs = cpi->fs;
  const int rows = fs.mbRows - 2 * kMbMargin, cols = fs.mbCols - 2 * kMbMargin;
  auto limit = [](VP6MotionVector v, VP6MotionVector p) {
    // Holds each component within 255 of its base: with base 10, a value of 300 becomes 265.
    auto one = [](int value, int base) { return static_cast<int16_t>(value < base - 255 ? base - 255 : value > base + 255 ? base + 255 : value); };
    return VP6MotionVector{one(v.x, p.x), one(v.y, p.y)};
  };
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      VP6MacroblockInfo& mb = *VP6_MbAt(&fs, r, c);
      if (mb.mode >= MAX_MODES) mb.mode = MODE_INTRA;
      // Only the golden modes read the golden search; without it the previous one can end early.
      const bool goldenMode = mb.mode == MODE_GOLDEN_NEW || mb.mode == MODE_GOLDEN_NEAREST || mb.mode == MODE_GOLDEN_NEAR;
      VP6NearVectors prev, golden{};
      VP6_FindNearVectors(&fs, r, c, &prev, goldenMode ? &golden : nullptr);
      // The same base rule as VP6_CodedDifference: a nearest vector whose index is 2 or more does
      // not serve as predictor, and the vector is then taken relative to zero.
      const VP6MotionVector prevBase = prev.nearestIndex < 2 ? prev.nearest : VP6MotionVector{0, 0};
      const VP6MotionVector goldenBase = golden.nearestIndex < 2 ? golden.nearest : VP6MotionVector{0, 0};
      switch (mb.mode) {
        case MODE_PREV_NEW: mb.mv = limit(mb.mv, prevBase); break;
        case MODE_GOLDEN_NEW: mb.mv = limit(mb.mv, goldenBase); break;
        case MODE_PREV_NEAREST: mb.mv = prev.nearest; break;
        case MODE_PREV_NEAR: mb.mv = prev.near; break;
        case MODE_GOLDEN_NEAREST: mb.mv = golden.nearest; break;
        case MODE_GOLDEN_NEAR: mb.mv = golden.near; break;
        case MODE_PREV_SPLIT:
          for (int b = 0; b < 4; ++b) {
            uint8_t& m = mb.blockModes[b];
            // Block modes other than the three vector modes collapse to the zero vector, so a
            // split macroblock leaves here with four known block modes.
            if (m != MODE_PREV_NEW && m != MODE_PREV_NEAREST && m != MODE_PREV_NEAR) m = MODE_PREV_ZERO;
            mb.blockMv[b] = m == MODE_PREV_NEW ? limit(mb.blockMv[b], prevBase)
                            : m == MODE_PREV_NEAREST ? prev.nearest
                            : m == MODE_PREV_NEAR ? prev.near : VP6MotionVector{0, 0};
          }
          mb.mv = mb.blockMv[3];
          break;
        default: mb.mv = {0, 0}; break;
      }
    }
}

void EncodeFrameMbs(CP_INSTANCE* cpi) {
  uint64_t start = BRIX_ReadTSC();
  VP6FrameState& fs = cpi->fs;
  const bool key = fs.header.keyFrame != 0;
  // The re-encode loops change only the header's index between passes; copying it here is what
  // makes the next pass quantise differently.
  cpi->quantizer->FrameQIndex = fs.header.qIndex;
  VP6_UpdateQC(cpi->quantizer);
  VP6_StartTokenFrame(cpi);
  if (key) {
    VP6_StartKeyFrameProbs(&fs);
  } else {
    VP6_CanonicalVectors(cpi);
  }
  VP6_SetScanMap(cpi, fs.probs.scanOrder);
  VP6_ResetAboveContext(cpi);
  const int rows = fs.mbRows - 2 * kMbMargin, cols = fs.mbCols - 2 * kMbMargin;
  for (int r = 0; r < rows; ++r) {
    VP6_ResetLeftContext(cpi);
    for (int c = 0; c < cols; ++c) {
      // Key frames ignore the skip flag and code each macroblock in full.
      if (!key && VP6_MbAt(&fs, r, c)->skip) {
        EncodeMacroBlock_skip(cpi, r, c);
      } else {
        EncodeMacroBlock(cpi, r, c);
      }
    }
  }
  VP6_EndTokenFrame(cpi);
  uint64_t elapsed = BRIX_ReadTSC() - start;
  // Running average with weight 7/8 on the past: 800 followed by 1600 gives 900. Zero means no
  // measurement yet, the state AutoSelectSpeed restores when it changes level.
  cpi->encodeTicks = cpi->encodeTicks == 0 ? elapsed : (cpi->encodeTicks * 7 + elapsed) / 8;
}

VP6FrameWindow VP6_ComputeSizeWindow(const VP6WindowInputs& in) {
  VP6FrameWindow w{};
  const int32_t t = in.target;
  w.target = t;
  w.activeWorstQ = in.activeWorstQ;
  w.worstAllowedQ = in.worstAllowedQ;
  // The product is formed in 64 bits so that a large target cannot overflow: a target of 80000
  // gives 120000 for 12 eighths.
  auto eighths = [t](int n) { return static_cast<int32_t>(static_cast<int64_t>(t) * n / 8); };
  if (in.keyFrame) {
    if (in.bufferModel && in.bufferLevel >= in.optimalLevel) {
      w.size.high = eighths(12);
      w.size.low = eighths(2);
    } else {
      w.size.high = eighths(10);
      // A low limit of 0 means the estimate can never count as too small, so the index is not
      // raised for such a key frame.
      w.size.low = 0;
    }
    w.size.lowerQ = in.activeWorstQ > 20 ? in.activeWorstQ : 20;
  } else {
    if (in.bufferModel && !in.secondPass) {
      const bool below = in.bufferLevel < in.optimalLevel;
      // For endUsage 1 the high limit is twice the larger of target and per-frame bits: 40000 and
      // 50000 give 100000. Otherwise it is a percentage of the target, at least 125 or 150.
      const int32_t twice = 2 * (t > in.bitsPerFrame ? t : in.bitsPerFrame);
      const int32_t floorPercent = below ? 125 : 150;
      const int32_t percent = in.maxAllowedDatarate > floorPercent ? in.maxAllowedDatarate : floorPercent;
      w.size.high = in.endUsage == 1 ? twice : static_cast<int32_t>(static_cast<int64_t>(t) * percent / 100);
      w.size.low = below ? eighths(3) : in.endUsage == 1 ? eighths(4) : eighths(5);
    } else {
      w.size.high = eighths(10);
      w.size.low = eighths(2);
    }
    w.size.lowerQ = in.activeWorstQ;
  }
  w.size.upperQ = in.bestAllowedQ < 60 ? in.bestAllowedQ : 60;
  return w;
}

namespace {

// Packs the coded frame and makes its reconstruction the reference.
int FinishFrame(CP_INSTANCE* cpi, uint32_t estimate) {
  VP6FrameState& fs = cpi->fs;
  VP6FrameHeader& h = fs.header;
  // Decided from the estimate of the final pass, and before packing, which needs the choice.
  if (h.profile == 0) h.useHuffman = estimate > static_cast<uint32_t>(kHuffmanThresholdBits);
  int rc = PackCodedVideo(cpi);
  std::swap(fs.newFrame, fs.lastFrame);
  BrixYV12_ExtendFrameBorders(&fs.lastFrame);
  if (h.keyFrame || h.goldenRefresh) BrixYV12_CopyFrame(&fs.lastFrame, &fs.goldenFrame);
  // The cost tables are rebuilt after packing, ready for the mode decision of the next frame.
  BuildMVCostEstimates(cpi);
  BuildModeCostEstimates(cpi);
  return rc;
}

// Every pass starts from the same state: a key frame repeats its reset, an inter frame changes
// no probability before packing.
uint32_t CodePass(CP_INSTANCE* cpi) {
  ++cpi->reencodeCount;
  EncodeFrameMbs(cpi);
  // Mode cost is kept in 1/64 bit, so 6400 adds 100 bits.
  return VP6_ShannonCost(cpi) + (cpi->frameModeCost >> 6);
}

}  // namespace

int EncodeData(CP_INSTANCE* cpi, const VP6SizeWindow* window, const VP6RateHooks* hooks) {
  VP6FrameHeader& h = cpi->fs.header;
  cpi->reencodeCount = 0;
  uint32_t estimate;
  for (;;) {
    estimate = CodePass(cpi);
    // CodePass has already counted this pass, so the limit bounds the total number of passes.
    // Every exit from the loop leaves qIndex at the value just coded, which keeps header and
    // tokens in agreement.
    if (!window || !hooks || !hooks->nextIndex || cpi->reencodeCount >= kMaxReencodes) break;
    const bool tooBig = estimate > static_cast<uint32_t>(window->high) && h.qIndex > window->lowerQ;
    const bool tooSmall = estimate < static_cast<uint32_t>(window->low) && h.qIndex < window->upperQ;
    if (!tooBig && !tooSmall) break;
    int next = hooks->nextIndex(hooks->context, cpi, estimate, *window);
    if (next < window->lowerQ) next = window->lowerQ;
    if (next > window->upperQ) next = window->upperQ;
    if (next == h.qIndex) break;
    h.qIndex = static_cast<uint8_t>(next);
  }
  return FinishFrame(cpi, estimate);
}

int EncodeData(CP_INSTANCE* cpi, const VP6FrameWindow& window, const VP6RegulateHooks& hooks) {
  VP6FrameHeader& h = cpi->fs.header;
  // A working copy, because each pass narrows the bounds.
  VP6FrameWindow w = window;
  cpi->reencodeCount = 0;
  uint32_t estimate;
  for (;;) {
    estimate = CodePass(cpi);
    if (w.acceptFirst || !hooks.regulate || !hooks.clampAndUpdate || !hooks.currentIndex ||
        cpi->reencodeCount >= kMaxReencodes)
      break;
    const int q = h.qIndex;
    const uint32_t high = static_cast<uint32_t>(w.size.high > 0 ? w.size.high : 0);
    const uint32_t low = static_cast<uint32_t>(w.size.low > 0 ? w.size.low : 0);
    if (q == w.activeWorstQ && w.activeWorstQ > w.worstAllowedQ && estimate > high && high > 0) {
      // One step down for each started 6 percent over the high limit.
      const int64_t p = (static_cast<int64_t>(estimate) - high) * 100 / high;
      // With a high limit of 100000 and an estimate of 110000, p is 10 and two steps are taken,
      // but never past worstAllowedQ.
      int steps = static_cast<int>((p + 5) / 6);
      if (steps > w.activeWorstQ - w.worstAllowedQ) steps = w.activeWorstQ - w.worstAllowedQ;
      w.activeWorstQ -= steps;
      w.size.lowerQ = w.activeWorstQ;
      if (hooks.setActiveWorst) hooks.setActiveWorst(hooks.context, w.activeWorstQ);
    }
    if (estimate > high && q > w.size.lowerQ) {
      // Index q proved too big, so it leaves the range. With q 30 and lower bound 10, the upper
      // bound becomes 29 and a choice below the midpoint 20 is raised to 20.
      w.size.upperQ = q > 0 ? q - 1 : 0;
      const int mid = (q + w.size.lowerQ) >> 1;
      if (hooks.updateCorrection) hooks.updateCorrection(hooks.context, estimate);
      const int chosen = hooks.regulate(hooks.context, h.keyFrame ? w.size.high : w.target);
      if (chosen < mid) hooks.clampAndUpdate(hooks.context, mid);
      if (chosen > w.size.upperQ) hooks.clampAndUpdate(hooks.context, w.size.upperQ);
    } else if (estimate < low && q < w.size.upperQ) {
      // The mirror case: with q 30 and upper bound 40, the lower bound becomes 31 and a choice
      // above 35 is pulled down to 35.
      w.size.lowerQ = q + 1 < 63 ? q + 1 : 63;
      const int mid = (w.size.upperQ + q + 1) >> 1;
      if (hooks.updateCorrection) hooks.updateCorrection(hooks.context, estimate);
      const int chosen = hooks.regulate(hooks.context, w.target);
      if (chosen < w.size.lowerQ) hooks.clampAndUpdate(hooks.context, w.size.lowerQ);
      if (chosen > mid) hooks.clampAndUpdate(hooks.context, mid);
    } else {
      break;
    }
    const int next = hooks.currentIndex(hooks.context);
    // An unchanged index would only repeat the same pass, and one outside 0..63 is not taken over.
    if (next == q || next < 0 || next > 63) break;
    h.qIndex = static_cast<uint8_t>(next);
  }
  return FinishFrame(cpi, estimate);
}
