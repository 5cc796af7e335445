// Camera pixel formats to BGRA: colour corners per format, bounds on short frames, JPEG, scaling.
#include "platform/capture_devices/pixel_convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

namespace capdev {
namespace {

// Members follow BGRA byte order, so {0, 0, 255} is pure red.
struct Bgr {
    int b, g, r;
};
// Here i counts pixels, not bytes: pixel 1 is bytes 4 to 6. Nothing checks the bound, so the
// conversion must have succeeded first.
Bgr at(const std::vector<uint8_t>& bgra, int i) { return {bgra[4 * i], bgra[4 * i + 1], bgra[4 * i + 2]}; }

// Limited-range black, white and red through each YUV layout.
TEST(PixelConvert, YuvLayoutsGiveTheSameColours) {
    struct Yuv {
        uint8_t y, u, v;
        Bgr expect;
    } colours[] = {{16, 128, 128, {0, 0, 0}}, {235, 128, 128, {255, 255, 255}}, {81, 90, 240, {0, 0, 255}}};
    for (const auto& c : colours) {
        const uint8_t yuyv[] = {c.y, c.u, c.y, c.v};
        const uint8_t uyvy[] = {c.u, c.y, c.v, c.y};
        // Four luma bytes, then one U, V pair shared by the 2x2 block. That is why this case needs
        // two rows, while the packed layouts carry two pixels in one.
        const uint8_t nv12[] = {c.y, c.y, c.y, c.y, c.u, c.v};
        std::vector<uint8_t> out;
        for (auto [format, data, len, stride, h] :
             {std::tuple{PixelFormat::YUYV, yuyv, sizeof yuyv, 4, 1}, std::tuple{PixelFormat::UYVY, uyvy, sizeof uyvy, 4, 1},
              std::tuple{PixelFormat::NV12, nv12, sizeof nv12, 2, 2}}) {
            ASSERT_TRUE(ConvertToBGRA(format, data, len, 2, h, stride, out));
            const Bgr got = at(out, 1);
            // The tolerance absorbs rounding: with BT.601 weights, 81, 90, 240 gives red 1.164 *
            // 65 + 1.596 * 112, about 254.4.
            EXPECT_NEAR(got.b, c.expect.b, 2) << int(format);
            EXPECT_NEAR(got.g, c.expect.g, 2) << int(format);
            EXPECT_NEAR(got.r, c.expect.r, 2) << int(format);
            EXPECT_EQ(out[7], 255);
        }
    }
}

TEST(PixelConvert, PackedRgbOrderAndStride) {
    // Two rows of one pixel, stride 4 (one byte of padding per row).
    const uint8_t rgb[] = {10, 20, 30, 0, 40, 50, 60, 0};
    std::vector<uint8_t> out;
    ASSERT_TRUE(ConvertToBGRA(PixelFormat::RGB24, rgb, sizeof rgb, 1, 2, 4, out));
    // Pixel 1 is the second row, bytes 4 to 6 of the input. If the padding byte were taken for
    // pixel data, red would read 0 instead of 40.
    EXPECT_EQ(at(out, 1).r, 40);
    EXPECT_EQ(at(out, 1).b, 60);
    ASSERT_TRUE(ConvertToBGRA(PixelFormat::BGR24, rgb, sizeof rgb, 1, 2, 4, out));
    EXPECT_EQ(at(out, 1).b, 40);
}

// A frame shorter than its geometry is refused, never read past.
TEST(PixelConvert, ShortFramesAreRefused) {
    std::vector<uint8_t> out, data(100, 0);
    // Eight rows of 16 bytes need 128, and only 100 are there.
    EXPECT_FALSE(ConvertToBGRA(PixelFormat::YUYV, data.data(), data.size(), 8, 8, 16, out));
    // 64 bytes hold the luma plane alone; the chroma adds 8 * 4 = 32, so 96 is the exact minimum.
    EXPECT_FALSE(ConvertToBGRA(PixelFormat::NV12, data.data(), 64, 8, 8, 8, out));
    EXPECT_TRUE(ConvertToBGRA(PixelFormat::NV12, data.data(), 96, 8, 8, 8, out));
    EXPECT_FALSE(ConvertToBGRA(PixelFormat::RGB24, data.data(), data.size(), 8, 8, 2, out));  // stride below a row
    EXPECT_FALSE(ConvertToBGRA(PixelFormat::MJPEG, data.data(), data.size(), 8, 8, 0, out));
}

std::vector<uint8_t> make_jpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // With a null buffer and zero size the library allocates the memory itself; mem and size are
    // final only after jpeg_finish_compress, and the caller frees mem.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Defaults depend on in_color_space and reset the quality, so this call sits between the two
    // settings.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(w * 3);
    for (int x = 0; x < w; ++x) row[3 * x] = r, row[3 * x + 1] = g, row[3 * x + 2] = b;
    while (c.next_scanline < c.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

TEST(PixelConvert, MjpegDecodesAndRejectsDamage) {
    auto jpeg = make_jpeg(16, 16, 200, 30, 60);
    std::vector<uint8_t> out;
    ASSERT_TRUE(ConvertToBGRA(PixelFormat::MJPEG, jpeg.data(), jpeg.size(), 16, 16, 0, out));
    EXPECT_NEAR(at(out, 100).r, 200, 4);
    EXPECT_NEAR(at(out, 100).b, 60, 4);
    EXPECT_FALSE(ConvertToBGRA(PixelFormat::MJPEG, jpeg.data(), jpeg.size(), 32, 16, 0, out));  // wrong size
    // Twenty bytes cover just the start marker and the JFIF segment, ending before any tables or
    // picture size.
    EXPECT_FALSE(ConvertToBGRA(PixelFormat::MJPEG, jpeg.data(), 20, 16, 16, 0, out));          // truncated header
}

TEST(PixelConvert, ScalingKeepsFlatPicturesFlatAndHitsTheSize) {
    std::vector<uint8_t> src(7 * 5 * 4);
    // Alpha differs from the colour value, so mixing channels would show.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : 77);
    std::vector<uint8_t> dst(19 * 3 * 4, 0);
    // Width grows from 7 to 19 while height shrinks from 5 to 3, so one call covers both
    // directions at uneven ratios.
    ScaleBGRA(src.data(), 7, 5, dst.data(), 19, 3);
    for (size_t i = 0; i < dst.size(); ++i) EXPECT_EQ(dst[i], i % 4 == 3 ? 255 : 77) << i;
}

}  // namespace
}  // namespace capdev
