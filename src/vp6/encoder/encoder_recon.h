// Encoder prediction and reconstruction of the blocks of a macroblock, exactly as a decoder
// rebuilds them.
//
// Functions on an encoder instance, called by the frame encoding pass on the instance's thread.
// Nothing allocates or blocks.
#pragma once

#include <cstdint>

#include "vp6/encoder/encoder_instance.h"

// One block of the current macroblock: block 0..3 luma (raster), 4 U, 5 V.
struct VP6BlockDesc {
  int block;
  int plane;         // 0 Y, 1 U, 2 V
  int32_t offset;    // from the plane's first visible sample, in the bordered frames
  int32_t stride;
  int shift;         // vector precision: 2 luma, 3 chroma
  int mask;          // 3 luma, 7 chroma
  VP6MotionVector mv;
  int mode;
};

// Fills the six descriptors of macroblock (row, column) with the macroblock's vectors.
void VP6_SetupBlockDescs(const CP_INSTANCE* cpi, int row, int column, VP6BlockDesc descs[6]);
unsigned char* VP6_PlaneStart(const BrixYV12Buffer* frame, int plane);
int32_t VP6_PlaneStride(const BrixYV12Buffer* frame, int plane);

// The block's 8x8 prediction (16-bit values) from the reference its mode names.
void VP6_PredictFilteredBlock_c(CP_INSTANCE* cpi, int16_t* prediction, const VP6BlockDesc* b);
// Rebuilds one block into the reconstruction frame from its residual. A block predicted through
// the sub-pixel filters takes `prediction` when given (what VP6_PredictBlockResidual left), else
// predicts again.
void VP6_eReconstructBlock(CP_INSTANCE* cpi, const VP6BlockDesc* b, const int16_t* residual,
                           const int16_t* prediction = nullptr);
// Rebuilds one block that has no residual.
void VP6_ReconstructBlock(CP_INSTANCE* cpi, const VP6BlockDesc* b);
// The block's residual: source minus its prediction (only the first sample without full residual).
// For a block predicted through the sub-pixel filters, the prediction is left in `prediction`
// when given; answers whether it was.
bool VP6_PredictBlockResidual(CP_INSTANCE* cpi, const VP6BlockDesc* b, int16_t* residual,
                              int16_t* prediction = nullptr);
