// Decoder: key frames, every macroblock mode against its reference, golden refresh, refused
// frames, crafted vectors and DC prediction.
#include "vp6/decoder/decoder.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "vp6/common/bool_coder.h"
#include "vp6/decoder/entropy_decoder.h"
#include "vp6/common/mode_coding.h"
#include "vp6/common/token_coding.h"
#include "vp6/postproc/yuv_config.h"
#include "vp6/vp6_test_util.h"

namespace {

constexpr int kW = 96, kH = 64;

// Writes frames with chosen levels, modes and vectors through the encoder's bitstream writer.
struct Writer {
  explicit Writer(int w = kW, int h = kH, int profile = 0) {
    VPEInitLibrary();
    cpi = CreateCPInstance();
    EXPECT_EQ(VP6_InitFrameDetails(cpi, w, h), 0);
    VP6FrameHeader& hd = cpi->fs.header;
    hd.version = 8;
    hd.profile = static_cast<uint8_t>(profile);
    hd.multiStream = profile == 0;
    hd.predictionFilterMode = profile == 0 ? 0 : 2;
    hd.filterSelection = profile == 0 ? 14 : 5;
  }
  ~Writer() { DeleteCPInstance(&cpi); }
  std::vector<unsigned char> Frame(bool key, const std::vector<int16_t>& levels, int q = 40, bool golden = false) {
    cpi->fs.header.keyFrame = key;
    cpi->fs.header.qIndex = static_cast<uint8_t>(q);
    cpi->fs.header.goldenRefresh = golden;
    ++cpi->frameNumber;
    if (key) VP6_StartKeyFrameProbs(&cpi->fs);
    std::vector<unsigned char> out(400000, 0);
    EXPECT_EQ(vp6test::TokenizeAndPack(cpi, levels, out), 0);
    return out;
  }
  std::vector<int16_t> Zero() const { return std::vector<int16_t>(cpi->fs.visibleMbs * 6 * 64, 0); }
  CP_INSTANCE* cpi;
};

struct Decoder {
  Decoder(int w = kW, int h = kH) {
    VP6_VPInitLibrary();
    EXPECT_EQ(VP6_StartDecoder(&pbi, w, h), 0);
  }
  ~Decoder() { VP6_StopDecoder(&pbi); }
  int Decode(const std::vector<unsigned char>& f) {
    return VP6_DecodeFrameToYUV(pbi, f.data(), static_cast<int32_t>(f.size()));
  }
  PB_INSTANCE* pbi = nullptr;
};

// A frame's three planes, borders included, for comparisons.
std::vector<unsigned char> Snapshot(const BrixYV12Buffer& f) {
  return std::vector<unsigned char>(f.allocation, f.allocation + f.frameSize);
}

const unsigned char* Plane(const BrixYV12Buffer& f, int p) { return p == 0 ? f.lumaStart : p == 1 ? f.uStart : f.vStart; }

TEST(Decoder, BoolDecoderWorkedVector) {
  const unsigned char bytes[] = {0x80, 0x00, 0x00, 0x00};
  VP6BoolDecoder bd;
  VP6_StartDecode(&bd, bytes, 4);
  EXPECT_EQ(VP6_DecodeBool(&bd, 128), 1);
  EXPECT_EQ(bd.range, 254u);
}

// A key frame written by hand: one partition, no probability updates, every block empty.
std::vector<unsigned char> KeyFrameWithoutUpdates(int q) {
  std::vector<unsigned char> f(4096, 0);
  f[0] = static_cast<unsigned char>(q << 1);  // key frame, one partition
  f[1] = (8 << 3) | (3 << 1);                 // version 8, advanced profile, progressive
  VP6BoolCoder bc;
  VP6_StartEncode(&bc, f.data() + 2, 4000);
  for (int v : {kH / 16, kW / 16, kH / 16, kW / 16}) AddBitsToBuffer(&bc, v, 8);
  AddBitsToBuffer(&bc, 0, 2);  // no scaling
  AddBitsToBuffer(&bc, 0, 2);  // bilinear prediction
  AddBitsToBuffer(&bc, 5, 4);  // bicubic set
  AddBitsToBuffer(&bc, 0, 1);  // no Huffman
  for (int t = 0; t < 2; ++t)
    for (int n = 0; n < kDcNodes; ++n) VP6_EncodeBool(&bc, 0, VP6_DcUpdateProbs[t][n]);
  VP6_EncodeBool(&bc, 0, 128);  // no scan-band update
  for (int s = 0; s < 2; ++s)
    for (int n = 0; n < kZrlNodes; ++n) VP6_EncodeBool(&bc, 0, ZrlUpdateProbs[s][n]);
  for (int c = 0; c < 3; ++c)
    for (int t = 0; t < 2; ++t)
      for (int b = 0; b < kAcBands; ++b)
        for (int n = 0; n < kDcNodes; ++n) VP6_EncodeBool(&bc, 0, VP6_AcUpdateProbs[c][t][b][n]);
  VP6EntropyProbs probs{};
  std::memset(probs.dcProbs, 128, sizeof probs.dcProbs);
  VP6_ConfigureContexts(&probs);
  for (int mb = 0; mb < (kW / 16) * (kH / 16); ++mb)
    for (int b = 0; b < 6; ++b) {
      VP6_EncodeBool(&bc, 0, probs.dcContextProbs[b < 4 ? 0 : 1][0][0]);  // DC zero
      VP6_EncodeBool(&bc, 0, 128);                                        // end of block
      VP6_EncodeBool(&bc, 0, 128);
    }
  VP6_StopEncode(&bc);
  f.resize(2 + bc.position);
  return f;
}

// A key frame without updates resets every DC and AC probability to 128, whatever the stream
// held before; empty blocks give grey luma, chroma from the intra DC of 128; borders repeat the
// picture and the golden frame equals the last frame.
TEST(Decoder, KeyFrameWithoutUpdates) {
  Writer w;
  Decoder d;
  std::mt19937 rng(4);
  ASSERT_EQ(d.Decode(w.Frame(true, vp6test::RandomLevels(rng, w.cpi->fs.visibleMbs * 6), 30)), 0);
  ASSERT_NE(d.pbi->fs.probs.dcProbs[0][0], 128) << "the writer's frame carried updates";
  ASSERT_EQ(d.Decode(KeyFrameWithoutUpdates(63)), 0);
  const VP6FrameState& fs = d.pbi->fs;
  for (int p = 0; p < 2; ++p)
    for (int n = 0; n < kDcNodes; ++n) EXPECT_EQ(fs.probs.dcProbs[p][n], 128) << p << " " << n;
  for (const auto& plane : fs.probs.acProbs)
    for (const auto& context : plane)
      for (const auto& band : context)
        for (uint8_t prob : band) ASSERT_EQ(prob, 128);
  EXPECT_EQ(0, std::memcmp(fs.probs.zeroRunProbs, ZeroRunProbDefaults, sizeof ZeroRunProbDefaults));
  const int chroma = std::min(255, 128 + ((128 * 4 * VP6_DcQuant[63] + 15) >> 5));
  for (int p = 0; p < 3; ++p) {
    const int pitch = p == 0 ? fs.lastFrame.lumaStride : fs.lastFrame.chromaStride;
    const int w = p == 0 ? kW : kW / 2, h = p == 0 ? kH : kH / 2;
    for (int y = -4; y < h + 4; ++y)
      for (int x = -4; x < w + 4; ++x)
        ASSERT_EQ(Plane(fs.lastFrame, p)[y * pitch + x], p == 0 ? 128 : chroma) << p << " " << x << "," << y;
  }
  EXPECT_EQ(Snapshot(fs.lastFrame), Snapshot(fs.goldenFrame));
  EXPECT_EQ(d.pbi->avgQIndex, 63);
}

// Inter frames with whole-pixel vectors and no residual: every macroblock must equal its
// reference (last or golden, by mode) moved by its vector; split macroblocks per block.
void RandomModes(VP6FrameState& fs, std::mt19937& rng, int only_mode = -1) {
  const int rows = fs.mbRows - 6, cols = fs.mbCols - 6;
  auto mv = [&]() {  // 2-pixel steps, so chroma vectors are whole pixels too
    return VP6MotionVector{static_cast<int16_t>(8 * (static_cast<int>(rng() % 9) - 4)),
                           static_cast<int16_t>(8 * (static_cast<int>(rng() % 9) - 4))};
  };
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      VP6NearVectors prev, golden;
      VP6_FindNearestandNextNearest(&fs, r, c, 1, &prev);
      VP6_FindNearestandNextNearest(&fs, r, c, 2, &golden);
      VP6MacroblockInfo mb{};
      mb.mode = static_cast<uint8_t>(only_mode >= 0 ? only_mode : (r * cols + c) % 10);
      switch (mb.mode) {
        case MODE_PREV_NEW: case MODE_GOLDEN_NEW: mb.mv = mv(); break;
        case MODE_PREV_NEAREST: mb.mv = prev.nearest; break;
        case MODE_PREV_NEAR: mb.mv = prev.near; break;
        case MODE_GOLDEN_NEAREST: mb.mv = golden.nearest; break;
        case MODE_GOLDEN_NEAR: mb.mv = golden.near; break;
        case MODE_PREV_SPLIT: {
          const VP6MotionVector v = mv();
          for (int b = 0; b < 4; ++b) {
            static const uint8_t kModes[4] = {0, 2, 3, 4};
            mb.blockModes[b] = kModes[(b + r + c) % 4];
            mb.blockMv[b] = mb.blockModes[b] == 2 ? v : mb.blockModes[b] == 3 ? prev.nearest
                            : mb.blockModes[b] == 4 ? prev.near : VP6MotionVector{0, 0};
          }
          mb.mv = mb.blockMv[3];
          break;
        }
        default: break;
      }
      *VP6_MbAt(&fs, r, c) = mb;
    }
}

