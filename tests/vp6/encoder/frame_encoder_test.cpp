// Tests of the frame encoding pass: DC prediction, synthetic key and inter frames against a
// reconstruction computed here from the decoded levels, the Huffman switch, the re-encode loop.
#include "vp6/encoder/frame_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "vp6/decoder/entropy_decoder.h"
#include "vp6/common/inverse_transform.h"
#include "vp6/common/token_coding.h"

namespace {

constexpr int kW = 96, kH = 64;

// Gradient background with a bright box at (boxX, boxY) and some texture.
void Picture(BrixYV12Buffer* f, int boxX, int boxY, int seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      int v = (x * 2 + y) & 255;
      if (x >= boxX && x < boxX + 24 && y >= boxY && y < boxY + 20) v = 230 - (x - boxX) * 3;
      f->lumaStart[y * f->lumaStride + x] = static_cast<unsigned char>(v ^ (rng() & 3));
    }
  for (int y = 0; y < kH / 2; ++y)
    for (int x = 0; x < kW / 2; ++x) {
      f->uStart[y * f->chromaStride + x] = static_cast<unsigned char>(100 + x);
      f->vStart[y * f->chromaStride + x] = static_cast<unsigned char>(160 - y + ((x >= boxX / 2 && x < boxX / 2 + 12) ? 40 : 0));
    }
}

struct Fixture {
  Fixture(int profile = 0, int version = 8) {
    VPEInitLibrary();
    cpi = CreateCPInstance();
    EXPECT_EQ(VP6_InitFrameDetails(cpi, kW, kH), 0);
    VP6FrameHeader& h = cpi->fs.header;
    h.version = static_cast<uint8_t>(version);
    h.profile = static_cast<uint8_t>(profile);
    h.multiStream = profile == 0;
    h.predictionFilterMode = profile == 0 ? 0 : 2;
    h.varianceThreshold = 31;
    h.mvLengthThreshold = 3;
    h.filterSelection = 5;
    EXPECT_EQ(BrixYV12_AllocFrameBuffer(&source, kW, kH, 16), 0);
    cpi->source = &source;
    out.resize(100000);
  }
  ~Fixture() {
    BrixYV12_DeAllocFrameBuffer(&source);
    DeleteCPInstance(&cpi);
  }
  int Encode(bool key, int q) {
    cpi->fs.header.keyFrame = key;
    cpi->fs.header.qIndex = static_cast<uint8_t>(q);
    ++cpi->frameNumber;
    out.assign(100000, 0);
    cpi->output = out.data();
    cpi->outputSize = static_cast<int32_t>(out.size());
    int rc = EncodeData(cpi);
    if (rc == 0) out.resize(cpi->frameSizeBits / 8);
    return rc;
  }
  CP_INSTANCE* cpi;
  BrixYV12Buffer source{};
  std::vector<unsigned char> out;
};

