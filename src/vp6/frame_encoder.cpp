// Frame encoding pass: macroblock coding with DC prediction, the re-encode loop, packing.
#include "vp6/frame_encoder.h"

#include <cstring>
#include <utility>

#include "vp6/encoder_recon.h"
#include "vp6/entropy_decoder.h"
#include "vp6/forward_transform.h"
#include "vp6/frame_header.h"
#include "vp6/inverse_transform.h"
#include "vp6/mode_coding.h"
#include "vp6/processor.h"
#include "vp6/token_coding.h"
#include "vp6/tokenizer.h"

// Codes a frame macroblock by macroblock and repeats the whole pass at another quantiser index
// while the size estimate lies outside the caller's window. Each of a macroblock's six blocks
// takes its DC prediction from records kept in the instance, is tokenised, then rebuilt from the
// same levels, so later blocks predict from what was coded. The above records are therefore reset
// for each pass, the left ones for each row, and blocks go in raster order. Packing follows the
// last pass, then the rebuilt frame becomes the reference.
void VP6_ResetAboveContext(CP_INSTANCE* cpi) {
  for (auto& plane : cpi->aboveDc)
    for (auto& r : plane) r = {0, 4, 0};
  std::memset(cpi->lastDc, 0, sizeof cpi->lastDc);
  // Only class 0 of the two chroma planes starts at 128, which predicts its first block when no
  // neighbour matches; everything else starts at 0.
  cpi->lastDc[1][0] = 128;
  cpi->lastDc[2][0] = 128;
  // Old streams start the second chroma record with the intra class.
  if (cpi->fs.header.version < 6) cpi->aboveDc[1][1].frame = cpi->aboveDc[2][1].frame = 0;
}

void VP6_ResetLeftContext(CP_INSTANCE* cpi) {
  for (auto& r : cpi->leftDc) r = {0, 4, 0};
}

namespace {

// Luma blocks 2 and 3 share the records of blocks 0 and 1, so the lower pair finds the upper pair
// as its neighbours above. Column 3, block 1 gives record 7.
VP6DcContext& Above(CP_INSTANCE* cpi, int column, int block) {
  return block < 4 ? cpi->aboveDc[0][2 * column + (block & 1)] : cpi->aboveDc[block - 3][column];
}

VP6DcContext& Left(CP_INSTANCE* cpi, int block) { return cpi->leftDc[block < 4 ? block >> 1 : block - 2]; }

int PlaneOf(int block) { return block < 4 ? 0 : block - 3; }

// Overwrites the neighbours' records in place, so a block's prediction and context flags must be
// read before this runs.
void StoreDc(CP_INSTANCE* cpi, int column, int block, int frame, int level, bool nonZero) {
  const VP6DcContext rec{static_cast<uint8_t>(nonZero), static_cast<uint8_t>(frame), static_cast<int16_t>(level)};
  Above(cpi, column, block) = rec;
  Left(cpi, block) = rec;
  cpi->lastDc[PlaneOf(block)][frame] = static_cast<int16_t>(level);
}

int16_t Saturate16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace

// Averages both neighbours if their class matches, else takes the one that does, else the plane's
// latest level of this class. The average truncates toward zero: 10 and 7 give 8, -10 and -7 give
// -8. The const_cast only serves the shared accessors; nothing is written.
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

void EncodeMacroBlock(CP_INSTANCE* cpi, int row, int column) {
  QUANTIZER* q = cpi->quantizer;
  VP6BlockDesc descs[6];
  VP6_SetupBlockDescs(cpi, row, column, descs);
  cpi->fullResidual = 1;
  for (int b = 0; b < 6; ++b) {
    const VP6BlockDesc& d = descs[b];
    const int frame = VP6_Mode2Frame[d.mode];
    int16_t residual[64], coefficients[64], levels[64];
    VP6_PredictBlockResidual(cpi, &d, residual);
    fdct_short(residual, coefficients);
    const int prediction = predictDCValue(cpi, column, b, frame);
    // The prediction is in quantised levels, so it is scaled by the DC step first: coefficient
    // 100, prediction 3 and step 10 leave 70 to quantise.
    coefficients[0] = Saturate16(coefficients[0] - prediction * q->DequantCoeffs[0]);
    VP6_quantize(q, coefficients, levels, static_cast<uint32_t>(b), nullptr);
    // What the token table cannot carry, the decoder never sees: rebuild from the same values.
    for (int16_t& v : levels) v = static_cast<int16_t>(v < kDctValueMin ? kDctValueMin : v > kDctValueMax ? kDctValueMax : v);
    const int leftFlag = Left(cpi, b).nonZero, aboveFlag = Above(cpi, column, b).nonZero;
    const int last = TokenizeFrag(cpi, levels, b < 4 ? 0 : 1, leftFlag, aboveFlag);
    // Tokens carry the difference, reconstruction needs the full level: prediction 3 and t = 7
    // store 10. The flag kept for later contexts describes the difference, not the level.
    const int t = levels[0];
    const int level = prediction + t;
    StoreDc(cpi, column, b, frame, level, t != 0);
    levels[0] = Saturate16(level);
    idctc[last](levels, q->DequantCoeffs, residual);
    VP6_eReconstructBlock(cpi, &d, residual);
  }
}

// A skipped macroblock still takes part in DC prediction: a nonzero prediction must be cancelled
// by a coded difference, so prediction 5 asks for -5. If quantising or clamping leaves a
// remainder, the block is rebuilt with it, just as the recorded level says.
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
      TokenizeFrag_prev(cpi, plane, leftFlag, aboveFlag);
      // Recorded even though nothing is added, or later blocks would predict from a stale
      // neighbour.
      StoreDc(cpi, column, b, frame, 0, false);
      VP6_ReconstructBlock(cpi, &d);
    }
  }
}

