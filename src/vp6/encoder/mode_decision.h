// Macroblock mode decision of inter frames: candidate modes scored by error plus estimated bits,
// the speed classes and the real-time speed governor, and intra marking of key frames.
//
// Contract: one VP6ModeDecision belongs to one encoder instance and is driven by the frame loop on
// that instance's thread, after the quantiser index is in the frame header and before the frame
// is coded (PickModes); key frames call PickIntra. The decision writes each visible macroblock's
// mode, vectors and skip flag into the instance's macroblock records and keeps its statistics
// here. InitMotionCompensation must run whenever the coded size (and so the reference stride)
// changes. Nothing allocates or blocks; the only time source is the tick counter read for the
// speed governor.
#pragma once

#include <atomic>
#include <cstdint>

#include "vp6/encoder/encoder_instance.h"
#include "vp6/common/mode_coding.h"
#include "vp6/encoder/rate_control.h"

inline constexpr uint32_t kNeverError = 268435456;  // no valid position; never wins

extern const int32_t ErrorPerBit[64];
extern const int32_t FourModeImprovement[64];
extern const int32_t IntraThreshTable[64];
extern const int32_t IntraFactors[64];
extern const int32_t MvEpbCorrectionTable[15];
extern const int32_t AutoSpeedThresh[17];

struct VP6ModeDecision;

// One site of a search pattern, in whole pixels, with its pointer offset in the reference.
struct VP6SearchSite {
  int32_t x, y;
  int32_t offset;
};

using VP6IntegerSearchFunc = uint32_t (*)(VP6ModeDecision* md, CP_INSTANCE* cpi, int blockSize,
                                          const unsigned char* src, int32_t srcStride, const unsigned char* ref,
                                          int32_t refStride, VP6MotionVector* mv, const unsigned char** bestPosition,
                                          int* stepIndex, int px, int py);
using VP6FractionalStepFunc = void (*)(VP6ModeDecision* md, CP_INSTANCE* cpi, int blockSize,
                                       const unsigned char* src, int32_t srcStride, const unsigned char* ref,
                                       int32_t refStride, VP6MotionVector* mv, uint32_t* bestScore, int shift,
                                       int px, int py);

// The running best of a macroblock decision.
struct VP6MbChoice {
  int32_t mode;
  uint32_t cost;
  VP6MotionVector mv;
  // Rate-distortion decision only.
  uint32_t rate, distortion, rdCost;
};

// The running best of one luma block of a split macroblock.
struct VP6BlockChoice {
  int32_t mode;
  uint32_t cost;  // plain cost; the distortion in the rate-distortion decision
  uint32_t rdCost;
  VP6MotionVector mv;
};

// What a trial encoding of one block left in the entropy context, for the commit of the chosen mode.
struct VP6RdBlockCommit {
  VP6DcContext* above;
  VP6DcContext aboveValue;
  VP6DcContext* left;
  VP6DcContext leftValue;
  int16_t* lastDc;
  int16_t lastDcValue;
};

// The entropy context of one macroblock column as a trial encoding may change it.
struct VP6RdSaveArea {
  VP6DcContext above[4];  // luma left half, luma right half, U, V
  VP6DcContext left[4];
  int16_t lastDc[3][3];
};

struct VP6ModeDecision {
  // Configuration (the frame loop sets these; defaults from VP6_InitModeDecision).
  int32_t speedClass;       // 0 best, 1 good, 2 real time, 3
  int32_t realTimeSpeed;    // 0..16, steered by AutoSelectSpeed in speed class 2
  int32_t cpuShare;         // 0..16: sixteenths of the frame period left to everything else
  int32_t frameRate;        // integer frames per second, for the governor
  int32_t rdSwitch;         // the rate-distortion decision runs
  int32_t firstPass;        // first pass of two-pass encoding
  int32_t previousDisallowed;  // one frame: no candidate may use the previous frame
  uint32_t skipThreshold;      // summed squared luma difference below which a macroblock is skipped

