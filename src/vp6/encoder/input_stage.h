// Input stage of the VP6 compressor: turns the bitmap handed to ICM_COMPRESS (compression code,
// bit count, pixels) into the planar 4:2:0 picture the encoder reads, padded to multiples of 16.
//
// Contract: the driver instance owns one YV12SourceState from YV12SourceInit to YV12SourceDelete
// and calls everything here on its one thread; the planar buffer belongs to the state and the
// picture only points into it (or, for planar input of exactly the padded size, into the caller's
// pixels, valid until the next call). The picture's first row is the first stored row of an RGB
// bitmap and the last stored row of a YUV bitmap (the two storage conventions both put the bottom
// of the picture there, and the codec codes from the bottom up); a negative height reverses
// either. Converters must have been bound by InitCCLib. Nothing blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vp6/encoder/encoder_loop.h"

struct YV12SourceState {
  int32_t width;   // source width
  int32_t height;  // source height (positive)
  unsigned char* planar;
  unsigned char* temporary;  // kept for the record; conversions read the source in place
  int32_t flip;              // 1: rows are stored top-down
  size_t planarSize;
};

inline constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// 0, or -1 when the state could not be allocated.
int YV12SourceInit(YV12SourceState** out);
int YV12SourceDelete(YV12SourceState* state);
// 1 when the format can be converted, else 0.
int YV12Source_CanConvert(uint32_t compression, int32_t bit_count);
// Bytes a picture of this format and size occupies (RGB rows rounded up to 4 bytes); 0 for an
// unknown format or a size the stage refuses (zero, odd, or not a multiple of 4 for "YVU9").
size_t YV12Source_InputSize(uint32_t compression, int32_t bit_count, int32_t width, int32_t height);
// Sizes the planar buffer for width x |height| and describes it in `picture`; a negative height
// sets the flip flag. 0, or -1 when the buffer could not be allocated.
int YV12Source_Resize(int32_t width, int32_t height, VP6Picture* picture, YV12SourceState* state);
// Converts `pixels` (stored as the state's flip flag says) into `picture`. 0; 1 for
// an unknown format (nothing converted); -1 when the stage was not sized.
int YV12Source_Convert(uint32_t compression, int32_t bit_count, const unsigned char* pixels, VP6Picture* picture,
                       YV12SourceState* state);
// Turns a picture description upside down: first row to last, strides negated.
void YV12Source_Flip(VP6Picture* picture);
// Fills the padding right of and below the source size with the last real column and row.
void YV12Source_extend(VP6Picture* picture, YV12SourceState* state);
