// Macroblock mode decision: per-frame parameters, speed classes and governor, candidate testers.
#include "vp6/encoder/mode_decision.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vp6/encoder/encoder_routines.h"
#include "vp6/encoder/error_kernels.h"
#include "vp6/encoder/motion_search.h"
#include "vp6/common/processor.h"
#include "vp6/common/subpixel_filters.h"

// Chooses a prediction mode and vectors for each macroblock by comparing costs, each an error plus
// estimated bits weighted by the table below. PickModes prepares the frame parameters, then
// PickLoop visits macroblocks in raster order and PickMacroBlockMode tries candidates from cheap
// to expensive, stopping early when one matches well enough. VP6_StoreModeDecision writes the
// winner and updates prevMode, which prices the next macroblock's modes, so the order cannot
// change. Timings and error histograms gathered on one frame steer the speed level of later ones,
// while key frames go through PickIntra.
const int32_t ErrorPerBit[] = {
    300, 250, 200, 180, 170, 160, 150, 145, 140, 130, 120, 114, 110, 102, 98, 95,
    90, 85, 80, 78, 76, 74, 72, 70, 68, 64, 62, 58, 56, 54, 52, 50,
    49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34,
    33, 33, 32, 31, 30, 27, 24, 19, 17, 15, 12, 9, 7, 4, 2, 1};

// Margin by quantiser index, in units of 4096, by which four separate block vectors must beat the
// best whole-macroblock mode.
const int32_t FourModeImprovement[] = {
    250, 225, 210, 200, 195, 180, 165, 150, 140, 130, 120, 114, 110, 102, 98, 95,
    90, 85, 80, 78, 76, 74, 72, 70, 68, 64, 62, 58, 56, 54, 52, 50,
    49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34,
    33, 33, 32, 31, 30, 27, 24, 19, 17, 15, 12, 9, 7, 4, 2, 1};

// Handicap added to the intra cost outside the first pass, in units of 4096. It falls to 0 at the
// highest indices.
const int32_t IntraThreshTable[] = {
    47, 46, 45, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
    27, 26, 25, 25, 24, 24, 23, 23, 22, 21, 21, 20, 19, 19, 18, 18,
    17, 17, 17, 16, 16, 15, 15, 14, 14, 13, 13, 12, 12, 11, 11, 10,
    9, 9, 9, 7, 6, 6, 5, 4, 4, 3, 3, 2, 1, 0, 0, 0};

// Scale of the intra cost in 1/128: 128 leaves it unchanged, and 32 at the two highest indices
// cuts it to a quarter.
const int32_t IntraFactors[] = {
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 126, 122, 120, 118, 116, 114, 112, 110, 108, 106,
    104, 102, 100, 98, 94, 90, 88, 84, 80, 76, 72, 64, 56, 48, 32, 32};

// Indexed by the tenths of vector units that were new vectors in the last decided frame. The value
// is used as a divisor, so the index must stay at 10 or below, where the entries are nonzero.
const int32_t MvEpbCorrectionTable[] = {650, 500, 400, 300, 250, 200, 150, 100, 75, 50, 50, 0, 0, 0, 0};
// One percentage per speed level 0..16. AutoSelectSpeed goes one level slower when the time budget
// exceeds this percentage of the measured time.
const int32_t AutoSpeedThresh[] = {805, 113, 107, 104, 150, 101, 103, 132, 105, 107, 101, 121, 105, 136, 108, 100, 100};

// Summed over all instances in the process, hence atomic. Relaxed order is enough for a plain
// counter.
std::atomic<uint64_t> totalmodeduration{0};

// A nearest vector with index 2 or more does not serve as predictor, so the vector is then coded
// as it is.
VP6MotionVector VP6_CodedDifference(const VP6NearVectors& n, VP6MotionVector v) {
  if (n.nearestIndex >= 2) return v;
  return {static_cast<int16_t>(v.x - n.nearest.x), static_cast<int16_t>(v.y - n.nearest.y)};
}

bool VP6_InsideLimits(const VP6ModeDecision* md, VP6MotionVector v) {
  return v.x >= md->minX && v.x <= md->maxX && v.y >= md->minY && v.y <= md->maxY;
}