  // Per-frame parameters (PickModes).
  int32_t qIndex;
  uint32_t errorPerBit;
  uint32_t mvCostFactor;
  uint32_t splitImprovement;
  uint32_t intraBias;
  uint32_t newPrevThresh, newGoldenThresh, exhaustMbThresh, exhaustBlockThresh, blockVectorThresh;
  int32_t fractionIndex;  // tenths of vector units that coded a new vector, 0..10
  uint32_t mvCorrection;
  int32_t filteredErrors;  // macroblock errors use the loop-filtered neighbourhood
  VP6IntegerSearchFunc integerSearch;
  VP6FractionalStepFunc halfPelStep;
  VP6FractionalStepFunc quarterPelStep;
  int32_t minX, maxX, minY, maxY;  // vector limits of the current macroblock, quarter pel, inclusive
  int32_t centralStart, centralEnd;  // bordered rows of the central band
  int32_t prevMode;
  int32_t earlyOut;

  // Mode-frequency gate.
  int32_t gateFlag[MAX_MODES], gateCountdown[MAX_MODES], gateReload[MAX_MODES];

  // Current macroblock (visible coordinates) and its neighbours' vectors.
  int32_t row, column;
  VP6NearVectors nearPrev, nearGolden;
  uint32_t blockErrors[MAX_MODES][4];  // filled for modes 0, 2, 3, 4
  int32_t skipMode;                    // the candidate that set the skip flag, -1 none
  VP6MotionVector skipMv;

  // Search patterns (InitMotionCompensation).
  VP6SearchSite threeStep[6][8];
  VP6SearchSite diamond[6][4];
  int32_t patternStride;

  // Statistics of the frame.
  int32_t modeCounts[MAX_MODES];
  uint32_t modeSame[3][11], modeDiff[3][11];
  uint32_t mvDiffHistX[511], mvDiffHistY[511];
  VP6MvSums mv;
  uint32_t costSum;  // mode and vector costs of the chosen modes
  uint32_t newVectorCount, vectorUnitCount;
  int32_t centralBusy;
  uint64_t vectorModeIntraSum, vectorModeChosenSum;
  uint32_t bestErrorHist[1024];
  uint32_t avgDecisionTime;  // microseconds

  // Rate-distortion decision.
  VP6RdSaveArea rdSave;
  VP6RdBlockCommit rdCache[MAX_MODES][6];
};

// Defaults: speed class 1, governor level 4, the three-step search with both refinement steps.
void VP6_InitModeDecision(VP6ModeDecision* md);
// The mode-frequency gate after a configuration: every mode tried; golden-zero every other
// macroblock at speed level 10.
void VP6_ResetModeGates(VP6ModeDecision* md);

// Running total of decision time in microseconds, over all encoders; atomic, since every output
// stream's encoder adds to it from a thread of its own.
extern std::atomic<uint64_t> totalmodeduration;

// The per-frame parameters of PickModes (statistics cleared, thresholds and searches by speed
// class, central band) without deciding any macroblock.
void VP6_PrepareModeDecision(CP_INSTANCE* cpi, VP6ModeDecision* md);
// Decides every macroblock of an inter frame at the index in the frame header; leaves the frame's
// mode and vector cost (1/64 bit) in md->costSum and cpi->frameModeCost.
int PickModes(CP_INSTANCE* cpi, VP6ModeDecision* md, uint32_t* interScoreSum, uint32_t* intraScoreSum);
// Key frames: every macroblock intra; answers the sum of clamped intra scores.
uint32_t PickIntra(CP_INSTANCE* cpi, VP6ModeDecision* md);
void PickLoop(CP_INSTANCE* cpi, VP6ModeDecision* md, uint32_t* interScoreSum, uint32_t* intraScoreSum);
// The rate-distortion walk (rd_decision.h).
void PickLoop_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, uint32_t* interScoreSum, uint32_t* intraScoreSum);
// Row and column in visible macroblock units.
void PickMacroBlockMode(CP_INSTANCE* cpi, VP6ModeDecision* md, int row, int column, uint32_t* interScoreSum,
                        uint32_t* intraScoreSum);
