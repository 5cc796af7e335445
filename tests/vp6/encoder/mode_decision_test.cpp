// Mode decision and motion search: true vectors of translated pictures, ties, the exhaustive
// window, the frequency gate, the speed governor, speed-level settings, and whole streams that
// our decoder must rebuild exactly, with the rate-distortion decision on and off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vp6/decoder/decoder.h"
#include "vp6/encoder/frame_encoder.h"
#include "vp6/encoder/mode_decision.h"
#include "vp6/encoder/motion_search.h"
#include "vp6/common/quantizer.h"
#include "vp6/encoder/rd_decision.h"
#include "vp6/common/subpixel_filters.h"

namespace {

// An encoder instance with its source picture and mode decision, in the simple profile.
struct Enc {
  CP_INSTANCE* cpi = nullptr;
  BrixYV12Buffer source{};
  VP6ModeDecision md;
  std::vector<unsigned char> out;
  int w, h;

  Enc(int width, int height, int profile = 0, int loopFilter = 0) : w(width), h(height) {
    VPEInitLibrary();
    cpi = CreateCPInstance();
    EXPECT_EQ(VP6_InitFrameDetails(cpi, w, h), 0);
    EXPECT_EQ(BrixYV12_AllocFrameBuffer(&source, w, h, 16), 0);
    cpi->source = &source;
    VP6FrameHeader& hd = cpi->fs.header;
    hd.version = 8;
    hd.profile = static_cast<uint8_t>(profile);
    hd.multiStream = profile == 0;
    hd.loopFilter = static_cast<uint8_t>(loopFilter);
    hd.predictionFilterMode = profile == 0 ? 0 : 2;
    hd.varianceThreshold = 16;
    hd.filterSelection = 8;
    VP6_InitModeDecision(&md);
    InitMotionCompensation(&md, cpi->fs.lumaStride);
  }
  ~Enc() {
    BrixYV12_DeAllocFrameBuffer(&source);
    DeleteCPInstance(&cpi);
  }

  // Decides (key: intra) and codes the source; answers the frame's bytes.
  std::vector<unsigned char> Encode(bool key, int q, bool decide = true) {
    VP6FrameHeader& hd = cpi->fs.header;
    hd.keyFrame = key;
    hd.qIndex = static_cast<uint8_t>(q);
    hd.goldenRefresh = 0;
    uint32_t inter = 0, intra = 0;
    if (decide) {
      if (key)
        PickIntra(cpi, &md);
      else
        PickModes(cpi, &md, &inter, &intra);
    }
    ++cpi->frameNumber;
    out.assign(w * h * 4 + 4096, 0);
    cpi->output = out.data();
    cpi->outputSize = static_cast<int32_t>(out.size());
    EXPECT_EQ(EncodeData(cpi), 0);
    out.resize(cpi->frameSizeBits / 8);
    return out;
  }
  VP6MacroblockInfo& Mb(int r, int c) { return *VP6_MbAt(&cpi->fs, r, c); }
};

// Smooth texture with detail at several scales; `t` moves it.
int Texture(double x, double y) {
  const double v = 128 + 50 * std::sin(x / 6.0) * std::cos(y / 8.0) + 35 * std::sin((x + 2 * y) / 11.0) +
                   20 * std::cos((x - y) / 4.0);
  return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
}

void FillPicture(BrixYV12Buffer* f, int w, int h, double dx, double dy) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f->lumaStart[y * f->lumaStride + x] = static_cast<unsigned char>(Texture(x + dx, y + dy));
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      f->uStart[y * f->chromaStride + x] = static_cast<unsigned char>(100 + (Texture(2 * x + dx, 2 * y + dy) >> 3));
      f->vStart[y * f->chromaStride + x] = static_cast<unsigned char>(150 - (Texture(2 * x + dy, 2 * y + dx) >> 3));
    }
}

// The whole bordered luma plane of a reference frame, border included, holds the texture.
void FillReference(BrixYV12Buffer* f) {
  const int b = f->border;
  for (int y = -b; y < f->lumaHeight + b; ++y)
    for (int x = -b; x < f->lumaWidth + b; ++x)
      f->lumaStart[y * f->lumaStride + x] = static_cast<unsigned char>(Texture(x, y));
}

