// Rate control: bits-per-block estimates, index choice, buffer model, factor learning, golden boost.
#include "vp6/rate_control.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "vp6/bitstream_tables.h"

namespace {

// How the bits-per-block table is made. Only rows 0, 1, 62 and 63 of each table are known; they
// are kept exactly. Between rows 1 and 62 each coefficient follows a power of the quantiser step
// (VP6_QThreshTable), value(i) = value(1) x (step(i) / step(1))^-a, with the exponent a chosen so
// that row 62 comes out exactly: coded bits grow roughly as a power of the inverse step, and the
// curve is smooth and rises with the index because the step falls strictly. This is a smooth
// interpolation between the given rows, not yet calibrated against this encoder's own output; the
// calibration (measured bits per block at each index on generated content) is left to be done
// with the frame loop running, and should replace the exponents, not the four given rows.
struct GivenRows {
  VP6BpbEquation r0, r1, r62, r63;
};

constexpr GivenRows kInterGiven{{0.00115, 445.9889}, {0.00132, 406.83041}, {0.11547, 124265.9764}, {0.1338, 210301.81305}};
constexpr GivenRows kIntraGiven{{0.00106, 2288.83435}, {0.00111, 2381.24321}, {0.0215, 123873.67566}, {0.02488, 208511.43171}};

// Fills the rows between the given ones from the exponents described above. A step halfway between
// step 1 and step 62 on a log scale gives the geometric mean of the two rows: for the inter slope,
// the root of 0.00132 x 0.11547, about 0.0123.
std::array<VP6BpbEquation, 64> BuildTable(const GivenRows& g) {
  std::array<VP6BpbEquation, 64> t{};
  t[0] = g.r0;
  t[1] = g.r1;
  t[62] = g.r62;
  t[63] = g.r63;
  const double step1 = VP6_QThreshTable[1];
  const double span = std::log(step1 / VP6_QThreshTable[62]);
  const double slopeExp = std::log(g.r62.slope / g.r1.slope) / span;
  const double interceptExp = std::log(g.r62.intercept / g.r1.intercept) / span;
  for (int i = 2; i < 62; ++i) {
    const double ratio = std::log(step1 / VP6_QThreshTable[i]);
    t[i].slope = g.r1.slope * std::exp(slopeExp * ratio);
    t[i].intercept = g.r1.intercept * std::exp(interceptExp * ratio);
  }
  return t;
}

int32_t ClampIndex(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 63)); }

// Whole percent, cut towards zero. An empty whole gives 0, so callers need no test of their own
// before the first frame or with no blocks counted.
int64_t Percent(int64_t part, int64_t whole) { return whole > 0 ? part * 100 / whole : 0; }

// The vertical extent that one unit of average motion is measured against.
int32_t MotionBase(int32_t lumaHeight) { return lumaHeight <= 320 ? 48 : lumaHeight * 48 / 320; }

// Spreads the boost of a golden refresh over the interval R.
int64_t Spread(int64_t target, int32_t interval, int32_t boost) {
  // The total over R frames is kept: one refresh takes its share plus the boost, the others a
  // plain share. With target 9000, interval 8 and boost 100 the divisor is 900 and the share 8000;
  // seven frames of 8000 and one of 16000 make 72000, which is 8 x 9000.
  const int64_t den = 100LL * interval + boost;
  return den > 0 ? target * 100 * interval / den : target;
}

}  // namespace

// The table is built on the first call, so VP6_QThreshTable need not be ready during static
// initialisation. The pointer leads to 64 entries that live as long as the program; the caller
// must not free it.
const VP6BpbEquation* InterBpBEquations() {
  static const std::array<VP6BpbEquation, 64> table = BuildTable(kInterGiven);
  return table.data();
}

const VP6BpbEquation* IntraBpBEquations() {
  static const std::array<VP6BpbEquation, 64> table = BuildTable(kIntraGiven);
  return table.data();
}

