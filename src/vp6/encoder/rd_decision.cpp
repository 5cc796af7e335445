// Rate-distortion mode decision: trial encodings, token-rate estimates, context save and commit.
#include "vp6/encoder/rd_decision.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vp6/common/bitstream_tables.h"
#include "vp6/encoder/encoder_routines.h"
#include "vp6/encoder/forward_transform.h"
#include "vp6/encoder/frame_encoder.h"
#include "vp6/encoder/motion_search.h"
#include "vp6/common/processor.h"
#include "vp6/common/quantizer.h"
#include "vp6/encoder/tokenizer.h"

// Chooses each macroblock's mode and vectors by trial-encoding candidates and keeping the one with
// the best score. A trial predicts, transforms and quantises the blocks, prices their tokens,
// measures the error and weighs both into one number. Blocks predict their DC from shared above,
// left and last-DC contexts, so a macroblock trial saves these, updates them block by block,
// records the results under its mode and restores them. Once the macroblock is settled, the
// winner's recorded values are written back for its successors. Macroblocks must therefore run in
// raster order, after the quantiser, scan map and contexts are set up.
const int32_t RateMult[] = {700, 650, 600, 550, 450, 450, 400, 375, 350, 325, 300, 275, 250, 225, 200, 190,
                            180, 170, 160, 151, 142, 134, 126, 119, 112, 106, 100, 95,  90,  85,  80,  75,
                            70,  66,  62,  58,  54,  50,  47,  44,  41,  38,  35,  33,  31,  29,  27,  25,
                            23,  21,  19,  17,  15,  13,  11,  9,   7,   5,   3,   2,   3,   1,   1,   1};
// Divides the product of rate and weight, which allows weights below one at the top indices: index
// 60 gives 3/2, 61 gives 1, 62 gives 1/2 and 63 gives 1/4, before the correction.
const int32_t RateDiv[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 4};
// Scale in 128ths, so 120 weakens the rate weight slightly (0.94) and 220 raises it to about 1.72.
const int32_t RateMultCorrection[] = {120, 125, 130, 140, 150, 165, 180, 195, 200, 220};
// Subtracted from the rate of a new-vector candidate, in rate units of 64 per bit, so 36 is a
// little over half a bit.
const int32_t RdMvCostCorrection[] = {36, 15, 12, 4, 3, 2, 1, 0, 0, 0};

// Trials call through these two pointers. A replacement has to keep the same level order and error
// scale, or scores stop being comparable.
void (*VP6_quantize_RD)(const QUANTIZER*, const int16_t*, int16_t*, uint32_t) = VP6_quantize_RD_c;
uint32_t (*GetQuantizedCoeffsMSE_RD)(const int16_t*, const int16_t*, const int16_t*) = GetQuantizedCoeffsMSE_RD_c;

