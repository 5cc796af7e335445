// VP6 front end: colour conversion of a 640x480 picture per member, and mode decision of a
// 640x480 inter frame per speed class.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "vp6/encoder/color_convert.h"
#include "vp6/encoder/frame_encoder.h"
#include "vp6/encoder/mode_decision.h"
#include "vp6/encoder/motion_search.h"
#include "vp6/common/processor.h"

namespace {

// Times two stages of the encoder front end on synthetic 640x480 pictures. Convert runs a colour
// conversion routine passed to it, so the portable and the bound member share one loop and one
// input. Decide builds an encoder instance, codes two moving pictures to create references and
// state, then times PickModes repeatedly on a third picture. Set-up stays outside the timed loops.
constexpr int kW = 640, kH = 480;

// One item is one whole picture, so the reported item rate is pictures per second. `bpp` is bytes
// per pixel and also sets the source pitch: 2 gives 1280 bytes per row, 3 gives 1920.
void Convert(benchmark::State& state, CCConvertFunc f, int bpp) {
  std::vector<unsigned char> src(kW * kH * bpp);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + i / 640);
  std::vector<unsigned char> y(kW * kH), u(kW * kH / 4), v(kW * kH / 4);
  for (auto _ : state) {
    f(src.data(), kW, kH, y.data(), u.data(), v.data(), kW * bpp, kW);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_YUY2_Portable(benchmark::State& s) { Convert(s, CC_YUY2toYV12_C, 2); }
void BM_YUY2_Bound(benchmark::State& s) {
  // Must come before the next line, because YUY2toYV12 is read when it is passed as an argument.
  InitCCLib();
  Convert(s, YUY2toYV12, 2);
}
void BM_RGB24_Portable(benchmark::State& s) { Convert(s, CC_RGB24toYV12_C, 3); }
BENCHMARK(BM_YUY2_Portable);
BENCHMARK(BM_YUY2_Bound);
BENCHMARK(BM_RGB24_Portable);

// The two waves add at most 60 + 30 to 128, so luma stays within 38 to 218 and the cast to a byte
// cannot wrap. Chroma is flat.
void Picture(BrixYV12Buffer* f, double t) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      f->lumaStart[y * f->lumaStride + x] = static_cast<unsigned char>(
          128 + 60 * std::sin((x + t) / 9.0) * std::cos((y - t / 2) / 13.0) + 30 * std::sin((x + y + 3 * t) / 5.0));
  for (int y = 0; y < kH / 2; ++y)
    for (int x = 0; x < kW / 2; ++x) f->uStart[y * f->chromaStride + x] = f->vStart[y * f->chromaStride + x] = 128;
}

// One inter frame's decision after a key frame and one inter frame of moving content; `level`
// pins the real-time speed level (speed class 2).
void Decide(benchmark::State& state, int speedClass, int level) {
  VPEInitLibrary();
  CP_INSTANCE* cpi = CreateCPInstance();
  VP6_InitFrameDetails(cpi, kW, kH);
  BrixYV12Buffer src{};
  BrixYV12_AllocFrameBuffer(&src, kW, kH, 16);
  cpi->source = &src;
  cpi->fs.header.version = 8;
  cpi->fs.header.multiStream = 1;
  VP6ModeDecision md;
  VP6_InitModeDecision(&md);
  InitMotionCompensation(&md, cpi->fs.lumaStride);
  std::vector<unsigned char> out(kW * kH * 4);
  // Picture 0 goes through PickIntra and picture 1 through PickModes, and both are coded. Picture
  // 2 is only drawn and given its header, so each timed pass decides the same uncoded frame.
  for (int t = 0; t < 3; ++t) {
    Picture(&src, 1.5 * t);
    cpi->fs.header.keyFrame = t == 0;
    cpi->fs.header.qIndex = 40;
    uint32_t inter = 0, intra = 0;
    if (t == 0) PickIntra(cpi, &md);
    else if (t == 1) PickModes(cpi, &md, &inter, &intra);
    if (t < 2) {
      cpi->output = out.data();
      cpi->outputSize = static_cast<int32_t>(out.size());
      EncodeData(cpi);
    }
  }
  md.speedClass = speedClass;
  for (auto _ : state) {
    if (speedClass == 2) {
      // Set again on each pass so that a level moved by the previous call does not carry over: for
      // level 9 the start is 5.
      md.cpuShare = 16;  // no budget: the governor adds 4, so start 4 below the level wanted
      md.realTimeSpeed = level - 4;
    }
    uint32_t inter = 0, intra = 0;
    PickModes(cpi, &md, &inter, &intra);
    benchmark::DoNotOptimize(inter);
  }
  state.SetItemsProcessed(state.iterations());
  BrixYV12_DeAllocFrameBuffer(&src);
  DeleteCPInstance(&cpi);
}

void BM_PickModes_Good(benchmark::State& s) { Decide(s, 1, 0); }
void BM_PickModes_Best(benchmark::State& s) { Decide(s, 0, 0); }
void BM_PickModes_RealTime9(benchmark::State& s) { Decide(s, 2, 9); }
BENCHMARK(BM_PickModes_Good)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickModes_Best)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickModes_RealTime9)->Unit(benchmark::kMillisecond);

}  // namespace