// Checks the decoded frame against copies of the references taken before it was decoded.
void ExpectMovedReferences(const PB_INSTANCE* pbi, const BrixYV12Buffer& last, const BrixYV12Buffer& golden,
                           int intra_chroma) {
  const VP6FrameState& fs = pbi->fs;
  const int rows = fs.mbRows - 6, cols = fs.mbCols - 6;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const VP6MacroblockInfo& mb = fs.mbInfo[(r + 3) * fs.mbCols + c + 3];
      const BrixYV12Buffer& ref = VP6_Mode2Frame[mb.mode] == 2 ? golden : last;
      for (int b = 0; b < 6; ++b) {
        const int p = b < 4 ? 0 : b - 3;
        const int pitch = p == 0 ? fs.lastFrame.lumaStride : fs.lastFrame.chromaStride;
        const int x0 = p == 0 ? 16 * c + 8 * (b & 1) : 8 * c, y0 = p == 0 ? 16 * r + 8 * (b >> 1) : 8 * r;
        VP6MotionVector v = mb.mode == MODE_PREV_SPLIT ? (b < 4 ? mb.blockMv[b] : VP6_SplitChromaVector(mb.blockMv)) : mb.mv;
        const int shift = p == 0 ? 2 : 3;
        // A split macroblock's averaged chroma vector may fall between pixels: filtered, not checked here.
        if ((v.x | v.y) & ((1 << shift) - 1)) continue;
        const int dx = v.x / (1 << shift), dy = v.y / (1 << shift);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            const int got = Plane(fs.lastFrame, p)[(y0 + y) * pitch + x0 + x];
            const int want = mb.mode == MODE_INTRA ? (p == 0 ? 128 : intra_chroma)
                                                   : Plane(ref, p)[(y0 + y + dy) * pitch + x0 + x + dx];
            ASSERT_EQ(got, want) << "mb " << r << "," << c << " mode " << int(mb.mode) << " block " << b << " at "
                                 << x << "," << y;
          }
      }
    }
}