// A source that is the reference predicted at `v` exactly as the encoder's filters predict it.
void SourceAtVector(Enc& e, VP6MotionVector v) {
  const BrixYV12Buffer& ref = e.cpi->fs.lastFrame;
  for (int by = 0; by < e.h; by += 8)
    for (int bx = 0; bx < e.w; bx += 8) {
      const unsigned char* first;
      const unsigned char* second;
      GetReconReferencePoints(ref.lumaStart + by * ref.lumaStride + bx, ref.lumaStride, v, &first, &second);
      unsigned char block[64];
      if (first == second) {
        for (int r = 0; r < 8; ++r) std::memcpy(block + 8 * r, first + r * ref.lumaStride, 8);
      } else {
        FilterBlockBil_8_C(first, second, block, ref.lumaStride, (v.x & 3) * 2, (v.y & 3) * 2);
      }
      for (int r = 0; r < 8; ++r) std::memcpy(e.source.lumaStart + (by + r) * e.source.lumaStride + bx, block + 8 * r, 8);
    }
}

// A static scene codes every macroblock as zero vector on the previous frame, skipped.
TEST(ModeDecision, StaticSceneKeepsZeroVectors) {
  Enc e(96, 64);
  FillPicture(&e.source, e.w, e.h, 0, 0);
  e.Encode(true, 40);
  e.Encode(false, 40);  // the reference now matches the source only up to coding loss
  e.Encode(false, 40);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c) {
      EXPECT_EQ(e.Mb(r, c).mode, MODE_PREV_ZERO) << r << "," << c;
      EXPECT_EQ(e.Mb(r, c).mv, (VP6MotionVector{0, 0}));
    }
  EXPECT_EQ(e.md.modeCounts[MODE_PREV_ZERO], 24);
}

// A translated picture gives back its true vector in every macroblock (first as a new vector,
// then through the neighbours): whole, half and quarter pel with the three-step search and both
// refinement steps, whole and half pel with the diamond search of real-time level 3.
TEST(ModeDecision, TranslatedSceneRecoversTheVector) {
  struct Case {
    int speedClass, level;
    VP6MotionVector v;
  };
  const Case cases[] = {
      {1, 0, {12, -8}}, {1, 0, {6, 10}},  {1, 0, {-5, 7}}, {1, 0, {9, -3}}, {1, 0, {-14, -6}},
      {2, 3, {12, -8}}, {2, 3, {6, 10}}, {2, 3, {-14, -6}}, {2, 3, {-2, 4}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("class " + std::to_string(k.speedClass) + " vector " + std::to_string(k.v.x) + "," +
                 std::to_string(k.v.y));
    Enc e(128, 96);
    FillPicture(&e.source, e.w, e.h, 0, 0);
    e.Encode(true, 50);
    FillReference(&e.cpi->fs.lastFrame);
    BrixYV12Buffer& g = e.cpi->fs.goldenFrame;
    std::memset(g.lumaStart - g.border * (g.lumaStride + 1), 0, static_cast<size_t>(g.lumaStride) * (e.h + 2 * g.border));
    SourceAtVector(e, k.v);
    e.cpi->fs.header.qIndex = 50;
    e.md.speedClass = 1;
    VP6_PrepareModeDecision(e.cpi, &e.md);
    if (k.speedClass == 2) {
      e.md.realTimeSpeed = k.level;  // pinned: the governor's input is measured time
      VP6_ApplySpeedLevel(e.cpi, &e.md);
      ASSERT_EQ(e.md.integerSearch, FindMvViaDiamondSearch);
    }
    uint32_t inter = 0, intra = 0;
    PickLoop(e.cpi, &e.md, &inter, &intra);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 8; ++c) {
        const VP6MacroblockInfo& mb = e.Mb(r, c);
        EXPECT_TRUE(mb.mode == MODE_PREV_NEW || mb.mode == MODE_PREV_NEAREST || mb.mode == MODE_PREV_NEAR)
            << "mb " << r << "," << c << " mode " << int(mb.mode);
        EXPECT_EQ(mb.mv, k.v) << "mb " << r << "," << c << " got " << mb.mv.x << "," << mb.mv.y;
      }
    EXPECT_GT(e.md.modeCounts[MODE_PREV_NEW], 0);
  }
}

