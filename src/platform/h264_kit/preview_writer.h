// Writes a reconstructed 4:2:0 picture into a preview record in the record's own FourCC.
//
// Contract: internal to the kit. Functions over caller memory, any thread, nothing blocks. The one
// process-wide state is the BGR writer slot: bound before main to the member of the processor's
// level (portable first, SSE2 beside it, both writing the same bytes) and rebound only by
// bind_preview_routines, which tests call while no picture is being written.
#pragma once

#include <cstdint>

#include "platform/h264_kit/h264_kit.h"

namespace h264kit {

// A 4:2:0 picture: chroma samples are `chroma_step` bytes apart in their lines (1 for planar
// chroma, 2 for interleaved U/V).
struct Yuv420View {
    int width = 0;
    int height = 0;
    const uint8_t* y = nullptr;
    int y_stride = 0;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int chroma_stride = 0;
    int chroma_step = 1;
};

// True when the record takes a picture of this size in a FourCC it knows and has its planes.
bool preview_accepts(const h264_preview_frame& record, int width, int height);

// Converts `picture` into the record's planes; the record must accept it.
void write_preview(const Yuv420View& picture, h264_preview_frame& record);

// Studio-range 4:2:0 to blue, green, red (and 255 when `bytes` is 4), rows `out_stride` bytes
// apart (negative for a bottom-up picture).
using BgrWriter = void (*)(const Yuv420View& picture, uint8_t* out, int out_stride, int bytes);
extern BgrWriter write_bgr;
void write_bgr_c(const Yuv420View& picture, uint8_t* out, int out_stride, int bytes);
// Pixels `from` to the end of one row; SIMD members finish their rows with it.
void write_bgr_row_c(const Yuv420View& picture, int row, int from, uint8_t* out_row, int bytes);

enum class RoutineLevel { portable, sse2 };
void bind_preview_routines(RoutineLevel level);

}  // namespace h264kit
