// Conversion of camera pixel formats to BGRA and bilinear scaling.
#include "platform/capture_devices/pixel_convert.h"

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace capdev {
namespace {

inline uint8_t clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Limited-range BT.601, as cameras deliver it.
inline void yuv_to_bgra(int y, int u, int v, uint8_t* out) {
    const int c = 298 * (y - 16), d = u - 128, e = v - 128;
    out[0] = clamp8((c + 516 * d + 128) >> 8);
    out[1] = clamp8((c - 100 * d - 208 * e + 128) >> 8);
    out[2] = clamp8((c + 409 * e + 128) >> 8);
    out[3] = 255;
}

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void jpeg_fail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}

bool decode_mjpeg(const uint8_t* data, size_t length, int width, int height, std::vector<uint8_t>& bgra) {
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    const bool sized = static_cast<int>(info.output_width) == width && static_cast<int>(info.output_height) == height;
    if (!sized) {
        jpeg_abort_decompress(&info);
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = bgra.data() + static_cast<size_t>(info.output_scanline) * width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool ConvertToBGRA(PixelFormat format, const uint8_t* data, size_t length, int width, int height, int stride,
                   std::vector<uint8_t>& bgra) {
    if (width <= 0 || height <= 0) return false;
    bgra.resize(static_cast<size_t>(width) * height * 4);
    auto rows_fit = [&](size_t rowBytes, size_t rows) {
        return stride >= 0 && static_cast<size_t>(stride) >= rowBytes && rows > 0 &&
               (rows - 1) * static_cast<size_t>(stride) + rowBytes <= length;
    };
    uint8_t* out = bgra.data();
    switch (format) {
        case PixelFormat::YUYV:
        case PixelFormat::UYVY: {
            if (!rows_fit(static_cast<size_t>(width) * 2, height)) return false;
            const bool yuyv = format == PixelFormat::YUYV;
            for (int y = 0; y < height; ++y) {
                const uint8_t* row = data + static_cast<size_t>(y) * stride;
                for (int x = 0; x < width; ++x) {
                    const uint8_t* pair = row + (x / 2) * 4;
                    const int luma = yuyv ? pair[(x & 1) * 2] : pair[1 + (x & 1) * 2];
                    const int u = yuyv ? pair[1] : pair[0], v = yuyv ? pair[3] : pair[2];
                    yuv_to_bgra(luma, u, v, out + (static_cast<size_t>(y) * width + x) * 4);
                }
            }
            return true;
        }
        case PixelFormat::RGB24:
        case PixelFormat::BGR24: {
            if (!rows_fit(static_cast<size_t>(width) * 3, height)) return false;
            const bool rgb = format == PixelFormat::RGB24;
            for (int y = 0; y < height; ++y) {
                const uint8_t* row = data + static_cast<size_t>(y) * stride;
                for (int x = 0; x < width; ++x) {
                    uint8_t* o = out + (static_cast<size_t>(y) * width + x) * 4;
                    o[0] = row[3 * x + (rgb ? 2 : 0)];
                    o[1] = row[3 * x + 1];
                    o[2] = row[3 * x + (rgb ? 0 : 2)];
                    o[3] = 255;
                }
            }
            return true;
        }
        case PixelFormat::NV12: {
            if (!rows_fit(width, height)) return false;
            const size_t luma_bytes = static_cast<size_t>(stride) * height;
            const size_t chroma_rows = (height + 1) / 2;
            if (luma_bytes > length || (chroma_rows - 1) * stride + ((width + 1) / 2) * 2 > length - luma_bytes) return false;
            const uint8_t* chroma = data + luma_bytes;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint8_t* uv = chroma + static_cast<size_t>(y / 2) * stride + (x / 2) * 2;
                    yuv_to_bgra(data[static_cast<size_t>(y) * stride + x], uv[0], uv[1],
                                out + (static_cast<size_t>(y) * width + x) * 4);
                }
            return true;
        }
        case PixelFormat::MJPEG: return decode_mjpeg(data, length, width, height, bgra);
    }
    return false;
}

void ScaleBGRA(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
    if (sw == dw && sh == dh) {
        std::memcpy(dst, src, static_cast<size_t>(sw) * sh * 4);
        return;
    }
    for (int y = 0; y < dh; ++y) {
        // Centre-aligned sampling, 8 bits of fraction.
        const int64_t fy = std::max<int64_t>(0, ((2 * y + 1) * static_cast<int64_t>(sh) * 256) / (2 * dh) - 128);
        const int y0 = std::min<int>(static_cast<int>(fy >> 8), sh - 1), y1 = std::min(y0 + 1, sh - 1);
        const int wy = static_cast<int>(fy & 255);
        for (int x = 0; x < dw; ++x) {
            const int64_t fx = std::max<int64_t>(0, ((2 * x + 1) * static_cast<int64_t>(sw) * 256) / (2 * dw) - 128);
            const int x0 = std::min<int>(static_cast<int>(fx >> 8), sw - 1), x1 = std::min(x0 + 1, sw - 1);
            const int wx = static_cast<int>(fx & 255);
            const uint8_t* a = src + (static_cast<size_t>(y0) * sw + x0) * 4;
            const uint8_t* b = src + (static_cast<size_t>(y0) * sw + x1) * 4;
            const uint8_t* c = src + (static_cast<size_t>(y1) * sw + x0) * 4;
            const uint8_t* d = src + (static_cast<size_t>(y1) * sw + x1) * 4;
            uint8_t* o = dst + (static_cast<size_t>(y) * dw + x) * 4;
            for (int k = 0; k < 4; ++k) {
                const int top = a[k] * (256 - wx) + b[k] * wx, bottom = c[k] * (256 - wx) + d[k] * wx;
                o[k] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
            }
        }
    }
}

}  // namespace capdev