// Search-level cases on a chosen macroblock with free vector costs: ties keep the earlier
// position, the exhaustive window includes its left and top edges and excludes the right and
// bottom ones, and a predictor outside the limits fails.
TEST(MotionSearch, TiesWindowEdgesAndLimits) {
  Enc e(160, 128);
  std::memset(e.cpi->mvCostX, 0, sizeof e.cpi->mvCostX);
  std::memset(e.cpi->mvCostY, 0, sizeof e.cpi->mvCostY);
  BrixYV12Buffer& ref = e.cpi->fs.lastFrame;
  e.md.row = 3, e.md.column = 4;
  e.md.minX = e.md.minY = -400;
  e.md.maxX = e.md.maxY = 400;
  e.md.nearPrev = {{0, 0}, {0, 0}, 12, 0};
  const int32_t rs = ref.lumaStride, ss = e.source.lumaStride;
  const unsigned char* src = VP6_MdSource(e.cpi, &e.md, -1);
  const unsigned char* mbRef = VP6_MdReference(e.cpi, &e.md, MODE_PREV_NEW, -1);

  // Flat pictures: every position scores 0, the first visited wins.
  std::memset(ref.lumaStart - ref.border * (rs + 1), 77, static_cast<size_t>(rs) * (e.h + 2 * ref.border));
  for (int y = 0; y < e.h; ++y) std::memset(e.source.lumaStart + y * ss, 77, e.w);
  VP6MotionVector mv{1, 1};
  EXPECT_EQ(FindMvViaExhaustSearch(&e.md, e.cpi, 16, src, ss, mbRef, rs, &mv, nullptr, 0, 0), 0u);
  EXPECT_EQ(mv, (VP6MotionVector{-60, -60}));
  int step = 3;
  EXPECT_EQ(FindMvVia3StepSearch(&e.md, e.cpi, 16, src, ss, mbRef, rs, &mv, nullptr, &step, 8, -4), 0u);
  EXPECT_EQ(mv, (VP6MotionVector{8, -4})) << "the start keeps a tie";
  EXPECT_EQ(step, 6) << "every step that stays at the start advances the caller's index";

  // Noise with the source copied from one offset: found inside the window, not on its far edges.
  std::mt19937 rng(5);
  for (int y = -ref.border; y < e.h + ref.border; ++y)
    for (int x = -ref.border; x < e.w + ref.border; ++x) ref.lumaStart[y * rs + x] = static_cast<unsigned char>(rng());
  struct Case {
    int px, py;  // whole-pixel offset of the match
    bool found;
  };
  const Case cases[] = {{-15, 0, true}, {14, 0, true}, {0, -15, true}, {0, 14, true}, {15, 0, false}, {0, 15, false}};
  for (const Case& c : cases) {
    for (int y = 0; y < 16; ++y)
      std::memcpy(e.source.lumaStart + (48 + y) * ss + 64, mbRef + (y + c.py) * rs + c.px, 16);
    const uint32_t score = FindMvViaExhaustSearch(&e.md, e.cpi, 16, src, ss, mbRef, rs, &mv, nullptr, 0, 0);
    EXPECT_EQ(c.found, score == 0) << c.px << "," << c.py;
    if (c.found) {
      EXPECT_EQ(mv, (VP6MotionVector{static_cast<int16_t>(4 * c.px), static_cast<int16_t>(4 * c.py)}));
    }
  }
  e.md.maxX = 100;
  step = 3;
  EXPECT_EQ(FindMvViaDiamondSearch(&e.md, e.cpi, 16, src, ss, mbRef, rs, &mv, nullptr, &step, 104, 0), kNeverError);
  EXPECT_EQ(mv, (VP6MotionVector{0, 0}));
  VP6MotionVector out;
  uint32_t errors[4], sse;
  e.md.nearPrev = {{104, 0}, {0, 0}, 0, 0};  // the predictor lies beyond maxX
  EXPECT_EQ(GetMBMVInterError(e.cpi, &e.md, MODE_PREV_NEW, &out, errors, &sse), kNeverError);
}