namespace {

// The fraction index reaches 10 when every vector unit coded a new vector; the two correction
// tables stop at 9, whose entries (the strongest rate weight, no vector-cost discount) fit that case.
int CorrectionIndex(const VP6ModeDecision* md) { return std::clamp(md->fractionIndex, 0, 9); }

// Needed for DC values: subtracting or adding a prediction can leave the 16-bit range, and a plain
// cast would wrap to the opposite sign.
int16_t Saturate16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// Luma has two entries per macroblock column, chroma one. Block 3 in column 5 maps to
// aboveDc[0][11], block 4 to aboveDc[1][5]. Blocks 0 and 2 share an entry, so the lower block's
// value is the one left for the next row.
VP6DcContext& AboveEntry(CP_INSTANCE* cpi, int column, int block) {
  return block < 4 ? cpi->aboveDc[0][2 * column + (block & 1)] : cpi->aboveDc[block - 3][column];
}

// Entries 0 and 1 serve the two luma rows, 2 and 3 the chroma blocks 4 and 5.
VP6DcContext& LeftEntry(CP_INSTANCE* cpi, int block) { return cpi->leftDc[block < 4 ? block >> 1 : block - 2]; }

int PlaneOf(int block) { return block < 4 ? 0 : block - 3; }

VP6MacroblockInfo* CurrentMb(CP_INSTANCE* cpi, const VP6ModeDecision* md) {
  return VP6_MbAt(&cpi->fs, md->row, md->column);
}

// The price depends on the preceding mode held in md->prevMode, so the same mode can cost
// differently from one macroblock to the next.
uint32_t ModeCost(const CP_INSTANCE* cpi, const VP6ModeDecision* md, int mode) {
  return modeCost(cpi, md->prevMode, mode);
}

// Used to skip nearest and near candidates whose vector is zero, since they would predict the same
// as the zero-vector mode.
bool IsZero(VP6MotionVector v) { return v.x == 0 && v.y == 0; }

uint32_t ClampScore(uint32_t v) { return std::clamp<uint32_t>(v, 100, 20000); }

// Puts a whole-macroblock mode and vector into the record the trial encoder reads.
void SetMbMode(VP6MacroblockInfo* mb, int mode, VP6MotionVector mv) {
  mb->mode = static_cast<uint8_t>(mode);
  mb->mv = mv;
}

// A candidate wins on a lower score, or without one if both its plain cost and its distortion are
// under half of the best so far.
bool Accept(const VP6MbChoice& best, uint32_t plain, uint32_t distortion, uint32_t rd) {
  return rd < best.rdCost || (plain < (best.cost >> 1) && distortion < (best.distortion >> 1));
}

void TakeCandidate(VP6ModeDecision* md, VP6MbChoice* best, int mode, VP6MotionVector mv, uint32_t plain, uint32_t rate,
                   uint32_t distortion, uint32_t rd, uint32_t sse) {
  *best = {mode, plain, mv, rate, distortion, rd};
  md->gateFlag[mode] = 1;
  md->gateCountdown[mode] = 7;
  // Only an accepted candidate can end the search early. The comparison is strict, so a threshold
  // of 0 never triggers it.
  if (sse < md->skipThreshold) {
    md->earlyOut = 1;
    md->skipMode = mode;
    md->skipMv = mv;
  }
}

// One block trial of a split candidate: the macroblock context is saved and restored around it.
void TrialBlock(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6BlockChoice* best, int block, int mode, VP6MotionVector mv,
                uint32_t plain, uint32_t extraRate) {
  if (!VP6_InsideLimits(md, mv)) return;
  VP6MacroblockInfo* mb = CurrentMb(cpi, md);
  // SetMbMode overwrites the record, so a copy is put back after the trial. As the DC contexts are
  // restored too, each block is tried as if the other three had not been coded; the combined split
  // trial prices them together later.
  const VP6MacroblockInfo saved = *mb;
  SetMbMode(mb, mode, mv);
  VP6BlockDesc descs[6];
  // Must follow SetMbMode: the vector is not passed on, so the trial can only get it through the
  // macroblock record.
  VP6_SetupBlockDescs(cpi, md->row, md->column, descs);
  RdSaveMbContext(cpi, md, md->column);
  uint32_t rate = 0, distortion = 0;
  EncodeBlock_RD(cpi, md, &descs[block], &rate, &distortion, VP6_Mode2Frame[mode]);
  RdRestoresMbContext(cpi, md, md->column);
  *mb = saved;
  const uint32_t rd = RdFunction(md, rate + extraRate, distortion);
  if (rd < best->rdCost || plain < (best->cost >> 1)) *best = {mode, distortion, rd, mv};
}

}  // namespace

// Score = distortion + rate x weight. At index 0 with correction 0 the weight is 120 x 700 >> 7 =
// 656. At index 63 the shift gives 0, so the floor of 1 keeps rate in the score, then divided by
// 4.
uint32_t RdFunction(const VP6ModeDecision* md, uint32_t rate, uint32_t distortion) {
  const int q = md->qIndex;
  const uint32_t m = std::max<uint32_t>((static_cast<uint32_t>(RateMultCorrection[CorrectionIndex(md)]) *
                                         static_cast<uint32_t>(RateMult[q])) >> 7, 1);
  return distortion + (rate * m) / static_cast<uint32_t>(RateDiv[q]);
}

