// Post-processing: edge filters on worked values, deringing by activity, level chains, noise, clamp.
#include "vp6/postproc/postproc.h"
#include "vp6/postproc/postproc_filters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class PostProc : public ::testing::Test {
protected:
    static constexpr int kW = 16, kH = 16;
    PostProcInstance* pp = nullptr;
    BrixYV12Buffer src{};

    void SetUp() override {
        VP6_InitPostProcessing();
        ASSERT_EQ(VP6_CreatePostProcInstance(&pp, kW, kH), 0);
        ASSERT_EQ(BrixYV12_AllocFrameBuffer(&src, kW, kH, 48), 0);
        fill_rows([](int) { return 128; });
    }
    void TearDown() override {
        VP6_DeletePostProcInstance(&pp);
        BrixYV12_DeAllocFrameBuffer(&src);
    }
    template <typename F>
    void fill_rows(F value_of_row) {
        for (int r = 0; r < kH; ++r) std::memset(src.lumaStart + r * src.lumaStride, value_of_row(r), kW);
        for (int r = 0; r < kH / 2; ++r) {
            std::memset(src.uStart + r * src.chromaStride, 128, kW / 2);
            std::memset(src.vStart + r * src.chromaStride, 128, kW / 2);
        }
        BrixYV12_ExtendFrameBorders(&src);
    }
    static std::vector<uint8_t> plane(const BrixYV12Buffer& f, int which) {
        const uint8_t* start = which == 0 ? f.lumaStart : which == 1 ? f.uStart : f.vStart;
        const int w = which == 0 ? f.lumaWidth : f.chromaWidth, h = which == 0 ? f.lumaHeight : f.chromaHeight;
        const int stride = which == 0 ? f.lumaStride : f.chromaStride;
        std::vector<uint8_t> out;
        for (int r = 0; r < h; ++r) out.insert(out.end(), start + r * stride, start + r * stride + w);
        return out;
    }
    int luma_at(const BrixYV12Buffer& f, int row, int col = 3) const { return f.lumaStart[row * f.lumaStride + col]; }
};

// Catches a wrong limit table or value-array fold: the worked values at q 0.
TEST_F(PostProc, DeblockValueArrayAtQ0) {
    EXPECT_EQ(VP6_DeblockLimitValues[0], 15);
    EXPECT_EQ(VP6_DCQuantScaleP[0], 25);
    EXPECT_EQ(VP6_DCQuantScaleP[63], 3);
    SetupDeblocker(pp, 0);
    const int d[] = {14, 15, 16, 30, -16};
    const int expect[] = {14, 15, 14, 0, -14};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pp->deblockValues[d[i]], expect[i]) << d[i];
}

// A flat step of 10 at q 0 is smoothed over eight rows; with 20 of activity on one side only the two
// pixels at the edge move.
TEST_F(PostProc, StrongSmoothingVersusEdgeStep) {
    pp->quantiser = 0;
    fill_rows([](int r) { return r < 8 ? 100 : 110; });
    VP6_DeblockFrame(pp, &src, &pp->postProcFrame);
    EXPECT_EQ(luma_at(pp->postProcFrame, 5), 101);
    EXPECT_EQ(luma_at(pp->postProcFrame, 7), 104);
    EXPECT_EQ(luma_at(pp->postProcFrame, 8), 106);

    fill_rows([](int r) { return r == 4 ? 110 : r < 8 ? 100 : 110; });
    VP6_DeblockFrame(pp, &src, &pp->postProcFrame);
    EXPECT_EQ(luma_at(pp->postProcFrame, 5), 100);
    EXPECT_EQ(luma_at(pp->postProcFrame, 7), 103);  // v = (3 * 10 + (100 - 110) + 4) >> 3
    EXPECT_EQ(luma_at(pp->postProcFrame, 8), 107);
    EXPECT_GT(pp->blockActivity[0], 0u);  // the upper blocks measured their edge activity
}

// At q 61..63 the limit is 0: the simple filter must leave every pixel as it was.
TEST_F(PostProc, SimpleDeblockIsIdentityAtHighQ) {
    fill_rows([](int r) { return 60 + 7 * r; });
    for (int q : {61, 62, 63}) {
        pp->quantiser = q;
        VP6_SimpleDeblockFrame(pp, &src, &pp->postProcFrame);
        EXPECT_EQ(plane(pp->postProcFrame, 0), plane(src, 0)) << q;
    }
    pp->quantiser = 0;
    fill_rows([](int r) { return r < 8 ? 100 : 104; });
    VP6_SimpleDeblockFrame(pp, &src, &pp->postProcFrame);
    EXPECT_NE(plane(pp->postProcFrame, 0), plane(src, 0));
}