int g_refinements = 0;
void CountingStep(VP6ModeDecision*, CP_INSTANCE*, int, const unsigned char*, int32_t, const unsigned char*, int32_t,
                  VP6MotionVector*, uint32_t*, int, int, int) {
  ++g_refinements;
}

// Refinement: no step runs once the integer search scores 0; a fractional site is never taken
// when its difference from the predictor passes 255 quarter pels; a candidate that only ties the
// running best is not taken.
TEST(MotionSearch, RefinementRulesAndTies) {
  Enc e(128, 96);
  FillPicture(&e.source, e.w, e.h, 0, 0);
  e.Encode(true, 50);
  FillReference(&e.cpi->fs.lastFrame);
  e.cpi->fs.header.qIndex = 50;
  VP6_PrepareModeDecision(e.cpi, &e.md);
  e.md.row = 2, e.md.column = 3;
  e.md.minX = e.md.minY = -188;
  e.md.maxX = e.md.maxY = 188;
  e.md.nearPrev = {{0, 0}, {0, 0}, 12, 0};
  e.md.halfPelStep = e.md.quarterPelStep = CountingStep;
  VP6MotionVector mv;
  uint32_t errors[4], sse;
  struct Case {
    VP6MotionVector truth;
    int steps;
  };
  for (const Case& k : {Case{{8, -4}, 0}, Case{{6, -4}, 2}}) {
    SourceAtVector(e, k.truth);
    g_refinements = 0;
    std::memset(e.cpi->mvCostX, 0, sizeof e.cpi->mvCostX);
    std::memset(e.cpi->mvCostY, 0, sizeof e.cpi->mvCostY);
    GetMBMVInterError(e.cpi, &e.md, MODE_PREV_NEW, &mv, errors, &sse);
    EXPECT_EQ(g_refinements, k.steps) << "truth " << k.truth.x << "," << k.truth.y;
  }

  // The source sits one quarter pel left of (8, -4); the quarter step takes that site only while
  // its difference from the predictor stays within 255.
  SourceAtVector(e, {7, -4});
  const BrixYV12Buffer& ref = e.cpi->fs.lastFrame;
  for (int px : {8 + 254, 8 + 255}) {
    VP6MotionVector v{8, -4};
    uint32_t score = UINT32_MAX / 2;
    FindBestFractionalPixelStep(&e.md, e.cpi, 16, VP6_MdSource(e.cpi, &e.md, -1), e.source.lumaStride,
                                VP6_MdReference(e.cpi, &e.md, MODE_PREV_NEW, -1), ref.lumaStride, &v, &score, 0, px, -4);
    EXPECT_EQ(v.x, px - 8 == 254 ? 7 : 8) << "predictor " << px;
  }

  // A tie keeps the running best.
  SourceAtVector(e, {0, 0});
  VP6MbChoice best{MODE_INTRA, UINT32_MAX, {0, 0}, 0, 0, 0};
  PickBetterMBMode(e.cpi, &e.md, &best, MODE_PREV_ZERO, {0, 0});
  ASSERT_EQ(best.mode, MODE_PREV_ZERO);
  const uint32_t cost = best.cost;
  best = {MODE_INTRA, cost, {0, 0}, 0, 0, 0};
  PickBetterMBMode(e.cpi, &e.md, &best, MODE_PREV_ZERO, {0, 0});
  EXPECT_EQ(best.mode, MODE_INTRA);
  best.cost = cost + 1;
  PickBetterMBMode(e.cpi, &e.md, &best, MODE_PREV_ZERO, {0, 0});
  EXPECT_EQ(best.mode, MODE_PREV_ZERO);
}

// The frequency gate: seven tries after a win, then with reload 1 every other macroblock.
TEST(ModeDecision, FrequencyGate) {
  VP6ModeDecision md;
  VP6_InitModeDecision(&md);
  md.gateReload[MODE_GOLDEN_ZERO] = 1;
  std::string pattern;
  for (int i = 0; i < 14; ++i) pattern += CheckModeFreq(&md, MODE_GOLDEN_ZERO) ? 'y' : 'n';
  EXPECT_EQ(pattern, "yyyyyyyynynyny");
  VP6_InitModeDecision(&md);
  pattern.clear();
  for (int i = 0; i < 12; ++i) pattern += CheckModeFreq(&md, MODE_GOLDEN_ZERO) ? 'y' : 'n';
  EXPECT_EQ(pattern, std::string(12, 'y')) << "reload 0 always tries";
}