void VP6_quantize_RD_c(const QUANTIZER* q, const int16_t* c, int16_t* levels, uint32_t block) {
  // Quantises one value in 16-bit fixed point. `coded` tells whether the value cleared the zero
  // bin, not whether the level is nonzero.
  auto one = [](int32_t v, int32_t zbin, int32_t rounding, int32_t mult, bool* coded) -> int32_t {
    *coded = true;
    if (v >= zbin) return ((v + rounding) * mult) >> 16;
    // Adding 65535 makes the shift round towards zero, mirroring the positive side. With a
    // multiplier of 6554 and rounding 3, 25 gives 2 and -25 gives -2; without it -25 would give
    // -3.
    if (v <= -zbin) return ((v - rounding) * mult + 65535) >> 16;
    *coded = false;
    return 0;
  };
  bool coded;
  levels[0] = static_cast<int16_t>(one(c[0], q->DcZeroBin, q->DcBias, q->DcMultiplier, &coded));
  // Length of the current run of values inside the zero bin. It selects the zero-bin correction
  // for the next coefficient, so coefficients must be visited in order; DC counts as part of the
  // run.
  int run = coded ? 0 : 1;
  const int32_t acRounding = block >= 4 ? q->AcBias2 : q->AcBias;
  for (int i = 1; i < 64; ++i) {
    // Levels are stored in the order of dequant_index while the coefficients keep the transform's
    // order. The error measure below uses the same mapping.
    levels[i] = static_cast<int16_t>(
        one(c[dequant_index[i]], q->AcZeroBin + q->ZlrCorrection[run], acRounding, q->AcMultiplier, &coded));
    run = coded ? 0 : std::min(run + 1, 63);
  }
}

// Sums squared differences between dequantised levels and coefficients, with factors[0] for DC and
// factors[1] for all AC. Errors of 3 and -2 give 4 x 13 = 52.
uint32_t GetQuantizedCoeffsMSE_RD_c(const int16_t* c, const int16_t* levels, const int16_t* factors) {
  int64_t d = static_cast<int64_t>(levels[0]) * factors[0] - c[0];
  uint64_t sum = static_cast<uint64_t>(d * d);
  for (int i = 1; i < 64; ++i) {
    d = static_cast<int64_t>(levels[i]) * factors[1] - c[dequant_index[i]];
    sum += static_cast<uint64_t>(d * d);
  }
  // Capped in 64 bits before narrowing, so a huge error cannot wrap into a small one.
  return static_cast<uint32_t>(std::min<uint64_t>(4 * sum, 0x7FFFFFFF));
}

// Adds the block's token cost to *rate without clearing it, at 64 units per bit. With nonzero
// levels only at scan positions 0, 1 and 4 it prices the DC token, the token at 1, a zero run of
// 2, the token at 4 and an end-of-block at 5.
void TokenizeFrag_RD(const CP_INSTANCE* cpi, const int16_t* levels, int plane, uint32_t* rate) {
  const DctValueToken dc = VP6_ValueToken(levels[cpi->scanMap[0]]);
  *rate += 64u * ExtraBitLengths_VP6[dc.token] + cpi->dcTokenCost[plane][dc.token];
  int context = VP6_PrevTokenIndex[dc.token];
  for (int p = 1; p < 64;) {
    if (levels[cpi->scanMap[p]] == 0) {
      int next = p + 1;
      while (next < 64 && levels[cpi->scanMap[next]] == 0) ++next;
      // Only zeros remain, so one end-of-block token covers them. A block whose last position is
      // nonzero leaves the loop without paying for one.
      if (next == 64) {
        *rate += cpi->acTokenCost[plane][context][VP6_CoeffToBand[p]][DCT_EOB_TOKEN];
        return;
      }
      *rate += cpi->acTokenCost[plane][context][VP6_CoeffToBand[p]][ZERO_TOKEN] +
               cpi->zeroRunCost[p >= 6 ? 1 : 0][next - p];
      // The nonzero level that ends the run is priced just below, in the same pass, with the
      // context that follows a zero.
      context = 0;
      p = next;
    }
    const DctValueToken t = VP6_ValueToken(levels[cpi->scanMap[p]]);
    *rate += 64u * ExtraBitLengths_VP6[t.token] + cpi->acTokenCost[plane][context][VP6_CoeffToBand[p]][t.token];
    context = VP6_PrevTokenIndex[t.token];
    ++p;
  }
}

