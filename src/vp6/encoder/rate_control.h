// VP6 rate control: bit estimates per quantiser index, the choice of index for a bit target, the
// leaky-bucket buffer model, learning from coded frame sizes, and the golden-frame boost.
//
// Contract: one VP6RateControl lives inside each encoder and is used only by that encoder's thread
// (the frame loop before and after mode decision, the frame coder's re-encode loop). The frame
// loop fills the working values it owns (rates, levels, mode-decision outputs) and reads back the
// index, targets and golden decision; the quantiser record it points to is the encoder's. The
// tables are process-wide constants. Nothing here allocates or blocks.
#pragma once

#include <cstdint>

#include "vp6/common/quantizer.h"

// One row of a bits-per-block equation: bits per block = (slope x complexity + intercept) / blocks.
struct VP6BpbEquation {
  double slope;
  double intercept;
};
// 64 rows by quantiser index; rate_control.cpp says how the rows between the known ends were calibrated.
const VP6BpbEquation* InterBpBEquations();
const VP6BpbEquation* IntraBpBEquations();

extern const uint8_t FixedQKfBoostTable[64];
extern const uint8_t GfFixedQKfBoostTable[64];
extern const int32_t GfuDataRateBoost[64];
extern const int32_t GfUsageCorrection[64];
extern const int32_t PriorKeyFrameWeight[5];

// Motion-vector sums of one mode decision.
struct VP6MvSums {
  int64_t count;
  int64_t sumAbsX, sumAbsY;
  int64_t sumX, sumY;
  int64_t sumX2, sumY2;
};

struct VP6RateControl {
  QUANTIZER* quantizer = nullptr;  // the encoder's; VP6_UpdateQC follows every index change
  int32_t qIndex = 0;              // the current frame's index

  // Rates (bits).
  int32_t bitRate = 0;  // bits per second
  int32_t frameRate = 30;
  int32_t bitsPerFrame = 0;
  int32_t interTarget = 0;
  int32_t frameTarget = 0;

  // Quantiser bounds.
  int32_t worstQ = 32;
  int32_t activeWorstQ = 8;
  int32_t bestQ = 60;
  int32_t fixedQ = -1;
  int32_t avgInterQ = 32;  // average index of the inter frames
  int32_t avgInterCount = 0;

  // Frame.
  int32_t keyFrame = 0;
  int32_t goldenRefresh = 0;  // the golden frame is refreshed with this frame
  uint32_t complexity = 0;    // inter error, or the intra error of a key frame
  uint32_t intraError = 0;
  int32_t blockCount = 1;     // 8x8 blocks of a frame
  int32_t pass = 0;           // 0 none, 1 first, 2 second
  int32_t framesSinceKey = 0;
  int32_t forcedInterval = 360;
  int32_t lumaHeight = 0;

  double interFactor = 1.0;
  double keyFactor = 0.4;
  double goldenFactor = 2.0;

  // Buffer model.
  int32_t bufferModel = 0;
  int32_t bufferAdaptive = 0;  // buffer-adaptive quality
  int32_t endUsage = 0;
  int64_t optimalLevel = 0, startingLevel = 0, maximumLevel = 0;
  int64_t dropWaterMark = 0, resampleDownWaterMark = 0, resampleUpWaterMark = 0;
  int64_t bufferLevel = 0;     // bounded by the maximum
  int64_t unboundedLevel = 0;
  int64_t levelAtLastKey = 0;
  int64_t totalBytes = 0;      // coded so far
  int32_t maxAllowedDatarate = 100;
  int32_t underShootPct = 90;
  int32_t bestAllowedQSetting = 4;  // `BestAllowedQ`

  // Outputs of the last mode decision.
  int32_t modeCost = 0;
  int32_t modeCounts[10] = {};
  VP6MvSums mv{};

  // Golden frame.
  int32_t goldenBoostOff = 0;
  int32_t goldenCountdown = 0;
  int32_t goldenInterval = 8;  // R
  int32_t goldenBoost = 0;     // B, percent
  int32_t goldenIndex = 0;     // index at the last refresh
  int32_t goldenUsage = 0;     // accumulator, 8 times the share in percent at steady state
  int32_t averageMotion = 0;

  // History for the state messages.
  int32_t keySizes[5] = {};      // bits, oldest first
  int32_t keyDistances[5] = {};
  int64_t frameCounter = 1;
  int32_t framesSinceDrop = 0;
  int64_t keyCount = 0;
  int64_t keyBits = 0;
  int32_t lastKeySize = 0;
};

void ConfigureQuality(VP6RateControl* rc, int32_t quality);
double GetEstimatedBpb(const VP6RateControl* rc, int32_t index);
// Chooses the index for a bit target, applies it through ClampAndUpdateQ and answers the index applied.
int32_t RegulateQ(VP6RateControl* rc, int32_t targetBits);
void ClampAndUpdateQ(VP6RateControl* rc, int32_t index);
void UpdateBpbCorrectionFactor(VP6RateControl* rc, int32_t bits);
void UpdateBpbCorrectionFactor2(VP6RateControl* rc, int32_t bits);

// The buffer rules before an inter frame: its frame target (from frameTarget) and the active worst
// and best allowed indices.
void SetInterFrameTarget(VP6RateControl* rc);
// After a coded frame of `bits`.
void UpdateBufferModel(VP6RateControl* rc, int32_t bits);
// The golden-frame rules before an inter frame's mode decision (mode counts, vector sums and
// errors of the previous decision): may set goldenRefresh, goldenBoost, goldenInterval and
// raise or lower frameTarget.
void GoldenFrameRules(VP6RateControl* rc);

// The rate-control history as a 100-byte record of 25 little-endian 32-bit words.
#pragma pack(push, 4)
struct VP6RateHistory {
  int32_t keySizes[5];
  int32_t keyDistances[5];
  int64_t frameCounter;
  int32_t averagedInterFrames;  // frames in the average inter index
  int32_t framesSinceDrop;
  int64_t keyCount;
  int64_t keyBits;
  int32_t lastKeySize;
  int32_t framesSinceKey;
  int64_t totalBits;
  int32_t activeWorstQ;
  double interFactor;
};
#pragma pack(pop)
static_assert(sizeof(VP6RateHistory) == 100);

// Copies the history into `record` when given; answers 100 either way.
int32_t VPGetState(const VP6RateControl* rc, VP6RateHistory* record);
void VPSetState(VP6RateControl* rc, const VP6RateHistory* record);
