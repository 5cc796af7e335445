// Decoder-side reading of a whole frame's entropy-coded data: header, probability updates, modes,
// vectors and the quantised levels of every block (no reconstruction).
//
// Works on a frame state owned by the caller (the decoder's playback instance), on its thread.
// Never reads outside the given bytes. Nothing blocks.
#pragma once

#include <cstdint>

#include "vp6/common/frame_header.h"
#include "vp6/common/frame_state.h"
#include "vp6/common/token_coding.h"

// Key-frame resets shared by encoder and decoder: mode and vector probabilities, the scan order,
// and every macroblock intra.
void VP6_StartKeyFrameProbs(VP6FrameState* fs);

// Block b of the frame in coding order (macroblocks in raster order, six blocks each) receives its
// levels at levels[b * 64 ...], indexed by coefficient index; lastPositions[b] (may be null) its
// last-position entry. The frame state must already have the coded size of the stream.
// Answers 0, a header result code, -5 for a size that differs from the frame state, or -6 when a
// partition ended before the frame did.
int VP6_ReadFrameEntropy(VP6FrameState* fs, const unsigned char* data, int32_t size, int16_t* levels,
                         uint8_t* lastPositions);
