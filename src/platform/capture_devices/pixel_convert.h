// Camera pixel formats to BGRA, and the software scaler that gives every frame the exact size the
// pin asked for. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace capdev {

enum class PixelFormat { YUYV, UYVY, RGB24, BGR24, NV12, MJPEG };

// Converts one frame of `width` x `height` at `stride` bytes per row (for NV12 the luma stride; the
// chroma plane follows the luma plane) into `bgra` (width * height * 4, top-down). `length` bounds
// every read. Returns false for a short or undecodable frame; `bgra` is then unspecified.
bool ConvertToBGRA(PixelFormat format, const uint8_t* data, size_t length, int width, int height, int stride,
                   std::vector<uint8_t>& bgra);

// Bilinear scale of a BGRA picture to exactly dstWidth x dstHeight.
void ScaleBGRA(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth, int dstHeight);

}  // namespace capdev
