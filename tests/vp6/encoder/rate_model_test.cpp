// The bits-per-block model against this encoder: its estimates track the coded sizes, and the
// (disabled) measurement from which the table's middle rows were calibrated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "vp6/encoder/frame_encoder.h"
#include "vp6/encoder/mode_decision.h"
#include "vp6/encoder/motion_search.h"
#include "vp6/encoder/rate_control.h"

namespace {

struct Content {
  double amp, detail, vx, vy;
  int noise;
};

// The calibration content: sinusoidal textures of several amplitudes and scales, moving, with noise.
const Content kContents[] = {{20, 2.0, 0.5, 0.25, 0}, {60, 1.0, 1.5, -0.75, 2}, {100, 0.6, 2.25, 1.0, 4},
                             {120, 0.35, -3.0, 1.5, 8}, {40, 1.5, 4.0, 0, 1},   {90, 0.8, 0, 2.5, 3},
                             {127, 0.25, 1.25, 1.25, 12}, {70, 0.5, -1.75, -2.25, 6}};

void Fill(BrixYV12Buffer* f, int w, int h, const Content& v, int t, std::mt19937& rng) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double X = x + v.vx * t, Y = y + v.vy * t;
      const double s = 128 + v.amp * (0.5 * std::sin(X / (6.0 * v.detail)) * std::cos(Y / (8.0 * v.detail)) +
                                      0.35 * std::sin((X + 2 * Y) / (11.0 * v.detail)) +
                                      0.2 * std::cos((X - Y) / (3.0 * v.detail)));
      const int n = v.noise ? static_cast<int>(rng() % (2 * v.noise + 1)) - v.noise : 0;
      f->lumaStart[y * f->lumaStride + x] = static_cast<unsigned char>(std::clamp(static_cast<int>(s) + n, 0, 255));
    }
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      f->uStart[y * f->chromaStride + x] = static_cast<unsigned char>(128 + 0.2 * v.amp * std::sin((x + v.vx * t / 2) / 9.0));
      f->vStart[y * f->chromaStride + x] = static_cast<unsigned char>(128 + 0.2 * v.amp * std::cos((y + v.vy * t / 2) / 7.0));
    }
}

struct Sample {
  bool key;
  double error, bits;
};

// Codes a key frame and `inters` inter frames of one content at one index (simple profile,
// speed class 1) and answers (error, bits) of each frame.
std::vector<Sample> Code(const Content& content, int q, int inters, int w = 320, int h = 240) {
  VPEInitLibrary();
  std::mt19937 rng(q * 31 + 7);
  CP_INSTANCE* cpi = CreateCPInstance();
  EXPECT_EQ(VP6_InitFrameDetails(cpi, w, h), 0);
  BrixYV12Buffer src{};
  EXPECT_EQ(BrixYV12_AllocFrameBuffer(&src, w, h, 16), 0);
  cpi->source = &src;
  VP6FrameHeader& hd = cpi->fs.header;
  hd.version = 8;
  hd.profile = 0;
  hd.multiStream = 1;
  VP6ModeDecision md;
  VP6_InitModeDecision(&md);
  InitMotionCompensation(&md, cpi->fs.lumaStride);
  std::vector<unsigned char> out(w * h * 4 + 4096);
  std::vector<Sample> samples;
  for (int t = 0; t <= inters; ++t) {
    Fill(&src, w, h, content, t, rng);
    hd.keyFrame = t == 0;
    hd.qIndex = static_cast<uint8_t>(q);
    hd.goldenRefresh = 0;
    uint32_t inter = 0, intra = 0;
    if (t == 0)
      intra = PickIntra(cpi, &md);
    else
      PickModes(cpi, &md, &inter, &intra);
    ++cpi->frameNumber;
    cpi->output = out.data();
    cpi->outputSize = static_cast<int32_t>(out.size());
    EXPECT_EQ(EncodeData(cpi), 0);
    samples.push_back({t == 0, static_cast<double>(t == 0 ? intra : inter), static_cast<double>(cpi->frameSizeBits)});
  }
  BrixYV12_DeAllocFrameBuffer(&src);
  DeleteCPInstance(&cpi);
  return samples;
}

// Over the calibration content, the estimates of the calibrated rows add up to within a quarter
// of the coded inter-frame bits at coarse, middle and fine indices (the rows were fitted to all
// of it at once; single quiet pictures at fine indices come out up to twice too large, which the
// running correction factor of rate control takes out). A wrong row or a slope off by a large
// factor fails here.
TEST(RateModel, EstimatesTrackCodedBits) {
  for (int q : {12, 30, 48}) {
    VP6RateControl rc;
    rc.blockCount = 1800;  // 320x240: 1200 luma and 600 chroma blocks
    double estimated = 0, coded = 0;
    for (const Content& c : kContents) {
      const std::vector<Sample> samples = Code(c, q, 2);
      const Sample& s = samples[2];
      rc.complexity = static_cast<uint32_t>(s.error);
      estimated += GetEstimatedBpb(&rc, q) * rc.blockCount;
      coded += s.bits;
    }
    EXPECT_GT(estimated, coded * 0.75) << "index " << q;
    EXPECT_LT(estimated, coded * 1.25) << "index " << q;
  }
}

// The measurement behind the table's middle rows (about half a minute in an optimised build):
// per index, the sums from which slopes are fitted with a fixed intercept and the fit's squared
// error is measured. Run with
// --gtest_also_run_disabled_tests and feed the printed lines to the fit described in
// rate_control.cpp.
TEST(RateModel, DISABLED_MeasureBitsPerBlock) {
  for (int q = 0; q < 64; ++q) {
    double sums[2][6] = {};  // [inter, key][sum e, sum e^2, sum e x bits, sum bits, sum bits^2, count]
    for (const Content& c : kContents) {
      const std::vector<Sample> samples = Code(c, q, 4);
      for (size_t t = 0; t < samples.size(); ++t) {
        if (t == 1) continue;  // the first inter frame still carries the key frame's coding loss
        const Sample& s = samples[t];
        double* k = sums[s.key ? 1 : 0];
        k[0] += s.error;
        k[1] += s.error * s.error;
        k[2] += s.error * s.bits;
        k[3] += s.bits;
        k[4] += s.bits * s.bits;
        k[5] += 1;
      }
    }
    EXPECT_GT(sums[0][2], 0) << q;
    std::printf("%d", q);
    for (const auto& k : sums) std::printf(" %.6e %.6e %.6e %.6e %.6e %.0f", k[0], k[1], k[2], k[3], k[4], k[5]);
    std::printf("\n");
  }
}

}  // namespace