namespace {

constexpr uint32_t kUnit = 4096;
constexpr uint32_t kNeverUnits = 65536;  // thresholds: 268435456, never reached

// Keeps one very flat or very busy macroblock from dominating the frame sums.
uint32_t ClampScore(uint32_t v) { return std::clamp<uint32_t>(v, 100, 20000); }

bool IsZero(VP6MotionVector v) { return v.x == 0 && v.y == 0; }

VP6MacroblockInfo* CurrentMb(CP_INSTANCE* cpi, const VP6ModeDecision* md) {
  return VP6_MbAt(&cpi->fs, md->row, md->column);
}

bool InsideLimits(const VP6ModeDecision* md, VP6MotionVector v) { return VP6_InsideLimits(md, v); }

// The price depends on the mode of the macroblock before, so it is valid only until prevMode
// changes.
uint32_t ModeCost(const CP_INSTANCE* cpi, const VP6ModeDecision* md, int mode) {
  return modeCost(cpi, md->prevMode, mode);
}

VP6MotionVector CodedDifference(const VP6NearVectors& n, VP6MotionVector v) { return VP6_CodedDifference(n, v); }

void SetThresholds(VP6ModeDecision* md, uint32_t newPrev, uint32_t exhaustMb, uint32_t exhaustBlock,
                   uint32_t blockVector, uint32_t newGolden) {
  md->newPrevThresh = newPrev * kUnit;
  md->exhaustMbThresh = exhaustMb * kUnit;
  md->exhaustBlockThresh = exhaustBlock * kUnit;
  md->blockVectorThresh = blockVector * kUnit;
  md->newGoldenThresh = newGolden * kUnit;
}

}  // namespace

// Higher levels trade quality for time: simpler searches, fewer vector refinements and higher
// thresholds, so that fewer macroblocks reach the costly candidates.
void VP6_ApplySpeedLevel(CP_INSTANCE* cpi, VP6ModeDecision* md) {
  const int s = md->realTimeSpeed;
  uint32_t t = 30;
  if (s >= 5) {
    const int64_t n = static_cast<int64_t>(cpi->fs.mbRows - 2 * kMbMargin) * (cpi->fs.mbCols - 2 * kMbMargin);
    int i = 0;
    int64_t c = 0;
    for (; i < 1023; ++i) {
      c += md->bestErrorHist[i];
      // Finds the error bin below which (s - 5) tenths of the macroblocks fall. At level 7 with
      // 400 macroblocks it stops once 80 are counted, and the new-vector search is then spent on
      // the worse ones. At level 5 it stops at once and t stays 30.
      if (10 * c >= static_cast<int64_t>(s - 5) * n) break;
    }
    t = std::max<uint32_t>(static_cast<uint32_t>(i + 1), 30);
    // Cleared after use so that the next threshold rests on newly counted errors.
    std::memset(md->bestErrorHist, 0, sizeof md->bestErrorHist);
  }
  md->integerSearch = s >= 3 ? FindMvViaDiamondSearch : FindMvVia3StepSearch;
  md->halfPelStep = s >= 14 ? SkipFractionalPixelStep : FindBestFractionalPixelStep;
  md->quarterPelStep = s >= 2 ? SkipFractionalPixelStep : FindBestFractionalPixelStep;
  md->rdSwitch = s == 0;
  if (s == 0)
    SetThresholds(md, 25, 300, 40, 20, 25);
  else if (s <= 3)
    SetThresholds(md, 25, 1000, kNeverUnits, 50, 40);
  else if (s == 4)
    SetThresholds(md, 25, 1000, kNeverUnits, kNeverUnits, 40);
  else if (s <= 11)
    SetThresholds(md, t, 64 * t, kNeverUnits, kNeverUnits, kNeverUnits);
  else
    SetThresholds(md, t, kNeverUnits, kNeverUnits, kNeverUnits, kNeverUnits);
}

namespace {

void AddVectorStats(VP6MvSums* s, VP6MotionVector v) {
  ++s->count;
  s->sumAbsX += std::abs(v.x);
  s->sumAbsY += std::abs(v.y);
  s->sumX += v.x;
  s->sumY += v.y;
  s->sumX2 += static_cast<int64_t>(v.x) * v.x;
  s->sumY2 += static_cast<int64_t>(v.y) * v.y;
}

// Counts a coded new-vector difference and adds its estimated bits to the cost sum.
void CountDifference(const CP_INSTANCE* cpi, VP6ModeDecision* md, VP6MotionVector d) {
  // The histograms have 511 useful bins: index 255 stands for difference 0, and anything beyond
  // 255 either way lands in the end bins.
  ++md->mvDiffHistX[std::clamp<int>(d.x, -255, 255) + 255];
  ++md->mvDiffHistY[std::clamp<int>(d.y, -255, 255) + 255];
  md->costSum += VP6_VectorCost(cpi, d.x, d.y);
}

}  // namespace

const unsigned char* VP6_MdSource(const CP_INSTANCE* cpi, const VP6ModeDecision* md, int block) {
  const int32_t stride = cpi->source->lumaStride;
  int32_t y = md->row * 16, x = md->column * 16;
  // A negative block means the whole macroblock. Block 3 lies 8 rows down and 8 columns right.
  if (block >= 0) y += (block >> 1) * 8, x += (block & 1) * 8;
  return cpi->source->lumaStart + static_cast<std::ptrdiff_t>(y) * stride + x;
}

const unsigned char* VP6_MdReference(const CP_INSTANCE* cpi, const VP6ModeDecision* md, int mode, int block) {
  const BrixYV12Buffer& f = VP6_Mode2Frame[mode] == 2 ? cpi->fs.goldenFrame : cpi->fs.lastFrame;
  int32_t y = md->row * 16, x = md->column * 16;
  if (block >= 0) y += (block >> 1) * 8, x += (block & 1) * 8;
  return f.lumaStart + static_cast<std::ptrdiff_t>(y) * f.lumaStride + x;
}