// Index steps that ClampAndUpdateQ adds to a fixed index on a key frame, looked up by that fixed
// index. They shrink to 0 at the top, so the sum stays within 63.
const uint8_t FixedQKfBoostTable[] = {
    22, 24, 26, 26, 26, 26, 27, 28, 28, 27, 27, 26, 26, 25, 25, 24, 24, 23, 23, 22, 22, 21,
    21, 20, 20, 19, 18, 18, 17, 16, 16, 15, 15, 14, 14, 13, 13, 13, 12, 12, 12, 12, 12, 11,
    11, 11, 10, 9,  8,  7,  7,  6,  5,  4,  3,  2,  1,  1,  0,  0,  0,  0,  0,  0};

// The same for a golden refresh at a fixed index: index 20 gains 26 and becomes 46.
const uint8_t GfFixedQKfBoostTable[] = {
    20, 22, 23, 23, 23, 24, 25, 26, 27, 27, 28, 28, 29, 29, 28, 28, 28, 27, 27, 27, 26, 26,
    26, 26, 25, 25, 25, 25, 24, 24, 23, 23, 22, 21, 21, 20, 20, 19, 18, 17, 16, 15, 14, 13,
    12, 11, 10, 9,  8,  7,  6,  6,  5,  5,  4,  4,  4,  3,  3,  2,  1,  0,  0,  0};

// Thousandths by which GoldenFrameRules scales the golden boost, looked up by the average inter
// index. Index 20 gives 1.1 times; index 63 gives no boost at all.
const int32_t GfuDataRateBoost[] = {
    1150, 1150, 1150, 1150, 1200, 1200, 1200, 1200, 1250, 1250, 1250, 1250,
    1350, 1350, 1350, 1350, 1250, 1250, 1250, 1250, 1100, 1100, 1050, 1050,
    1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 950, 950, 950, 950,
    950, 950, 950, 950, 900, 900, 900, 900, 900, 900, 850, 850,
    800, 800, 750, 600, 500, 400, 350, 300, 250, 200, 150, 125,
    100, 75, 50, 0};

// 12 up to entry 12, then the entry's own number, and 80 at the top.
const int32_t GfUsageCorrection[] = {
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
    32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 80};

const int32_t PriorKeyFrameWeight[] = {1, 2, 3, 4, 5};

// Sets the lowest index allowed, so a setting of 56 gives 7. SetInterFrameTarget later moves
// activeWorstQ with the buffer and starts again from worstQ each time, which is why both are set
// here.
void ConfigureQuality(VP6RateControl* rc, int32_t quality) {
  rc->worstQ = 63 - quality;
  rc->activeWorstQ = 63 - quality;
}

// The line slope x complexity + intercept estimates the whole frame's bits; dividing by the block
// count gives bits per block, and the learned factor corrects it. A golden refresh uses both the
// inter factor and its own on top.
double GetEstimatedBpb(const VP6RateControl* rc, int32_t index) {
  const int32_t i = ClampIndex(index);
  const double c = static_cast<double>(rc->complexity);
  const double blocks = rc->blockCount > 0 ? rc->blockCount : 1;
  if (rc->keyFrame) {
    const VP6BpbEquation& e = IntraBpBEquations()[i];
    return (e.slope * c + e.intercept) / blocks * rc->keyFactor;
  }
  const VP6BpbEquation& e = InterBpBEquations()[i];
  double bpb = (e.slope * c + e.intercept) / blocks * rc->interFactor;
  if (rc->goldenRefresh) bpb *= rc->goldenFactor;
  return bpb;
}