// There is a single save slot in md, so save and restore pairs must not nest: a second save would
// overwrite the first. Only the entries a trial of this column can change are kept.
void RdSaveMbContext(CP_INSTANCE* cpi, VP6ModeDecision* md, int column) {
  VP6RdSaveArea& s = md->rdSave;
  s.above[0] = cpi->aboveDc[0][2 * column];
  s.above[1] = cpi->aboveDc[0][2 * column + 1];
  s.above[2] = cpi->aboveDc[1][column];
  s.above[3] = cpi->aboveDc[2][column];
  std::memcpy(s.left, cpi->leftDc, sizeof s.left);
  std::memcpy(s.lastDc, cpi->lastDc, sizeof s.lastDc);
}

// Must be given the same column as the matching save.
void RdRestoresMbContext(CP_INSTANCE* cpi, VP6ModeDecision* md, int column) {
  const VP6RdSaveArea& s = md->rdSave;
  cpi->aboveDc[0][2 * column] = s.above[0];
  cpi->aboveDc[0][2 * column + 1] = s.above[1];
  cpi->aboveDc[1][column] = s.above[2];
  cpi->aboveDc[2][column] = s.above[3];
  std::memcpy(cpi->leftDc, s.left, sizeof s.left);
  std::memcpy(cpi->lastDc, s.lastDc, sizeof s.lastDc);
}

// Adds one block's rate and distortion to the running totals and leaves its DC in the contexts, so
// later blocks of the macroblock predict from it. The caller saves and restores those contexts.
void EncodeBlock_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, const VP6BlockDesc* b, uint32_t* rate,
                    uint32_t* distortion, int frameType) {
  QUANTIZER* q = cpi->quantizer;
  int16_t residual[64], coefficients[64], levels[64];
  cpi->fullResidual = 1;
  VP6_PredictBlockResidual(cpi, b, residual);
  fdct_short(residual, coefficients);
  const int prediction = predictDCValue(cpi, md->column, b->block, frameType);
  // The prediction is in quantised levels, hence the multiplication by the DC step. With a step of
  // 20, a prediction of 22 turns a DC of 500 into 60.
  coefficients[0] = Saturate16(coefficients[0] - prediction * q->DequantCoeffs[0]);
  VP6_quantize_RD(q, coefficients, levels, static_cast<uint32_t>(b->block));
  // The same range the real coder keeps, so the trial prices what would be coded.
  for (int16_t& v : levels) v = static_cast<int16_t>(std::clamp<int>(v, kDctValueMin, kDctValueMax));
  TokenizeFrag_RD(cpi, levels, b->plane == 0 ? 0 : 1, rate);
  *distortion += GetQuantizedCoeffsMSE_RD(coefficients, levels, q->DequantCoeffs);
  // Neighbours need the full DC level, not the coded difference: a prediction of 22 and a coded
  // level of 3 store 25.
  const VP6DcContext rec{static_cast<uint8_t>(levels[0] != 0), static_cast<uint8_t>(frameType),
                         Saturate16(prediction + levels[0])};
  AboveEntry(cpi, md->column, b->block) = rec;
  LeftEntry(cpi, b->block) = rec;
  cpi->lastDc[PlaneOf(b->block)][frameType] = rec.level;
}

// Prices the mode already set in the macroblock record, tokens only; callers add mode and vector
// costs. The contexts end as they began, and what the trial would have left is kept in
// rdCache[mode].
void EncodeMacroBlock_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, uint32_t* rate, uint32_t* distortion) {
  RdSaveMbContext(cpi, md, md->column);
  *rate = *distortion = 0;
  const int mode = CurrentMb(cpi, md)->mode;
  const int frameType = VP6_Mode2Frame[mode];
  VP6BlockDesc descs[6];
  VP6_SetupBlockDescs(cpi, md->row, md->column, descs);
  for (int b = 0; b < 6; ++b) {
    EncodeBlock_RD(cpi, md, &descs[b], rate, distortion, frameType);
    // Each entry pairs a context's address with its value right after this block. Blocks sharing
    // an address have separate entries, so they must be replayed in block order.
    VP6RdBlockCommit& k = md->rdCache[mode][b];
    k.above = &AboveEntry(cpi, md->column, b);
    k.aboveValue = *k.above;
    k.left = &LeftEntry(cpi, b);
    k.leftValue = *k.left;
    k.lastDc = &cpi->lastDc[PlaneOf(b)][frameType];
    k.lastDcValue = *k.lastDc;
  }
  RdRestoresMbContext(cpi, md, md->column);
}