void VP6_InitModeDecision(VP6ModeDecision* md) {
  std::memset(md, 0, sizeof(*md));
  md->speedClass = 1;
  md->realTimeSpeed = 4;
  // A quarter of the frame period is left to capture, conversion and packing.
  md->cpuShare = 4;
  md->frameRate = 30;
  // About one grey level of difference on a quarter of the luma samples; such a macroblock
  // codes no residual.
  md->skipThreshold = 64;
  // No mode has this number, so the comparison in VP6_StoreModeDecision cannot set the skip flag
  // by accident.
  md->skipMode = -1;
  md->integerSearch = FindMvVia3StepSearch;
  md->halfPelStep = FindBestFractionalPixelStep;
  md->quarterPelStep = FindBestFractionalPixelStep;
  // Comes last because it reads realTimeSpeed.
  VP6_ResetModeGates(md);
}

void VP6_ResetModeGates(VP6ModeDecision* md) {
  for (int m = 0; m < MAX_MODES; ++m) {
    md->gateFlag[m] = 1;
    md->gateCountdown[m] = 7;
    md->gateReload[m] = 0;
  }
  if (md->realTimeSpeed == 10) md->gateReload[MODE_GOLDEN_ZERO] = 1;
}

// Says whether a gated mode is tried this time. An open gate allows seven tries, and the eighth
// closes it but still answers 1. From then on a reload of 0 answers 1 every time, while a reload
// of 1 alternates between 0 and 1. When the mode wins, the testers reopen the gate with seven
// tries.
int CheckModeFreq(VP6ModeDecision* md, int mode) {
  if (md->gateFlag[mode] && md->gateCountdown[mode] > 0) {
    --md->gateCountdown[mode];
    return 1;
  }
  if (md->gateCountdown[mode] == 0) {
    md->gateFlag[mode] = 0;
    md->gateCountdown[mode] = md->gateReload[mode];
    return 1;
  }
  --md->gateCountdown[mode];
  return 0;
}

void SetFragMotionVectorAndMode(VP6MacroblockInfo* mb, int block, const VP6MotionVector* mv, int mode) {
  mb->blockModes[block] = static_cast<uint8_t>(mode);
  mb->blockMv[block] = *mv;
}

void AutoSelectSpeed(CP_INSTANCE* cpi, VP6ModeDecision* md) {
  const uint32_t f = static_cast<uint32_t>(std::max(md->frameRate, 1));
  // The time allowed per frame in microseconds: at 30 frames a second with cpuShare 4 it is 12/16
  // of 33333, or 24999.
  const uint32_t budget = ((16u - static_cast<uint32_t>(md->cpuShare)) * (1000000u / f)) / 16u;
  const uint32_t perUs = cpi->tickDivisor ? cpi->tickDivisor : 1000;
  const uint32_t decision = md->avgDecisionTime;
  const uint32_t encoding = static_cast<uint32_t>(cpi->encodeTicks / perUs);
  // Averages taken at the old level say nothing about the new one. Zero makes the next measurement
  // start the average instead of blending into it.
  auto reset = [&] {
    md->avgDecisionTime = 0;
    cpi->encodeTicks = 0;
  };
  int level = md->realTimeSpeed;
  if (decision < budget && encoding - decision < budget) {
    // Nothing has been measured yet, so the middle level is taken.
    if (decision == 0) {
      level = 4;
    } else {
      uint32_t enc = encoding;
      if (budget * 100ull < enc * 95ull) {
        level = std::min(level + 2, 16);
        reset();
        // Clearing enc makes the next test hold as well, which takes one level back: level 6 goes
        // to 8 and settles at 7.
        enc = 0;
      }
      if (budget * 100ull > enc * static_cast<uint64_t>(AutoSpeedThresh[level])) {
        level = std::max(level - 1, 1);
        reset();
      }
    }
  } else {
    // When either part alone overruns the budget the level jumps by four, up to 16.
    level = std::min(level + 4, 16);
    reset();
  }
  md->realTimeSpeed = level;
}

// Measures one block against the unfiltered reference frame. Vectors are in quarter samples, so
// nonzero low two bits call for interpolation between two reference points.
uint32_t GetInterError2(CP_INSTANCE* cpi, VP6ModeDecision* md, int mode, int block, VP6MotionVector mv, uint32_t* sse) {
  const unsigned char* src = VP6_MdSource(cpi, md, block);
  const int32_t srcStride = cpi->source->lumaStride;
  const BrixYV12Buffer& f = VP6_Mode2Frame[mode] == 2 ? cpi->fs.goldenFrame : cpi->fs.lastFrame;
  const unsigned char* first;
  const unsigned char* second;
  GetReconReferencePoints(VP6_MdReference(cpi, md, mode, block), f.lumaStride, mv, &first, &second);
  if ((mv.x & 3) || (mv.y & 3)) return GetInterErrQPel(src, srcStride, first, second, f.lumaStride, mv.x, mv.y, sse);
  return VP6_ER.GetInterError(src, srcStride, first, f.lumaStride, sse);
}

