// Fuzz entry point of the VP6 decoder: a stream of frames, each a 2-byte big-endian length and
// its bytes, decoded by one decoder started at 64x48.
#include <cstdint>
#include <cstring>
#include <vector>

#include "vp6/decoder/decoder.h"
#include "vp6/common/frame_header.h"

namespace {

// Key frames may announce any size up to 4080x4080; the larger ones only make fuzzing slow.
bool TooLarge(const uint8_t* data, size_t size) {
  if (size < 1 || (data[0] & 0x80)) return false;
  VP6FrameState scratch{};
  VP6BoolDecoder bd;
  VP6FrameLayout layout;
  if (VP6_LoadFrameHeader(&scratch, data, static_cast<int32_t>(size), &bd, &layout) != 0) return false;
  return scratch.header.mbRows > 16 || scratch.header.mbCols > 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = (VP6_VPInitLibrary(), true);
  (void)initialised;
  PB_INSTANCE* pbi = nullptr;
  if (VP6_StartDecoder(&pbi, 64, 48) != 0) {
    VP6_StopDecoder(&pbi);
    return 0;
  }
  size_t pos = 0;
  for (int frames = 0; pos + 2 <= size && frames < 8; ++frames) {
    size_t n = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    if (n > size - pos) n = size - pos;
    // An exact copy, so any read past the frame is a read past an allocation.
    std::vector<uint8_t> frame(data + pos, data + pos + n);
    pos += n;
    if (TooLarge(frame.data(), frame.size())) continue;
    VP6_DecodeFrameToYUV(pbi, frame.data(), static_cast<int32_t>(frame.size()));
  }
  VP6_StopDecoder(&pbi);
  return 0;
}
