// Two-symbol arithmetic coder of VP6 frames: the encoder, its cost-only variant, and the decoder.
//
// One coder state per partition, owned by the encoder or decoder instance that holds it; the byte
// buffer belongs to the caller. The encoder never writes past the end it was given: bytes beyond
// it are counted in `position` but dropped, and `overflow` is set so the caller can decide what
// an oversize frame does. The decoder reads zeros past the end of its data and counts them in
// `overrun`. Single-threaded per state; nothing blocks.
#pragma once

#include <cstdint>

struct VP6BoolCoder {
  uint32_t lowValue;
  uint32_t range;
  int32_t count;
  int32_t position;
  unsigned char* buffer;
  int32_t end;       // bytes the buffer can hold
  int32_t overflow;  // 1 once a byte had to be dropped
  uint32_t cost;     // 1/256 bit, from the cost-only calls
};

struct VP6BoolDecoder {
  uint32_t value;
  uint32_t range;
  int32_t count;
  int32_t position;
  const unsigned char* buffer;
  int32_t size;     // bytes of data available
  int32_t overrun;  // bytes asked for past the end (read as zero)
};

// Cost in 1/256 bit of an event of probability p/256.
extern const uint32_t VP6_ProbCost[256];

void VP6_StartEncode(VP6BoolCoder* coder, unsigned char* buffer, int32_t bufferSize);
void VP6_EncodeBool(VP6BoolCoder* coder, int bit, int probability);
void VP6_StopEncode(VP6BoolCoder* coder);
void AddBitsToBuffer(VP6BoolCoder* coder, uint32_t value, int bits);
void VP6_EncodeBool2(VP6BoolCoder* coder, int bit, int probability);

void VP6_StartDecode(VP6BoolDecoder* decoder, const unsigned char* buffer, int32_t size);
int VP6_DecodeBool(VP6BoolDecoder* decoder, int probability);
int VP6_DecodeBool128(VP6BoolDecoder* decoder);
int nDecodeBool(VP6BoolDecoder* decoder, int probability);
void VP6_StopDecode();
// The low `bits` bits, most significant first, each at probability 128.
uint32_t VP6_DecodeBits(VP6BoolDecoder* decoder, int bits);
// The header reader's names for the same reads.
inline uint32_t VP6_bitread(VP6BoolDecoder* decoder, int bits) { return VP6_DecodeBits(decoder, bits); }
inline uint32_t VP6_bitread1(VP6BoolDecoder* decoder) { return VP6_DecodeBits(decoder, 1); }