// An independent rebuild of the visible picture from the decoded levels and modes, for the
// modes whose prediction needs no sub-pixel filter: intra, zero vectors and whole-pel vectors.
class ReferenceDecoder {
 public:
  ReferenceDecoder() {
    EXPECT_EQ(VP6_InitFrameDetails(&fs, kW, kH), 0);
    q = VP6_CreateQuantizer();
    for (auto* f : {&cur, &last, &golden}) f->assign(kW * kH * 3 / 2, 0);
  }
  ~ReferenceDecoder() {
    VP6_DeleteFrameDetails(&fs);
    VP6_DeleteQuantizer(&q);
  }
  int Decode(const std::vector<unsigned char>& frame) {
    const int blocks = fs.visibleMbs * 6;
    std::vector<int16_t> levels(blocks * 64);
    std::vector<uint8_t> lastPos(blocks);
    int rc = VP6_ReadFrameEntropy(&fs, frame.data(), static_cast<int32_t>(frame.size()), levels.data(), lastPos.data());
    if (rc) return rc;
    q->FrameQIndex = fs.header.qIndex;
    VP6_UpdateQ(q);
    struct Rec { int frame = 4, level = 0; };
    std::vector<Rec> above[3] = {std::vector<Rec>(kW / 8), std::vector<Rec>(kW / 16), std::vector<Rec>(kW / 16)};
    int lastDc[3][3] = {{0, 0, 0}, {128, 0, 0}, {128, 0, 0}};
    int block = 0;
    for (int r = 0; r < kH / 16; ++r) {
      Rec left[4];
      for (int c = 0; c < kW / 16; ++c) {
        const VP6MacroblockInfo& mb = *VP6_MbAt(&fs, r, c);
        for (int b = 0; b < 6; ++b, ++block) {
          int plane = b < 4 ? 0 : b - 3;
          Rec& a = plane == 0 ? above[0][2 * c + (b & 1)] : above[plane][c];
          Rec& l = left[b < 4 ? b >> 1 : b - 2];
          int f = VP6_Mode2Frame[mb.mode];
          int pred = lastDc[plane][f];
          if (a.frame == f && l.frame == f) {
            int s = a.level + l.level;
            pred = (s + (s < 0 ? 1 : 0)) >> 1;
          } else if (a.frame == f) {
            pred = a.level;
          } else if (l.frame == f) {
            pred = l.level;
          }
          int16_t* lv = &levels[block * 64];
          lv[0] = static_cast<int16_t>(lv[0] + pred);
          a = l = {f, lv[0]};
          lastDc[plane][f] = lv[0];
          int16_t residual[64];
          idctc[lastPos[block]](lv, q->DequantCoeffs, residual);
          Rebuild(mb, plane, b, r, c, residual);
        }
      }
    }
    last.swap(cur);
    if (fs.header.keyFrame || fs.header.goldenRefresh) golden = last;
    return 0;
  }
  // Visible plane `plane` of the last decoded picture.
  unsigned char Pixel(int plane, int x, int y) const { return last[PlaneOffset(plane) + y * Width(plane) + x]; }
  static int Width(int plane) { return plane ? kW / 2 : kW; }
  static int Height(int plane) { return plane ? kH / 2 : kH; }
  VP6FrameState fs{};

 private:
  static int PlaneOffset(int plane) { return plane == 0 ? 0 : plane == 1 ? kW * kH : kW * kH * 5 / 4; }
  void Rebuild(const VP6MacroblockInfo& mb, int plane, int b, int r, int c, const int16_t* residual) {
    const int w = Width(plane), h = Height(plane);
    const int x0 = plane == 0 ? c * 16 + (b & 1) * 8 : c * 8, y0 = plane == 0 ? r * 16 + (b >> 1) * 8 : r * 8;
    const std::vector<unsigned char>& ref = VP6_Mode2Frame[mb.mode] == 2 ? golden : last;
    int dx = 0, dy = 0;
    if (mb.mode != MODE_INTRA && mb.mode != MODE_PREV_ZERO && mb.mode != MODE_GOLDEN_ZERO) {
      const int shift = plane == 0 ? 2 : 3;
      ASSERT_EQ(mb.mv.x % (1 << shift), 0) << "the reference decoder handles whole-pel vectors only";
      ASSERT_EQ(mb.mv.y % (1 << shift), 0);
      dx = mb.mv.x >> shift;
      dy = mb.mv.y >> shift;
    }
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        int p = 128;
        if (mb.mode != MODE_INTRA) {
          // Outside the picture the reference repeats its edge samples.
          int sx = std::clamp(x0 + x + dx, 0, w - 1), sy = std::clamp(y0 + y + dy, 0, h - 1);
          p = ref[PlaneOffset(plane) + sy * w + sx];
        }
        cur[PlaneOffset(plane) + (y0 + y) * w + x0 + x] =
            static_cast<unsigned char>(std::clamp(p + residual[y * 8 + x], 0, 255));
      }
  }
  QUANTIZER* q;
  std::vector<unsigned char> cur, last, golden;
};

void ExpectSameAsEncoder(const ReferenceDecoder& d, const CP_INSTANCE* cpi, const char* what) {
  const BrixYV12Buffer& e = cpi->fs.lastFrame;  // the encoder's reconstruction after the swap
  for (int plane = 0; plane < 3; ++plane) {
    const unsigned char* start = plane == 0 ? e.lumaStart : plane == 1 ? e.uStart : e.vStart;
    const int stride = plane == 0 ? e.lumaStride : e.chromaStride;
    for (int y = 0; y < ReferenceDecoder::Height(plane); ++y)
      for (int x = 0; x < ReferenceDecoder::Width(plane); ++x)
        ASSERT_EQ(d.Pixel(plane, x, y), start[y * stride + x]) << what << " plane " << plane << " at " << x << "," << y;
  }
}