// Walks from the coarsest index to the first whose estimate exceeds the target per block, then
// takes it or its predecessor, whichever is nearer; a tie goes to the finer one. With target 100
// and estimates 90 and 104 the misses are 10 and 4, so the second wins. If no estimate exceeds the
// target, 63 stands. The result returned is the index after limits and boosts.
int32_t RegulateQ(VP6RateControl* rc, int32_t targetBits) {
  const double t = static_cast<double>(targetBits) / (rc->blockCount > 0 ? rc->blockCount : 1);
  double previous = 10000.0;
  int32_t chosen = 63;
  for (int32_t i = 0; i < 64; ++i) {
    const double e = GetEstimatedBpb(rc, i);
    if (e > t) {
      // Below index 0 there is nothing coarser; -1 read unsigned would pick the finest index.
      chosen = previous >= e - t ? i : std::max(i - 1, 0);
      break;
    }
    previous = t - e;
  }
  ClampAndUpdateQ(rc, chosen);
  return rc->qIndex;
}

void ClampAndUpdateQ(VP6RateControl* rc, int32_t index) {
  const uint32_t u = static_cast<uint32_t>(std::max(index, 0));
  // Limits the index to activeWorstQ..bestQ: with 10 and 56, a request of 60 gives 56 and one of 5
  // gives 10. The key-frame and fixed-index branches below may replace this result.
  int32_t q = u > static_cast<uint32_t>(rc->bestQ) ? rc->bestQ
                                                    : static_cast<int32_t>(std::max(static_cast<uint32_t>(rc->activeWorstQ), u));
  if (rc->keyFrame) {
    if (rc->fixedQ >= 0) {
      const int32_t f = ClampIndex(rc->fixedQ);
      const int32_t boost = FixedQKfBoostTable[f];
      // Once the forced key interval is reached, only half the boost is given: fixed index 20
      // becomes 42 on an earlier key frame but 31 on a forced one.
      q = static_cast<uint8_t>(f + (rc->framesSinceKey >= rc->forcedInterval ? boost / 2 : boost));
    } else if (rc->pass != 2) {
      q = std::clamp(q, 20, 60);
    }
    rc->goldenInterval = rc->goldenCountdown = 8;
    // Matches the interval of 8 just set: for a height of 480 the base is 72 and the motion 9, and
    // 72 / 9 gives 8 again in GoldenFrameRules.
    rc->averageMotion = MotionBase(rc->lumaHeight) / 8;
    rc->goldenBoost = 0;
  } else if (rc->fixedQ >= 0) {
    const int32_t f = ClampIndex(rc->fixedQ);
    q = f;
    // With a fixed index there is no bit target to raise, so a due golden refresh is paid for with
    // a higher index, provided the mode counts and motion below allow it.
    if (!rc->goldenBoostOff && rc->goldenCountdown <= 0) {
      int64_t all = 0;
      for (int32_t c : rc->modeCounts) all += c;
      const int64_t a = all - rc->modeCounts[MODE_INTRA] - rc->modeCounts[MODE_PREV_NEW] - rc->modeCounts[MODE_PREV_SPLIT];
      const int64_t b = a - rc->modeCounts[MODE_PREV_ZERO];
      const VP6MvSums& m = rc->mv;
      int64_t variance = 0;
      if (m.count > 0) {
        rc->averageMotion = static_cast<int32_t>(std::max(m.sumAbsX, m.sumAbsY) / m.count);
        const int64_t n2 = m.count * m.count;
        // Variance as (n x sum of squares - square of the sum) / n squared, all in integers. Two
        // vectors with x of 0 and 12 give (2 x 144 - 144) / 4 = 36, which just passes the limit
        // below.
        const int64_t vx = (m.count * m.sumX2 - m.sumX * m.sumX) / n2;
        const int64_t vy = (m.count * m.sumY2 - m.sumY * m.sumY) / n2;
        variance = std::max(vx, vy);
      }
      // Over half the blocks must avoid intra, new and split motion, over a quarter must do so
      // without being PREV_ZERO either, and the vectors must agree closely. With no vectors
      // counted the variance is 0 and passes.
      if (Percent(a, all) > 50 && Percent(b, all) > 25 && variance <= 36) {
        q = f + GfFixedQKfBoostTable[f];
        rc->goldenRefresh = 1;
      }
    }
  }
  rc->qIndex = ClampIndex(q);
  // The quantiser is optional. FrameQIndex has to be stored before the update call, so that the
  // update sees the new index.
  if (rc->quantizer) {
    rc->quantizer->FrameQIndex = rc->qIndex;
    VP6_UpdateQC(rc->quantizer);
  }
}

