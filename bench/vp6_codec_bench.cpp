// Speed of the VP6 codec core: boolean coder, kernels by processor level, and whole frames.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "vp6/common/bool_coder.h"
#include "vp6/encoder/encoder_instance.h"
#include "vp6/encoder/encoder_routines.h"
#include "vp6/encoder/error_kernels.h"
#include "vp6/encoder/frame_encoder.h"
#include "vp6/common/subpixel_filters.h"

namespace {

// The bits and their probabilities, 1 to 255 and never 0, are drawn once from a fixed seed, so
// every run codes the same data. Each iteration starts the coder again at the head of the buffer,
// so the output does not grow.
void BM_BoolEncode(benchmark::State& state) {
  std::vector<unsigned char> out(1 << 20);
  std::mt19937 rng(1);
  std::vector<std::pair<int, int>> bits(100000);
  for (auto& b : bits) b = {static_cast<int>(rng() & 1), 1 + static_cast<int>(rng() % 255)};
  for (auto _ : state) {
    VP6BoolCoder c;
    VP6_StartEncode(&c, out.data(), static_cast<int32_t>(out.size()));
    for (auto [bit, p] : bits) VP6_EncodeBool(&c, bit, p);
    VP6_StopEncode(&c);
    benchmark::DoNotOptimize(c.position);
  }
  // An item is one coded bit, so the reported rate is bits per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bits.size()));
}
BENCHMARK(BM_BoolEncode);

// Argument: routine level (0 portable, 2 SSE2).
void BM_Kernels(benchmark::State& state) {
  VP6_InitErrorTables();
  // The level is applied twice because the error kernels and the prediction filters are selected
  // separately; both must match for the figure to describe one level.
  CMachineSpecificConfig(static_cast<BrixRoutineLevel>(state.range(0)));
  VP6_SelectPredictionFilters(static_cast<BrixRoutineLevel>(state.range(0)));
  std::vector<unsigned char> a(64 * 64), b(64 * 64);
  std::mt19937 rng(2);
  for (auto& v : a) v = static_cast<unsigned char>(rng());
  for (auto& v : b) v = static_cast<unsigned char>(rng());
  int16_t pred[64];
  for (auto _ : state) {
    uint32_t sse;
    // The offsets 1 here and 3 below put the second block off any 16-byte boundary its buffer
    // starts on.
    benchmark::DoNotOptimize(VP6_ER.GetSAD16(a.data(), 64, b.data() + 1, 64, 0, UINT32_MAX));
    benchmark::DoNotOptimize(VP6_ER.GetInterError(a.data(), 64, b.data() + 3, 64, &sse));
    // In rows of 64, offset 130 is row 2, column 2 and 195 is row 3, column 3.
    FiltPredictedBlock(b.data() + 130, b.data() + 195, pred, 64, 2, 6, 1, 7);
    benchmark::DoNotOptimize(pred[0]);
  }
}
BENCHMARK(BM_Kernels)->Arg(0)->Arg(2);

// Luma moves with t and is XORed with a value fixed for each 16x16 block: at x = 16, y = 0, t = 0
// it is 48 ^ 37 = 21. Chroma does not depend on t.
void Picture(BrixYV12Buffer* f, int t) {
  for (int y = 0; y < f->lumaHeight; ++y)
    for (int x = 0; x < f->lumaWidth; ++x)
      f->lumaStart[y * f->lumaStride + x] = static_cast<unsigned char>((x * 3 + y * 2 + t) ^ ((x / 16 + y / 16) * 37));
  for (int y = 0; y < f->chromaHeight; ++y)
    for (int x = 0; x < f->chromaWidth; ++x) {
      f->uStart[y * f->chromaStride + x] = static_cast<unsigned char>(100 + x / 4);
      f->vStart[y * f->chromaStride + x] = static_cast<unsigned char>(150 - y / 4);
    }
}

// A 320x240 key frame, then inter frames of zero-vector macroblocks, at quantiser 40.
void BM_EncodeFrames(benchmark::State& state) {
  VPEInitLibrary();
  CP_INSTANCE* cpi = CreateCPInstance();
  VP6_InitFrameDetails(cpi, 320, 240);
  BrixYV12Buffer src{};
  BrixYV12_AllocFrameBuffer(&src, 320, 240, 16);
  cpi->source = &src;
  VP6FrameHeader& h = cpi->fs.header;
  h.version = 8;
  h.profile = 3;
  h.predictionFilterMode = 2;
  h.varianceThreshold = 31;
  h.mvLengthThreshold = 3;
  h.filterSelection = 5;
  h.loopFilter = 2;
  std::vector<unsigned char> out(1 << 20);
  int t = 0;
  for (auto _ : state) {
    // Drawn inside the timed loop, so its cost is part of the result.
    Picture(&src, t);
    // Frames 0, 30, 60 and so on are key frames. For the others the modes are filled in by hand
    // over 15 rows of 20 macroblocks, which is 240 / 16 by 320 / 16.
    h.keyFrame = t % 30 == 0;
    if (!h.keyFrame)
      for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 20; ++c) VP6_MbAt(&cpi->fs, r, c)->mode = MODE_PREV_ZERO;
    h.qIndex = 40;
    ++cpi->frameNumber;
    // Pointed back to the start for each frame, so every frame overwrites the last and has the
    // full buffer.
    cpi->output = out.data();
    cpi->outputSize = static_cast<int32_t>(out.size());
    benchmark::DoNotOptimize(EncodeData(cpi));
    ++t;
  }
  state.SetItemsProcessed(state.iterations());
  BrixYV12_DeAllocFrameBuffer(&src);
  DeleteCPInstance(&cpi);
}
BENCHMARK(BM_EncodeFrames);

}  // namespace