void EncodeFrameMbs(CP_INSTANCE* cpi) {
  uint64_t start = BRIX_ReadTSC();
  VP6FrameState& fs = cpi->fs;
  const bool key = fs.header.keyFrame != 0;
  cpi->quantizer->FrameQIndex = fs.header.qIndex;
  VP6_UpdateQC(cpi->quantizer);
  VP6_StartTokenFrame(cpi);
  if (key) VP6_StartKeyFrameProbs(&fs);
  for (int i = 0; i < 64; ++i) cpi->scanMap[i] = fs.probs.scanOrder[i];
  VP6_ResetAboveContext(cpi);
  const int rows = fs.mbRows - 2 * kMbMargin, cols = fs.mbCols - 2 * kMbMargin;
  for (int r = 0; r < rows; ++r) {
    VP6_ResetLeftContext(cpi);
    for (int c = 0; c < cols; ++c) {
      if (!key && VP6_MbAt(&fs, r, c)->skip) {
        EncodeMacroBlock_skip(cpi, r, c);
      } else {
        EncodeMacroBlock(cpi, r, c);
      }
    }
  }
  VP6_EndTokenFrame(cpi);
  uint64_t elapsed = BRIX_ReadTSC() - start;
  // Running average with weight 1/8 for the new pass: 800 and 1600 give 900. Zero means no
  // measurement yet.
  cpi->encodeTicks = cpi->encodeTicks == 0 ? elapsed : (cpi->encodeTicks * 7 + elapsed) / 8;
}

int EncodeData(CP_INSTANCE* cpi, const VP6SizeWindow* window, const VP6RateHooks* hooks) {
  VP6FrameState& fs = cpi->fs;
  VP6FrameHeader& h = fs.header;
  // A pass changes the probability state only through the key-frame reset, which every pass repeats.
  uint32_t estimate = 0;
  cpi->reencodeCount = 0;
  for (;;) {
    ++cpi->reencodeCount;
    EncodeFrameMbs(cpi);
    estimate = VP6_ShannonCost(cpi) + (cpi->frameModeCost >> 6);
    if (!window || !hooks || !hooks->nextIndex || cpi->reencodeCount >= kMaxReencodes) break;
    // A lower index is taken to give a smaller frame, so "too big" counts only while the index can
    // still fall, and "too small" only while it can rise. At a bound the pass is accepted as it
    // is.
    const bool tooBig = estimate > static_cast<uint32_t>(window->high) && h.qIndex > window->lowerQ;
    const bool tooSmall = estimate < static_cast<uint32_t>(window->low) && h.qIndex < window->upperQ;
    if (!tooBig && !tooSmall) break;
    int next = hooks->nextIndex(hooks->context, cpi, estimate, *window);
    if (next < window->lowerQ) next = window->lowerQ;
    if (next > window->upperQ) next = window->upperQ;
    if (next == h.qIndex) break;
    h.qIndex = static_cast<uint8_t>(next);
  }
  if (h.profile == 0) h.useHuffman = estimate > static_cast<uint32_t>(kHuffmanThresholdBits);
  int rc = PackCodedVideo(cpi);
  // Swapped first, because border extension and the golden copy both work on lastFrame, now the
  // rebuilt picture. This also happens when packing failed; rc is just passed on.
  std::swap(fs.newFrame, fs.lastFrame);
  BrixYV12_ExtendFrameBorders(&fs.lastFrame);
  if (h.keyFrame || h.goldenRefresh) BrixYV12_CopyFrame(&fs.lastFrame, &fs.goldenFrame);
  BuildMVCostEstimates(cpi);
  BuildModeCostEstimates(cpi);
  return rc;
}
