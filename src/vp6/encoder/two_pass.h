// Two-pass statistics: the first pass's per-frame records and averages, and the second pass's
// section cutting and bit allocation.
//
// Contract: a TwoPassState lives inside one encoder instance and is used only by that encoder's
// thread. It owns its two statistics files (opened by Pass2Initialize, closed by
// Pass2CloseFiles); the files live in the codec's private folder (vp6/first_pass_files.h). The
// encoder hands its working values in and takes the decisions back through TwoPassSettings and
// TwoPassRates. File reads and writes are the only blocking calls.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vp6/encoder/encoder_instance.h"

// One frame's statistics, or the running totals (count > 0) and their average.
struct FirstPassStats {
  double avgMotion;    // max(sum |x|, sum |y|) / n of the frame's vectors
  double varX;
  double varY;
  int32_t goldenPct;   // percent of macroblocks predicted from the golden frame
  double spare;
  double nonIntraPct;  // percent of macroblocks not coded intra
  double movingPct;    // percent neither intra, zero-vector nor golden zero-vector
  int32_t qIndex;
  double interError;   // per macroblock
  double intraError;   // per macroblock
  double bitsPerMb;
  double sqBitsPerMb;
  double constant;     // 60.0
  int32_t golden;
  int32_t key;
  int32_t count;       // records summed; 0 in a frame record
  int32_t frame;       // frame counter - 1
};

// The settings values the two-pass steps read (names as in the settings block).
struct TwoPassSettings {
  int32_t TargetBitRate;  // kbit/s
  int32_t TwoPassVBREnabled;
  int32_t TwoPassVBRBias;
  int32_t TwoPassVBRMaxSection;
  int32_t TwoPassVBRMinSection;
  int32_t AutoKeyFrameThreshold;
  int32_t MinimumDistanceToKeyFrame;
  int32_t MaxAllowedDatarate;
  int32_t KeyFrameFrequency;
};

// Encoder working values that the second pass reads and sets around each frame.
struct TwoPassRates {
  double frameRate;
  double bitRate;          // in/out
  double bitsPerFrame;     // in/out
  double interTarget;      // out
  double frameTarget;      // out when the golden look-ahead boosts this frame
  double bufferLevel;
  double maximumBuffer;
  double optimalLevel;
  double keyBudget;
  int32_t forcedInterval;      // forced key-frame interval
  int32_t goldenCountdown;     // > 0 while a golden-frame countdown runs
  int32_t refreshInterval;     // in/out: golden refresh interval R
  int32_t runningMeanIndex;    // average quantiser index
  int32_t lumaHeight;
  int32_t keyFrameRequested;   // out: 1 when this frame starts a section
  int32_t goldenRefresh;       // out: 1 when the golden frame is refreshed with this frame
};

struct TwoPassState {
  int32_t pass;  // 0 none, 1 first, 2 second
  FILE* fpf;     // per-frame records
  FILE* sst;     // averages
  FirstPassStats totals;
  double framesRemaining;
  double remainingInterError;
  double freeBits;
  int32_t sectionCountdown;
  int32_t endedAtForcedInterval;
  int32_t periodicKey;
  int32_t boostWeight;
};

void ZeroStats(FirstPassStats* record);
void AccumulateStats(FirstPassStats* total, const FirstPassStats* record);
// Divides every double and the golden share by the count (nothing when the count is 0).
void AvgStats(FirstPassStats* total);
void OutputStatsHeader(FILE* file);
void OutputStats(FILE* file, const FirstPassStats* record);
// Answers the number of fields read (14), or -1 at the end of the statistics or on a bad line.
int InputStats(FILE* file, FirstPassStats* record);

// Pass 1: creates both files under `name` (and name + ".sst") and writes their headers. Pass 2:
// opens them, reads the averages and sets up the allocation; *worst_q and *active_worst_q may be
// lowered to a starting index for pictures under 345,600 pixels (`best_q` bounds it).
// Answers 0, -3/-4 (pass 1: first/averages file not created), -1/-2 (pass 2: not opened),
// -99 (no averages line).
struct TwoPassStart {
  int32_t pixels;          // coded width x height
  int32_t macroblocks;     // visible macroblock count
  double frameRate;
  double bitRate;          // bits/s
  int32_t* worstQ;         // in/out
  int32_t* activeWorstQ;   // out
  int32_t bestQ;
  int32_t* previousWorstQ; // out
};
int Pass2Initialize(TwoPassState* state, int32_t pass, const char* name, const TwoPassSettings& settings,
                    const TwoPassStart& start);

// Pass 1, after each frame: the frame's totals, divided by the macroblock count into a record that
// is added to the totals and written out.
struct FirstPassFrame {
  int32_t macroblocks;
  double avgMotion, varX, varY;
  int32_t goldenPct;
  double nonIntraPct, movingPct;
  int32_t qIndex;
  double interError, intraError;  // frame totals
  double bits;                    // frame size in bits
  int32_t golden, key, frame;
};
void Pass1Output(TwoPassState* state, const FirstPassFrame& frame);

// Pass 2, before each frame: reads the frame's record and sets the rates (see TwoPassRates).
void Pass2Control(TwoPassState* state, const TwoPassSettings& settings, TwoPassRates* rates);

// The first pass's replacement for packing, on an encoder whose modes are decided: codes the
// macroblocks without keeping a bitstream, updates the mode and vector statistics an inter frame
// would send, makes the reconstruction the reference (and the golden frame after a key frame or a
// golden refresh) and rebuilds the cost estimates. The frame loop then resets its frames-since-key
// count after a key frame and folds the index into its running mean.
struct FirstPassShares {
  double nonIntraPct;  // macroblocks not coded intra
  double movingPct;    // neither intra, zero-vector nor golden zero-vector
};
void CalcFirstPassStats(CP_INSTANCE* cpi, FirstPassShares* shares);

// At the end of the encode: pass 1 writes the averages line; both passes close their files.
void Pass2CloseFiles(TwoPassState* state);

// In modes 4 and 5 with the delete flag and a name: removes name + ".sst" and name.
void removeFirstPassFiles(int32_t mode, int32_t delete_files, const char* name);