void PickBetterMBMode_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6MbChoice* best, int mode, VP6MotionVector mv) {
  if (!VP6_InsideLimits(md, mv)) return;
  uint32_t sse = 0;
  // Also fills blockErrors[mode], which the split search later uses as the errors of the single
  // blocks.
  const uint32_t plain = GetMBInterError(cpi, md, mode, mv, md->blockErrors[mode], &sse) +
                         ModeCost(cpi, md, mode) * md->errorPerBit;
  SetMbMode(CurrentMb(cpi, md), mode, mv);
  uint32_t rate = 0, distortion = 0;
  EncodeMacroBlock_RD(cpi, md, &rate, &distortion);
  rate += ModeCost(cpi, md, mode);
  const uint32_t rd = RdFunction(md, rate, distortion);
  if (Accept(*best, plain, distortion, rd)) TakeCandidate(md, best, mode, mv, plain, rate, distortion, rd, sse);
}

void PickBetterMBModeAndMV_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6MbChoice* best, int mode, int exhaustive) {
  VP6MotionVector mv;
  uint32_t sse, v = 0;
  // An error of kNeverError or more means there is no usable vector, and the candidate is dropped.
  const uint32_t err = VP6_SearchMacroBlockVector(cpi, md, mode, exhaustive, best->cost, &mv, &sse, &v);
  if (err >= kNeverError) return;
  // The weight of the vector cost grows with the error: at an error of 40960 each unit costs 5 +
  // mvCostFactor.
  const uint32_t plain = err + v * (err / 8192 + md->mvCostFactor) + ModeCost(cpi, md, mode) * md->errorPerBit;
  SetMbMode(CurrentMb(cpi, md), mode, mv);
  uint32_t rate = 0, distortion = 0;
  EncodeMacroBlock_RD(cpi, md, &rate, &distortion);
  // Signed 64-bit, because the discount can exceed the sum: 10 + 5 + 8 - 36 is -13, which becomes
  // 0 instead of wrapping to a huge rate.
  const int64_t total = static_cast<int64_t>(rate) + ModeCost(cpi, md, mode) + v - RdMvCostCorrection[CorrectionIndex(md)];
  rate = static_cast<uint32_t>(std::max<int64_t>(total, 0));
  const uint32_t rd = RdFunction(md, rate, distortion);
  if (Accept(*best, plain, distortion, rd)) TakeCandidate(md, best, mode, mv, plain, rate, distortion, rd, sse);
}

void PickBetterBMode_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6BlockChoice* best, int block, int mode,
                        VP6MotionVector mv, uint32_t blockError) {
  // A block mode is charged a flat 128 rate units, two bits, in both the plain cost and the rate.
  TrialBlock(cpi, md, best, block, mode, mv, blockError + md->errorPerBit * 128, 128);
}

void PickBetterBModeAndMV_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6BlockChoice* best, int block) {
  VP6MotionVector mv{0, 0};
  // The exhaustive search is used only while the best choice so far is still expensive, so the
  // fixed-vector modes should be tried first.
  const uint32_t err = best->cost > md->exhaustBlockThresh ? GetBMVExhaustiveSearch(cpi, md, &mv, block)
                                                           : GetBMVSearch(cpi, md, &mv, block);
  if (err >= kNeverError) return;
  // The vector is priced as its difference from the neighbouring vectors, not by its own size.
  const VP6MotionVector d = VP6_CodedDifference(md->nearPrev, mv);
  const uint32_t v = VP6_VectorCost(cpi, d.x, d.y);
  const uint32_t base = err + md->errorPerBit * 128;
  TrialBlock(cpi, md, best, block, MODE_PREV_NEW, mv, base + v * (base / 8192 + md->mvCostFactor), v + 128);
}