struct FrameCopy {
  BrixYV12Buffer b{};
  explicit FrameCopy(const BrixYV12Buffer& f) {
    EXPECT_EQ(BrixYV12_AllocFrameBuffer(&b, f.lumaWidth, f.lumaHeight, f.border), 0);
    std::memcpy(b.allocation, f.allocation, f.frameSize);
  }
  ~FrameCopy() { BrixYV12_DeAllocFrameBuffer(&b); }
};

TEST(Decoder, EveryModeAgainstItsReferenceAndGoldenRefresh) {
  for (int profile : {0, 3}) {
    SCOPED_TRACE(testing::Message() << "profile " << profile);
    Writer w(kW, kH, profile);
    Decoder d;
    std::mt19937 rng(21 + profile);
    ASSERT_EQ(d.Decode(w.Frame(true, vp6test::RandomLevels(rng, w.cpi->fs.visibleMbs * 6), 20)), 0);
    const int q = 50;
    const int intra_chroma = std::min(255, 128 + ((128 * 4 * VP6_DcQuant[q] + 15) >> 5));
    for (int f = 1; f <= 4; ++f) {
      FrameCopy last(d.pbi->fs.lastFrame), golden(d.pbi->fs.goldenFrame);
      RandomModes(w.cpi->fs, rng);
      const bool refresh = f == 1 || f == 3;
      ASSERT_EQ(d.Decode(w.Frame(false, w.Zero(), q, refresh)), 0) << "frame " << f;
      ExpectMovedReferences(d.pbi, last.b, golden.b, intra_chroma);
      if (refresh)
        EXPECT_EQ(Snapshot(d.pbi->fs.goldenFrame), Snapshot(d.pbi->fs.lastFrame)) << "frame " << f;
      else
        EXPECT_EQ(Snapshot(d.pbi->fs.goldenFrame), Snapshot(golden.b)) << "frame " << f;
    }
    EXPECT_EQ(d.pbi->avgQIndex, (3 * ((3 * ((3 * ((3 * 20 + q + 2) >> 2) + q + 2) >> 2) + q + 2) >> 2) + q + 2) >> 2);
  }
}