// Learns from the coded size as a percentage of the target. Sizes of 99 to 101 percent change
// nothing. keyFactor is not touched here.
void UpdateBpbCorrectionFactor(VP6RateControl* rc, int32_t bits) {
  double& factor = rc->goldenRefresh ? rc->goldenFactor : rc->interFactor;
  if (rc->frameTarget <= 0) return;
  const int64_t r = static_cast<int64_t>(bits) * 100 / rc->frameTarget;
  // An undershoot teaches only below bestQ: at the limit the index could not rise, so the miss
  // says nothing about the estimate. A size of 50 percent multiplies the factor by 0.85.
  if (r < 102) {
    if (r < 99 && rc->qIndex < rc->bestQ)
      factor = std::max(0.1, factor * std::floor(100.5 - static_cast<double>(100 - r) * 0.3) / 100.0);
  } else if (rc->activeWorstQ < rc->qIndex) {
    // The mirror case, applied only above the lowest allowed index: a size of 200 percent
    // multiplies the factor by 1.3.
    factor = std::min(10.0, factor * std::floor(static_cast<double>(r - 100) * 0.3 + 100.5) / 100.0);
  }
}

// A quicker rule that also covers key frames and has no dead band or index test. The measured
// ratio weighs two fifths: twice the target multiplies the factor by 1.4, an exact hit by 1.
void UpdateBpbCorrectionFactor2(VP6RateControl* rc, int32_t bits) {
  if (rc->frameTarget <= 0) return;
  double& factor = rc->keyFrame ? rc->keyFactor : rc->goldenRefresh ? rc->goldenFactor : rc->interFactor;
  factor = factor * ((2.0 * bits / rc->frameTarget) + 3.0) / 5.0;
}

// Adjusts the target already in frameTarget to the buffer state and sets the index limits
// RegulateQ will work within. Without a buffer model the target stays as it is.
void SetInterFrameTarget(VP6RateControl* rc) {
  if (!rc->bufferModel) {
    rc->activeWorstQ = rc->worstQ;
    return;
  }
  const int64_t O = rc->optimalLevel, L = rc->bufferLevel, U = rc->unboundedLevel;
  const int64_t totalBits = 8 * rc->totalBytes;
  int64_t T = rc->frameTarget;
  int32_t activeWorst = rc->worstQ;
  if (L >= O && U >= O) {
    if (U > O) {
      const int64_t p = std::clamp<int64_t>(Percent(U - O, totalBits), 0, 100);
      // Half the surplus percentage is spent, so the target rises by at most 50 percent: a surplus
      // of 20 percent turns 10000 into 11000.
      T = (100 + p / 2) * T / 100;
    }
    activeWorst = rc->bufferAdaptive ? rc->avgInterQ : rc->worstQ;
  } else {
    int64_t p = 0;
    // The shortfall is measured against the optimal level, and the + 1 keeps the divisor above
    // zero for small levels. With O = 1000 and L = 450 it is 550 / 11 = 50, which cuts the target
    // to 75 percent.
    if (rc->endUsage == 0 && L < O)
      p = std::clamp<int64_t>((O - L) / (O / 100 + 1), 0, 100);
    else if (U < 0)
      p = std::clamp<int64_t>(Percent(-U, totalBits), 0, 100);
    T = (100 - p / 2) * T / 100;
    if (rc->underShootPct > 0 && rc->underShootPct <= 100) T = T * rc->underShootPct / 100;
    if (rc->bufferAdaptive) {
      const int64_t lambda = rc->endUsage != 0 ? U : std::min(L, U);
      if (lambda >= O) {
        activeWorst = rc->avgInterQ;
      } else if (lambda > O / 4) {
        const int64_t span = std::max<int64_t>(3 * O / 4, 1);
        // Slides the limit from worstQ at a quarter of the optimal level to the average inter
        // index at the full level. With O = 4000, lambda = 2500, worstQ 10 and average 40 it is 10
        // + 1500 x 30 / 3000 = 25. At a quarter or less, worstQ stays, leaving the coarse indices
        // open.
        const int64_t w = rc->worstQ + (lambda - O / 4) * (rc->avgInterQ - rc->worstQ) / span;
        activeWorst = static_cast<int32_t>(std::max<int64_t>(w, rc->worstQ));
      }
    }
  }
  rc->activeWorstQ = activeWorst;
  rc->bestQ = 64 - rc->bestAllowedQSetting;
  // Keeps the lower limit under the upper one: a setting of 8 gives bestQ 56 and pulls a higher
  // activeWorstQ down to 55.
  if (rc->activeWorstQ > rc->bestQ) rc->activeWorstQ = 63 - rc->bestAllowedQSetting;
  rc->frameTarget = static_cast<int32_t>(std::clamp<int64_t>(T, INT32_MIN, INT32_MAX));
}

