// Boolean entropy encoder, its cost table and cost-only calls, and the matching decoder.
#include "vp6/common/bool_coder.h"

// Writes and reads binary decisions as an ever narrower interval, each split in proportion to a
// probability out of 256. The encoding step itself is VP6BoolRun in the header, which calls back
// here for carries and finished bytes; a partition needs VP6_StartEncode first and VP6_StopEncode
// last. The decoder keeps a four-byte window of the data and must be given the same probabilities
// in the same order, since every split depends on the range left by the decision before.
const uint32_t VP6_ProbCost[256] = {
    2047, 2047, 1791, 1641, 1535, 1452, 1385, 1328, 1279, 1235, 1196, 1161, 1129, 1099, 1072, 1046,
    1023, 1000, 979, 959, 940, 922, 905, 889, 873, 858, 843, 829, 816, 803, 790, 778,
    767, 755, 744, 733, 723, 713, 703, 693, 684, 675, 666, 657, 649, 641, 633, 625,
    617, 609, 602, 594, 587, 580, 573, 567, 560, 553, 547, 541, 534, 528, 522, 516,
    511, 505, 499, 494, 488, 483, 477, 472, 467, 462, 457, 452, 447, 442, 437, 433,
    428, 424, 419, 415, 410, 406, 401, 397, 393, 389, 385, 381, 377, 373, 369, 365,
    361, 357, 353, 349, 346, 342, 338, 335, 331, 328, 324, 321, 317, 314, 311, 307,
    304, 301, 297, 294, 291, 288, 285, 281, 278, 275, 272, 269, 266, 263, 260, 257,
    255, 252, 249, 246, 243, 240, 238, 235, 232, 229, 227, 224, 221, 219, 216, 214,
    211, 208, 206, 203, 201, 198, 196, 194, 191, 189, 186, 184, 181, 179, 177, 174,
    172, 170, 168, 165, 163, 161, 159, 156, 154, 152, 150, 148, 145, 143, 141, 139,
    137, 135, 133, 131, 129, 127, 125, 123, 121, 119, 117, 115, 113, 111, 109, 107,
    105, 103, 101, 99, 97, 95, 93, 92, 90, 88, 86, 84, 82, 81, 79, 77,
    75, 73, 72, 70, 68, 66, 65, 63, 61, 60, 58, 56, 55, 53, 51, 50,
    48, 46, 45, 43, 41, 40, 38, 37, 35, 33, 32, 30, 29, 27, 25, 24,
    22, 21, 19, 18, 16, 15, 13, 12, 10, 9, 7, 6, 4, 3, 1, 1,
};

void VP6_StartEncode(VP6BoolCoder* coder, unsigned char* buffer, int32_t bufferSize) {
  coder->lowValue = 0;
  coder->range = 255;
  // Counts up to zero, when a byte is due: 24 shifts for the first one, then 8 for each that
  // follows.
  coder->count = -24;
  coder->position = 0;
  coder->buffer = buffer;
  coder->end = bufferSize;
  coder->overflow = 0;
}

// A carry out of the window ripples back through the bytes already written; it never reaches
// before the first byte because the first byte leaves only after 24 shifts.
void VP6_PropagateCarries(VP6BoolCoder* c, int carries) {
  for (; carries > 0; --carries) {
    int32_t x = (c->position < c->end ? c->position : c->end) - 1;
    // A carry turns each trailing 0xFF into 0 and adds one to the byte before them: 12 FF FF
    // becomes 13 00 00.
    while (x >= 0 && c->buffer[x] == 0xFF) {
      c->buffer[x] = 0;
      --x;
    }
    if (x >= 0) ++c->buffer[x];
  }
}

void VP6_PutByte(VP6BoolCoder* c, uint32_t byte) {
  if (c->position < c->end) {
    c->buffer[c->position] = static_cast<unsigned char>(byte);
  } else {
    c->overflow = 1;
  }
  // Advances for dropped bytes too, so the position tells how much room the data would have
  // needed.
  ++c->position;
}

void VP6_StopEncode(VP6BoolCoder* coder) {
  // Each even-odds zero shifts the window by one bit, except that a range of 255 narrows to 128
  // without a shift. The 32 of them therefore push the pending bits out as bytes.
  for (int i = 0; i < 32; ++i) VP6_EncodeBool(coder, 0, 128);
  VP6_PutByte(coder, 0);
}

void AddBitsToBuffer(VP6BoolCoder* coder, uint32_t value, int bits) {
  for (int bit = bits - 1; bit >= 0; --bit) VP6_EncodeBool(coder, (value >> bit) & 1, 128);
}

void VP6_EncodeBool2(VP6BoolCoder* coder, int bit, int probability) {
  // Adds the price and writes nothing. At probability 128 a zero adds 255 and a one, looked up at
  // 127, adds 257, each about one bit.
  coder->cost += VP6_ProbCost[bit ? 255 - probability : probability];
}

namespace {

uint32_t NextByte(VP6BoolDecoder* d) {
  if (d->position < d->size) return d->buffer[d->position++];
  ++d->overrun;
  return 0;
}

void Normalise(VP6BoolDecoder* d) {
  while (d->range < 128) {
    d->range <<= 1;
    d->value <<= 1;
    // The count is the number of shifts until the low eight bits of the window are empty and can
    // take the next byte.
    if (--d->count == 0) {
      d->value |= NextByte(d);
      d->count = 8;
    }
  }
}

}  // namespace

void VP6_StartDecode(VP6BoolDecoder* decoder, const unsigned char* buffer, int32_t size) {
  decoder->buffer = buffer;
  decoder->size = size < 0 ? 0 : size;
  decoder->position = 0;
  decoder->overrun = 0;
  decoder->value = 0;
  // Fills the window with the first byte on top. Data shorter than four bytes is padded with zeros
  // and already raises overrun.
  for (int i = 0; i < 4; ++i) decoder->value = (decoder->value << 8) | NextByte(decoder);
  decoder->range = 255;
  decoder->count = 8;
}

int VP6_DecodeBool(VP6BoolDecoder* decoder, int probability) {
  // The same formula as in VP6BoolRun::Encode. With a range of 128 to 255 and a probability of 0
  // to 255, the split lies between 1 and range - 1, so neither outcome has an empty interval.
  uint32_t split = 1 + (((decoder->range - 1) * static_cast<uint32_t>(probability)) >> 8);
  uint32_t bigSplit = split << 24;
  int bit;
  if (decoder->value >= bigSplit) {
    bit = 1;
    decoder->range -= split;
    decoder->value -= bigSplit;
  } else {
    bit = 0;
    decoder->range = split;
  }
  Normalise(decoder);
  return bit;
}

int VP6_DecodeBool128(VP6BoolDecoder* decoder) {
  // Equals the general formula at probability 128: a range of 255 gives 128 both ways.
  uint32_t split = (decoder->range + 1) >> 1;
  uint32_t bigSplit = split << 24;
  int bit;
  if (decoder->value >= bigSplit) {
    bit = 1;
    decoder->range -= split;
    decoder->value -= bigSplit;
  } else {
    bit = 0;
    decoder->range = split;
  }
  Normalise(decoder);
  return bit;
}

int nDecodeBool(VP6BoolDecoder* decoder, int probability) { return VP6_DecodeBool(decoder, probability); }

void VP6_StopDecode() {}

uint32_t VP6_DecodeBits(VP6BoolDecoder* decoder, int bits) {
  uint32_t v = 0;
  for (int i = 0; i < bits; ++i) v = (v << 1) | static_cast<uint32_t>(VP6_DecodeBool(decoder, 128));
  return v;
}
