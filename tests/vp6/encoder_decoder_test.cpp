// The encoder checked by our own decoder: every frame it writes must decode to its own
// reconstruction, bit for bit, in every profile, filter setting and coding mode.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "vp6/decoder/decoder.h"
#include "vp6/encoder/frame_encoder.h"
#include "vp6/common/mode_coding.h"
#include "vp6/random_modes.h"

namespace {

// 7 by 5 macroblocks with 56x40 chroma planes; both sizes are multiples of 16, so no partial
// macroblock occurs.
constexpr int kW = 112, kH = 80;

// Draws one random number per luma pixel in raster order, so a given seed and sequence of calls
// reproduces the same pictures.
void Picture(BrixYV12Buffer* f, int t, std::mt19937& rng) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Raising t by one shifts this ramp two pixels left and one up, giving inter prediction real
      // motion to follow.
      int v = ((x + 2 * t) * 3 + (y + t) * 2) & 255;
      // Inverts some cells, 12 wide and 10 high, to create hard edges that do not line up with the
      // 8 and 16 pixel block grid.
      if (((x + t) / 12 + y / 10) % 3 == 0) v = 255 - v;
      // The XOR touches just the low three bits, so the noise cannot leave the byte range.
      f->lumaStart[y * f->lumaStride + x] = static_cast<unsigned char>(v ^ (rng() & 7));
    }
  for (int y = 0; y < kH / 2; ++y)
    for (int x = 0; x < kW / 2; ++x) {
      // Masking with 63 bounds chroma without clamping: 90 to 153 here, 107 to 170 on the next
      // line.
      f->uStart[y * f->chromaStride + x] = static_cast<unsigned char>(90 + ((x + t) & 63));
      f->vStart[y * f->chromaStride + x] = static_cast<unsigned char>(170 - ((y * 3 + t) & 63));
    }
}


// Compares the visible area alone, each side with its own stride, so borders and padding may
// differ. Stops at the first mismatch and fills where in that case only.
bool SamePlanes(const BrixYV12Buffer& a, const BrixYV12Buffer& b, std::string* where) {
  for (int plane = 0; plane < 3; ++plane) {
    const unsigned char* pa = plane == 0 ? a.lumaStart : plane == 1 ? a.uStart : a.vStart;
    const unsigned char* pb = plane == 0 ? b.lumaStart : plane == 1 ? b.uStart : b.vStart;
    const int sa = plane == 0 ? a.lumaStride : a.chromaStride, sb = plane == 0 ? b.lumaStride : b.chromaStride;
    const int w = plane == 0 ? kW : kW / 2, h = plane == 0 ? kH : kH / 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (pa[y * sa + x] != pb[y * sb + x]) {
          *where = "plane " + std::to_string(plane) + " at " + std::to_string(x) + "," + std::to_string(y);
          return false;
        }
  }
  return true;
}

TEST(EncoderDecoder, EveryFrameDecodesToTheReconstruction) {
  struct Setting {
    const char* name;
    int version, profile, filterMode, varianceThreshold, mvLength, selection, loopFilter;
  } settings[] = {
      {"simple", 8, 0, 0, 0, 0, 0, 0},
      {"simple v6", 6, 0, 0, 0, 0, 0, 0},
      {"advanced adaptive, loop filter", 8, 3, 2, 31, 3, 5, 2},
      {"advanced adaptive, no loop filter", 8, 3, 2, 31, 3, 10, 0},
      {"advanced bicubic by threshold 0, loop filter 3", 8, 3, 2, 0, 0, 3, 3},
      {"advanced bilinear", 8, 3, 0, 0, 0, 16, 2},
      {"advanced v6", 6, 3, 2, 64, 4, 16, 2},
  };
  VPEInitLibrary();
  VP6_VPInitLibrary();
  for (const auto& s : settings) {
    SCOPED_TRACE(s.name);
    CP_INSTANCE* cpi = CreateCPInstance();
    // One encoder and one decoder live through all six frames, so a mismatch in carried state,
    // such as probabilities or references, surfaces in later frames.
    ASSERT_EQ(VP6_InitFrameDetails(cpi, kW, kH), 0);
    PB_INSTANCE* pbi = nullptr;
    ASSERT_EQ(VP6_StartDecoder(&pbi, kW, kH), 0);
    BrixYV12Buffer source{};
    ASSERT_EQ(BrixYV12_AllocFrameBuffer(&source, kW, kH, 16), 0);
    cpi->source = &source;
    VP6FrameHeader& h = cpi->fs.header;
    h.version = static_cast<uint8_t>(s.version);
    h.profile = static_cast<uint8_t>(s.profile);
    // Set for the simple profile and cleared for the advanced one, so the settings cover both
    // values.
    h.multiStream = s.profile == 0;
    h.predictionFilterMode = static_cast<uint8_t>(s.filterMode);
    h.varianceThreshold = static_cast<uint8_t>(s.varianceThreshold);
    h.mvLengthThreshold = static_cast<uint8_t>(s.mvLength);
    h.filterSelection = static_cast<uint8_t>(s.selection);
    h.loopFilter = static_cast<uint8_t>(s.loopFilter);
    // Seeded anew for each setting, so a failure under one setting does not depend on those before
    // it.
    std::mt19937 rng(77);
    std::vector<unsigned char> out;
    for (int f = 0; f < 6; ++f) {
      Picture(&source, f, rng);
      // The second key frame, at 4, checks that both sides restart alike after carrying state from
      // inter frames.
      const bool key = f == 0 || f == 4;
      if (!key) vp6_test::RandomModes(&cpi->fs, rng, {80, true, true});
      h.keyFrame = key;
      // Runs through 8, 17, 26, 35 and 44, then jumps to 63 for the last frame.
      h.qIndex = static_cast<uint8_t>(f == 5 ? 63 : 8 + 9 * f);
      h.goldenRefresh = f == 2;
      ++cpi->frameNumber;
      // The vector was cut to the frame size in the previous round, so it is restored to full
      // length, and output is set again because the storage may move.
      out.assign(300000, 0);
      cpi->output = out.data();
      cpi->outputSize = static_cast<int32_t>(out.size());
      ASSERT_EQ(EncodeData(cpi), 0);
      // Cuts the buffer to the bytes written, so the decoder is told the true frame length and not
      // the capacity.
      out.resize(cpi->frameSizeBits / 8);
      ASSERT_EQ(VP6_DecodeFrameToYUV(pbi, out.data(), static_cast<int32_t>(out.size())), 0) << "frame " << f;
      std::string where;
      ASSERT_TRUE(SamePlanes(cpi->fs.lastFrame, pbi->fs.lastFrame, &where)) << "frame " << f << ": " << where;
      // A wrong golden refresh is caught in the frame where it happens, even if no later block
      // refers to it.
      ASSERT_TRUE(SamePlanes(cpi->fs.goldenFrame, pbi->fs.goldenFrame, &where)) << "golden, frame " << f << ": " << where;
    }
    BrixYV12_DeAllocFrameBuffer(&source);
    VP6_StopDecoder(&pbi);
    DeleteCPInstance(&cpi);
  }
}