// A damaged frame is refused and leaves the decoder as it was: what follows decodes exactly as if
// the damaged frame had never arrived.
TEST(Decoder, RefusedFrameThenGoodOnes) {
  Writer w;
  std::mt19937 rng(3);
  std::vector<std::vector<unsigned char>> frames;
  frames.push_back(w.Frame(true, vp6test::RandomLevels(rng, w.cpi->fs.visibleMbs * 6), 30));
  for (int f = 1; f < 4; ++f) {
    RandomModes(w.cpi->fs, rng);
    frames.push_back(w.Frame(false, vp6test::RandomLevels(rng, w.cpi->fs.visibleMbs * 6), 30, f == 2));
  }
  Decoder clean, damaged;
  for (const auto& f : frames) ASSERT_EQ(clean.Decode(f), 0);

  ASSERT_EQ(damaged.Decode(frames[0]), 0);
  ASSERT_EQ(damaged.Decode(frames[1]), 0);
  const auto last = Snapshot(damaged.pbi->fs.lastFrame), golden = Snapshot(damaged.pbi->fs.goldenFrame);
  const std::vector<unsigned char> bad[] = {
      std::vector<unsigned char>(frames[2].begin(), frames[2].begin() + frames[2].size() / 3),
      {0x00, 9 << 3, 0, 0},
      {},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(damaged.Decode(b), -1);
    EXPECT_EQ(Snapshot(damaged.pbi->fs.lastFrame), last);
    EXPECT_EQ(Snapshot(damaged.pbi->fs.goldenFrame), golden);
  }
  ASSERT_EQ(damaged.Decode(frames[2]), 0);
  ASSERT_EQ(damaged.Decode(frames[3]), 0);
  EXPECT_EQ(Snapshot(damaged.pbi->fs.lastFrame), Snapshot(clean.pbi->fs.lastFrame));

  // Before any key frame, and after a refused key frame, inter frames are refused.
  Decoder fresh;
  EXPECT_EQ(fresh.Decode(frames[1]), -1);
  EXPECT_EQ(fresh.Decode(std::vector<unsigned char>(frames[0].begin(), frames[0].begin() + 6)), -1);
  EXPECT_EQ(fresh.Decode(frames[1]), -1);
  EXPECT_EQ(fresh.Decode(frames[0]), 0);
}