// Adds one frame's share of the bit rate and takes off the bits spent. At 300000 bits/s, 30
// frames/s and a maxAllowedDatarate of 150, a frame of 12000 bits moves unboundedLevel by 10000 -
// 12000 = -2000 but bufferLevel by 15000 - 12000 = +3000, up to maximumLevel.
void UpdateBufferModel(VP6RateControl* rc, int32_t bits) {
  const int64_t perFrame = rc->bitRate / std::max(rc->frameRate, 1);
  rc->unboundedLevel += perFrame - bits;
  if (rc->maxAllowedDatarate != 0)
    rc->bufferLevel = std::min(rc->maximumLevel, rc->bufferLevel + perFrame * rc->maxAllowedDatarate / 100 - bits);
  else
    rc->bufferLevel = rc->unboundedLevel;
  if (rc->keyFrame) rc->levelAtLastKey = rc->bufferLevel;
}

void GoldenFrameRules(VP6RateControl* rc) {
  const bool run = rc->pass == 1 || (!rc->goldenBoostOff && rc->bufferModel && rc->qIndex < 60 &&
                                      rc->framesSinceKey >= rc->goldenInterval);
  if (!run) return;
  const VP6MvSums& m = rc->mv;
  rc->averageMotion = m.count > 0 ? static_cast<int32_t>(std::max(m.sumAbsX, m.sumAbsY) / m.count) : 0;
  // Read before the interval is rewritten below, so this frame's target is spread over the old
  // interval, while the lambda picks up the newly computed boost.
  const int32_t R = rc->goldenInterval;
  int64_t T = rc->frameTarget;
  auto boosted = [&](int64_t target) {
    const int64_t t = Spread(target, R, rc->goldenBoost);
    return t + rc->goldenBoost * t / 100;
  };
  // In the second pass the refresh flag and boost are taken as found; only the target is rescaled.
  if (rc->pass == 2) {
    if (rc->goldenRefresh)
      T = boosted(T);
    else if (rc->goldenCountdown > 0)
      T = Spread(T, R, rc->goldenBoost);
  } else {
    int64_t all = 0;
    for (int32_t c : rc->modeCounts) all += c;
    const int64_t nonIntra = all - rc->modeCounts[MODE_INTRA];
    const int64_t moving = nonIntra - rc->modeCounts[MODE_PREV_ZERO] - rc->modeCounts[MODE_GOLDEN_ZERO];
    const int64_t s1 = Percent(nonIntra, all), s2 = Percent(moving, all);
    if (rc->goldenCountdown > 0) {
      T = Spread(T, R, rc->goldenBoost);
    } else if (!rc->goldenBoostOff) {
      // A black, static scene has no inter error: nothing to gain from a golden boost.
      int64_t F = rc->complexity > 0 ? s2 * (static_cast<int64_t>(rc->intraError) * 100 / rc->complexity) / 100 : 0;
      const int32_t g = rc->goldenUsage / 8;
      // The correction is in sixteenths: entry 0 gives 12/16, entry 32 doubles, and a value
      // outside the table gives 5 times, the same as its last entry of 80.
      F = (g >= 0 && g < 64) ? F * GfUsageCorrection[g] / 16 : 5 * F;
      // The cap keeps the narrowing to 32 bits from overflowing.
      rc->goldenBoost = static_cast<int32_t>(std::min<int64_t>(F * GfuDataRateBoost[ClampIndex(rc->avgInterQ)] / 1000, INT32_MAX / 200));
      if (s1 > 25) {
        rc->goldenRefresh = 1;
        T = boosted(T);
        const int32_t relaxed = std::max(12, rc->frameRate / 2);
        if (rc->averageMotion > 0) {
          // More motion brings the next refresh sooner. With a base of 48 and 30 frames/s, motion
          // 6 gives 8 frames, motion 20 gives 2 and is raised to 4, and motion 1 gives 48 and is
          // cut to 15.
          const int32_t v = MotionBase(rc->lumaHeight) / rc->averageMotion;
          rc->goldenInterval = v < 4 ? 4 : std::min(v, relaxed);
        } else {
          rc->goldenInterval = relaxed;
        }
      }
    }
  }
  rc->frameTarget = static_cast<int32_t>(std::clamp<int64_t>(T, INT32_MIN, INT32_MAX));
}

