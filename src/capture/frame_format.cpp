// BGRA frames into planar 4:2:0 (I420, YV12) and packed 4:2:2 (YUY2).
#include "capture/frame_format.h"

#include <cstring>

#include "graph/own_ids.h"
#include "graph/published_ids.h"

namespace capture_format {

namespace {

// Turns a picture of four-byte pixels into the subtype a caller asks for. FrameBytes is the gate:
// it gives the output size, or 0 to refuse the subtype or size, and both ConvertFromBGRA overloads
// ask it before they write. The vector overload sizes its buffer and hands over to the pointer
// overload, which does the work with integer luma and chroma formulas. White (255, 255, 255) gives
// Y = ((56100 + 128) >> 8) + 16 = 235, and equal r, g and b give U = V = 128.
uint8_t Y(int r, int g, int b) { return uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
// The sum can be negative, so this relies on >> rounding down: yellow (255, 255, 0) gives -28432
// >> 8 = -112, hence 16.
uint8_t U(int r, int g, int b) { return uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128); }
uint8_t V(int r, int g, int b) { return uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }

}  // namespace

const char* DeliverableFourcc(const GUID& subtype) {
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32)) return "RGB32";
    if (IsEqualGUID(subtype, MEDIASUBTYPE_I420)) return "I420";
    if (IsEqualGUID(subtype, MEDIASUBTYPE_YV12)) return "YV12";
    if (IsEqualGUID(subtype, MEDIASUBTYPE_YUY2)) return "YUY2";
    return nullptr;
}

// Rows are counted without padding: 640x480 takes 1228800 bytes as RGB32, 460800 as I420 or YV12
// and 614400 as YUY2.
size_t FrameBytes(const GUID& subtype, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const size_t pixels = size_t(width) * size_t(height);
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32)) return pixels * 4;
    if (IsEqualGUID(subtype, MEDIASUBTYPE_I420) || IsEqualGUID(subtype, MEDIASUBTYPE_YV12))
        return (width % 2 || height % 2) ? 0 : pixels * 3 / 2;
    if (IsEqualGUID(subtype, MEDIASUBTYPE_YUY2)) return width % 2 ? 0 : pixels * 2;
    return 0;
}

bool ConvertFromBGRA(const GUID& subtype, const uint8_t* bgra, int width, int height, int stride,
                     std::vector<uint8_t>& out) {
    const size_t bytes = FrameBytes(subtype, width, height);
    if (!bytes) return false;
    // The resize comes before the source pointer and stride are checked, so `out` may have changed
    // size even when the call below returns false.
    out.resize(bytes);
    return ConvertFromBGRA(subtype, bgra, width, height, stride, out.data(), out.size());
}

bool ConvertFromBGRA(const GUID& subtype, const uint8_t* bgra, int width, int height, int stride, uint8_t* out,
                     size_t capacity) {
    const size_t bytes = FrameBytes(subtype, width, height);
    // A stride above width * 4 allows padded source rows; a smaller or negative one is refused.
    if (!bytes || !bgra || !out || capacity < bytes || stride < width * 4) return false;
    auto px = [&](int x, int y, int& r, int& g, int& b) {
        const uint8_t* p = bgra + size_t(y) * size_t(stride) + size_t(x) * 4;
        b = p[0], g = p[1], r = p[2];
    };
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32)) {
        for (int y = 0; y < height; ++y) std::memcpy(&out[size_t(y) * width * 4], bgra + size_t(y) * stride, size_t(width) * 4);
        return true;
    }
    if (IsEqualGUID(subtype, MEDIASUBTYPE_YUY2)) {
        for (int y = 0; y < height; ++y) {
            uint8_t* row = &out[size_t(y) * width * 2];
            // FrameBytes refused odd widths, so x + 1 stays inside the row. Each pair keeps two
            // luma values and shares one averaged U and V.
            for (int x = 0; x < width; x += 2) {
                int r0, g0, b0, r1, g1, b1;
                px(x, y, r0, g0, b0);
                px(x + 1, y, r1, g1, b1);
                const int r = (r0 + r1) / 2, g = (g0 + g1) / 2, b = (b0 + b1) / 2;
                row[x * 2] = Y(r0, g0, b0);
                row[x * 2 + 1] = U(r, g, b);
                row[x * 2 + 2] = Y(r1, g1, b1);
                row[x * 2 + 3] = V(r, g, b);
            }
        }
        return true;
    }
    // Planar 4:2:0: the luma plane, then U and V (I420) or V and U (YV12), each a quarter.
    const size_t luma = size_t(width) * height, chroma = luma / 4;
    const bool yv12 = IsEqualGUID(subtype, MEDIASUBTYPE_YV12);
    // For 4x2 pixels luma is 8 bytes and chroma 2: I420 has U at 8 and V at 10, YV12 the reverse.
    uint8_t* planeU = &out[luma + (yv12 ? chroma : 0)];
    uint8_t* planeV = &out[luma + (yv12 ? 0 : chroma)];
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int r, g, b;
            px(x, y, r, g, b);
            out[size_t(y) * width + x] = Y(r, g, b);
        }
    for (int y = 0; y < height; y += 2)
        for (int x = 0; x < width; x += 2) {
            int r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    int pr, pg, pb;
                    px(x + dx, y + dy, pr, pg, pb);
                    r += pr, g += pg, b += pb;
                }
            // One chroma entry per 2x2 block: at width 4, the block at x = 2, y = 2 lands at 1 * 2
            // + 1 = 3.
            const size_t at = size_t(y / 2) * (width / 2) + x / 2;
            planeU[at] = U(r / 4, g / 4, b / 4);
            planeV[at] = V(r / 4, g / 4, b / 4);
        }
    return true;
}

}  // namespace capture_format