void PickMacroBlockMode_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, int row, int column, uint32_t* interScoreSum,
                           uint32_t* intraScoreSum) {
  // Has to come first: CurrentMb relies on the row and column in md, and this call receives the
  // new position.
  const uint32_t intraErr = VP6_BeginMacroBlockDecision(cpi, md, row, column, intraScoreSum);
  const uint32_t intraScore = ClampScore(intraErr / 256);
  VP6MacroblockInfo* mb = CurrentMb(cpi, md);
  const uint32_t intraCost = intraErr + ModeCost(cpi, md, MODE_INTRA) * md->errorPerBit;
  SetMbMode(mb, MODE_INTRA, {0, 0});
  uint32_t rate = 0, distortion = 0;
  // Intra is always tried, so `best` starts with a valid candidate and a fresh rdCache entry even
  // if no inter mode is allowed.
  EncodeMacroBlock_RD(cpi, md, &rate, &distortion);
  rate += ModeCost(cpi, md, MODE_INTRA);
  const uint32_t bias = md->prevMode == MODE_INTRA ? md->intraBias / 2 : md->intraBias;
  // The intra factor and bias enter only the plain cost, which drives the search thresholds and
  // the halving test. The score itself carries no bias. The bias is halved after an intra
  // macroblock.
  VP6MbChoice best{MODE_INTRA, (intraCost / 128) * static_cast<uint32_t>(IntraFactors[md->qIndex]) + bias, {0, 0},
                   rate, distortion, RdFunction(md, rate, distortion)};

  const bool previousAllowed = !md->previousDisallowed;
  if (previousAllowed) {
    PickBetterMBMode_RD(cpi, md, &best, MODE_PREV_ZERO, {0, 0});
    if (!IsZero(md->nearPrev.nearest) && !md->earlyOut)
      PickBetterMBMode_RD(cpi, md, &best, MODE_PREV_NEAREST, md->nearPrev.nearest);
    if (!IsZero(md->nearPrev.near) && !md->earlyOut)
      PickBetterMBMode_RD(cpi, md, &best, MODE_PREV_NEAR, md->nearPrev.near);
  }
  if (!md->earlyOut && CheckModeFreq(md, MODE_GOLDEN_ZERO)) PickBetterMBMode_RD(cpi, md, &best, MODE_GOLDEN_ZERO, {0, 0});
  if (!IsZero(md->nearGolden.nearest) && !md->earlyOut)
    PickBetterMBMode_RD(cpi, md, &best, MODE_GOLDEN_NEAREST, md->nearGolden.nearest);
  if (!IsZero(md->nearGolden.near) && !md->earlyOut)
    PickBetterMBMode_RD(cpi, md, &best, MODE_GOLDEN_NEAR, md->nearGolden.near);

  // Records the cost before any new-vector search, in buckets of 4096: 10000 falls in bucket 2,
  // and the last bucket takes everything from 4190208 up.
  ++md->bestErrorHist[std::min<uint32_t>(best.cost / 4096, 1023)];

  if (previousAllowed && best.cost > md->newPrevThresh && !md->earlyOut)
    PickBetterMBModeAndMV_RD(cpi, md, &best, MODE_PREV_NEW, 1);
  if (best.cost > md->newGoldenThresh && !md->earlyOut) PickBetterMBModeAndMV_RD(cpi, md, &best, MODE_GOLDEN_NEW, 0);

  VP6BlockChoice blocks[4] = {};
  const uint32_t splitModeCost = ModeCost(cpi, md, MODE_PREV_SPLIT) * md->errorPerBit;
  // Splitting is tried only if the best cost exceeds the split mode's own cost by more than
  // splitImprovement.
  if (previousAllowed && md->splitImprovement + splitModeCost < best.cost) {
    uint32_t splitCost = splitModeCost;
    for (int b = 0; b < 4; ++b) {
      // Starting at kNeverError lets the first real trial replace the placeholder.
      VP6BlockChoice bb{MODE_PREV_ZERO, kNeverError, kNeverError, {0, 0}};
      PickBetterBMode_RD(cpi, md, &bb, b, MODE_PREV_ZERO, {0, 0}, md->blockErrors[MODE_PREV_ZERO][b]);
      if (!IsZero(md->nearPrev.nearest))
        PickBetterBMode_RD(cpi, md, &bb, b, MODE_PREV_NEAREST, md->nearPrev.nearest,
                           md->blockErrors[MODE_PREV_NEAREST][b]);
      if (!IsZero(md->nearPrev.near))
        PickBetterBMode_RD(cpi, md, &bb, b, MODE_PREV_NEAR, md->nearPrev.near, md->blockErrors[MODE_PREV_NEAR][b]);
      PickBetterBModeAndMV_RD(cpi, md, &bb, b);
      blocks[b] = bb;
      splitCost += bb.cost;
    }
    // Set only after the block trials, since each of them puts the old record back. The macroblock
    // as a whole takes the vector of its last block.
    mb->mode = MODE_PREV_SPLIT;
    mb->mv = blocks[3].mv;
    uint32_t splitRate = 0, splitDistortion = 0;
    for (int b = 0; b < 4; ++b) SetFragMotionVectorAndMode(mb, b, &blocks[b].mv, blocks[b].mode);
    EncodeMacroBlock_RD(cpi, md, &splitRate, &splitDistortion);
    // Adds two bits for each of the four block modes; the loop below adds vector costs for blocks
    // with a new vector only.
    splitRate += ModeCost(cpi, md, MODE_PREV_SPLIT) + 4 * 128;
    for (int b = 0; b < 4; ++b)
      if (blocks[b].mode == MODE_PREV_NEW) {
        const VP6MotionVector d = VP6_CodedDifference(md->nearPrev, blocks[b].mv);
        splitRate += VP6_VectorCost(cpi, d.x, d.y);
      }
    const uint32_t rd = RdFunction(md, splitRate, splitDistortion);
    // Split has to win on score alone; the halving test of Accept does not apply.
    if (rd < best.rdCost) best = {MODE_PREV_SPLIT, splitCost, blocks[3].mv, splitRate, splitDistortion, rd};
  }
  // The record may still hold a losing candidate here, so the winner is passed in `best` and
  // `blocks`.
  VP6_StoreModeDecision(cpi, md, best, blocks, intraCost, intraScore, interScoreSum);
  // Replays the winner's contexts in block order, so the lower luma blocks overwrite the upper
  // ones in shared entries. Block trials bypass rdCache and so cannot have disturbed the entry of
  // a whole-macroblock mode.
  for (const VP6RdBlockCommit& k : md->rdCache[best.mode]) {
    *k.above = k.aboveValue;
    *k.left = k.leftValue;
    *k.lastDc = k.lastDcValue;
  }
}