TEST(DcPrediction, NeighboursAndLastDcTable) {
  Fixture fx;
  CP_INSTANCE* cpi = fx.cpi;
  VP6_ResetAboveContext(cpi);
  VP6_ResetLeftContext(cpi);
  EXPECT_EQ(predictDCValue(cpi, 0, 0, 0), 0);    // luma, nothing coded yet
  EXPECT_EQ(predictDCValue(cpi, 0, 4, 0), 128);  // intra U
  EXPECT_EQ(predictDCValue(cpi, 0, 5, 1), 0);    // inter V
  struct Case {
    int aboveFrame, aboveLevel, leftFrame, leftLevel, frame, expect;
  } cases[] = {
      {1, -3, 1, 0, 1, -1},  // (-3 + 0) / 2 truncates toward zero
      {1, 5, 1, 8, 1, 6},
      {1, -7, 2, 9, 1, -7},  // only the above matches
      {0, -7, 2, 9, 2, 9},   // only the left matches
      {0, 3, 0, 4, 2, 0},    // neither: the last DC of (plane, frame)
  };
  for (const auto& c : cases) {
    cpi->aboveDc[0][2] = {0, static_cast<uint8_t>(c.aboveFrame), static_cast<int16_t>(c.aboveLevel)};
    cpi->leftDc[0] = {0, static_cast<uint8_t>(c.leftFrame), static_cast<int16_t>(c.leftLevel)};
    EXPECT_EQ(predictDCValue(cpi, 1, 0, c.frame), c.expect);
  }
}

// Key and inter frames of a synthetic sequence at fixed quantisers, with intra, zero-vector,
// golden and whole-pel-vector macroblocks and skipped ones; each rebuilt here from the decoded
// levels must equal the encoder's own reconstruction.
TEST(FrameEncoder, SyntheticSequenceMatchesIndependentRebuild) {
  Fixture fx;
  ReferenceDecoder d;
  CP_INSTANCE* cpi = fx.cpi;
  for (int q : {10, 40, 63}) {
    SCOPED_TRACE(testing::Message() << "q " << q);
    Picture(&fx.source, 8, 8, 1);
    ASSERT_EQ(fx.Encode(true, q), 0);
    ASSERT_EQ(d.Decode(fx.out), 0);
    ExpectSameAsEncoder(d, cpi, "key");
    for (int f = 1; f <= 3; ++f) {
      Picture(&fx.source, 8 + 4 * f, 8 + 2 * f, 1 + f);
      VP6FrameState& fs = cpi->fs;
      for (int r = 0; r < kH / 16; ++r)
        for (int c = 0; c < kW / 16; ++c) {
          VP6MacroblockInfo mb{};
          switch ((r * 7 + c + f) % 6) {
            case 0: mb.mode = MODE_INTRA; break;
            case 1: mb.mode = MODE_PREV_ZERO; break;
            case 2: mb.mode = MODE_GOLDEN_ZERO; break;
            case 3: mb.mode = MODE_PREV_NEW; mb.mv = {-16, -8}; break;  // whole pixels in both planes
            case 4: mb.mode = MODE_PREV_ZERO; mb.skip = 1; break;
            default: mb.mode = MODE_GOLDEN_NEW; mb.mv = {16, 0}; mb.skip = f == 2; break;
          }
          *VP6_MbAt(&fs, r, c) = mb;
        }
      fs.header.goldenRefresh = f == 2;
      ASSERT_EQ(fx.Encode(false, q), 0);
      ASSERT_EQ(d.Decode(fx.out), 0);
      ExpectSameAsEncoder(d, cpi, "inter");
    }
  }
  // Coarser quantisers give smaller frames.
  Picture(&fx.source, 8, 8, 1);
  ASSERT_EQ(fx.Encode(true, 5), 0);
  size_t coarse = fx.out.size();
  ASSERT_EQ(fx.Encode(true, 60), 0);
  EXPECT_LT(coarse, fx.out.size());
}

// The simple profile switches to Huffman tokens strictly above 72000 estimated bits.
TEST(FrameEncoder, HuffmanSwitchAtTheBoundary) {
  Fixture fx;
  Picture(&fx.source, 8, 8, 1);
  CP_INSTANCE* cpi = fx.cpi;
  cpi->fs.header.keyFrame = 1;
  cpi->fs.header.qIndex = 50;
  EncodeFrameMbs(cpi);
  const uint32_t shannon = VP6_ShannonCost(cpi);
  ASSERT_LT(shannon, 72000u);
  struct { uint32_t estimate; int huffman; } rows[] = {{72000, 0}, {72001, 1}};
  for (auto row : rows) {
    cpi->frameModeCost = (row.estimate - shannon) << 6;
    ASSERT_EQ(fx.Encode(true, 50), 0);
    EXPECT_EQ(cpi->fs.header.useHuffman, row.huffman) << row.estimate;
    ReferenceDecoder d;
    ASSERT_EQ(d.Decode(fx.out), 0);
    EXPECT_EQ(d.fs.header.useHuffman, row.huffman);
    ExpectSameAsEncoder(d, cpi, "huffman boundary");
  }
}

