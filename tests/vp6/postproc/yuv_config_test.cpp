// The decoder's output description: level 0 shows the decoded frame, a level shows the
// post-processed one, the clamp needs post-processing, smaller coded pictures are scaled up.
#include "vp6/postproc/yuv_config.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vp6/common/frame_header.h"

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

// A post-processing instance that a size change could not rebuild is made again before use.
TEST_F(YuvConfig, MissingPostProcessingInstanceIsMadeAgain) {
    VP6_DeletePostProcInstance(&pbi->postProc);
    VP6_SetPbParam(pbi, 0, 4);
    BlitConfig c{};
    VP6_GetYUVConfig(pbi, &c);
    ASSERT_NE(pbi->postProc, nullptr);
    EXPECT_EQ(c.yBuffer, pbi->postProc->postProcFrame.lumaStart);
    EXPECT_EQ(c.width, 320);
}

TEST_F(YuvConfig, DisplaySizeCutsAndScales) {
    pbi->displayHeight = 230;
    BlitConfig c{};
    VP6_GetYUVConfig(pbi, &c);
    EXPECT_EQ(c.height, 230);
    EXPECT_EQ(c.chromaHeight, 115);

    // A 320x240 coded picture whose header displays 25 x 18 macroblocks on a 400x300 display:
    // its 5:4 pairs scale it back up.
    VP6FrameHeader& hd = pbi->fs.header;
    hd.mbCols = 20;
    hd.mbRows = 15;
    hd.displayCols = 25;
    hd.displayRows = 18;
    VP6_SetDisplayScaling(&hd);
    pbi->displayWidth = 400;
    pbi->displayHeight = 300;
    VP6_GetYUVConfig(pbi, &c);
    EXPECT_EQ(c.width, 400);
    EXPECT_EQ(c.height, 300);
    EXPECT_EQ(c.yBuffer[0], 2);
    EXPECT_EQ(c.yBuffer[299 * c.lumaStep + 399], 250);
}

// The reader's rule for the pairs, from coded and displayed macroblocks per axis: at least 4/5 is
// 5:4, at least 3/5 5:3, less 2:1, and a display no larger than the coded size 1:1.
TEST(DisplayScaling, PairsFollowTheHeader) {
    const struct { int coded, displayed; uint8_t scale, ratio; } cases[] = {
        {20, 25, 5, 4}, {19, 25, 5, 3}, {15, 25, 5, 3}, {12, 20, 5, 3}, {14, 25, 2, 1},
        {13, 25, 2, 1}, {10, 20, 2, 1}, {20, 20, 1, 1}, {25, 20, 1, 1}};
    for (auto c : cases) {
        VP6FrameHeader h{};
        h.mbCols = static_cast<uint8_t>(c.coded);
        h.displayCols = static_cast<uint8_t>(c.displayed);
        h.mbRows = h.displayRows = 10;
        VP6_SetDisplayScaling(&h);
        EXPECT_EQ(h.hScale, c.scale) << c.coded << "/" << c.displayed;
        EXPECT_EQ(h.hRatio, c.ratio) << c.coded << "/" << c.displayed;
        EXPECT_EQ(h.vScale, 1);
        EXPECT_EQ(h.vRatio, 1);
    }
}

}  // namespace
