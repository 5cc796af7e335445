// Blitters: colour corners, partial groups, dither, chroma interpolation, planar order, registry.
#include "vp6/output/blitters.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "vp6/common/processor.h"

namespace {

// A small planar picture with settable planes, stored top-down.
struct Picture {
    int w, h;
    std::vector<uint8_t> y, u, v;
    Picture(int w_, int h_, uint8_t yv, uint8_t uv, uint8_t vv)
        : w(w_), h(h_), y(w_ * h_, yv), u((w_ / 2) * (h_ / 2), uv), v((w_ / 2) * (h_ / 2), vv) {}
    BlitConfig config() const {  // walk downward from the first row
        return BlitConfig{w, h, -w, w / 2, h / 2, -(w / 2), y.data(), u.data(), v.data(), nullptr, 0, 0};
    }
};

struct Bgr {
    int b, g, r;
};
Bgr rgb32_at(const std::vector<uint8_t>& out, int x) { return {out[4 * x], out[4 * x + 1], out[4 * x + 2]}; }

class Blitters : public ::testing::Test {
protected:
    void SetUp() override { BuildYUY2toRGB(); }
};

// Catches wrong table rounding or clamp range: the corners of the colour space must hold exactly.
TEST_F(Blitters, ColourCornersOnBothMembers) {
    struct Case {
        uint8_t y, u, v;
        Bgr expect;
    } cases[] = {
        {16, 128, 128, {0, 0, 0}},
        {235, 128, 128, {255, 255, 255}},
        {255, 128, 128, {255, 255, 255}},  // Y' = 278, clamped
        {0, 0, 128, {0, 31, 0}},           // B index -277: inside the filled range
    };
    EXPECT_EQ(WK_YforY[255], 278);
    EXPECT_EQ(WK_YforY[0], -19);
    EXPECT_EQ(WK_UforBG[0][0], -258);
    for (const auto& c : cases) {
        Picture p(4, 2, c.y, c.u, c.v);
        BlitConfig cfg = p.config();
        for (auto blit : {bct00_c, bct00_MMX}) {
            std::vector<uint8_t> out(4 * 4 * 2, 0xAA);
            blit(out.data(), 16, &cfg);
            Bgr got = rgb32_at(out, 3);
            EXPECT_EQ(got.b, c.expect.b) << int(c.y);
            EXPECT_EQ(got.g, c.expect.g) << int(c.y);
            EXPECT_EQ(got.r, c.expect.r) << int(c.y);
        }
    }
}

// The portable RGB routines convert whole groups of four; the processor-level ones every pixel,
// and put the saturated luma in the fourth byte.
TEST_F(Blitters, PortableLeavesPartialGroupWhileProcessorLevelFillsIt) {
    Picture p(6, 2, 235, 128, 128);
    BlitConfig cfg = p.config();
    std::vector<uint8_t> portable(24 * 2, 0xAA), full(24 * 2, 0xAA);
    bct00_c(portable.data(), 24, &cfg);
    bct00_MMX(full.data(), 24, &cfg);
    EXPECT_EQ(portable[4 * 3], 255);
    EXPECT_EQ(portable[4 * 3 + 3], 0);
    EXPECT_EQ(portable[4 * 4], 0xAA);
    EXPECT_EQ(portable[4 * 5 + 2], 0xAA);
    EXPECT_EQ(full[4 * 5], 255);
    EXPECT_EQ(full[4 * 5 + 3], 255);

    std::vector<uint8_t> rgb24(18 * 2, 0xAA);
    bcf00_MMX(rgb24.data(), 18, &cfg);
    EXPECT_EQ(rgb24[17], 255);
}

// The dither pattern must follow the matrix: portable rows counted from the top, processor-level
// rows from the bottom.
TEST_F(Blitters, DitherMatrixAndRowOrder) {
    const int expected[4][4] = {{0, 6, 1, 7}, {4, 2, 5, 3}, {1, 7, 0, 6}, {5, 3, 4, 2}};
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x) EXPECT_EQ((xditherPats[r] >> (24 - 8 * x)) & 0xFF, uint32_t(expected[r][x]));

    // Blue from a flat grey picks up exactly the dither before truncation to 5 bits: choose a grey
    // whose blue sits at 8k + 4, so dither >= 4 flips the 5-bit value.
    Picture p(4, 4, 16 + 44, 128, 128);  // Y' = n(1.164 * 44) = 51 = 8*6 + 3
    ASSERT_EQ(WK_YforY[60], 51);
    BlitConfig cfg = p.config();
    std::vector<uint8_t> portable(8 * 4), mmx(8 * 4);
    bcs00_565_c(portable.data(), 8, &cfg);
    bcs00_565_MMX(mmx.data(), 8, &cfg);
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x) {
            const int blue_c = portable[8 * r + 2 * x] & 0x1F;
            const int blue_m = mmx[8 * r + 2 * x] & 0x1F;
            EXPECT_EQ(blue_c, (51 + expected[r][x]) >> 3) << r << "," << x;
            EXPECT_EQ(blue_m, (51 + expected[(4 - r) % 4][x]) >> 3) << r << "," << x;
        }
}