// A stand-in rate control: RegulateQ keeps the index, ClampAndUpdateQ applies the clamp.
struct FakeRate {
  int index = 30;
  int activeWorstSet = -1;
  int corrections = 0;
  static void Update(void* c, uint32_t) { ++static_cast<FakeRate*>(c)->corrections; }
  static int Regulate(void* c, int32_t) { return static_cast<FakeRate*>(c)->index; }
  static void Clamp(void* c, int index) { static_cast<FakeRate*>(c)->index = index; }
  static int Current(void* c) { return static_cast<FakeRate*>(c)->index; }
  static void ActiveWorst(void* c, int index) {
    auto* r = static_cast<FakeRate*>(c);
    if (r->activeWorstSet < 0) r->activeWorstSet = index;  // the first lowering
  }
  VP6RegulateHooks Hooks() { return {this, Update, Regulate, Clamp, Current, ActiveWorst}; }
};

// Inside the window one pass; a frame that stays too big steps down one index a pass until the cap.
TEST(FrameEncoder, ReencodeLoopWindowAndCap) {
  Fixture fx;
  Picture(&fx.source, 8, 8, 1);
  CP_INSTANCE* cpi = fx.cpi;
  cpi->fs.header.keyFrame = 1;
  cpi->output = fx.out.data();
  cpi->outputSize = static_cast<int32_t>(fx.out.size());
  FakeRate rate;
  VP6RegulateHooks hooks = rate.Hooks();
  cpi->fs.header.qIndex = 30;
  VP6FrameWindow wide{{1 << 30, 0, 0, 60}, 1000, 0, 0, 0};
  ASSERT_EQ(EncodeData(cpi, wide, hooks), 0);
  EXPECT_EQ(cpi->reencodeCount, 1);
  EXPECT_EQ(rate.corrections, 0);
  VP6FrameWindow tiny{{1, 0, 0, 60}, 1, 0, 0, 0};  // every estimate is too big
  ASSERT_EQ(EncodeData(cpi, tiny, hooks), 0);
  EXPECT_EQ(cpi->reencodeCount, kMaxReencodes);
  EXPECT_EQ(cpi->fs.header.qIndex, 30 - (kMaxReencodes - 1));
  // Whatever index the loop ended on, the packed frame decodes to the reconstruction.
  fx.out.resize(cpi->frameSizeBits / 8);
  ReferenceDecoder d;
  ASSERT_EQ(d.Decode(fx.out), 0);
  ExpectSameAsEncoder(d, cpi, "after re-encoding");
  // Too small: the index moves up towards the finer end, not past the upper bound.
  rate.index = 10;
  cpi->fs.header.qIndex = 10;
  VP6FrameWindow huge{{1 << 30, 1 << 29, 0, 12}, 1 << 29, 0, 0, 0};
  fx.out.assign(100000, 0);
  cpi->output = fx.out.data();
  ASSERT_EQ(EncodeData(cpi, huge, hooks), 0);
  EXPECT_EQ(cpi->fs.header.qIndex, 12);
  // The simple loop: a rate control that never settles is capped too.
  struct Restless {
    static int Next(void*, CP_INSTANCE* c, uint32_t, const VP6SizeWindow&) { return c->fs.header.qIndex == 30 ? 31 : 30; }
  };
  VP6RateHooks simple{nullptr, Restless::Next};
  VP6SizeWindow never{1, 0, 0, 63};
  fx.out.assign(100000, 0);
  cpi->output = fx.out.data();
  ASSERT_EQ(EncodeData(cpi, &never, &simple), 0);
  EXPECT_EQ(cpi->reencodeCount, kMaxReencodes);
}

