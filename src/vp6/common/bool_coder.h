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
inline void VP6_EncodeBool(VP6BoolCoder* coder, int bit, int probability);
void VP6_StopEncode(VP6BoolCoder* coder);
// The two rare steps of the encoder, out of line: `carries` carries out of the window, rippling
// back through the bytes already written, and the byte that leaves the window.
void VP6_PropagateCarries(VP6BoolCoder* coder, int carries);
void VP6_PutByte(VP6BoolCoder* coder, uint32_t byte);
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

// The encoder's state held in registers over a run of decisions (a block's tokens): with the
// coder behind a pointer, every decision would store its state and reload it and the
// probabilities, which may alias it. The destructor writes the state back. The rare steps
// (carries, a byte leaving) touch only the coder's bytes, never the state held here.
//
// The range is renormalised in one step rather than a bit at a time, with the same carries and
// bytes: the bits shifted out above the 32-bit window are each a carry into the bytes written,
// and at most one byte leaves per decision (a range of at least 1 needs at most 7 shifts, a byte
// leaves every 8).
class VP6BoolRun {
 public:
  explicit VP6BoolRun(VP6BoolCoder* coder)
      : coder_(coder), low_(coder->lowValue), range_(coder->range), count_(coder->count) {}
  ~VP6BoolRun() {
    coder_->lowValue = low_;
    coder_->range = range_;
    coder_->count = count_;
  }
  VP6BoolRun(const VP6BoolRun&) = delete;
  VP6BoolRun& operator=(const VP6BoolRun&) = delete;

  __attribute__((always_inline)) void Encode(int bit, int probability) {
    const uint32_t split = 1 + (((range_ - 1) * static_cast<uint32_t>(probability)) >> 8);
    uint32_t low = low_, range = split;
    if (bit) {
      low += split;
      range = range_ - split;
    }
    const int shift = __builtin_clz(range) - 24;  // to bring the range back to 128..255
    if (shift > 0) {
      int count = count_ + shift;
      if (count >= 0) {
        const int before = shift - count;  // shifts until the byte leaves
        if (low >> (32 - before)) VP6_PropagateCarries(coder_, __builtin_popcount(low >> (32 - before)));
        low <<= before;
        VP6_PutByte(coder_, low >> 24);
        low = (low & 0xFFFFFF) << count;  // nothing reaches bit 31 again before the next byte
        count -= 8;
      } else {
        if (low >> (32 - shift)) VP6_PropagateCarries(coder_, __builtin_popcount(low >> (32 - shift)));
        low <<= shift;
      }
      count_ = count;
    }
    low_ = low;
    range_ = range << shift;
  }

 private:
  VP6BoolCoder* coder_;
  uint32_t low_, range_;
  int32_t count_;
};

// Inline: the mode coders call it for every decision.
inline void VP6_EncodeBool(VP6BoolCoder* coder, int bit, int probability) { VP6BoolRun(coder).Encode(bit, probability); }
