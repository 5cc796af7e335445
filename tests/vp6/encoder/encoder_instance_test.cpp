// Tests of the encoder instance: defaults, frame geometry and buffer ownership.
#include "vp6/encoder/encoder_instance.h"

#include <gtest/gtest.h>

namespace {

TEST(EncoderInstance, Geometry320x240) {
  CP_INSTANCE* cpi = CreateCPInstance();
  ASSERT_NE(cpi, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(cpi) % 32, 0u);
  EXPECT_EQ(cpi->worstAllowedQ, 32);
  EXPECT_EQ(cpi->bestAllowedQ, 60);
  EXPECT_EQ(cpi->bitRate, 102400);
  EXPECT_EQ(cpi->fixedQ, -1);
  EXPECT_EQ(cpi->mvCostXCentre - cpi->mvCostX, 255);
  ASSERT_EQ(VP6_InitFrameDetails(cpi, 320, 240), 0);
  const VP6FrameState& fs = cpi->fs;
  EXPECT_EQ(fs.blockCols, 40);
  EXPECT_EQ(fs.blockRows, 30);
  EXPECT_EQ(fs.blockCount, 1800);
  EXPECT_EQ(fs.lumaStride, 416);
  EXPECT_EQ(fs.chromaStride, 208);
  EXPECT_EQ(fs.mbRows, 21);
  EXPECT_EQ(fs.mbCols, 26);
  EXPECT_EQ(fs.visibleMbs, 300);
  EXPECT_EQ(fs.sourcePlaneOffset[1], 76800);
  EXPECT_EQ(fs.sourcePlaneOffset[2], 96000);
  EXPECT_EQ(fs.borderedPlaneOffset[1], 336 * 416);
  EXPECT_EQ(fs.borderedPlaneOffset[2], (5 * 240 + 480) * 416 / 4);
  EXPECT_EQ(fs.nearOffsets[0], -26);
  EXPECT_EQ(fs.nearOffsets[11], -2 * 26 + 2);
  EXPECT_EQ(fs.lastFrame.lumaStride, 416);
  EXPECT_EQ(cpi->frameInfoSize, ((3 * 240 + 288) * 416) / 2);
  // The border ring refers to no frame.
  EXPECT_EQ(fs.mbInfo[0].mode, MODE_INTRA);
  // Same size again: nothing is re-allocated.
  unsigned char* last = fs.lastFrame.allocation;
  VP6TokenEntry* tokens = cpi->tokens;
  ASSERT_EQ(VP6_InitFrameDetails(cpi, 320, 240), 0);
  EXPECT_EQ(fs.lastFrame.allocation, last);
  EXPECT_EQ(cpi->tokens, tokens);
  ASSERT_EQ(VP6_InitFrameDetails(cpi, 64, 48), 0);
  EXPECT_EQ(fs.visibleMbs, 12);
  EXPECT_EQ(VP6_InitFrameDetails(cpi, 65, 48), -1);  // not a multiple of 16
  DeleteCPInstance(&cpi);
  EXPECT_EQ(cpi, nullptr);
  DeleteCPInstance(&cpi);  // a null handle is harmless
}

}  // namespace