// Packed YUV: the portable member repeats each chroma row; the processor-level member weights
// 3:1 toward the row's own chroma, with the first and last rows unblended.
TEST_F(Blitters, PackedChromaInterpolation) {
    Picture p(2, 4, 50, 0, 0);
    p.u = {100, 200};  // chroma rows 0 and 1
    p.v = {10, 30};
    BlitConfig cfg = p.config();
    std::vector<uint8_t> uyvy(4 * 4), yuy2(4 * 4), plain(4 * 4);
    bcu00_MMX(uyvy.data(), 4, &cfg);
    bcy00_MMX(yuy2.data(), 4, &cfg);
    bcu00_c(plain.data(), 4, &cfg);
    const int u_rows[4] = {100, (300 + 200 + 2) >> 2, (600 + 100 + 2) >> 2, 200};
    const int v_rows[4] = {10, (30 + 30 + 2) >> 2, (90 + 10 + 2) >> 2, 30};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(uyvy[4 * r + 0], u_rows[r]);
        EXPECT_EQ(uyvy[4 * r + 1], 50);
        EXPECT_EQ(uyvy[4 * r + 2], v_rows[r]);
        EXPECT_EQ(yuy2[4 * r + 1], u_rows[r]);
        EXPECT_EQ(yuy2[4 * r + 3], v_rows[r]);
        EXPECT_EQ(plain[4 * r + 0], r < 2 ? 100 : 200);
    }
}

// YV12 puts Cr first, I420 Cb first; a positive step from the last row flips the picture.
TEST_F(Blitters, PlanarOrderAndFlip) {
    Picture p(4, 2, 0, 77, 99);
    p.y = {1, 2, 3, 4, 5, 6, 7, 8};
    BlitConfig cfg = p.config();
    cfg.yBuffer = p.y.data() + 4;  // last row, walking upward
    cfg.lumaStep = 4;
    std::vector<uint8_t> dest(8 + 4, 0);
    cfg.chromaDest = dest.data() + 8;
    cfg.secondPlaneOffset = 2;
    bcc00_MMX(dest.data(), 4, &cfg);
    EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + 8), (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
    EXPECT_EQ(dest[8], 99);
    EXPECT_EQ(dest[10], 77);
    bcd00_MMX(dest.data(), 4, &cfg);
    EXPECT_EQ(dest[8], 77);
    EXPECT_EQ(dest[10], 99);
}

// Row sizes follow the bytes per pixel of each key; unknown keys have none.
TEST(BlitterRegistry, PixelSizesAndLookups) {
    const std::array<std::pair<uint32_t, int>, 10> sizes = {{{VPX_KEY_YV12, 1},
                                                              {VPX_KEY_I420, 1},
                                                              {VPX_KEY_UYVY, 2},
                                                              {VPX_KEY_YUY2, 2},
                                                              {VPX_KEY_YVYU, 2},
                                                              {VPX_KEY_RGB555, 2},
                                                              {VPX_KEY_RGB565, 2},
                                                              {VPX_KEY_RGB24, 3},
                                                              {VPX_KEY_RGB32, 4},
                                                              {0x1234, -1}}};
    for (auto [key, size] : sizes) EXPECT_EQ(VPX_GetSizeOfPixel(key), size) << std::hex << key;

    // Registered at start; x86_64 always has the processor-level set, and RGB32 the member of the
    // detected level: SSE2, or AVX2 where the processor has it.
    EXPECT_EQ(VPX_GetBlitter(VPX_KEY_RGB32), VPX_BlitterForLevel(VPX_KEY_RGB32, Brix_SelectRoutineLevel()));
    EXPECT_NE(VPX_BlitterForLevel(VPX_KEY_RGB32, BRIX_LEVEL_SSE2), &bct00_MMX);
    const VPX_Blitter sse2 = VPX_BlitterForLevel(VPX_KEY_RGB32, BRIX_LEVEL_SSE2);
    EXPECT_EQ(VPX_BlitterForLevel(VPX_KEY_RGB32, BRIX_LEVEL_SSE41), sse2);
    EXPECT_NE(VPX_BlitterForLevel(VPX_KEY_RGB32, BRIX_LEVEL_AVX2), sse2);
    EXPECT_EQ(VPX_BlitterForLevel(VPX_KEY_RGB32, BRIX_LEVEL_MMX), &bct00_MMX);
    EXPECT_EQ(VPX_BlitterForLevel(VPX_KEY_RGB32, BRIX_LEVEL_PORTABLE), &bct00_c);
    EXPECT_EQ(VPX_BlitterForLevel(VPX_KEY_YV12, BRIX_LEVEL_PORTABLE), nullptr);
    EXPECT_EQ(VPX_GetBlitter(VPX_KEY_YV12), &bcc00_MMX);
    EXPECT_EQ(VPX_GetBlitter(VPX_KEY_YVYU), nullptr);
    EXPECT_EQ(VPX_GetBlitter(0x1234), nullptr);
}

// Initialising again must neither grow the table nor change what a key resolves to.
TEST(BlitterRegistry, RepeatedSetBlitKeepsFirstRegistration) {
    const int before = VPX_RegisteredBlitterCount();
    EXPECT_EQ(before, 8);
    VPX_SetBlit();
    VPX_SetBlit();
    EXPECT_EQ(VPX_RegisteredBlitterCount(), before);
    const VPX_Blitter first = VPX_GetBlitter(VPX_KEY_RGB32);
    EXPECT_EQ(VPX_RegisterBlitter(VPX_KEY_RGB32, bct00_c), 0);
    EXPECT_EQ(VPX_GetBlitter(VPX_KEY_RGB32), first);
    // Fill the table: the 33rd key is refused.
    int refused = 0;
    for (uint32_t k = 0x10000; k < 0x10000 + 40; ++k) refused += VPX_RegisterBlitter(k, bct00_c) == -1;
    EXPECT_EQ(VPX_RegisteredBlitterCount(), 32);
    EXPECT_EQ(refused, 40 - (32 - before));
}

}  // namespace
