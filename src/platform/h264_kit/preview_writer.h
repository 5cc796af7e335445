// Writes a reconstructed 4:2:0 picture into a preview record in the record's own FourCC.
//
// Contract: internal to the kit. Pure functions over caller memory; no state, no threads.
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

}  // namespace h264kit