uint32_t GetInterError2_slow(CP_INSTANCE* cpi, VP6ModeDecision* md, int mode, int block, VP6MotionVector mv,
                             uint32_t* sse) {
  const unsigned char* src = VP6_MdSource(cpi, md, block);
  const int32_t srcStride = cpi->source->lumaStride;
  const BrixYV12Buffer& f = VP6_Mode2Frame[mode] == 2 ? cpi->fs.goldenFrame : cpi->fs.lastFrame;
  const unsigned char* first = VP6_PredictFiltered(VP6_MdReference(cpi, md, mode, block), f.lumaStride, mv.x, mv.y, 2,
                                                   md->qIndex, cpi->neighbourhood);
  const unsigned char* second = first;
  // The second point is the neighbouring sample in the direction of the vector, one column or one
  // row of the 16-wide prediction away. If it coincides with the first, no interpolation is
  // needed.
  if (mv.x & 3) second += mv.x > 0 ? 1 : -1;
  if (mv.y & 3) second += mv.y > 0 ? 16 : -16;
  if (second != first) return GetInterErrQPel(src, srcStride, first, second, 16, mv.x, mv.y, sse);
  return VP6_ER.GetInterError(src, srcStride, first, 16, sse);
}

uint32_t GetMBInterError(CP_INSTANCE* cpi, VP6ModeDecision* md, int mode, VP6MotionVector mv, uint32_t blockErrors[4],
                         uint32_t* sse) {
  uint32_t total = 0;
  *sse = 0;
  if (!md->filteredErrors) {
    // The four blocks share the vector: one call measures them all.
    const BrixYV12Buffer& f = VP6_Mode2Frame[mode] == 2 ? cpi->fs.goldenFrame : cpi->fs.lastFrame;
    const unsigned char* first;
    const unsigned char* second;
    GetReconReferencePoints(VP6_MdReference(cpi, md, mode, -1), f.lumaStride, mv, &first, &second);
    uint32_t squares[4];
    // The fractions are handed over in eighths of a sample: a quarter-sample remainder of 3
    // becomes 6.
    VP6_ER.GetMBInterErrors(VP6_MdSource(cpi, md, -1), cpi->source->lumaStride, first, second, f.lumaStride,
                            (mv.x & 3) * 2, (mv.y & 3) * 2, blockErrors, squares);
    for (int b = 0; b < 4; ++b) {
      *sse += squares[b];
      total += blockErrors[b];
    }
    return total;
  }
  // With the filtered prediction each block is measured on its own and the sums are built here.
  for (int b = 0; b < 4; ++b) {
    uint32_t s = 0;
    blockErrors[b] = GetInterError2_slow(cpi, md, mode, b, mv, &s);
    *sse += s;
    total += blockErrors[b];
  }
  return total;
}

void PickBetterMBMode(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6MbChoice* best, int mode, VP6MotionVector mv) {
  if (!InsideLimits(md, mv)) return;
  const uint32_t mc = ModeCost(cpi, md, mode) * md->errorPerBit;
  // The mode bits alone already cost more than the best candidate, so measuring the error cannot
  // change the outcome.
  if (mc > best->cost) return;
  uint32_t sse = 0;
  // The four block errors are kept even if this candidate loses, because the split decision reuses
  // them.
  const uint32_t err = GetMBInterError(cpi, md, mode, mv, md->blockErrors[mode], &sse);
  // The comparison is strict, so on a tie the earlier candidate stays.
  if (err + mc < best->cost) {
    *best = {mode, err + mc, mv, 0, 0, 0};
    md->gateFlag[mode] = 1;
    md->gateCountdown[mode] = 7;
    // A match this close ends the trials for the macroblock. The mode and vector are remembered so
    // that the skip flag is set only if this very candidate wins.
    if (sse < md->skipThreshold) {
      md->earlyOut = 1;
      md->skipMode = mode;
      md->skipMv = mv;
    }
  }
}

// Finds a whole-macroblock vector and returns its error without any bit cost. On kNeverError
// neither the block errors nor vectorCost are written, so the caller must test the result first.
uint32_t VP6_SearchMacroBlockVector(CP_INSTANCE* cpi, VP6ModeDecision* md, int mode, int exhaustive, uint32_t bestCost,
                                    VP6MotionVector* mv, uint32_t* sse, uint32_t* vectorCost) {
  *mv = {0, 0};
  *sse = 0;
  uint32_t errors[4];
  uint32_t err = GetMBMVInterError(cpi, md, mode, mv, errors, sse);
  // The exhaustive search runs when the fast one ended above its threshold and the best mode so
  // far also costs more than that threshold; otherwise the gain could not repay the time.
  if (exhaustive && err > md->exhaustMbThresh && md->exhaustMbThresh < bestCost) {
    VP6MotionVector mv2{0, 0};
    uint32_t errors2[4], sse2 = 0;
    const uint32_t err2 = GetMBMVExhaustiveSearch(cpi, md, mode, &mv2, errors2, &sse2);
    if (err2 < err) {
      err = err2;
      *mv = mv2;
      std::memcpy(errors, errors2, sizeof errors);
    }
  }
  if (err >= kNeverError) return kNeverError;
  std::memcpy(md->blockErrors[mode], errors, sizeof errors);
  // The vector is priced as a difference from the predictor of its own reference frame.
  const VP6NearVectors& n = VP6_Mode2Frame[mode] == 2 ? md->nearGolden : md->nearPrev;
  const VP6MotionVector d = CodedDifference(n, *mv);
  *vectorCost = VP6_VectorCost(cpi, d.x, d.y);
  return err;
}

