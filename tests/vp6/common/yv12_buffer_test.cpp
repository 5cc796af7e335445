// Tests of bordered YV12 frame buffers: geometry, ownership, blackening, copy and border extension.
#include "vp6/common/yv12_buffer.h"

#include <gtest/gtest.h>

namespace {

// The geometry other code computes offsets from; a wrong field breaks every motion vector.
TEST(YV12Buffer, Geometry320x240Border48) {
  BrixYV12Buffer b{};
  ASSERT_EQ(BrixYV12_AllocFrameBuffer(&b, 320, 240, 48), 0);
  EXPECT_EQ(b.lumaStride, 416);
  EXPECT_EQ(b.chromaWidth, 160);
  EXPECT_EQ(b.chromaHeight, 120);
  EXPECT_EQ(b.chromaStride, 208);
  EXPECT_EQ(b.frameSize, 209664);
  EXPECT_EQ(b.lumaStart - b.allocation, 20016);
  EXPECT_EQ(b.uStart - b.allocation, 144792);
  EXPECT_EQ(b.vStart - b.allocation, 179736);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.allocation) % 32, 0u);
  // The last V sample and the slack behind it are inside the 210,496-byte block.
  unsigned char* lastV = b.vStart + b.chromaStride * (b.chromaHeight + 24) - 24 - 1;
  EXPECT_LT(lastV - b.allocation, 210496 - 2 * 416);
  b.allocation[210496 - 1] = 1;  // writable under the address sanitizer
  ASSERT_EQ(BrixYV12_AllocFrameBuffer(&b, 64, 32, 16), 0);  // re-allocation frees the first block
  EXPECT_EQ(b.lumaStride, 96);
  EXPECT_EQ(BrixYV12_DeAllocFrameBuffer(&b), 0);
  EXPECT_EQ(b.allocation, nullptr);
  EXPECT_EQ(b.lumaStride, 96);  // geometry stays
}

TEST(YV12Buffer, NullRecordsAndBufferlessRecords) {
  EXPECT_EQ(BrixYV12_AllocFrameBuffer(nullptr, 16, 16, 16), -2);
  EXPECT_EQ(BrixYV12_DeAllocFrameBuffer(nullptr), -1);
  EXPECT_EQ(BrixYV12_BlackFrameBuffer(nullptr), -1);
  BrixYV12Buffer b{};
  EXPECT_EQ(BrixYV12_DeAllocFrameBuffer(&b), 0);
  EXPECT_EQ(BrixYV12_BlackFrameBuffer(&b), 0);
}

// After a copy every border sample equals its nearest edge sample, whatever was there before.
TEST(YV12Buffer, CopyExtendsBordersFromEdges) {
  BrixYV12Buffer src{}, dst{};
  ASSERT_EQ(BrixYV12_AllocFrameBuffer(&src, 32, 16, 16), 0);
  ASSERT_EQ(BrixYV12_AllocFrameBuffer(&dst, 32, 16, 16), 0);
  ASSERT_EQ(BrixYV12_BlackFrameBuffer(&src), 0);
  EXPECT_EQ(src.uStart[5], 128);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) src.lumaStart[y * src.lumaStride + x] = static_cast<unsigned char>(y * 13 + x);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      src.uStart[y * src.chromaStride + x] = static_cast<unsigned char>(y * 16 + x);
      src.vStart[y * src.chromaStride + x] = static_cast<unsigned char>(255 - y * 16 - x);
    }
  std::fill(dst.allocation, dst.allocation + dst.frameSize, 0x55);
  BrixYV12_CopyFrame(&src, &dst);
  auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
  for (int y = -16; y < 32; ++y)
    for (int x = -16; x < 48; ++x)
      ASSERT_EQ(dst.lumaStart[y * dst.lumaStride + x], clamp(y, 0, 15) * 13 + clamp(x, 0, 31)) << x << "," << y;
  for (int y = -8; y < 16; ++y)
    for (int x = -8; x < 24; ++x) {
      int cy = clamp(y, 0, 7), cx = clamp(x, 0, 15);
      ASSERT_EQ(dst.uStart[y * dst.chromaStride + x], cy * 16 + cx);
      ASSERT_EQ(dst.vStart[y * dst.chromaStride + x], 255 - cy * 16 - cx);
    }
  // Luma-only copy leaves chroma alone.
  BrixYV12_BlackFrameBuffer(&dst);
  BrixYV12_CopyFrameYOnly(&src, &dst);
  EXPECT_EQ(dst.lumaStart[-16 * dst.lumaStride - 16], 0);
  EXPECT_EQ(dst.lumaStart[15 * dst.lumaStride + 31], 15 * 13 + 31);
  EXPECT_EQ(dst.uStart[0], 128);
  BrixYV12_DeAllocFrameBuffer(&src);
  BrixYV12_DeAllocFrameBuffer(&dst);
}

}  // namespace
