// Rate control: bits-per-block estimates, index choice, buffer model, factor learning, golden boost.
#include "vp6/encoder/rate_control.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "vp6/common/bitstream_tables.h"

namespace {

// How the bits-per-block tables were made. Rows 0, 1, 62 and 63 of each table are the known
// ones and are kept exactly; rows 2..61 were calibrated against this encoder:
//  1. Measure. At every index, eight synthetic 320x240 sequences (sinusoidal textures of several
//     amplitudes and scales, moving 0..4 pixels a frame, with 0..12 levels of noise) were coded
//     in the simple profile with the speed-class-1 mode decision: a key frame, then four inter
//     frames at the same index. Each key frame gives (intra error from PickIntra, frame bits), the
//     last three inter frames of each sequence give (inter error from PickModes, frame bits).
//  2. Intercepts: value(i) = value(1) x (value(62) / value(1)) ^ (u(i) ^ 2) through the given
//     rows 1 and 62, with u(i) = ln(step(1) / step(i)) / ln(step(1) / step(62)) running from 0 to
//     1 (step: VP6_QThreshTable). Free per-row fits of the intercept were too noisy (and negative
//     in the middle); of the exponents 1 to 8 tried on u, 2 left the least squared error of the
//     frame sizes with the slopes of step 3.
//  3. Slopes: least squares of frame bits on the error with that intercept held fixed; then
//     joined to the given rows by the factor (g1 / m1) ^ exp(-u / 0.1) x (g62 / m62) ^
//     exp(-(1 - u) / 0.1), g and m the given and measured slopes, so the join fades out within
//     about ten rows of either end and the middle rows are the measurement; finally made strictly
//     rising in both directions (the measured slopes flatten near row 62, which leaves rows 58..61
//     just under it).
// The measurement is the disabled test RateModel.DISABLED_MeasureBitsPerBlock.
constexpr VP6BpbEquation kInterBpB[64] = {
    {0.00115, 445.9889}, {0.00132, 406.83041}, {0.001432, 406.91}, {0.00147223, 407.14},
    {0.00147461, 407.55}, {0.00164216, 408.94}, {0.0017739, 411.18}, {0.00185985, 414.43},
    {0.00193912, 418.87}, {0.00204284, 424.73}, {0.00225764, 432.33}, {0.00246755, 442.07},
    {0.00272001, 454.50}, {0.00279911, 458.11}, {0.00291309, 461.95}, {0.003016, 466.03},
    {0.00308863, 470.37}, {0.00327995, 475.00}, {0.00340939, 479.92}, {0.00359024, 485.16},
    {0.00382956, 490.75}, {0.00395186, 496.72}, {0.00417736, 503.09}, {0.00434182, 509.90},
    {0.0046135, 517.18}, {0.00507605, 533.36}, {0.00563496, 542.34}, {0.00625973, 562.42},
    {0.00696779, 573.66}, {0.00741632, 585.80}, {0.00774496, 598.95}, {0.00834611, 613.22},
    {0.00930201, 628.74}, {0.0100086, 645.67}, {0.0105896, 664.18}, {0.0115274, 684.48},
    {0.0121322, 706.82}, {0.0131492, 731.47}, {0.0142316, 758.80}, {0.0152927, 789.21},
    {0.0169127, 823.20}, {0.0180012, 861.40}, {0.0200766, 904.55}, {0.0221524, 953.60},
    {0.023804, 1009.73}, {0.0320961, 1074.46}, {0.0355542, 1149.74}, {0.0386657, 1238.14},
    {0.0415271, 1343.07}, {0.0457416, 1469.20}, {0.0500983, 1622.98}, {0.0544525, 1813.64},
    {0.060804, 2054.67}, {0.0682391, 2366.54}, {0.0750329, 2781.55}, {0.0859851, 3353.07},
    {0.0963046, 4174.68}, {0.107224, 5422.73}, {0.115009, 7462.28}, {0.115124, 11149.71},
    {0.115239, 18881.66}, {0.115355, 39436.32}, {0.11547, 124265.9764}, {0.1338, 210301.81305},
};

constexpr VP6BpbEquation kIntraBpB[64] = {
    {0.00106, 2288.83435}, {0.00111, 2381.24321}, {0.00123407, 2381.55}, {0.00136714, 2382.51},
    {0.00155374, 2384.16}, {0.00187248, 2389.76}, {0.00223845, 2398.80}, {0.00260253, 2411.87},
    {0.00299413, 2429.67}, {0.00344225, 2453.12}, {0.00394427, 2483.35}, {0.00447042, 2521.87},
    {0.0050636, 2570.63}, {0.00523111, 2584.71}, {0.0058032, 2599.65}, {0.00596377, 2615.49},
    {0.00610951, 2632.30}, {0.00632407, 2650.13}, {0.00649533, 2669.06}, {0.00667118, 2689.17},
    {0.00682699, 2710.53}, {0.00699082, 2733.24}, {0.00718029, 2757.40}, {0.00734023, 2783.12},
    {0.00751567, 2810.53}, {0.00786823, 2870.94}, {0.00810616, 2904.27}, {0.00846005, 2978.11},
    {0.00873434, 3019.07}, {0.00916312, 3063.05}, {0.0093785, 3110.38}, {0.00963417, 3161.37},
    {0.00993462, 3216.43}, {0.0101606, 3275.99}, {0.0103909, 3340.57}, {0.0107292, 3410.75},
    {0.0109377, 3487.23}, {0.0112242, 3570.80}, {0.0115379, 3662.40}, {0.0118768, 3763.15},
    {0.0122607, 3874.37}, {0.012586, 3997.64}, {0.0130422, 4134.90}, {0.0135278, 4288.48},
    {0.0138978, 4461.27}, {0.0145992, 4656.88}, {0.0152077, 4879.86}, {0.0157565, 5135.99},
    {0.0163433, 5432.81}, {0.0170166, 5780.25}, {0.0178217, 6191.62}, {0.0190841, 6685.26},
    {0.0201461, 7286.92}, {0.0212465, 8033.96}, {0.0213288, 8982.41}, {0.0213501, 10219.78},
    {0.0213715, 11889.84}, {0.0213928, 14243.88}, {0.0214142, 17757.71}, {0.0214356, 23432.97},
    {0.0214571, 33715.33}, {0.0214785, 56069.94}, {0.0215, 123873.67566}, {0.02488, 208511.43171},
};

int32_t ClampIndex(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 63)); }