// The governor of speed class 2, one row per situation (30 frames per second, no share: budget 33,333 us).
TEST(ModeDecision, SpeedGovernor) {
  struct Case {
    const char* name;
    int level;
    uint32_t decision, encoding;
    int expect;
  };
  const Case cases[] = {
      {"no measurement yet", 9, 0, 0, 4},
      {"decision alone over budget", 5, 40000, 41000, 9},
      {"encoding near the budget: up two, then down one", 5, 5000, 36000, 6},
      {"plenty of time: down one", 5, 1000, 2000, 4},
      {"never below one", 1, 1000, 2000, 1},
      {"capped at sixteen", 14, 40000, 41000, 16},
      {"within the threshold band: unchanged", 4, 10000, 30000, 4},
  };
  Enc e(32, 32);
  for (const Case& c : cases) {
    e.md.realTimeSpeed = c.level;
    e.md.cpuShare = 0;
    e.md.frameRate = 30;
    e.md.avgDecisionTime = c.decision;
    e.cpi->tickDivisor = 1;
    e.cpi->encodeTicks = c.encoding;
    AutoSelectSpeed(e.cpi, &e.md);
    EXPECT_EQ(e.md.realTimeSpeed, c.expect) << c.name;
  }
}

// Speed-level settings of the real-time class: searches, refinement steps and the switch.
TEST(ModeDecision, SpeedLevels) {
  Enc e(64, 48);
  struct Case {
    int level;
    VP6IntegerSearchFunc search;
    bool half, quarter, rd;
    uint32_t newPrev;
  };
  const Case cases[] = {
      {0, FindMvVia3StepSearch, true, true, true, 25 * 4096},
      {1, FindMvVia3StepSearch, true, true, false, 25 * 4096},
      {2, FindMvVia3StepSearch, true, false, false, 25 * 4096},
      {3, FindMvViaDiamondSearch, true, false, false, 25 * 4096},
      {13, FindMvViaDiamondSearch, true, false, false, 30 * 4096},     // histogram all in bin 0
      {14, FindMvViaDiamondSearch, false, false, false, 1024 * 4096},  // empty histogram
  };
  for (const Case& c : cases) {
    e.md.realTimeSpeed = c.level;
    if (c.level == 13) e.md.bestErrorHist[0] = 12;  // every macroblock of the 4x3 picture
    VP6_ApplySpeedLevel(e.cpi, &e.md);
    EXPECT_EQ(e.md.integerSearch, c.search) << c.level;
    EXPECT_EQ(e.md.halfPelStep == FindBestFractionalPixelStep, c.half) << c.level;
    EXPECT_EQ(e.md.quarterPelStep == FindBestFractionalPixelStep, c.quarter) << c.level;
    EXPECT_EQ(e.md.rdSwitch != 0, c.rd) << c.level;
    EXPECT_EQ(e.md.newPrevThresh, c.newPrev) << c.level;
    EXPECT_EQ(e.md.bestErrorHist[0], c.level >= 5 ? 0u : e.md.bestErrorHist[0]) << "cleared after use";
  }
  // Per-frame parameters: no statistics give the correction 650; one macroblock row has no
  // central band.
  Enc one(64, 16);
  one.cpi->fs.header.qIndex = 20;
  VP6_PrepareModeDecision(one.cpi, &one.md);
  EXPECT_EQ(one.md.mvCorrection, 650u);
  EXPECT_EQ(one.md.mvCostFactor, 76u * 256 / 650);  // ErrorPerBit[20] = 76
  EXPECT_EQ(one.md.centralStart, one.md.centralEnd);
}

