// The decoder's output description: level 0 shows the decoded frame, a level shows the
// post-processed one, the clamp needs post-processing, smaller coded pictures are scaled up.
#include "vp6/yuv_config.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class YuvConfig : public ::testing::Test {
protected:
    PB_INSTANCE* pbi = nullptr;
    void SetUp() override {
        VP6_InitPostProcessing();
        ASSERT_EQ(VP6_StartDecoder(&pbi, 320, 240), 0);
        BrixYV12Buffer& f = pbi->fs.lastFrame;
        for (int r = 0; r < f.lumaHeight; ++r) std::memset(f.lumaStart + r * f.lumaStride, r < 120 ? 2 : 250, f.lumaWidth);
        for (int r = 0; r < f.chromaHeight; ++r) {
            std::memset(f.uStart + r * f.chromaStride, 128, f.chromaWidth);
            std::memset(f.vStart + r * f.chromaStride, 128, f.chromaWidth);
        }
        BrixYV12_ExtendFrameBorders(&f);
        VP6_SetPbParam(pbi, 0, 0);
    }
    void TearDown() override { VP6_StopDecoder(&pbi); }
};

TEST_F(YuvConfig, LevelZeroShowsTheDecodedFrameAndIgnoresTheClamp) {
    VP6_SetPbParam(pbi, 5, 16);
    VP6_SetPbParam(pbi, 6, 20);
    BlitConfig c{};
    VP6_GetYUVConfig(pbi, &c);
    EXPECT_EQ(c.yBuffer, pbi->fs.lastFrame.lumaStart);
    EXPECT_EQ(c.width, 320);
    EXPECT_EQ(c.height, 240);
    EXPECT_EQ(c.lumaStep, pbi->fs.lastFrame.lumaStride);
    EXPECT_EQ(c.yBuffer[0], 2);  // the clamp only acts on a post-processed picture
}

TEST_F(YuvConfig, PostProcessedPictureIsClamped) {
    VP6_SetPbParam(pbi, 0, 4);
    VP6_SetPbParam(pbi, 5, 16);
    VP6_SetPbParam(pbi, 6, 20);
    BlitConfig c{};
    VP6_GetYUVConfig(pbi, &c);
    EXPECT_EQ(c.yBuffer, pbi->postProc->postProcFrame.lumaStart);
    EXPECT_EQ(c.yBuffer[0], 16);
    EXPECT_EQ(c.yBuffer[239 * c.lumaStep], 235);
    EXPECT_EQ(pbi->fs.lastFrame.lumaStart[0], 2);  // the decoded frame itself is untouched
}

TEST_F(YuvConfig, DisplaySizeCutsAndScales) {
    pbi->displayHeight = 230;
    BlitConfig c{};
    VP6_GetYUVConfig(pbi, &c);
    EXPECT_EQ(c.height, 230);
    EXPECT_EQ(c.chromaHeight, 115);

    // A 320x240 coded picture of a 400x300 display is the encoder's 4/5 size: scaled back up.
    pbi->displayWidth = 400;
    pbi->displayHeight = 300;
    VP6_GetYUVConfig(pbi, &c);
    EXPECT_EQ(c.width, 400);
    EXPECT_EQ(c.height, 300);
    EXPECT_EQ(c.yBuffer[0], 2);
    EXPECT_EQ(c.yBuffer[299 * c.lumaStep + 399], 250);

    const struct { int coded, display; unsigned scale, ratio; } cases[] = {
        {320, 400, 5, 4}, {192, 320, 5, 3}, {160, 320, 2, 1}, {320, 320, 1, 1}, {208, 400, 2, 1}, {224, 400, 1, 1}};
    for (auto c2 : cases) {
        unsigned s, r;
        VP6_DisplayScaling(c2.coded, c2.display, &s, &r);
        EXPECT_EQ(s, c2.scale) << c2.coded << "/" << c2.display;
        EXPECT_EQ(r, c2.ratio) << c2.coded << "/" << c2.display;
    }
}

}  // namespace