// A simple-profile frame keeps its tokens apart even when its raw header leaves out the
// two-partition flag and offset: they start at the offset last read. The same key frame with the
// flag cleared (its offset bytes moved behind the first partition) decodes to the same picture,
// with boolean and with Huffman tokens; without an offset read before, it is refused.
TEST(Decoder, SimpleProfileTokensAreApartWithoutTheFlag) {
  for (int huffman : {0, 1}) {
    Writer w;
    std::mt19937 rng(12 + huffman);
    w.cpi->fs.header.useHuffman = static_cast<uint8_t>(huffman);
    const auto key = w.Frame(true, vp6test::RandomLevels(rng, w.cpi->fs.visibleMbs * 6), 30);
    ASSERT_EQ(key[0] & 1, 1);
    const size_t offset = static_cast<size_t>(key[2]) << 8 | key[3];
    std::vector<unsigned char> bare{static_cast<unsigned char>(key[0] & ~1), key[1]};
    bare.insert(bare.end(), key.begin() + 4, key.begin() + static_cast<std::ptrdiff_t>(offset));
    bare.insert(bare.end(), {0, 0});
    bare.insert(bare.end(), key.begin() + static_cast<std::ptrdiff_t>(offset), key.end());
    ASSERT_EQ(bare.size(), key.size());

    Decoder d;
    ASSERT_EQ(d.Decode(key), 0) << "huffman " << huffman;
    const auto picture = Snapshot(d.pbi->fs.lastFrame);
    std::memset(d.pbi->fs.lastFrame.allocation, 0, d.pbi->fs.lastFrame.frameSize);
    ASSERT_EQ(d.Decode(bare), 0) << "huffman " << huffman;
    EXPECT_EQ(d.pbi->fs.header.useHuffman, huffman);
    EXPECT_TRUE(Snapshot(d.pbi->fs.lastFrame) == picture) << "huffman " << huffman;

    Decoder fresh;
    EXPECT_EQ(fresh.Decode(bare), -1) << "huffman " << huffman;
  }
}

// Vectors far outside the picture (each macroblock's new vector 255 quarter pixels beyond its
// neighbour's, left and down) are clamped to the border: the prediction repeats the bottom-left
// corner and never reads outside the frame allocation.
TEST(Decoder, CraftedVectorsStayInsideTheFrame) {
  Writer w;
  Decoder d;
  std::mt19937 rng(8);
  ASSERT_EQ(d.Decode(w.Frame(true, vp6test::RandomLevels(rng, w.cpi->fs.visibleMbs * 6), 20)), 0);
  FrameCopy last(d.pbi->fs.lastFrame);
  VP6FrameState& fs = w.cpi->fs;
  const int rows = fs.mbRows - 6, cols = fs.mbCols - 6;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      VP6NearVectors n;
      VP6_FindNearestandNextNearest(&fs, r, c, 1, &n);
      const VP6MotionVector base = n.nearestIndex < 2 ? n.nearest : VP6MotionVector{0, 0};
      VP6MacroblockInfo mb{};
      mb.mode = MODE_PREV_NEW;
      mb.mv = {static_cast<int16_t>(base.x - 255), static_cast<int16_t>(base.y + 255)};
      *VP6_MbAt(&fs, r, c) = mb;
    }
  ASSERT_EQ(d.Decode(w.Frame(false, w.Zero(), 40)), 0);
  const BrixYV12Buffer& out = d.pbi->fs.lastFrame;
  const int corner = last.b.lumaStart[(kH - 1) * out.lumaStride];
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_EQ(out.lumaStart[y * out.lumaStride + x], corner) << x << "," << y;
}