std::string SamePictures(const BrixYV12Buffer& a, const BrixYV12Buffer& b, int w, int h) {
  for (int plane = 0; plane < 3; ++plane) {
    const unsigned char* pa = plane == 0 ? a.lumaStart : plane == 1 ? a.uStart : a.vStart;
    const unsigned char* pb = plane == 0 ? b.lumaStart : plane == 1 ? b.uStart : b.vStart;
    const int sa = plane == 0 ? a.lumaStride : a.chromaStride, sb = plane == 0 ? b.lumaStride : b.chromaStride;
    const int pw = plane == 0 ? w : w / 2, ph = plane == 0 ? h : h / 2;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x)
        if (pa[y * sa + x] != pb[y * sb + x])
          return "plane " + std::to_string(plane) + " at " + std::to_string(x) + "," + std::to_string(y);
  }
  return "";
}

// Streams of moving pictures decided by every speed class, with the rate-distortion decision on
// and off, in both profiles: each frame decodes to the encoder's reconstruction.
TEST(ModeDecision, DecidedStreamsDecodeToTheReconstruction) {
  struct Setting {
    const char* name;
    int speedClass, level, profile, loopFilter;
  };
  const Setting settings[] = {
      {"good", 1, 0, 0, 0},          {"best (rate-distortion)", 0, 0, 0, 0},
      {"class 3 (rate-distortion), advanced", 3, 0, 3, 2},
      {"real time level 9, advanced", 2, 9, 3, 2}, {"good, advanced", 1, 0, 3, 2},
  };
  VP6_VPInitLibrary();
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    Enc e(112, 80, s.profile, s.loopFilter);
    PB_INSTANCE* pbi = nullptr;
    ASSERT_EQ(VP6_StartDecoder(&pbi, e.w, e.h), 0);
    e.md.speedClass = s.speedClass;
    for (int f = 0; f < 6; ++f) {
      FillPicture(&e.source, e.w, e.h, 1.25 * f, -0.75 * f);
      if (s.speedClass == 2) {
        // Keep the governor where the row says (its input is measured time).
        e.md.avgDecisionTime = 0;
        e.md.cpuShare = 16;
        e.md.realTimeSpeed = std::max(s.level - 4, 0);
        if (s.level == 0) e.md.cpuShare = 0;
      }
      auto bytes = e.Encode(f == 0, 20 + 5 * f);
      ASSERT_EQ(VP6_DecodeFrameToYUV(pbi, bytes.data(), static_cast<int32_t>(bytes.size())), 0) << "frame " << f;
      const std::string where = SamePictures(e.cpi->fs.lastFrame, pbi->fs.lastFrame, e.w, e.h);
      ASSERT_EQ(where, "") << "frame " << f;
    }
    VP6_StopDecoder(&pbi);
  }
}

// The rate-distortion decision's trials leave nothing behind: coding a frame after it decided
// gives the same bytes as coding the same modes set by hand on a twin encoder.
TEST(RdDecision, TrialsLeaveNoTrace) {
  Enc a(112, 80), b(112, 80);
  a.md.speedClass = 0;
  for (Enc* e : {&a, &b}) {
    FillPicture(&e->source, e->w, e->h, 0, 0);
    e->Encode(true, 30);
    FillPicture(&e->source, e->w, e->h, 2.5, -1.25);
  }
  const auto decided = a.Encode(false, 30);
  ASSERT_EQ(a.md.rdSwitch, 1);
  EXPECT_LT(a.md.modeCounts[MODE_INTRA], 35) << "the moved picture is predicted";
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 7; ++c) b.Mb(r, c) = a.Mb(r, c);
  EXPECT_EQ(b.Encode(false, 30, false), decided);
}

