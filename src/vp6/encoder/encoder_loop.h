// The top of the VP6 encoder: starting and stopping an encoder, turning a settings block into
// working values, and encoding one picture (skip, drop, key or inter frame, internal resizing,
// quantiser choice, packing and the statistics the next frame's decisions use).
//
// Contract: StartEncoder creates a VP6Encoder (and the CP_INSTANCE inside it) from the codec
// memory layer; StopEncoder releases everything and nulls the handle. The settings block stays
// owned by the caller and is read by reference at StartEncoder and ChangeEncoderConfig. One thread
// drives an encoder at a time; encoders share only the library's constant and routine tables.
// In a first or second pass (Mode 3, 4 or 5) the encoder owns its statistics files in the codec's
// private folder; their reads and writes are the only blocking calls. VPEInitLibrary and
// VP6_VPInitLibrary must have run (the driver's load does both).
#pragma once

#include <cstdint>

#include "vp6/encoder/compressor_settings.h"
#include "vp6/decoder/decoder.h"
#include "vp6/encoder/encoder_instance.h"
#include "vp6/encoder/mode_decision.h"
#include "vp6/encoder/pre_proc.h"
#include "vp6/encoder/rate_control.h"
#include "vp6/encoder/two_pass.h"

// The planar picture handed to the encoder: sizes are multiples of 16 (chroma half), strides may
// be negative (rows walked upwards); alpha is null for pictures without it.
struct VP6Picture {
  int32_t lumaWidth;
  int32_t lumaHeight;
  int32_t lumaStride;
  int32_t chromaWidth;
  int32_t chromaHeight;
  int32_t chromaStride;
  unsigned char* y;
  unsigned char* u;
  unsigned char* v;
  unsigned char* alpha;
};

// Errors of one mode decision, kept for the next frame's scene-change test.
struct VP6ModeStats {
  uint64_t interError;  // sum of the macroblocks' chosen scores
  uint64_t intraError;  // sum of their intra scores
  int32_t changedMbs;   // busy macroblocks of the central band
};

struct VP6Encoder {
  CP_INSTANCE* cpi;
  VP6CompressorSettings* settings;
  // Rates, quantiser bounds, buffer model, golden frame and key-frame history.
  VP6RateControl rc;
  // Mode decision with its speed classes, real-time speed level and statistics.
  VP6ModeDecision md;
  // First-pass statistics files and the second pass's allocation.
  TwoPassState twoPass;
  int32_t previousWorstQ;
  char firstPassName[kVP6NameSize];  // the name the statistics files were opened under
  int32_t twoPassEnabled, twoPassBias, twoPassMaxSection, twoPassMinSection;
  int32_t firstPassBits;     // the first pass's estimate of the frame it did not pack
  int32_t secondPassTarget;  // a golden look-ahead's target for the next inter frame
  int32_t coded;             // the current frame was coded (or measured, in a first pass)
  int32_t goldenShare;       // percent of the current frame's macroblocks from the golden frame

  // Key frames.
  int32_t autoKey;
  int32_t sceneThreshold;
  int32_t minKeyDistance;
  int32_t keyBudget;
  int32_t keyDataTarget;
  int32_t keyFrameFrequency;

  // Flags.
  int32_t firstFrame, forceKey, recoveryFrame, periodicKey, dropNext, goldenRefreshNext;
  int32_t dropAllowed, consecutiveDrops, dropLimit, dropStreakCap;
  int32_t spatialResampling;
  int32_t speedClass, speed;
  int32_t denoiseLevel;
  int32_t mode;

  // Frame results.
  int32_t bits, previousBits;
  int32_t interQSum;
  int32_t runningMeanQ;
  VP6ModeStats current, previous;

  // Geometry.
  VP6Picture sourcePicture;
  int32_t sourceWidth, sourceHeight;  // from FrameSize
  int32_t codedWidth, codedHeight;
  int32_t hScale, hRatio, vScale, vRatio, scalingMode;
  int32_t resampleStep, keyResampleStep;
  int32_t pendingSize, pendingH, pendingHR, pendingV, pendingVR;
  int32_t explicitScale;  // the coded size came from a requested internal size, not a resample step
  int32_t allocFailed;  // frame memory missing after a failed resize: frames answer 0 bytes

  // Temporal resampling and time stamps.
  int32_t sourceFrameRate;
  int32_t skipFactor, skipCountdown;
  int64_t lastTimestamp;
  double measuredRate;

  // Codec version bytes and prediction filter.
  int32_t profile, filterByte;
  int32_t bicubicStrength, bicubicThreshold;
  int32_t similarity;

  // Output.
  int32_t outputCapacity;  // 0: twice the picture's pixels plus 4096

  // Pre-processing.
  PreProcInstance preProc;
  int32_t preProcSize;
  BrixYV12Buffer sourceFrame;  // describes the contiguous source frame inside the instance

  // The reconstruction as the decoder half sees it (VPGetPB); made on first request, refreshed
  // after every coded frame, released by StopEncoder.
  PB_INSTANCE* view;
};

int StartEncoder(VP6Encoder** handle, VP6CompressorSettings* settings);
int StopEncoder(VP6Encoder** handle);
int ChangeEncoderConfig(VP6Encoder* encoder, VP6CompressorSettings* settings);
// 0; -1 when the frame memory could not be allocated (frames then answer -1 until it can);
// -2 for a size the frame header cannot carry (nothing changes).
int ChangeEncoderSize(VP6Encoder* encoder, int width, int height);

// Answer the bytes written (0 for a skipped or dropped frame), or -1 when the frame memory (lost
// in a failed resize) or the denoiser's memory cannot be had; the next frame tries again and
// restarts the stream with a key frame. *key := 1 for a key frame.
int EncodeFrameYuv(VP6Encoder* encoder, const VP6Picture* picture, unsigned char* output, int* key);
int EncodeFrameYuv2(VP6Encoder* encoder, const VP6Picture* picture, unsigned char* output, int* key,
                    int32_t timestamp_low, int32_t timestamp_high);

// Codes: 0 force key, 1 fixed index, 3 golden boost off, 5 BestAllowedQ, 6 UnderShootPct,
// 7 MaxAllowedDatarate, 8 maximum buffer, 253..256 two-pass values, 261 internal size
// (value: "%d %d %d %d" text), 262 recovery frame, 263 reference picture (value: VP6Picture*),
// 264 golden refresh.
void ChangeCompressorSetting(VP6Encoder* encoder, int32_t code, intptr_t value);
int VPGetSimilarity(VP6Encoder* encoder);
// The encoder's last reconstructed picture as a playback instance of the decoder half (owned by
// the encoder, valid until StopEncoder; null when it cannot be made). Its display size is the
// picture's size, so an internally down-scaled reconstruction is shown scaled back up.
PB_INSTANCE* VPGetPB(VP6Encoder* encoder);
const char* VP60E_GetVersionNumber();

// Internal steps, exported for tests.
void pickSizeStep(VP6Encoder* encoder, VP6CompressorSettings* settings);
int ResizeFrameTo(VP6Encoder* encoder, int h_scale, int h_ratio, int v_scale, int v_ratio);
