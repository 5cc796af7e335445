// Encoder against decoder: every frame the encoder codes must decode to the encoder's own
// reconstruction, bit for bit, in both profiles, with every mode, sub-pixel vectors, the loop
// filter, skipped macroblocks and golden refreshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "vp6/decoder/decoder.h"
#include "vp6/decoder/entropy_decoder.h"
#include "vp6/encoder/frame_encoder.h"
#include "vp6/common/mode_coding.h"
#include "vp6/random_modes.h"

namespace {


// Textured picture with a box that moves with t.
void Paint(BrixYV12Buffer* f, int t) {
  const int kW = f->lumaWidth, kH = f->lumaHeight;
  // The seed depends only on t, so a frame number gets the same noise on every run, while
  // neighbouring frames get different noise.
  std::mt19937 rng(100 + t);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      int v = (3 * x + 2 * y + 5 * t) & 255;
      // The box steps 3 pixels right and 1 down per frame: x 20 to 51 and y 16 to 39 at t = 0, x
      // 41 to 72 and y 23 to 46 at t = 7, so it stays inside even the 112x80 picture.
      if (x >= 20 + 3 * t && x < 52 + 3 * t && y >= 16 + t && y < 40 + t) v = 40 + (x * 7 + y * 3) % 90;
      f->lumaStart[y * f->lumaStride + x] = static_cast<unsigned char>(v ^ (rng() & 7));
    }
  for (int y = 0; y < kH / 2; ++y)
    for (int x = 0; x < kW / 2; ++x) {
      // The cast wraps modulo 256: in the 320-wide stream, x = 159 at t = 7 gives 256, stored as
      // 0.
      f->uStart[y * f->chromaStride + x] = static_cast<unsigned char>(90 + x + t);
      f->vStart[y * f->chromaStride + x] = static_cast<unsigned char>(170 - y - (rng() & 3));
    }
}


std::vector<unsigned char> Planes(const BrixYV12Buffer& f) {
  // The copy starts at allocation, not lumaStart, so whatever the buffer holds around the picture
  // is compared along with the pixels.
  return std::vector<unsigned char>(f.allocation, f.allocation + f.frameSize);
}

TEST(CodecRoundTrip, DecoderRebuildsTheEncodersReconstruction) {
  // The last stream is big and fine enough for simple-profile frames to switch to Huffman tokens.
  struct Stream { int profile; int version; int filterMode; int varianceThreshold; int width, height, qBase; };
  int huffmanFrames = 0;
  for (const Stream s : {Stream{0, 8, 0, 0, 112, 80, 20}, Stream{3, 8, 2, 31, 112, 80, 20}, Stream{3, 8, 2, 0, 112, 80, 20},
                         Stream{3, 6, 2, 64, 112, 80, 20}, Stream{0, 8, 0, 0, 320, 240, 60}}) {
    SCOPED_TRACE(testing::Message() << "profile " << s.profile << " version " << s.version << " filter mode "
                                    << s.filterMode << " size " << s.width);
    const int kW = s.width, kH = s.height;
    VPEInitLibrary();
    VP6_VPInitLibrary();
    CP_INSTANCE* cpi = CreateCPInstance();
    ASSERT_EQ(VP6_InitFrameDetails(cpi, kW, kH), 0);
    VP6FrameHeader& h = cpi->fs.header;
    h.version = static_cast<uint8_t>(s.version);
    h.profile = static_cast<uint8_t>(s.profile);
    h.multiStream = s.profile == 0;
    h.predictionFilterMode = static_cast<uint8_t>(s.filterMode);
    h.varianceThreshold = static_cast<uint8_t>(s.varianceThreshold);
    h.mvLengthThreshold = 2;
    h.filterSelection = static_cast<uint8_t>(s.version == 8 ? 7 : 16);
    BrixYV12Buffer source{};
    ASSERT_EQ(BrixYV12_AllocFrameBuffer(&source, kW, kH, 16), 0);
    // The encoder is given a pointer to this local buffer, which is repainted in place for each
    // frame and freed by the test itself.
    cpi->source = &source;
    PB_INSTANCE* pbi = nullptr;
    ASSERT_EQ(VP6_StartDecoder(&pbi, kW, kH), 0);
    std::mt19937 rng(s.profile * 10 + s.filterMode);
    std::vector<unsigned char> out;
    for (int t = 0; t < 8; ++t) {
      const bool key = t == 0 || t == 5;
      Paint(&source, t);
      h.keyFrame = key;
      // With qBase 20 the inter frames climb from 26 to 62 and the key frames use 30; with qBase
      // 60 each sum passes 63 and is held there.
      h.qIndex = static_cast<uint8_t>(std::min(63, key ? s.qBase + 10 : s.qBase + 6 * t));
      h.goldenRefresh = t == 2 || t == 6;
      h.loopFilter = static_cast<uint8_t>(s.profile == 0 ? 0 : (t % 3 == 0 ? 0 : t % 3 == 1 ? 2 : 3));
      if (!key) vp6_test::RandomModes(&cpi->fs, rng, {30, true, false});
      ++cpi->frameNumber;
      out.assign(200000, 0);
      cpi->output = out.data();
      cpi->outputSize = static_cast<int32_t>(out.size());
      ASSERT_EQ(EncodeData(cpi), 0) << "frame " << t;
      // Cutting the buffer to the coded length keeps the zero fill behind the frame away from the
      // decoder.
      out.resize(cpi->frameSizeBits / 8);
      ASSERT_EQ(VP6_DecodeFrameToYUV(pbi, out.data(), static_cast<int32_t>(out.size())), 0) << "frame " << t;
      // Later inter frames predict from these buffers, so comparing after each frame stops at the
      // first one that drifts, not at a later one that inherits the error.
      ASSERT_EQ(Planes(pbi->fs.lastFrame), Planes(cpi->fs.lastFrame)) << "frame " << t;
      ASSERT_EQ(Planes(pbi->fs.goldenFrame), Planes(cpi->fs.goldenFrame)) << "frame " << t;
      huffmanFrames += pbi->fs.header.multiStream && pbi->fs.header.useHuffman;
    }
    VP6_StopDecoder(&pbi);
    BrixYV12_DeAllocFrameBuffer(&source);
    DeleteCPInstance(&cpi);
  }
  // The streams never set useHuffman themselves, so without this check the test could pass with
  // the Huffman path unused.
  EXPECT_GT(huffmanFrames, 0);
}

}  // namespace
