// The pixel formats a video capture pin can deliver besides the devices' own 32-bit BGRA, and the
// conversion of a BGRA frame into one of them (BT.601, limited range).
//
// Contract: free functions, any thread, no state; they block on nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/com/com_base.h"

namespace capture_format {

// The FOURCC text of a subtype the pin can deliver ("RGB32", "I420", "YV12", "YUY2"), else null.
const char* DeliverableFourcc(const GUID& subtype);
// Bytes of one frame of that subtype; 0 for a subtype the pin cannot deliver or an odd size of a
// 4:2:0 or 4:2:2 format.
size_t FrameBytes(const GUID& subtype, int width, int height);
// Converts a top-down BGRA frame into `out` (resized to FrameBytes); false when it cannot.
bool ConvertFromBGRA(const GUID& subtype, const uint8_t* bgra, int width, int height, int stride,
                     std::vector<uint8_t>& out);
// The same into `capacity` bytes at `out`; false when it cannot or FrameBytes does not fit.
bool ConvertFromBGRA(const GUID& subtype, const uint8_t* bgra, int width, int height, int stride, uint8_t* out,
                     size_t capacity);

}  // namespace capture_format