void PickBetterMBModeAndMV(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6MbChoice* best, int mode, int exhaustive) {
  const uint32_t mc = ModeCost(cpi, md, mode) * md->errorPerBit;
  if (mc > best->cost) return;
  VP6MotionVector mv;
  uint32_t sse, v = 0;
  const uint32_t err = VP6_SearchMacroBlockVector(cpi, md, mode, exhaustive, best->cost, &mv, &sse, &v);
  if (err >= kNeverError) return;
  // The weight of the vector bits grows with the error: an error of 81920 adds 10 to mvCostFactor.
  const uint32_t total = err + v * (err / 8192 + md->mvCostFactor) + mc;
  if (total < best->cost) {
    *best = {mode, total, mv, 0, 0, 0};
    md->gateFlag[mode] = 1;
    md->gateCountdown[mode] = 7;
    if (sse < md->skipThreshold) {
      md->earlyOut = 1;
      md->skipMode = mode;
      md->skipMv = mv;
    }
  }
}

void PickBetterBMode(VP6ModeDecision* md, VP6BlockChoice* best, int mode, VP6MotionVector mv, uint32_t blockError) {
  if (!InsideLimits(md, mv)) return;
  // Each vector-free block mode is charged the same flat 128 units of errorPerBit, so among them
  // the block error decides.
  const uint32_t cost = blockError + md->errorPerBit * 128;
  if (cost < best->cost) *best = {mode, cost, 0, mv};
}

void PickBetterBModeAndMV(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6BlockChoice* best, int block) {
  const uint32_t base = md->errorPerBit * 128;
  if (base > best->cost) return;
  VP6MotionVector mv{0, 0};
  // The slower search is reserved for blocks whose best cost is still above the threshold.
  const uint32_t err = best->cost > md->exhaustBlockThresh ? GetBMVExhaustiveSearch(cpi, md, &mv, block)
                                                           : GetBMVSearch(cpi, md, &mv, block);
  if (err >= kNeverError) return;
  const uint32_t c = base + err;
  const VP6MotionVector d = CodedDifference(md->nearPrev, mv);
  const uint32_t total = c + VP6_VectorCost(cpi, d.x, d.y) * (c / 8192 + md->mvCostFactor);
  if (total < best->cost) *best = {MODE_PREV_NEW, total, 0, mv};
}

namespace {

bool InCentralBand(const VP6ModeDecision* md) {
  // The band limits count rows with the border included, while md->row starts at the first visible
  // row.
  const int bordered = md->row + kMbMargin;
  return bordered >= md->centralStart && bordered < md->centralEnd;
}

}  // namespace

