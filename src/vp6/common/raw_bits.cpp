// Raw-bit writer (most significant bit first, 32-bit accumulator) and the matching bit reader.
#include "vp6/common/raw_bits.h"

// Packs bit fields into a byte buffer, most significant bit first, and reads such fields back. A
// writer is initialised, takes its fields through an accumulator filled from the top, and must be
// ended so that the last partial word reaches the buffer. A reader loads bytes into a 64-bit
// window on demand; a read is a peek followed by a skip of the same width.
void InitAddRawBitsToBuffer(RawBitWriter* w, unsigned char* buffer, int32_t capacity) {
  w->buffer = buffer;
  w->capacity = capacity;
  w->overflow = 0;
  w->position = 0;
  w->accumulator = 0;
  w->freeBits = 32;
}

namespace {

// The position moves on even when the byte is dropped, so it ends as the size the whole output
// would need.
void PutByte(RawBitWriter* w, uint32_t v) {
  if (w->position < w->capacity) {
    w->buffer[w->position] = static_cast<unsigned char>(v);
  } else {
    w->overflow = 1;
  }
  ++w->position;
}

void PutWord(RawBitWriter* w, uint32_t v) {
  PutByte(w, v >> 24);
  PutByte(w, v >> 16);
  PutByte(w, v >> 8);
  PutByte(w, v);
}

}  // namespace

void AddRawBitsToBuffer(RawBitWriter* w, uint32_t value, int bits) {
  if (bits <= 0) return;
  if (bits < 32) value &= (1u << bits) - 1;
  w->freeBits -= bits;
  if (w->freeBits >= 0) {
    w->accumulator |= value << w->freeBits;
    // A full accumulator goes out at once, so the next field never needs a shift by 32.
    if (w->freeBits == 0) {
      PutWord(w, w->accumulator);
      w->freeBits = 32;
      w->accumulator = 0;
    }
    return;
  }
  // With 5 bits free and an 8-bit field, spill is 3: the top 5 bits complete this word and the low
  // 3 start the next, leaving 29 free.
  int spill = -w->freeBits;  // 1..31 bits that do not fit
  w->accumulator |= value >> spill;
  PutWord(w, w->accumulator);
  w->freeBits += 32;
  w->accumulator = value << w->freeBits;
}

// Zero bits pad the last byte: 11 pending bits go out as two bytes.
void EndAddRawBitsToBuffer(RawBitWriter* w) {
  while (w->freeBits < 32) {
    PutByte(w, w->accumulator >> 24);
    w->accumulator <<= 8;
    w->freeBits += 8;
  }
  w->freeBits = 32;
  w->accumulator = 0;
}

namespace {

void Refill(RawBitReader* r, int need) {
  while (r->available < need) {
    uint32_t byte = 0;
    if (r->position < r->size) {
      byte = r->buffer[r->position];
    } else {
      ++r->overrun;
    }
    ++r->position;
    r->window = (r->window << 8) | byte;
    r->available += 8;
  }
}

}  // namespace

void InitHeaderBuffer(RawBitReader* r, const unsigned char* bytes, int32_t size) {
  r->buffer = bytes;
  r->size = size < 0 ? 0 : size;
  r->position = 0;
  r->window = 0;
  r->available = 0;
  r->overrun = 0;
}

uint32_t bitreadonly(RawBitReader* r, int bits) {
  if (bits <= 0) return 0;
  Refill(r, bits);
  return static_cast<uint32_t>((r->window >> (r->available - bits)) & ((1ull << bits) - 1));
}

void bitShift(RawBitReader* r, int bits) {
  if (bits <= 0) return;
  Refill(r, bits);
  r->available -= bits;
  r->window &= r->available ? ((1ull << r->available) - 1) : 0;
}

uint32_t bitread(RawBitReader* r, int bits) {
  uint32_t v = bitreadonly(r, bits);
  bitShift(r, bits);
  return v;
}

uint32_t bitread1(RawBitReader* r) { return bitread(r, 1); }

uint32_t ReadHeaderBits(RawBitReader* r, int bits) { return bitread(r, bits); }