void PickLoop_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, uint32_t* interScoreSum, uint32_t* intraScoreSum) {
  VP6_SetScanMap(cpi, cpi->fs.probs.scanOrder);
  // The index must be set before VP6_UpdateQC, and both before the first trial, which reads the
  // quantiser's values.
  cpi->quantizer->FrameQIndex = md->qIndex;
  VP6_UpdateQC(cpi->quantizer);
  VP6_ResetAboveContext(cpi);
  const int R = cpi->fs.mbRows, C = cpi->fs.mbCols;
  // Vector limits are relative to the current macroblock and slide by 64 per macroblock, keeping
  // the allowed frame area fixed. With R = 20, the rows allow -176 to 1008, then -240 to 944.
  md->minY = -176;
  md->maxY = (R - 3) * 64 - 80;
  for (int r = kMbMargin; r < R - kMbMargin; ++r) {
    // The left context restarts with each row, while the above context carries from row to row and
    // is reset once per frame.
    VP6_ResetLeftContext(cpi);
    md->minX = -188;
    md->maxX = (C - 3) * 64 - 80;
    for (int c = kMbMargin; c < C - kMbMargin; ++c) {
      PickMacroBlockMode_RD(cpi, md, r - kMbMargin, c - kMbMargin, interScoreSum, intraScoreSum);
      md->minX -= 64;
      md->maxX -= 64;
    }
    md->minY -= 64;
    md->maxY -= 64;
  }
}
