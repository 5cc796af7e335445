// The decoded picture as the blitters see it: post-processing at the chosen level, the luma clamp,
// scaling to the display size, and a BlitConfig describing the result.
//
// Contract: called by the decoder plug-in on the playback instance's thread after each decoded
// frame; the planes it describes stay valid until the next decode or post-processing call.
#pragma once

#include "vp6/output/blitters.h"
#include "vp6/decoder/decoder.h"

void VP6_GetYUVConfig(PB_INSTANCE* pbi, BlitConfig* config);
