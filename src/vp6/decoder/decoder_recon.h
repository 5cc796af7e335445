// Decoder reconstruction: intra, zero-vector and motion-compensated macroblocks into the frame
// being built.
//
// Contract: functions on a playback instance (vp6/decoder.h) called by its decode loop on the
// instance's thread, plus the plain block routines they are built from. `reconFunc` is a
// process-wide table indexed by coding mode, bound by VP6_SetupReconstruction at library
// initialisation (it starts bound to the portable members). Nothing allocates or blocks.
#pragma once

#include <cstdint>

#include "vp6/common/processor.h"

struct PB_INSTANCE;

// 8x8 blocks: prediction (8-bit with its pitch, or 16-bit with 8 values a row) plus residual,
// limited to 0..255; intra: residual + 128.
void ReconBlock_Ref8(const unsigned char* prediction, int32_t prediction_pitch, const int16_t* residual,
                     unsigned char* destination, int32_t destination_pitch);
void ReconBlock_Ref16(const int16_t* prediction, const int16_t* residual, unsigned char* destination,
                      int32_t destination_pitch);
void ReconBlock_Intra(const int16_t* residual, unsigned char* destination, int32_t destination_pitch);

void Copy12x12_C_32bit(const unsigned char* source, unsigned char* destination, int32_t source_pitch,
                       int32_t destination_pitch);

// Copies the 12x12 neighbourhood of the block at `block` moved by whole pixels (ix, iy) into
// `window` (pitch 16) and smooths the reference's 8x8 grid lines inside it. Answers the block's
// first pixel in the window (row 2, column 2).
unsigned char* VP6_PredictFiltered_old(const unsigned char* block, int32_t pitch, int ix, int iy, int q_index,
                                       unsigned char* window);

// Macroblock (row, column) of the visible grid, from pbi->residual.
void ReconIntra_MB(PB_INSTANCE* pbi, int row, int column);
void ReconInter_MB(PB_INSTANCE* pbi, int row, int column);
void VP6_PredictFiltered_MB(PB_INSTANCE* pbi, int row, int column);

using ReconMbFunc = void (*)(PB_INSTANCE* pbi, int row, int column);
extern ReconMbFunc reconFunc[10];

// Binds `reconFunc` for a routine level; only portable members are written.
void VP6_SetupReconstruction(BrixRoutineLevel level);