// Quiet blocks are copied, busy ones get strong passes.
TEST_F(PostProc, DeringFollowsBlockActivity) {
    BrixYV12Buffer& f = pp->postProcFrame;
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) f.lumaStart[r * f.lumaStride + c] = ((r + c) & 1) ? 100 : 112;
    BrixYV12_ExtendFrameBorders(&f);
    const auto before = plane(f, 0);
    std::memset(pp->blockActivity, 0, sizeof(uint32_t) * 6);
    pp->blockActivity[0] = 300;
    pp->blockActivity[1] = 3000;
    pp->level = 6;
    pp->quantiser = 20;
    VP6_DeringFrame(pp, &f, &f);
    const auto after = plane(f, 0);
    bool block1_changed = false;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(after[r * kW + c], before[r * kW + c]);
            block1_changed |= after[r * kW + 8 + c] != before[r * kW + 8 + c];
        }
    EXPECT_TRUE(block1_changed);
}

// Each level runs its chain: 0/1 nothing, 4 deblock only, 8 simple deblock, 12 like 2, noise only on
// luma at 5.
TEST_F(PostProc, LevelChains) {
    fill_rows([](int r) { return (r * 37) % 200 + 20; });
    pp->quantiser = 10;
    auto run = [&](int level) {
        BrixYV12_BlackFrameBuffer(&pp->postProcFrame);
        VP6_PostProcess(&pp, &src, level, 10);
        return std::vector<std::vector<uint8_t>>{plane(pp->postProcFrame, 0), plane(pp->postProcFrame, 1)};
    };
    const auto untouched = run(0);
    EXPECT_EQ(run(1), untouched);
    EXPECT_EQ(untouched[0], std::vector<uint8_t>(kW * kH, 0));

    const auto deblock_only = run(4);
    BrixYV12_BlackFrameBuffer(&pp->postProcFrame);
    VP6_DeblockFrame(pp, &src, &pp->postProcFrame);
    EXPECT_EQ(plane(pp->postProcFrame, 0), deblock_only[0]);

    const auto two = run(2);
    EXPECT_EQ(run(3), two);
    EXPECT_EQ(run(12), two);
    const auto five = run(5);
    EXPECT_EQ(five[1], two[1]);  // noise touches luma only

    BrixYV12_BlackFrameBuffer(&pp->postProcFrame);
    pp->quantiser = 10;
    VP6_SimpleDeblockFrame(pp, &src, &pp->postProcFrame);
    const auto simple = plane(pp->postProcFrame, 0);
    EXPECT_EQ(run(8)[0], simple);
}

// At q 63 the grain table is the narrow gaussian, and pixels are held inside 3..252 before it is added.
TEST_F(PostProc, NoiseTableAndClamp) {
    VP6_BuildNoiseTable(pp, 63);
    int counts[7] = {};
    for (int8_t v : pp->noiseTable) {
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 3);
        counts[v + 3]++;
    }
    const int expect[7] = {1, 14, 62, 102, 62, 14, 1};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(counts[i], expect[i]) << i - 3;

    std::vector<uint8_t> luma(64 * 4);
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = i % 2 ? 255 : 0;
    VP6_PlaneAddNoise(pp, luma.data(), 64, 4, 64, 63);
    for (size_t i = 0; i < luma.size(); ++i) {
        if (i % 2) EXPECT_GE(luma[i], 249);
        else EXPECT_LE(luma[i], 6);
    }
}

TEST_F(PostProc, ClampLevels) {
    fill_rows([](int r) { return r * 17; });
    VP6_ClampLevels(16, 20, &src);
    EXPECT_EQ(luma_at(src, 0), 16);
    EXPECT_EQ(luma_at(src, 5), 85);
    EXPECT_EQ(luma_at(src, 15), 235);
}

// Automatic level choice: no change without a processor budget, a cheaper level when over it.
TEST(PostProcLevel, PickFollowsBudget) {
    PostProcTiming t{};
    t.decodeTime = 1000;
    t.avgDecodeTime = 1000;
    t.blitTime = 200;
    EXPECT_EQ(VP6_PickPostProcessingLevel(&t, 6, 0), 6);
    EXPECT_EQ(t.postProcTime[6], 600u);  // missing estimates filled from decode + blit
    EXPECT_EQ(t.postProcTime[8], 150u);

    PostProcTiming over{};
    over.decodeTime = over.avgDecodeTime = 1000;
    over.blitTime = 200;
    over.postProcTime[6] = 30000;
    over.postProcTime[5] = 30000;
    over.postProcTime[4] = 200;
    over.postProcTime[8] = 100;
    EXPECT_EQ(VP6_PickPostProcessingLevel(&over, 6, 10), 4);  // budget 3100: 6 costs too much
    EXPECT_EQ(VP6_SmoothTime(0, 80), 80u);
    EXPECT_EQ(VP6_SmoothTime(80, 160), 90u);
}

}  // namespace
