// Conversion of reconstructed pictures into the preview FourCCs (planar, packed 4:2:2, BGR).
#include "platform/h264_kit/preview_writer.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include "platform/h264_kit/x86/preview_writer_sse2.h"
#endif

namespace h264kit {
namespace {

// Turns a decoded 4:2:0 picture into the layout a preview record asks for. A record is first
// tested for size, FourCC and planes, and the conversion then trusts that test and checks nothing
// itself. Planar and packed 4:2:2 output is written directly, while BGR output goes through a
// process-wide function pointer that starts at the portable routine and is rebound during static
// initialisation to the fastest one the processor supports.
constexpr uint32_t kYV12 = h264_fourcc('Y', 'V', '1', '2');
constexpr uint32_t kI420 = h264_fourcc('I', '4', '2', '0');
constexpr uint32_t kYUY2 = h264_fourcc('Y', 'U', 'Y', '2');
constexpr uint32_t kUYVY = h264_fourcc('U', 'Y', 'V', 'Y');
constexpr uint32_t kBGRA = h264_fourcc('B', 'G', 'R', 'A');
constexpr uint32_t kBGR3 = h264_fourcc('B', 'G', 'R', '3');

uint8_t clamp255(int v) { return uint8_t(std::clamp(v, 0, 255)); }

void copy_chroma_plane(const uint8_t* src, int stride, int step, int cw, int ch, uint8_t* dst,
                       int dst_stride) {
    // Lines are copied singly because the two strides may differ, and a negative `dst_stride`
    // walks upwards through memory.
    for (int row = 0; row < ch; ++row) {
        const uint8_t* s = src + row * stride;
        uint8_t* d = dst + row * dst_stride;
        if (step == 1) {
            std::memcpy(d, s, cw);
        } else {
            // Interleaved chroma is gathered sample by sample: with step 2, output sample 3 comes
            // from source byte 6.
            for (int x = 0; x < cw; ++x) d[x] = s[x * step];
        }
    }
}

// Studio-range BT.601, the matrix the capture side converts with, in 16-bit fixed point.
void yuv_to_bgr(int y, int u, int v, uint8_t* out) {
    // Factors are scaled by 65536, and adding 32768 before the shift rounds to nearest. White, y =
    // 235 with neutral chroma, gives 219 * 76309 + 32768 = 16744439, which shifts down to 255.
    // Inputs outside studio range overshoot (y = 255 gives 278, y = 0 gives -19), hence the clamp.
    const int c = (y - 16) * 76309;
    const int d = u - 128;
    const int e = v - 128;
    out[0] = clamp255((c + 132201 * d + 32768) >> 16);
    out[1] = clamp255((c - 25675 * d - 53279 * e + 32768) >> 16);
    out[2] = clamp255((c + 104597 * e + 32768) >> 16);
}

}  // namespace

bool preview_accepts(const h264_preview_frame& r, int width, int height) {
    if (r.width != width || r.height != height || !r.plane[0]) return false;
    switch (r.fourcc) {
    case kYV12:
    case kI420:
        // Planar output also needs both chroma planes; the packed formats use plane 0 alone.
        return r.plane[1] && r.plane[2];
    case kYUY2:
    case kUYVY:
    case kBGRA:
    case kBGR3:
        return true;
    default:
        return false;
    }
}

// Leaves `r.flags` alone, so marking the record written or complete is up to the caller.
void write_preview(const Yuv420View& p, h264_preview_frame& r) {
    const int w = p.width;
    const int h = p.height;
    const int cw = w / 2;
    const int ch = h / 2;
    switch (r.fourcc) {
    case kYV12:
    case kI420: {
        for (int row = 0; row < h; ++row)
            std::memcpy(r.plane[0] + row * r.stride[0], p.y + row * p.y_stride, w);
        // YV12 stores V before U, so planes and their strides must be swapped together.
        const bool yv12 = r.fourcc == kYV12;
        uint8_t* u_plane = yv12 ? r.plane[2] : r.plane[1];
        uint8_t* v_plane = yv12 ? r.plane[1] : r.plane[2];
        const int u_stride = yv12 ? r.stride[2] : r.stride[1];
        const int v_stride = yv12 ? r.stride[1] : r.stride[2];
        copy_chroma_plane(p.u, p.chroma_stride, p.chroma_step, cw, ch, u_plane, u_stride);
        copy_chroma_plane(p.v, p.chroma_stride, p.chroma_step, cw, ch, v_plane, v_stride);
        return;
    }
    case kYUY2:
    case kUYVY: {
        const bool yuy2 = r.fourcc == kYUY2;
        for (int row = 0; row < h; ++row) {
            const uint8_t* y = p.y + row * p.y_stride;
            const uint8_t* u = p.u + (row / 2) * p.chroma_stride;
            const uint8_t* v = p.v + (row / 2) * p.chroma_stride;
            uint8_t* d = r.plane[0] + row * r.stride[0];
            // Each pass writes two pixels in four bytes; x = 3 covers pixels 6 and 7 at bytes 12
            // to 15.
            for (int x = 0; x < cw; ++x, d += 4) {
                const uint8_t cu = u[x * p.chroma_step];
                const uint8_t cv = v[x * p.chroma_step];
                if (yuy2) {
                    d[0] = y[2 * x], d[1] = cu, d[2] = y[2 * x + 1], d[3] = cv;
                } else {
                    d[0] = cu, d[1] = y[2 * x], d[2] = cv, d[3] = y[2 * x + 1];
                }
            }
        }
        return;
    }
    case kBGRA:
    case kBGR3:
        write_bgr(p, r.plane[0], r.stride[0], r.fourcc == kBGRA ? 4 : 3);
        return;
    default:
        return;
    }
}

// Starting at `from` lets a vector routine hand over its remainder; when `from` equals the width,
// nothing is written.
void write_bgr_row_c(const Yuv420View& p, int row, int from, uint8_t* out_row, int bytes) {
    const uint8_t* y = p.y + row * p.y_stride;
    const uint8_t* u = p.u + (row / 2) * p.chroma_stride;
    const uint8_t* v = p.v + (row / 2) * p.chroma_stride;
    const int width = p.width, step = p.chroma_step;
    uint8_t* d = out_row + from * bytes;
    for (int x = from; x < width; ++x, d += bytes) {
        yuv_to_bgr(y[x], u[(x / 2) * step], v[(x / 2) * step], d);
        if (bytes == 4) d[3] = 255;
    }
}

void write_bgr_c(const Yuv420View& p, uint8_t* out, int out_stride, int bytes) {
    for (int row = 0; row < p.height; ++row) write_bgr_row_c(p, row, 0, out + row * out_stride, bytes);
}

// Constant-initialised, so a call from another file's static initialiser finds a usable routine
// even before the binding below has run.
BgrWriter write_bgr = write_bgr_c;

void bind_preview_routines(RoutineLevel level) {
    // Resetting first lets a later call with the portable level undo an SSE2 binding.
    write_bgr = write_bgr_c;
#if defined(__x86_64__)
    if (level >= RoutineLevel::sse2) write_bgr = write_bgr_sse2;
#else
    (void)level;
#endif
}

namespace {

RoutineLevel detected_level() {
#if defined(__x86_64__)
    __builtin_cpu_init();  // this runs among the static initialisers
    if (__builtin_cpu_supports("sse2")) return RoutineLevel::sse2;
#endif
    return RoutineLevel::portable;
}

// The comma expression exists to run the binding during static initialisation; the stored value is
// just true.
const bool g_bound = (bind_preview_routines(detected_level()), true);

}  // namespace

}  // namespace h264kit
