// Mode and motion-vector coding: neighbour search, mode trees and statistics, vector coding,
// their per-frame probability updates, and the decoder-side readers.
//
// Encoder functions take an encoder instance and the first-partition coder; decoder functions a
// frame state and a boolean decoder. One thread per instance; nothing blocks.
#pragma once

#include <cstdint>

#include "vp6/common/bool_coder.h"
#include "vp6/encoder/encoder_instance.h"
#include "vp6/common/frame_state.h"

struct VP6NearVectors {
  VP6MotionVector nearest;
  VP6MotionVector near;
  int nearestIndex;  // position of the nearest in NearMacroBlocks, 12 when none
  int context;       // mode context (previous-frame search only)
};

// Neighbour search for frame class 1 (previous) or 2 (golden); row and column are visible coordinates.
void VP6_FindNearestandNextNearest(const VP6FrameState* fs, int row, int column, int frame, VP6NearVectors* out);
// Both searches in one pass over the neighbours, the same results as two calls; a null output is
// not searched (the other search may then end sooner).
void VP6_FindNearVectors(const VP6FrameState* fs, int row, int column, VP6NearVectors* prev, VP6NearVectors* golden);

void VP6_BuildModeTree(VP6EntropyProbs* probs);

void encodeMode(const VP6EntropyProbs* probs, VP6BoolCoder* bc, int lastMode, int mode, int context);
void encodeModeTest(const VP6EntropyProbs* probs, VP6BoolCoder* bc, int lastMode, int mode, int context);
void encodeBlockMode(VP6BoolCoder* bc, int blockMode);
void encodeMotionVectorComponent(const VP6EntropyProbs* probs, VP6BoolCoder* bc, int component, int value,
                                 int predictor);
// One vector against the predictor of the mode's reference (mode 2 previous, 6 golden), given the
// neighbour searches of the macroblock.
void encodeMotionVector(const VP6EntropyProbs* probs, VP6BoolCoder* bc, int x, int y, int mode,
                        const VP6NearVectors& previous, const VP6NearVectors& golden);
// Codes one macroblock's mode and vectors; *lastMode carries the previous macroblock's mode.
void encodeModeAndMotionVector(CP_INSTANCE* cpi, VP6BoolCoder* bc, int row, int column, int* lastMode);

// Per-frame updates, in the order they are written.
void VP6_GatherModeStats(CP_INSTANCE* cpi);  // mode and vector statistics of the decided frame
void UpdateModeProbs(CP_INSTANCE* cpi, VP6BoolCoder* bc);
void BuildandPackMvTree(CP_INSTANCE* cpi, VP6BoolCoder* bc);
void BuildandPackMvTree2(CP_INSTANCE* cpi, VP6BoolCoder* bc);
void encodeModeDiff(VP6BoolCoder* bc, int delta);
uint32_t estimateModeDiffCost(int delta);

// Cost tables for the next frame's decisions (quarter units of VP6_ProbCost).
void BuildModeCostEstimates(CP_INSTANCE* cpi);
void BuildMVCostEstimates(CP_INSTANCE* cpi);
uint32_t modeCost(const CP_INSTANCE* cpi, int previousMode, int mode);

// ---- Decoder side ----
void VP6_DecodeModeProbs(VP6FrameState* fs, VP6BoolDecoder* bd);
void VP6_ConfigureMvEntropyDecoder(VP6FrameState* fs, VP6BoolDecoder* bd);
int VP6_DecodeMode(const VP6FrameState* fs, VP6BoolDecoder* bd, int lastMode, int context);
// Decodes and stores one macroblock's mode and vectors; *lastMode as for the encoder.
void VP6_decodeModeAndMotionVector(VP6FrameState* fs, VP6BoolDecoder* bd, int row, int column, int* lastMode);
// Chroma vector of a split macroblock: the luma vectors' sum over 4, halves away from zero.
VP6MotionVector VP6_SplitChromaVector(const VP6MotionVector luma[4]);
