// Fixed-ratio and any-ratio frame scalers for planar 8-bit pictures.
//
// Contract: down-scaling (BrixScaleFrame, for the encoder's internal resampling) and up-scaling or
// centring (BrixYV12_ScaleOrCenter, for display) between caller-owned YV12 frame buffers; working
// rows come from the codec memory layer and are released before return. The routine pointers are
// process-wide, bound by ScaleMachineSpecificConfig once at library initialisation (they start
// bound to the portable members); the frame functions may then run on any thread, one call per
// pair of frames at a time. Nothing blocks.
//
// X_Y in a routine name reads X input samples per Y output samples. Horizontal routines take
// (source line, source width, destination line); down-scaling vertical routines a band of X source
// rows into Y destination rows; up-scaling vertical routines work in place on a band whose X input
// rows stand at its first X rows and whose next band's first row stands at row Y.
#pragma once

#include <cstdint>

#include "vp6/common/yv12_buffer.h"

using BrixHScaleFunc = void (*)(const unsigned char* source, unsigned int source_width,
                                unsigned char* destination);
using BrixVScaleFunc = void (*)(const unsigned char* source, unsigned int source_stride,
                                unsigned char* destination, unsigned int destination_stride,
                                unsigned int width);
using BrixVScaleInPlaceFunc = void (*)(unsigned char* band, unsigned int stride, unsigned int width);

// Down-scaling.
extern BrixHScaleFunc BrixHorizontalLine_5_4_Scale;
extern BrixVScaleFunc BrixVerticalBand_5_4_Scale;
extern BrixHScaleFunc BrixHorizontalLine_5_3_Scale;
extern BrixVScaleFunc BrixVerticalBand_5_3_Scale;
extern BrixHScaleFunc BrixHorizontalLine_2_1_Scale;
extern BrixVScaleFunc BrixVerticalBand_2_1_Scale;
extern BrixVScaleFunc BrixVerticalBand_2_1_Scale_i;  // reads the row above the band as well
// Up-scaling.
extern BrixHScaleFunc BrixHorizontalLine_1_2_Scale;
extern BrixVScaleInPlaceFunc BrixVerticalBand_1_2_Scale;
extern BrixVScaleInPlaceFunc BrixLastVerticalBand_1_2_Scale;
extern BrixHScaleFunc BrixHorizontalLine_3_4_Scale;
extern BrixVScaleInPlaceFunc BrixVerticalBand_3_4_Scale;
extern BrixVScaleInPlaceFunc BrixLastVerticalBand_3_4_Scale;
extern BrixHScaleFunc BrixHorizontalLine_2_3_Scale;
extern BrixVScaleInPlaceFunc BrixVerticalBand_2_3_Scale;
extern BrixVScaleInPlaceFunc BrixLastVerticalBand_2_3_Scale;
extern BrixHScaleFunc BrixHorizontalLine_3_5_Scale;
extern BrixVScaleInPlaceFunc BrixVerticalBand_3_5_Scale;
extern BrixVScaleInPlaceFunc BrixLastVerticalBand_3_5_Scale;
extern BrixHScaleFunc BrixHorizontalLine_4_5_Scale;
extern BrixVScaleInPlaceFunc BrixVerticalBand_4_5_Scale;
extern BrixVScaleInPlaceFunc BrixLastVerticalBand_4_5_Scale;

// Portable members.
void HorizontalLine_5_4_Scale_C(const unsigned char* source, unsigned int source_width, unsigned char* destination);
void VerticalBand_5_4_Scale_C(const unsigned char* source, unsigned int source_stride,
                              unsigned char* destination, unsigned int destination_stride, unsigned int width);
void HorizontalLine_5_3_Scale_C(const unsigned char* source, unsigned int source_width, unsigned char* destination);
void VerticalBand_5_3_Scale_C(const unsigned char* source, unsigned int source_stride,
                              unsigned char* destination, unsigned int destination_stride, unsigned int width);
void HorizontalLine_2_1_Scale_C(const unsigned char* source, unsigned int source_width, unsigned char* destination);
void VerticalBand_2_1_Scale_C(const unsigned char* source, unsigned int source_stride,
                              unsigned char* destination, unsigned int destination_stride, unsigned int width);
void VerticalBand_2_1_Scale_i_C(const unsigned char* source, unsigned int source_stride,
                                unsigned char* destination, unsigned int destination_stride, unsigned int width);