// At the active worst index and above the worst allowed one, a frame over the high limit lowers
// the active worst index by one for each started 6 percent.
TEST(FrameEncoder, ActiveWorstIndexLowered) {
  Fixture fx;
  Picture(&fx.source, 8, 8, 1);
  CP_INSTANCE* cpi = fx.cpi;
  cpi->fs.header.keyFrame = 1;
  cpi->fs.header.qIndex = 40;
  EncodeFrameMbs(cpi);
  const uint32_t estimate = VP6_ShannonCost(cpi);
  const int32_t high = static_cast<int32_t>(estimate * 100 / 115);
  const int64_t p = (static_cast<int64_t>(estimate) - high) * 100 / high;
  const int steps = static_cast<int>((p + 5) / 6);
  ASSERT_GE(steps, 2);
  FakeRate rate;
  rate.index = 40;
  VP6RegulateHooks hooks = rate.Hooks();
  cpi->output = fx.out.data();
  cpi->outputSize = static_cast<int32_t>(fx.out.size());
  VP6FrameWindow w{{high, 0, 40, 60}, high, 40, 32, 0};
  ASSERT_EQ(EncodeData(cpi, w, hooks), 0);
  EXPECT_EQ(rate.activeWorstSet, 40 - steps);
}

TEST(FrameEncoder, SizeWindows) {
  struct Row {
    VP6WindowInputs in;
    int32_t high, low, lowerQ, upperQ;
  } rows[] = {
      // key, buffer at the optimal level: 12T/8 and 2T/8; index at least 20
      {{1, 800, 1, 0, 100, 100, 0, 0, 100, 8, 32, 62}, 1200, 200, 20, 60},
      // key, buffer below it
      {{1, 800, 1, 0, 50, 100, 0, 0, 100, 24, 32, 50}, 1000, 0, 24, 50},
      // inter below the optimal level: T x max(allowed, 125) / 100 and 3T/8; file playback: twice max(T, per frame)
      {{0, 800, 1, 0, 50, 100, 600, 0, 100, 8, 32, 60}, 1000, 300, 8, 60},
      {{0, 800, 1, 0, 50, 100, 900, 1, 100, 8, 32, 60}, 1800, 300, 8, 60},
      // inter at or above it: max(allowed, 150) and 5T/8, or 4T/8 for file playback
      {{0, 800, 1, 0, 150, 100, 600, 0, 200, 8, 32, 60}, 1600, 500, 8, 60},
      {{0, 800, 1, 0, 150, 100, 600, 1, 200, 8, 32, 60}, 1600, 400, 8, 60},
      // no buffer model, or the second pass
      {{0, 800, 0, 0, 0, 0, 0, 0, 0, 8, 32, 60}, 1000, 200, 8, 60},
      {{0, 800, 1, 1, 0, 0, 0, 0, 0, 8, 32, 60}, 1000, 200, 8, 60},
  };
  for (const auto& r : rows) {
    VP6SizeWindow w = VP6_ComputeSizeWindow(r.in).size;
    EXPECT_EQ(w.high, r.high);
    EXPECT_EQ(w.low, r.low);
    EXPECT_EQ(w.lowerQ, r.lowerQ);
    EXPECT_EQ(w.upperQ, r.upperQ);
  }
}

// The first pass of a two-pass encode measures blocks without a token list, and rebuilds the
// picture exactly as the real pass does.
TEST(FrameEncoder, FirstPassRebuildsWithoutTokens) {
  Fixture fx;
  Picture(&fx.source, 8, 8, 1);
  CP_INSTANCE* cpi = fx.cpi;
  cpi->fs.header.keyFrame = 1;
  cpi->fs.header.qIndex = 33;
  EncodeFrameMbs(cpi);
  ASSERT_GT(cpi->tokenCount, 0);
  const BrixYV12Buffer& rec = cpi->fs.newFrame;
  std::vector<unsigned char> real(rec.allocation, rec.allocation + rec.frameSize);
  cpi->firstPass = 1;
  EncodeFrameMbs(cpi);
  EXPECT_EQ(cpi->tokenCount, 0);
  EXPECT_EQ(0, memcmp(real.data(), rec.allocation, real.size()));
}

TEST(FrameEncoder, OversizeFrameIsReportedNotWritten) {
  Fixture fx;
  Picture(&fx.source, 8, 8, 1);
  std::vector<unsigned char> small(64, 0xEE);
  fx.cpi->fs.header.keyFrame = 1;
  fx.cpi->fs.header.qIndex = 63;
  fx.cpi->output = small.data();
  fx.cpi->outputSize = 60;
  EXPECT_EQ(EncodeData(fx.cpi), -1);
  EXPECT_EQ(fx.cpi->overflowed, 1);
  EXPECT_EQ(small[60], 0xEE);
}

}  // namespace