void VP6_StoreModeDecision(CP_INSTANCE* cpi, VP6ModeDecision* md, const VP6MbChoice& best, const VP6BlockChoice blocks[4],
                   uint32_t intraCost, uint32_t intraScore, uint32_t* interScoreSum) {
  VP6MacroblockInfo* mb = CurrentMb(cpi, md);
  const int mode = best.mode;
  // Must be computed before prevMode is overwritten below, so that it equals the mode cost already
  // contained in best.cost.
  const uint32_t mc = ModeCost(cpi, md, mode) * md->errorPerBit;
  // Recovers the cost without mode bits. Intra starts from intraCost, because best.cost was scaled
  // and biased for the comparison.
  const uint32_t plain = mode == MODE_INTRA ? intraCost - mc : (best.cost > mc ? best.cost - mc : 0);
  const uint32_t chosenScore = ClampScore(plain / 256);
  *interScoreSum += chosenScore;
  if (mode != MODE_PREV_ZERO && mode != MODE_INTRA && mode != MODE_GOLDEN_ZERO) {
    md->vectorModeIntraSum += intraScore;
    md->vectorModeChosenSum += chosenScore;
  }
  md->costSum += ModeCost(cpi, md, mode);

  // The mode statistics are split by the neighbours found: 1 when nearest is zero, 2 when only
  // near is zero, 0 when both are nonzero.
  const int context = IsZero(md->nearPrev.nearest) ? 1 : IsZero(md->nearPrev.near) ? 2 : 0;
  if (mode == md->prevMode)
    ++md->modeSame[context][mode];
  else
    ++md->modeDiff[context][mode];
  md->prevMode = mode;

  // Busy means a high cost that intra coding would not make much worse: a best cost of 24000 with
  // an intra cost of 50000 qualifies, since 100000 is below 120000.
  const bool busy = best.cost > 20480 && 2ull * intraCost < 5ull * best.cost;
  mb->mode = static_cast<uint8_t>(mode);
  // The skip flag belongs to the candidate that set it; a later winner codes its residual.
  mb->skip = md->skipMode == mode && md->skipMv == best.mv;
  switch (mode) {
    case MODE_INTRA:
      mb->mv = {0, 0};
      // Intra counts as busy without the cost test.
      if (InCentralBand(md)) ++md->centralBusy;
      ++md->vectorUnitCount;
      break;
    case MODE_PREV_NEW:
    case MODE_GOLDEN_NEW: {
      const VP6NearVectors& n = mode == MODE_GOLDEN_NEW ? md->nearGolden : md->nearPrev;
      const VP6MotionVector d = CodedDifference(n, best.mv);
      mb->mv = best.mv;
      if (InCentralBand(md) && busy) ++md->centralBusy;
      CountDifference(cpi, md, d);
      ++md->newVectorCount;
      ++md->vectorUnitCount;
      if (mode == MODE_PREV_NEW) AddVectorStats(&md->mv, best.mv);
      break;
    }
    case MODE_PREV_SPLIT:
      // Adds 8 bits, in units of 1/64 bit, for the four block modes.
      md->costSum += 512;
      mb->mv = blocks[3].mv;
      for (int b = 0; b < 4; ++b) {
        SetFragMotionVectorAndMode(mb, b, &blocks[b].mv, blocks[b].mode);
        if (blocks[b].mode == MODE_PREV_NEW) {
          CountDifference(cpi, md, CodedDifference(md->nearPrev, blocks[b].mv));
          AddVectorStats(&md->mv, blocks[b].mv);
        }
      }
      md->newVectorCount += 4;
      md->vectorUnitCount += 4;
      if (InCentralBand(md) && busy) ++md->centralBusy;
      break;
    default:  // zero, nearest and near of either frame
      mb->mv = best.mv;
      if (InCentralBand(md) && busy) ++md->centralBusy;
      ++md->vectorUnitCount;
      if (mode == MODE_PREV_NEAREST || mode == MODE_PREV_NEAR) AddVectorStats(&md->mv, best.mv);
      break;
  }
  // The block fields are filled for unsplit macroblocks too, so no values from an earlier frame
  // remain in them.
  if (mode != MODE_PREV_SPLIT)
    for (int b = 0; b < 4; ++b) SetFragMotionVectorAndMode(mb, b, &mb->mv, mode);
  ++md->modeCounts[mode];
}

uint32_t VP6_BeginMacroBlockDecision(CP_INSTANCE* cpi, VP6ModeDecision* md, int row, int column,
                                     uint32_t* intraScoreSum) {
  md->row = row;
  md->column = column;
  CurrentMb(cpi, md)->skip = 0;
  md->earlyOut = 0;
  md->skipMode = -1;
  // Block errors of candidates not tried in this macroblock must not leak into its split decision.
  for (auto& e : md->blockErrors)
    for (uint32_t& v : e) v = kNeverError;
  // The neighbour search reads vectors of macroblocks already decided, so those must have been
  // stored first.
  VP6_FindNearVectors(&cpi->fs, row, column, &md->nearPrev, &md->nearGolden);
  const uint32_t intraErr = VP6_ER.GetMBIntraError(VP6_MdSource(cpi, md, -1), cpi->source->lumaStride);
  *intraScoreSum += ClampScore(intraErr / 256);
  return intraErr;
}