// A key frame of another size sets the decoder up for it.
TEST(Decoder, KeyFrameOfNewSize) {
  Writer w(128, 96);
  Decoder d(kW, kH);
  ASSERT_EQ(d.Decode(w.Frame(true, w.Zero(), 40)), 0);
  EXPECT_EQ(d.pbi->fs.width, 128);
  EXPECT_EQ(d.pbi->fs.height, 96);
  EXPECT_EQ(d.pbi->fs.lastFrame.lumaStart[95 * d.pbi->fs.lastFrame.lumaStride + 127], 128);
}

// The sanitizers' allocators run out under the address-space limit before the code under test.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Run in a child: a key frame of a large size arrives under an address-space limit that fits the
// new frame memory but not the post-processing instance. Answers 0 when every step behaved.
int PostProcessingLostAtAResize() {
  constexpr int kBig = 2560;
  std::vector<unsigned char> key;
  {
    Writer w(kBig, kBig);
    key = w.Frame(true, w.Zero(), 40);
  }
  Decoder d;
  const int64_t frame = int64_t{kBig + 96} * (kBig + 96) * 3 / 2;
  const int64_t levels = int64_t{kBig} * kBig * 3 / 2 * 2;
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  if (pages == 0) return 0;  // no way to measure: nothing to show
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  rlimit tight = saved;
  // Room for three reference frames and the levels, half a frame to spare: no post-processing frame.
  tight.rlim_cur = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + 3 * frame + levels + frame / 2);
  setrlimit(RLIMIT_AS, &tight);
  const int refused = d.Decode(key);
  setrlimit(RLIMIT_AS, &saved);
  if (refused != -1) return 1;
  if (d.pbi->postProc != nullptr) return 2;
  BlitConfig c{};
  VP6_GetYUVConfig(d.pbi, &c);  // made again here
  if (!d.pbi->postProc || !c.yBuffer) return 3;
  if (d.Decode(key) != 0) return 4;
  VP6_SetPbParam(d.pbi, 0, 4);
  VP6_GetYUVConfig(d.pbi, &c);
  if (c.yBuffer != d.pbi->postProc->postProcFrame.lumaStart) return 5;
  return 0;
}

// A size change whose post-processing instance cannot be rebuilt refuses the frame; the instance
// is made again when the picture is next asked for, and the next key frame decodes.
TEST(DecoderDeathTest, PostProcessingLostAtAResizeIsMadeAgain) {
  EXPECT_EXIT(std::_Exit(PostProcessingLostAtAResize()), ::testing::ExitedWithCode(0), "");
}
#endif

