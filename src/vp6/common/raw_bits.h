// Raw-bit writer and header bit reader for the uncompressed fields of a VP6 frame.
//
// Plain data owned by whoever packs or parses a frame; single-threaded; nothing blocks. The
// reader never reads past the size it was given (missing bytes read as zero, `overrun` counts them).
#pragma once

#include <cstdint>

struct RawBitWriter {
  unsigned char* buffer;
  int32_t position;  // bytes produced, including any dropped past the capacity
  uint32_t accumulator;
  int32_t freeBits;  // 32 when empty
  int32_t capacity;
  int32_t overflow;  // 1 once a byte had to be dropped
};

// Bytes beyond `capacity` are dropped and flagged rather than written.
void InitAddRawBitsToBuffer(RawBitWriter* writer, unsigned char* buffer, int32_t capacity = INT32_MAX);
// value must fit in `bits` bits; bits 0..32.
void AddRawBitsToBuffer(RawBitWriter* writer, uint32_t value, int bits);
void EndAddRawBitsToBuffer(RawBitWriter* writer);

// Big-endian bit reader used for the raw header and for Huffman-coded partitions.
struct RawBitReader {
  const unsigned char* buffer;
  int32_t size;
  int32_t position;  // next byte to load
  uint64_t window;   // bits not yet consumed, left-aligned in the low `available` bits
  int32_t available;
  int32_t overrun;
};

void InitHeaderBuffer(RawBitReader* reader, const unsigned char* bytes, int32_t size);
uint32_t ReadHeaderBits(RawBitReader* reader, int bits);  // bits 0..32
uint32_t bitread1(RawBitReader* reader);
uint32_t bitread(RawBitReader* reader, int bits);
uint32_t bitreadonly(RawBitReader* reader, int bits);  // peek, bits 0..32
void bitShift(RawBitReader* reader, int bits);