void PickMacroBlockMode(CP_INSTANCE* cpi, VP6ModeDecision* md, int row, int column, uint32_t* interScoreSum,
                        uint32_t* intraScoreSum) {
  const uint32_t intraErr = VP6_BeginMacroBlockDecision(cpi, md, row, column, intraScoreSum);
  const uint32_t intraScore = ClampScore(intraErr / 256);
  const uint32_t intraCost = intraErr + ModeCost(cpi, md, MODE_INTRA) * md->errorPerBit;
  VP6MbChoice best{MODE_INTRA, 0, {0, 0}, 0, 0, 0};
  if (md->firstPass) {
    best.cost = intraCost;
  } else {
    // The intra handicap is halved after an intra macroblock. With index 50, an intra cost of
    // 128000 scales to 100000 and gains 36864, half of that after intra.
    const uint32_t bias = md->prevMode == MODE_INTRA ? md->intraBias / 2 : md->intraBias;
    best.cost = (intraCost / 128) * static_cast<uint32_t>(IntraFactors[md->qIndex]) + bias;
  }

  const bool previousAllowed = !md->previousDisallowed;
  if (previousAllowed) {
    PickBetterMBMode(cpi, md, &best, MODE_PREV_ZERO, {0, 0});
    // A zero neighbour vector would only repeat the zero-vector candidate at another mode price,
    // so it is left out.
    if (!IsZero(md->nearPrev.nearest) && !md->earlyOut)
      PickBetterMBMode(cpi, md, &best, MODE_PREV_NEAREST, md->nearPrev.nearest);
    if (!IsZero(md->nearPrev.near) && !md->earlyOut)
      PickBetterMBMode(cpi, md, &best, MODE_PREV_NEAR, md->nearPrev.near);
  }
  // The order of the conditions matters: after an early out the gate is not consulted, and its
  // countdown stands still.
  if (!md->earlyOut && CheckModeFreq(md, MODE_GOLDEN_ZERO)) PickBetterMBMode(cpi, md, &best, MODE_GOLDEN_ZERO, {0, 0});
  if (!IsZero(md->nearGolden.nearest) && !md->earlyOut)
    PickBetterMBMode(cpi, md, &best, MODE_GOLDEN_NEAREST, md->nearGolden.nearest);
  if (!IsZero(md->nearGolden.near) && !md->earlyOut)
    PickBetterMBMode(cpi, md, &best, MODE_GOLDEN_NEAR, md->nearGolden.near);

  // Recorded before the new-vector searches, because VP6_ApplySpeedLevel derives from it the
  // threshold that decides when to start them.
  ++md->bestErrorHist[std::min<uint32_t>(best.cost / kUnit, 1023)];

  if (previousAllowed && best.cost > md->newPrevThresh && !md->earlyOut)
    PickBetterMBModeAndMV(cpi, md, &best, MODE_PREV_NEW, 1);
  if (best.cost > md->newGoldenThresh && !md->earlyOut) PickBetterMBModeAndMV(cpi, md, &best, MODE_GOLDEN_NEW, 0);

  VP6BlockChoice blocks[4] = {};
  uint32_t splitCost = ModeCost(cpi, md, MODE_PREV_SPLIT) * md->errorPerBit;
  // Skips the block work when the margin and mode bits alone already reach the best cost.
  if (previousAllowed && md->splitImprovement + splitCost < best.cost) {
    for (int b = 0; b < 4; ++b) {
      VP6BlockChoice bb{MODE_PREV_ZERO, kNeverError, kNeverError, {0, 0}};
      PickBetterBMode(md, &bb, MODE_PREV_ZERO, {0, 0}, md->blockErrors[MODE_PREV_ZERO][b]);
      if (!IsZero(md->nearPrev.nearest))
        PickBetterBMode(md, &bb, MODE_PREV_NEAREST, md->nearPrev.nearest, md->blockErrors[MODE_PREV_NEAREST][b]);
      if (!IsZero(md->nearPrev.near))
        PickBetterBMode(md, &bb, MODE_PREV_NEAR, md->nearPrev.near, md->blockErrors[MODE_PREV_NEAR][b]);
      if (bb.cost > md->blockVectorThresh) PickBetterBModeAndMV(cpi, md, &bb, b);
      splitCost += bb.cost;
      blocks[b] = bb;
    }
    // The margin takes part in the comparison but not in the stored cost, so later statistics see
    // the real cost.
    if (md->splitImprovement + splitCost < best.cost) best = {MODE_PREV_SPLIT, splitCost, blocks[3].mv, 0, 0, 0};
  }
  VP6_StoreModeDecision(cpi, md, best, blocks, intraCost, intraScore, interScoreSum);
}

void PickLoop(CP_INSTANCE* cpi, VP6ModeDecision* md, uint32_t* interScoreSum, uint32_t* intraScoreSum) {
  const int R = cpi->fs.mbRows, C = cpi->fs.mbCols;
  // Limits in quarter samples: a vector from the top row may point 44 samples above the picture.
  md->minY = -176;
  md->maxY = (R - 3) * 64 - 80;
  for (int r = kMbMargin; r < R - kMbMargin; ++r) {
    md->minX = -188;
    md->maxX = (C - 3) * 64 - 80;
    for (int c = kMbMargin; c < C - kMbMargin; ++c) {
      PickMacroBlockMode(cpi, md, r - kMbMargin, c - kMbMargin, interScoreSum, intraScoreSum);
      // One macroblock is 64 quarter samples, so moving both limits by 64 keeps them fixed to the
      // picture: minX is -188 in the first column and -316 in the third.
      md->minX -= 64;
      md->maxX -= 64;
    }
    md->minY -= 64;
    md->maxY -= 64;
  }
}