// The processor-free percentage picks the post-processing level from sqrt(W x H) x 100 over the
// free ticks; explicit levels switch the automatic choice off; a reference picture replaces both
// reference frames.
TEST(Decoder, PlaybackParameters) {
  Decoder d;
  PB_INSTANCE* pbi = d.pbi;
  EXPECT_EQ(pbi->cpuFreePercent, 70);
  EXPECT_EQ(pbi->autoPostProc, 1);
  pbi->CPUFrequency = 100;  // free ticks = percentage; sqrt(96 x 64) x 100 = 7838
  struct Case { int parameter; int value; int level; int automatic; };
  const Case cases[] = {
      {1, 5, 0, 1}, {1, 60, 8, 1}, {1, 85, 4, 1}, {1, 95, 5, 1}, {1, 100, 6, 1}, {1, 0, 0, 1},
      {0, 3, 3, 0}, {2, 7, 3, 0}, {0, 9, 8, 1},  // 9: automatic at 70 percent, 7838 / 70 = 112
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VP6_SetPbParam(pbi, c.parameter, c.value), 0);
    EXPECT_EQ(pbi->postProcLevel, c.level) << c.parameter << " " << c.value;
    EXPECT_EQ(pbi->autoPostProc, c.automatic) << c.parameter << " " << c.value;
  }
  EXPECT_EQ(pbi->cpuFreePercent, 70);
  EXPECT_EQ(VP6_SetPbParam(pbi, 6, 1234), 0);
  EXPECT_EQ(pbi->pbParams[6], 1234);

  BrixYV12Buffer picture{};
  ASSERT_EQ(BrixYV12_AllocFrameBuffer(&picture, kW, kH, 16), 0);
  BrixYV12_BlackFrameBuffer(&picture);
  picture.lumaStart[5] = 77;
  EXPECT_EQ(VP6_SetPbParam(pbi, 7, reinterpret_cast<intptr_t>(&picture)), 0);
  EXPECT_EQ(pbi->fs.lastFrame.lumaStart[5], 77);
  EXPECT_EQ(pbi->fs.goldenFrame.lumaStart[5], 77);
  EXPECT_EQ(pbi->fs.goldenFrame.uStart[0], 128);
  BrixYV12Buffer small{};
  ASSERT_EQ(BrixYV12_AllocFrameBuffer(&small, 32, 32, 16), 0);
  EXPECT_EQ(VP6_SetPbParam(pbi, 7, reinterpret_cast<intptr_t>(&small)), -1) << "another size is refused";
  BrixYV12_DeAllocFrameBuffer(&small);
  BrixYV12_DeAllocFrameBuffer(&picture);
}

TEST(Decoder, DcPrediction) {
  Decoder d;
  PB_INSTANCE* pbi = d.pbi;
  struct Case { const char* what; int mode; VP6DcRecord above, left; int16_t last; int coded; int want; };
  const Case cases[] = {
      {"both neighbours, toward zero", MODE_PREV_ZERO, {1, -3}, {1, 0}, 9, 0, -1},
      {"above only", MODE_PREV_NEW, {1, 5}, {2, 7}, 9, 1, 6},
      {"left only", MODE_GOLDEN_ZERO, {1, 5}, {2, 7}, 9, 0, 7},
      {"neither: last DC of the class", MODE_INTRA, {4, 5}, {2, 7}, 9, -2, 7},
  };
  for (const Case& c : cases) {
    VP6_ResetDcAboveContext(pbi);
    VP6_ResetDcLeftContext(pbi);
    pbi->aboveDc[0][0] = c.above;
    pbi->leftDc[0] = c.left;
    pbi->lastDc[0][VP6_Mode2Frame[c.mode]] = c.last;
    std::vector<int16_t> levels(6 * 64, 0);
    levels[0] = static_cast<int16_t>(c.coded);
    VP6_PredictDC_MB(pbi, 0, c.mode, levels.data());
    EXPECT_EQ(levels[0], c.want) << c.what;
    EXPECT_EQ(pbi->aboveDc[0][0].level, c.want) << c.what;
    EXPECT_EQ(pbi->leftDc[0].frame, VP6_Mode2Frame[c.mode]) << c.what;
    EXPECT_EQ(levels[64], c.want) << c.what << ": block 1 predicts from block 0 on its left";
  }
  // The first chroma block of a frame predicts 128 when intra.
  VP6_ResetDcAboveContext(pbi);
  VP6_ResetDcLeftContext(pbi);
  std::vector<int16_t> levels(6 * 64, 0);
  VP6_PredictDC_MB(pbi, 0, MODE_INTRA, levels.data());
  EXPECT_EQ(levels[0], 0);
  EXPECT_EQ(levels[4 * 64], 128);
  EXPECT_EQ(levels[5 * 64], 128);
}

}  // namespace