int64_t Percent(int64_t part, int64_t whole) { return whole > 0 ? part * 100 / whole : 0; }

// The vertical extent that one unit of average motion is measured against.
int32_t MotionBase(int32_t lumaHeight) { return lumaHeight <= 320 ? 48 : lumaHeight * 48 / 320; }

// Spreads the boost of a golden refresh over the interval R.
int64_t Spread(int64_t target, int32_t interval, int32_t boost) {
  const int64_t den = 100LL * interval + boost;
  return den > 0 ? target * 100 * interval / den : target;
}

}  // namespace

const VP6BpbEquation* InterBpBEquations() { return kInterBpB; }

const VP6BpbEquation* IntraBpBEquations() { return kIntraBpB; }

const uint8_t FixedQKfBoostTable[] = {
    22, 24, 26, 26, 26, 26, 27, 28, 28, 27, 27, 26, 26, 25, 25, 24, 24, 23, 23, 22, 22, 21,
    21, 20, 20, 19, 18, 18, 17, 16, 16, 15, 15, 14, 14, 13, 13, 13, 12, 12, 12, 12, 12, 11,
    11, 11, 10, 9,  8,  7,  7,  6,  5,  4,  3,  2,  1,  1,  0,  0,  0,  0,  0,  0};

const uint8_t GfFixedQKfBoostTable[] = {
    20, 22, 23, 23, 23, 24, 25, 26, 27, 27, 28, 28, 29, 29, 28, 28, 28, 27, 27, 27, 26, 26,
    26, 26, 25, 25, 25, 25, 24, 24, 23, 23, 22, 21, 21, 20, 20, 19, 18, 17, 16, 15, 14, 13,
    12, 11, 10, 9,  8,  7,  6,  6,  5,  5,  4,  4,  4,  3,  3,  2,  1,  0,  0,  0};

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

void ConfigureQuality(VP6RateControl* rc, int32_t quality) {
  rc->worstQ = 63 - quality;
  rc->activeWorstQ = 63 - quality;
}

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

int32_t RegulateQ(VP6RateControl* rc, int32_t targetBits) {
  const double t = static_cast<double>(targetBits) / (rc->blockCount > 0 ? rc->blockCount : 1);
  double previous = 10000.0;
  int32_t chosen = 63;
  for (int32_t i = 0; i < 64; ++i) {
    const double e = GetEstimatedBpb(rc, i);
    if (e > t) {
      // At index 0 this gives -1, which the clamp reads unsigned: the finest allowed index.
      chosen = previous >= e - t ? i : i - 1;
      break;
    }
    previous = t - e;
  }
  ClampAndUpdateQ(rc, chosen);
  return rc->qIndex;
}