void HorizontalLine_1_2_Scale_C(const unsigned char* source, unsigned int source_width, unsigned char* destination);
void VerticalBand_1_2_Scale_C(unsigned char* band, unsigned int stride, unsigned int width);
void LastVerticalBand_1_2_Scale_C(unsigned char* band, unsigned int stride, unsigned int width);
void HorizontalLine_3_4_Scale_C(const unsigned char* source, unsigned int source_width, unsigned char* destination);
void VerticalBand_3_4_Scale_C(unsigned char* band, unsigned int stride, unsigned int width);
void LastVerticalBand_3_4_Scale_C(unsigned char* band, unsigned int stride, unsigned int width);
void HorizontalLine_2_3_Scale_C(const unsigned char* source, unsigned int source_width, unsigned char* destination);
void VerticalBand_2_3_Scale_C(unsigned char* band, unsigned int stride, unsigned int width);
void LastVerticalBand_2_3_Scale_C(unsigned char* band, unsigned int stride, unsigned int width);
void HorizontalLine_3_5_Scale_C(const unsigned char* source, unsigned int source_width, unsigned char* destination);
void VerticalBand_3_5_Scale_C(unsigned char* band, unsigned int stride, unsigned int width);
void LastVerticalBand_3_5_Scale_C(unsigned char* band, unsigned int stride, unsigned int width);
void HorizontalLine_4_5_Scale_C(const unsigned char* source, unsigned int source_width, unsigned char* destination);
void VerticalBand_4_5_Scale_C(unsigned char* band, unsigned int stride, unsigned int width);
void LastVerticalBand_4_5_Scale_C(unsigned char* band, unsigned int stride, unsigned int width);

// Binds the routine pointers by processor level. Only portable members are written, so every
// level binds them.
void ScaleMachineSpecificConfig();

// The generic path: one line or column of `source_length` samples (step between samples given)
// into `destination_length` samples.
void Scale1D_c(const unsigned char* source, int source_step, unsigned int source_length,
               unsigned char* destination, int destination_step, unsigned int destination_length,
               unsigned int scale, unsigned int ratio);
void Scale1D_2t1_ps(const unsigned char* source, int source_step, unsigned int source_length,
                    unsigned char* destination, int destination_step, unsigned int destination_length);
void Scale1D_2t1_i(const unsigned char* source, int source_step, unsigned int source_length,
                   unsigned char* destination, int destination_step, unsigned int destination_length);
void NullScale(const unsigned char* source, int source_step, unsigned int source_length,
               unsigned char* destination, int destination_step, unsigned int destination_length);
void HorizontalLine_Copy(const unsigned char* source, unsigned int source_width, unsigned char* destination);

// Down-scales one plane by (h scale, h ratio, v scale, v ratio): output size
// ceil(size * ratio / scale) per axis. Answers 0, or -1 when working memory is unavailable.
int Scale2D(const unsigned char* source, int source_stride, int source_width, int source_height,
            unsigned char* destination, int destination_stride, unsigned int h_scale,
            unsigned int h_ratio, unsigned int v_scale, unsigned int v_ratio, int interlaced);

// Down-scales all three planes of `source` into `destination` and pads the destination out to its
// own size. `temporary` and `type` are accepted for the callers' sake: working rows are taken from
// the memory layer. Answers 0, or -1 on a null frame, a zero ratio or missing working memory.
int BrixScaleFrame(const BrixYV12Buffer* source, BrixYV12Buffer* destination, unsigned char* temporary,
                   int type, unsigned int h_scale, unsigned int h_ratio, unsigned int v_scale,
                   unsigned int v_ratio, int interlaced);

// Up-scales the width x height picture of `source` by the fixed up-scaling ratios (given as
// input/output = ratio/scale per axis) into the middle of `destination`, clearing the side
// margins of the rows it covers. Answers 0, or -1 for a ratio no scaler supports (nothing is
// written) or missing working memory.
int AnyRatioFrameScale(const BrixYV12Buffer* source, BrixYV12Buffer* destination, int width, int height,
                       unsigned int h_scale, unsigned int h_ratio, unsigned int v_scale, unsigned int v_ratio);
// Copies the planes unscaled into the middle of `destination`. Answers 0.
int CenterImage(const BrixYV12Buffer* source, BrixYV12Buffer* destination, int width, int height);

// Mode 0 or 1 scales, 2 centres; any other mode is answered as it stands.
int BrixYV12_ScaleOrCenter(const BrixYV12Buffer* source, BrixYV12Buffer* destination, int width, int height,
                           int mode, unsigned int h_scale, unsigned int h_ratio, unsigned int v_scale,
                           unsigned int v_ratio);