// Acceptance: a candidate whose plain cost and distortion are both under half the best's is
// taken even with a higher rate-distortion cost; otherwise the lower cost decides.
TEST(RdDecision, AcceptanceRule) {
  Enc e(64, 48);
  FillPicture(&e.source, e.w, e.h, 0, 0);
  e.Encode(true, 40);
  e.cpi->fs.header.qIndex = 40;
  VP6_PrepareModeDecision(e.cpi, &e.md);
  uint32_t inter = 0, intra = 0;
  PickLoop_RD(e.cpi, &e.md, &inter, &intra);  // the quantiser and scan map of a real walk
  e.md.row = e.md.column = 0;
  e.md.minX = e.md.minY = -64;
  e.md.maxX = e.md.maxY = 64;
  VP6_ResetAboveContext(e.cpi);
  VP6_ResetLeftContext(e.cpi);
  struct Case {
    const char* name;
    uint32_t cost, distortion, rdCost;
    bool taken;
  };
  const Case cases[] = {{"both under half, higher rd cost", UINT32_MAX, UINT32_MAX, 0, true},
                        {"plain cost not under half", 0, UINT32_MAX, 0, false},
                        {"lower rd cost", 0, 0, UINT32_MAX, true}};
  for (const Case& k : cases) {
    VP6MbChoice best{MODE_INTRA, k.cost, {0, 0}, 0, k.distortion, k.rdCost};
    PickBetterMBMode_RD(e.cpi, &e.md, &best, MODE_PREV_ZERO, {0, 0});
    EXPECT_EQ(best.mode == MODE_PREV_ZERO, k.taken) << k.name;
  }
}

// The chroma vector a split trial encodes with: the luma vectors' sum over four, halves away
// from zero.
TEST(RdDecision, SplitChromaVectorRounding) {
  struct Case {
    int16_t x[4];
    int16_t expect;
  };
  const Case cases[] = {{{1, 1, 0, 0}, 1}, {{-1, -1, 0, 0}, -1}, {{1, 0, 0, 0}, 0}, {{-1, 0, 0, 0}, 0},
                        {{3, 3, 0, 0}, 2}, {{-3, -3, 0, 0}, -2}};
  Enc e(32, 32);
  for (const Case& k : cases) {
    VP6MacroblockInfo& mb = e.Mb(0, 0);
    mb.mode = MODE_PREV_SPLIT;
    for (int b = 0; b < 4; ++b) {
      mb.blockModes[b] = MODE_PREV_NEW;
      mb.blockMv[b] = {k.x[b], 0};
    }
    VP6BlockDesc d[6];
    VP6_SetupBlockDescs(e.cpi, 0, 0, d);
    EXPECT_EQ(d[4].mv.x, k.expect) << k.x[0] << "," << k.x[1] << "," << k.x[2] << "," << k.x[3];
    EXPECT_EQ(d[5].mv.x, k.expect);
  }
}

// The multiplier: correction by the new-vector fraction (index 10 uses entry 9), the rate
// divisor of the finest indices, and a floor of 1.
TEST(RdDecision, RdFunction) {
  VP6ModeDecision md;
  VP6_InitModeDecision(&md);
  struct Case {
    int q, fraction;
    uint32_t rate, distortion, expect;
  };
  const Case cases[] = {
      {10, 0, 64, 1000, 1000 + 64 * ((120 * 300) >> 7)},
      {10, 9, 64, 1000, 1000 + 64 * ((220 * 300) >> 7)},
      {10, 10, 64, 1000, 1000 + 64 * ((220 * 300) >> 7)},
      {63, 0, 64, 1000, 1000 + 64 / 4},  // multiplier 120 >> 7 = 0 raised to 1, divisor 4
      {60, 0, 64, 1000, 1000 + 64 * ((120 * 3) >> 7) / 2},
  };
  for (const Case& k : cases) {
    md.qIndex = k.q;
    md.fractionIndex = k.fraction;
    EXPECT_EQ(RdFunction(&md, k.rate, k.distortion), k.expect) << "q " << k.q << " fraction " << k.fraction;
  }
}

// The trial quantiser gives the levels the real quantiser codes, so trials price real blocks.
TEST(RdDecision, TrialQuantiserMatchesTheCoder) {
  QUANTIZER* q = VP6_CreateQuantizer();
  std::mt19937 rng(3);
  for (int index : {0, 17, 40, 63}) {
    q->FrameQIndex = index;
    VP6_UpdateQC(q);
    for (int n = 0; n < 50; ++n) {
      int16_t c[64], real[64], trial[64];
      for (int16_t& v : c) v = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000) / (1 + static_cast<int>(rng() % 8));
      VP6_quantize_c(q, c, real, 0, nullptr);
      VP6_quantize_RD_c(q, c, trial, 0);
      ASSERT_EQ(std::memcmp(real, trial, sizeof real), 0) << "index " << index;
    }
  }
  VP6_DeleteQuantizer(&q);
}

}  // namespace