void ClampAndUpdateQ(VP6RateControl* rc, int32_t index) {
  // Unsigned on purpose: a negative index compares above every index and takes the best allowed.
  const uint32_t u = static_cast<uint32_t>(index);
  int32_t q = u > static_cast<uint32_t>(rc->bestQ) ? rc->bestQ
                                                    : static_cast<int32_t>(std::max(static_cast<uint32_t>(rc->activeWorstQ), u));
  if (rc->keyFrame) {
    if (rc->fixedQ >= 0) {
      const int32_t f = ClampIndex(rc->fixedQ);
      const int32_t boost = FixedQKfBoostTable[f];
      q = static_cast<uint8_t>(f + (rc->framesSinceKey >= rc->forcedInterval ? boost / 2 : boost));
    } else if (rc->pass != 2) {
      q = std::clamp(q, 20, 60);
    }
    rc->goldenInterval = rc->goldenCountdown = 8;
    rc->averageMotion = MotionBase(rc->lumaHeight) / 8;
    rc->goldenBoost = 0;
  } else if (rc->fixedQ >= 0) {
    const int32_t f = ClampIndex(rc->fixedQ);
    q = f;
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
        const int64_t vx = (m.count * m.sumX2 - m.sumX * m.sumX) / n2;
        const int64_t vy = (m.count * m.sumY2 - m.sumY * m.sumY) / n2;
        variance = std::max(vx, vy);
      }
      if (Percent(a, all) > 50 && Percent(b, all) > 25 && variance <= 36) {
        q = f + GfFixedQKfBoostTable[f];
        rc->goldenRefresh = 1;
      }
    }
  }
  rc->qIndex = ClampIndex(q);
  if (rc->quantizer) {
    rc->quantizer->FrameQIndex = rc->qIndex;
    VP6_UpdateQC(rc->quantizer);
  }
}

void UpdateBpbCorrectionFactor(VP6RateControl* rc, int32_t bits) {
  double& factor = rc->goldenRefresh ? rc->goldenFactor : rc->interFactor;
  if (rc->frameTarget <= 0) return;
  const int64_t r = static_cast<int64_t>(bits) * 100 / rc->frameTarget;
  if (r < 102) {
    if (r < 99 && rc->qIndex < rc->bestQ)
      factor = std::max(0.1, factor * std::floor(100.5 - static_cast<double>(100 - r) * 0.3) / 100.0);
  } else if (rc->activeWorstQ < rc->qIndex) {
    factor = std::min(10.0, factor * std::floor(static_cast<double>(r - 100) * 0.3 + 100.5) / 100.0);
  }
}

void UpdateBpbCorrectionFactor2(VP6RateControl* rc, int32_t bits) {
  if (rc->frameTarget <= 0) return;
  double& factor = rc->keyFrame ? rc->keyFactor : rc->goldenRefresh ? rc->goldenFactor : rc->interFactor;
  factor = factor * ((2.0 * bits / rc->frameTarget) + 3.0) / 5.0;
}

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
      T = (100 + p / 2) * T / 100;
    }
    activeWorst = rc->bufferAdaptive ? rc->avgInterQ : rc->worstQ;
  } else {
    int64_t p = 0;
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
        const int64_t w = rc->worstQ + (lambda - O / 4) * (rc->avgInterQ - rc->worstQ) / span;
        activeWorst = static_cast<int32_t>(std::max<int64_t>(w, rc->worstQ));
      }
    }
  }
  rc->activeWorstQ = activeWorst;
  rc->bestQ = 64 - rc->bestAllowedQSetting;
  if (rc->activeWorstQ > rc->bestQ) rc->activeWorstQ = 63 - rc->bestAllowedQSetting;
  rc->frameTarget = static_cast<int32_t>(std::clamp<int64_t>(T, INT32_MIN, INT32_MAX));
}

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
  const int32_t R = rc->goldenInterval;
  int64_t T = rc->frameTarget;
  auto boosted = [&](int64_t target) {
    const int64_t t = Spread(target, R, rc->goldenBoost);
    return t + rc->goldenBoost * t / 100;
  };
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
      F = (g >= 0 && g < 64) ? F * GfUsageCorrection[g] / 16 : 5 * F;
      rc->goldenBoost = static_cast<int32_t>(std::min<int64_t>(F * GfuDataRateBoost[ClampIndex(rc->avgInterQ)] / 1000, INT32_MAX / 200));
      if (s1 > 25) {
        rc->goldenRefresh = 1;
        T = boosted(T);
        const int32_t relaxed = std::max(12, rc->frameRate / 2);
        if (rc->averageMotion > 0) {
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

int32_t VPGetState(const VP6RateControl* rc, VP6RateHistory* record) {
  if (record) {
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
  rc->activeWorstQ = ClampIndex(record->activeWorstQ);
  // A factor from outside stays within the bounds the learning rule keeps.
  const double factor = record->interFactor;  // a packed field: copied before use by reference
  rc->interFactor = std::isfinite(factor) ? std::clamp(factor, 0.1, 10.0) : 1.0;
}