// Whatever vectors the mode decision leaves in the records, the frame that comes out decodes to
// the reconstruction: inconsistent near vectors, stray vectors on zero modes, differences too
// large for the bitstream, unknown block modes.
TEST(EncoderDecoder, InconsistentVectorsAreMadeDecodable) {
  VPEInitLibrary();
  VP6_VPInitLibrary();
  CP_INSTANCE* cpi = CreateCPInstance();
  ASSERT_EQ(VP6_InitFrameDetails(cpi, kW, kH), 0);
  PB_INSTANCE* pbi = nullptr;
  ASSERT_EQ(VP6_StartDecoder(&pbi, kW, kH), 0);
  BrixYV12Buffer source{};
  ASSERT_EQ(BrixYV12_AllocFrameBuffer(&source, kW, kH, 16), 0);
  cpi->source = &source;
  VP6FrameHeader& h = cpi->fs.header;
  h.version = 8;
  h.profile = 3;
  h.predictionFilterMode = 2;
  h.varianceThreshold = 31;
  h.filterSelection = 5;
  h.loopFilter = 2;
  std::mt19937 rng(5);
  std::vector<unsigned char> out;
  for (int f = 0; f < 4; ++f) {
    Picture(&source, f, rng);
    h.keyFrame = f == 0;
    h.qIndex = 30;
    if (f > 0) {
      VP6FrameState& fs = cpi->fs;
      for (int r = 0; r < fs.mbRows - 6; ++r)
        for (int c = 0; c < fs.mbCols - 6; ++c) {
          VP6MacroblockInfo& mb = *VP6_MbAt(&fs, r, c);
          // Starts from an empty record, so nothing that EncodeData left from the previous frame
          // mixes with the random values.
          mb = VP6MacroblockInfo{};
          // Gives 0 to 9, drawn independently of the vectors, so a mode that implies no motion can
          // still carry one.
          mb.mode = static_cast<uint8_t>(rng() % 10);
          // rng() % 121 is 0 to 120, so each component lies between -60 and 60.
          mb.mv = {static_cast<int16_t>(static_cast<int>(rng() % 121) - 60), static_cast<int16_t>(static_cast<int>(rng() % 121) - 60)};
          // Vectors far past the border: both sides must limit their reads the same way.
          if (rng() % 4 == 0) mb.mv.x = static_cast<int16_t>(mb.mv.x > 0 ? 1000 : -1000);
          // Keeps the sign of the drawn value, with 0 going to -1000. About one vector in six is
          // affected, independently of the horizontal component.
          if (rng() % 6 == 0) mb.mv.y = static_cast<int16_t>(mb.mv.y > 0 ? 1000 : -1000);
          // Block modes and vectors are filled whatever the macroblock mode is, so they are often
          // stray data that must not disturb the result.
          for (int b = 0; b < 4; ++b) {
            mb.blockModes[b] = static_cast<uint8_t>(rng() % 10);
            mb.blockMv[b] = {static_cast<int16_t>(static_cast<int>(rng() % 121) - 60), static_cast<int16_t>(rng() % 9)};
          }
        }
    }
    ++cpi->frameNumber;
    out.assign(300000, 0);
    cpi->output = out.data();
    cpi->outputSize = static_cast<int32_t>(out.size());
    ASSERT_EQ(EncodeData(cpi), 0);
    out.resize(cpi->frameSizeBits / 8);
    ASSERT_EQ(VP6_DecodeFrameToYUV(pbi, out.data(), static_cast<int32_t>(out.size())), 0) << "frame " << f;
    std::string where;
    // The encoder's reconstruction must reflect the vectors it really wrote, not the ones planted
    // above, or the two pictures would differ here.
    ASSERT_TRUE(SamePlanes(cpi->fs.lastFrame, pbi->fs.lastFrame, &where)) << "frame " << f << ": " << where;
  }
  BrixYV12_DeAllocFrameBuffer(&source);
  VP6_StopDecoder(&pbi);
  DeleteCPInstance(&cpi);
}

}  // namespace