// What every macroblock decision starts with: the record and per-block errors cleared, the near
// vectors of both references found, the intra error scored into *intraScoreSum. Answers the intra
// error.
uint32_t VP6_BeginMacroBlockDecision(CP_INSTANCE* cpi, VP6ModeDecision* md, int row, int column,
                                     uint32_t* intraScoreSum);
// The macroblock vector search both decisions share: the best vector for `mode` (the exhaustive
// search replaces it when allowed, needed under `bestCost`, and better), its block errors kept for
// the split decision, and the cost of coding its difference from the near vectors. Answers the
// inter error, or kNeverError when no position was valid (nothing is kept then); *sse is the first
// search's.
uint32_t VP6_SearchMacroBlockVector(CP_INSTANCE* cpi, VP6ModeDecision* md, int mode, int exhaustive, uint32_t bestCost,
                                    VP6MotionVector* mv, uint32_t* sse, uint32_t* vectorCost);
int CheckModeFreq(VP6ModeDecision* md, int mode);
void SetFragMotionVectorAndMode(VP6MacroblockInfo* mb, int block, const VP6MotionVector* mv, int mode);
void AutoSelectSpeed(CP_INSTANCE* cpi, VP6ModeDecision* md);
// Speed class 2: thresholds, searches and the rate-distortion switch for md->realTimeSpeed.
void VP6_ApplySpeedLevel(CP_INSTANCE* cpi, VP6ModeDecision* md);

// Candidate testers of the plain decision; each replaces the running best only when strictly lower.
void PickBetterMBMode(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6MbChoice* best, int mode, VP6MotionVector mv);
void PickBetterMBModeAndMV(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6MbChoice* best, int mode, int exhaustive);
void PickBetterBMode(VP6ModeDecision* md, VP6BlockChoice* best, int mode, VP6MotionVector mv, uint32_t blockError);
void PickBetterBModeAndMV(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6BlockChoice* best, int block);

// Stores the chosen mode and vectors of the current macroblock and counts its statistics (shared
// by both decisions; `blocks` is read for split mode only).
void VP6_StoreModeDecision(CP_INSTANCE* cpi, VP6ModeDecision* md, const VP6MbChoice& best,
                           const VP6BlockChoice blocks[4], uint32_t intraCost, uint32_t intraScore,
                           uint32_t* interScoreSum);
// The coded difference of a new vector: against the frame's nearest vector when that sits at
// neighbour position 0 or 1, else the vector itself.
VP6MotionVector VP6_CodedDifference(const VP6NearVectors& near, VP6MotionVector mv);
bool VP6_InsideLimits(const VP6ModeDecision* md, VP6MotionVector mv);

// Errors of the current macroblock's luma for one vector against the mode's reference.
uint32_t GetMBInterError(CP_INSTANCE* cpi, VP6ModeDecision* md, int mode, VP6MotionVector mv, uint32_t blockErrors[4],
                         uint32_t* sse);
// One 8x8 luma block (0..3) of the current macroblock at a quarter-pel vector.
uint32_t GetInterError2(CP_INSTANCE* cpi, VP6ModeDecision* md, int mode, int block, VP6MotionVector mv, uint32_t* sse);
uint32_t GetInterError2_slow(CP_INSTANCE* cpi, VP6ModeDecision* md, int mode, int block, VP6MotionVector mv,
                             uint32_t* sse);

// Pointers into the current macroblock (block -1: the whole macroblock).
const unsigned char* VP6_MdSource(const CP_INSTANCE* cpi, const VP6ModeDecision* md, int block);
const unsigned char* VP6_MdReference(const CP_INSTANCE* cpi, const VP6ModeDecision* md, int mode, int block);
