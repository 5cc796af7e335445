// Frame header writer and reader, and the packer that lays out a whole compressed frame.
//
// PackCodedVideo works on an encoder instance whose frame has been decided and tokenised;
// VP6_LoadFrameHeader on a frame state (the decoder's). One thread per instance; nothing blocks.
#pragma once

#include <cstdint>

#include "vp6/common/bool_coder.h"
#include "vp6/encoder/encoder_instance.h"
#include "vp6/common/frame_state.h"
#include "vp6/common/raw_bits.h"

// Result codes of VP6_LoadFrameHeader beyond those of the bitstream's own rules.
inline constexpr int kHeaderBadVersion = -1;
inline constexpr int kHeaderNoKeyFrame = -88;
inline constexpr int kHeaderFilterMode1 = -77;
inline constexpr int kHeaderTruncated = -4;  // offsets or sizes that do not fit the data

void WriteFrameHeader(CP_INSTANCE* cpi);
// Packs the frame into cpi->output (cpi->outputSize bytes); sets frameSizeBits. Answers 0, or -1
// when the frame did not fit (cpi->overflowed is then 1 and the output must not be used).
int PackCodedVideo(CP_INSTANCE* cpi);

// Positions of the partitions of a frame that the reader found.
struct VP6FrameLayout {
  int32_t firstPartition;   // byte offset
  int32_t secondPartition;  // 0 in one-partition frames
  int32_t size;
};

// The display scaling pairs of a header from its coded and displayed macroblock counts: a
// displayed size at most the coded one is 1:1; a coded size at least 4/5 of the displayed one is
// 5:4, at least 3/5 5:3, smaller 2:1.
void VP6_SetDisplayScaling(VP6FrameHeader* header);

// Reads the raw and bool-coded header fields into fs->header and starts `bd` on the first
// partition, after the header fields.
int VP6_LoadFrameHeader(VP6FrameState* fs, const unsigned char* data, int32_t size, VP6BoolDecoder* bd,
                        VP6FrameLayout* layout);