// Returns the record size in either case, so a null record can be used to ask for it.
int32_t VPGetState(const VP6RateControl* rc, VP6RateHistory* record) {
  if (record) {
    // Clears the whole record first, so that anything not assigned below reads as zero.
    std::memset(record, 0, sizeof(*record));
    std::memcpy(record->keySizes, rc->keySizes, sizeof(record->keySizes));
    std::memcpy(record->keyDistances, rc->keyDistances, sizeof(record->keyDistances));
    record->frameCounter = rc->frameCounter;
    record->averagedInterFrames = rc->avgInterCount;
    record->framesSinceDrop = rc->framesSinceDrop;
    record->keyCount = rc->keyCount;
    record->keyBits = rc->keyBits;
    record->lastKeySize = rc->lastKeySize;
    record->framesSinceKey = rc->framesSinceKey;
    record->totalBits = rc->totalBytes * 8;
    record->activeWorstQ = rc->activeWorstQ;
    record->interFactor = rc->interFactor;
  }
  return static_cast<int32_t>(sizeof(VP6RateHistory));
}

void VPSetState(VP6RateControl* rc, const VP6RateHistory* record) {
  if (!record) return;
  // The copy length comes from the destination, so both structures must keep these arrays at the
  // same length.
  std::memcpy(rc->keySizes, record->keySizes, sizeof(rc->keySizes));
  std::memcpy(rc->keyDistances, record->keyDistances, sizeof(rc->keyDistances));
  rc->frameCounter = record->frameCounter;
  rc->avgInterCount = record->averagedInterFrames;
  rc->framesSinceDrop = record->framesSinceDrop;
  rc->keyCount = record->keyCount;
  rc->keyBits = record->keyBits;
  rc->lastKeySize = record->lastKeySize;
  rc->framesSinceKey = record->framesSinceKey;
  rc->totalBytes = record->totalBits / 8;
  // The value comes from the caller's record and later serves as an index limit, so it is brought
  // into 0..63.
  rc->activeWorstQ = ClampIndex(record->activeWorstQ);
  // A factor from outside stays within the bounds the learning rule keeps.
  const double factor = record->interFactor;  // a packed field: copied before use by reference
  rc->interFactor = std::isfinite(factor) ? std::clamp(factor, 0.1, 10.0) : 1.0;
}
