// The frame type of an H.264 access unit in length-prefixed form (each NAL unit after a 32-bit
// big-endian length), from its first slice: what the F4V container needs to compute composition
// offsets without the encoder's help.
//
// Contract: pure functions over caller-owned bytes from outside (the encoder's output as carried
// in FLV bodies); every read is bounded by the given length and no length is trusted. Any thread.
#pragma once

#include <cstdint>

#include "mux/aac_bitstream.h"
#include "mux/f4v/sample_table_boxes.h"

namespace Quillon_New {

// IFrame for an IDR slice; BFrame for B slices; PFrame for P slices and for the other non-IDR
// slices (I, SP, SI), which later pictures may refer to and so are kept as anchors, not sync
// samples. InvalidFrame when no slice is found or a length or header does not fit.
FrameType FindFrameType(const uint8_t* data, uint32_t length);

// One unsigned Exp-Golomb code; sets the reader's underflow flag (and gives 0) when the code is
// longer than 32 bits or passes the end.
uint32_t decodeUExpGolomb(CBitstreamReader& reader);

}  // namespace Quillon_New
