// SSE2 member of the kit's BGR writer: writes exactly what write_bgr_c writes.
//
// Plain function, any thread, nothing blocks. Bound by bind_preview_routines at the SSE2 level.
#pragma once

#include <cstdint>

#include "platform/h264_kit/preview_writer.h"

namespace h264kit {

void write_bgr_sse2(const Yuv420View& picture, uint8_t* out, int out_stride, int bytes);

}  // namespace h264kit