void VP6_PrepareModeDecision(CP_INSTANCE* cpi, VP6ModeDecision* md) {
  if (md->vectorUnitCount != 0) {
    // Uses the counts left by the previous decision, which is why they are cleared only
    // afterwards. With 30 new vectors in 120 units the index is 2 and the correction 400.
    md->fractionIndex = static_cast<int32_t>(std::min<uint32_t>(md->newVectorCount * 10 / md->vectorUnitCount, 10));
    md->mvCorrection = static_cast<uint32_t>(MvEpbCorrectionTable[md->fractionIndex]);
  } else {
    md->fractionIndex = 0;
    md->mvCorrection = 650;
  }
  md->newVectorCount = md->vectorUnitCount = 0;

  const int q = std::clamp<int>(cpi->fs.header.qIndex, 0, 63);
  md->qIndex = q;
  std::memset(md->modeCounts, 0, sizeof md->modeCounts);
  std::memset(md->modeSame, 0, sizeof md->modeSame);
  std::memset(md->modeDiff, 0, sizeof md->modeDiff);
  std::memset(md->mvDiffHistX, 0, sizeof md->mvDiffHistX);
  std::memset(md->mvDiffHistY, 0, sizeof md->mvDiffHistY);
  md->mv = {};
  md->costSum = 0;
  md->errorPerBit = static_cast<uint32_t>(std::max(ErrorPerBit[q], 1));
  // At index 32 with correction 400 this is 49 * 256 / 400, or 31. A frame rich in new vectors
  // lowers the divisor and so makes vectors dearer.
  md->mvCostFactor = static_cast<uint32_t>(ErrorPerBit[q]) * 256u / md->mvCorrection;
  md->intraBias = static_cast<uint32_t>(IntraThreshTable[q]) * kUnit;
  md->centralBusy = 0;
  md->prevMode = 0;

  switch (md->speedClass) {
    case 0:
      SetThresholds(md, 25, 300, 40, 20, 25);
      md->rdSwitch = 1;
      break;
    case 2:
      // The level has to be chosen before VP6_ApplySpeedLevel turns it into thresholds and search
      // functions.
      AutoSelectSpeed(cpi, md);
      VP6_ApplySpeedLevel(cpi, md);
      break;
    case 3:
      SetThresholds(md, 25, 1000, kNeverUnits, 50, 25);
      md->rdSwitch = 1;
      break;
    default:
      SetThresholds(md, 25, 1000, kNeverUnits, 50, 25);
      break;
  }
  md->splitImprovement = static_cast<uint32_t>(FourModeImprovement[q]) * kUnit;
  const int R = cpi->fs.mbRows;
  // The band covers roughly the middle two thirds of the rows: with R 36 it runs from row 7 up to,
  // but not including, row 27.
  md->centralStart = (R - 6) / 6 + 2;
  md->centralEnd = (5 * R - 30) / 6 + 2;
  md->filteredErrors = cpi->fs.header.loopFilter != 0 && md->realTimeSpeed <= 8 && cpi->fs.header.profile != 0;
}

int PickModes(CP_INSTANCE* cpi, VP6ModeDecision* md, uint32_t* interScoreSum, uint32_t* intraScoreSum) {
  const uint64_t start = BRIX_ReadTSC();
  VP6_PrepareModeDecision(cpi, md);
  *interScoreSum = *intraScoreSum = 0;
  if (md->rdSwitch)
    PickLoop_RD(cpi, md, interScoreSum, intraScoreSum);
  else
    PickLoop(cpi, md, interScoreSum, intraScoreSum);
  ClearSysState();
  // The ban on the previous frame lasts for one decision; the caller must set it again for
  // another.
  md->previousDisallowed = 0;
  cpi->frameModeCost = md->costSum;  // the frame coder's size estimate adds it (1/64 bit)
  const uint32_t perUs = cpi->tickDivisor ? cpi->tickDivisor : 1000;
  const uint32_t elapsed = static_cast<uint32_t>((BRIX_ReadTSC() - start) / perUs);
  totalmodeduration.fetch_add(elapsed, std::memory_order_relaxed);
  // Weighted 7 to 1 in favour of the past, and restarted from the plain measurement when it is
  // zero.
  md->avgDecisionTime = md->avgDecisionTime == 0 ? elapsed : (7 * md->avgDecisionTime + elapsed) / 8;
  return 0;
}

uint32_t PickIntra(CP_INSTANCE* cpi, VP6ModeDecision* md) {
  const uint32_t seed = static_cast<uint32_t>(cpi->fs.blockCount / 4);
  // Spreads an even histogram, so a speed level applied after a key frame has counts to work from.
  for (uint32_t& bin : md->bestErrorHist) bin = seed;
  md->costSum = 0;
  cpi->frameModeCost = 0;
  if (cpi->fs.mbRows <= 6) return 0;
  uint32_t sum = 0;
  for (int r = 0; r < cpi->fs.mbRows - 2 * kMbMargin; ++r)
    for (int c = 0; c < cpi->fs.mbCols - 2 * kMbMargin; ++c) {
      md->row = r;
      md->column = c;
      VP6MacroblockInfo* mb = CurrentMb(cpi, md);
      mb->mode = MODE_INTRA;
      mb->skip = 0;
      mb->mv = {0, 0};
      // The same scaling and limits as for inter frames, so the two sums can be compared.
      sum += ClampScore(VP6_ER.GetMBIntraError(VP6_MdSource(cpi, md, -1), cpi->source->lumaStride) / 256);
    }
  return sum;
}
