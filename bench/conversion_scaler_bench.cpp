// The colour conversions and scalers around the encoders, each member on the sizes the session
// uses: RGB32 to YV12 and YV12 to RGB32 of a 1280x720 picture, the H.264 kit's reconstruction
// (interleaved chroma) to BGRA at 1280x720, and the resize filter's luma planes from 1280x720 to
// 640x360 and 320x180 (precise scaler, one band on the calling thread) and from 640x360 to 1280x720;
// the 4-tap scaler on the same sizes; the chroma planes' 640x360 to 320x180 and 160x90; and one
// whole frame of the three-stream session's conversion and scaling. The argument is the routine
// level: 0 portable (the members bound before the SSE2 ones existed; for the blitter 1, its
// processor-level member), 2 SSE2, 3 SSE4.1, 4 AVX2 (skipped where the processor lacks it).
// For steady figures on a shared machine run it pinned (taskset -c N) with
// --benchmark_repetitions and read the minimum, or count instructions under callgrind
// (--benchmark_filter one case, --benchmark_min_time=1x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "base/system/system.h"
#include "process_usage.h"
#include "base/threads/thread_pool.h"

#include "filters/bicubic_precise_scaler.h"
#include "filters/bicubic_scaler.h"
#include "filters/pp_scaler.h"
#include "platform/h264_kit/preview_writer.h"
#include "vp6/common/processor.h"
#include "vp6/encoder/color_convert.h"
#include "vp6/output/blitters.h"

namespace {

constexpr int kW = 1280, kH = 720;

std::vector<unsigned char> Picture(size_t bytes) {
  std::vector<unsigned char> p(bytes);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>(i * 7 + i / 1280 + (i >> 9));
  return p;
}

BrixRoutineLevel Level(const benchmark::State& state) { return static_cast<BrixRoutineLevel>(state.range(0)); }

// Levels above this processor's would fault: those cases are skipped.
bool Runs(benchmark::State& state) {
  if (Level(state) <= Brix_SelectRoutineLevel()) return true;
  state.SkipWithError("level not available on this processor");
  return false;
}

// The levels a routine has members at, from the portable one up.
void AllLevels(benchmark::internal::Benchmark* b) {
  for (int level : {BRIX_LEVEL_PORTABLE, BRIX_LEVEL_SSE2, BRIX_LEVEL_SSE41, BRIX_LEVEL_AVX2}) b->Arg(level);
}

void BM_RGB32toYV12(benchmark::State& state) {
  if (!Runs(state)) return;
  CC_BindForLevel(Level(state));
  const auto src = Picture(size_t(kW) * kH * 4);
  std::vector<unsigned char> y(kW * kH), u(kW * kH / 4), v(kW * kH / 4);
  for (auto _ : state) {
    RGB32toYV12(src.data(), kW, kH, y.data(), u.data(), v.data(), kW * 4, kW);
    benchmark::DoNotOptimize(y.data());
  }
  InitCCLib();
}
BENCHMARK(BM_RGB32toYV12)->Apply(AllLevels);

void BM_YV12toRGB32(benchmark::State& state) {
  if (!Runs(state)) return;
  const VPX_Blitter blit = VPX_BlitterForLevel(VPX_KEY_RGB32, Level(state));
  const auto planes = Picture(size_t(kW) * kH * 3 / 2);
  const unsigned char* u = planes.data() + kW * kH;
  const BlitConfig c{kW, kH, -kW, kW / 2, kH / 2, -kW / 2, planes.data(), u, u + kW * kH / 4, nullptr, 0, 0};
  std::vector<unsigned char> out(size_t(kW) * kH * 4);
  for (auto _ : state) {
    blit(out.data(), kW * 4, &c);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_YV12toRGB32)->Arg(BRIX_LEVEL_MMX)->Arg(BRIX_LEVEL_SSE2)->Arg(BRIX_LEVEL_AVX2);

void BM_KitBgra(benchmark::State& state) {
  h264kit::bind_preview_routines(Level(state) >= BRIX_LEVEL_SSE2 ? h264kit::RoutineLevel::sse2
                                                                 : h264kit::RoutineLevel::portable);
  const auto planes = Picture(size_t(kW) * kH * 3 / 2);
  h264kit::Yuv420View view;
  view.width = kW;
  view.height = kH;
  view.y = planes.data();
  view.y_stride = kW;
  view.u = planes.data() + kW * kH;
  view.v = view.u + 1;
  view.chroma_stride = kW;
  view.chroma_step = 2;
  std::vector<unsigned char> out(size_t(kW) * kH * 4);
  for (auto _ : state) {
    h264kit::write_bgr(view, out.data() + size_t(kW) * 4 * (kH - 1), -kW * 4, 4);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_KitBgra)->Arg(BRIX_LEVEL_PORTABLE)->Arg(BRIX_LEVEL_SSE2);

void Scale(benchmark::State& state, bool precise, int inW, int inH, int outW, int outH) {
  if (!Runs(state)) return;
  pp_bicubic_bind_for_level(Level(state));
  const auto src = Picture(size_t(inW) * inH);
  std::vector<unsigned char> dst(size_t(outW) * outH);
  void* inst = precise ? pp_bicubic_precise_scaler_init_bands(inW, inH, outW, outH, 1, 1)
                       : pp_bicubic_scaler_init_c(inW, inH, outW, outH, 1);
  const auto scale = precise ? pp_bicubic_precise_scaler_scale : pp_bicubic_scaler_scale;
  for (auto _ : state) {
    scale(inst, src.data(), dst.data(), inW, outW);
    benchmark::DoNotOptimize(dst.data());
  }
  precise ? pp_bicubic_precise_scaler_destroy_c(inst) : pp_bicubic_scaler_destroy_c(inst);
}

void BM_Precise_720pTo360p(benchmark::State& s) { Scale(s, true, kW, kH, 640, 360); }
void BM_Precise_720pTo180p(benchmark::State& s) { Scale(s, true, kW, kH, 320, 180); }
void BM_Precise_360pTo720p(benchmark::State& s) { Scale(s, true, 640, 360, kW, kH); }
void BM_Cubic_720pTo360p(benchmark::State& s) { Scale(s, false, kW, kH, 640, 360); }
void BM_Cubic_360pTo720p(benchmark::State& s) { Scale(s, false, 640, 360, kW, kH); }
void BM_Precise_360pTo180p(benchmark::State& s) { Scale(s, true, 640, 360, 320, 180); }
void BM_Precise_360pTo90p(benchmark::State& s) { Scale(s, true, 640, 360, 160, 90); }
BENCHMARK(BM_Precise_720pTo360p)->Apply(AllLevels);
BENCHMARK(BM_Precise_720pTo180p)->Apply(AllLevels);
BENCHMARK(BM_Precise_360pTo180p)->Apply(AllLevels);
BENCHMARK(BM_Precise_360pTo90p)->Apply(AllLevels);
BENCHMARK(BM_Precise_360pTo720p)->Apply(AllLevels);
BENCHMARK(BM_Cubic_720pTo360p)->Arg(BRIX_LEVEL_PORTABLE)->Arg(BRIX_LEVEL_SSE2);
BENCHMARK(BM_Cubic_360pTo720p)->Arg(BRIX_LEVEL_PORTABLE)->Arg(BRIX_LEVEL_SSE2);

// One frame of the three-stream session's front: the 1280x720 RGB32 picture to YV12, then its three
// planes to 640x360 and 320x180 through the resize filter's handles (precise scaler, bands as the
// handles make them, on a pool as the filter gives them), with every thread's CPU per frame.
void BM_SessionFrame(benchmark::State& state) {
  if (!Runs(state)) return;
  CC_BindForLevel(Level(state));
  pp_bicubic_bind_for_level(Level(state));
  kaze::OS::ThreadPool pool(std::max(2, PlatformSystem::GetSystemNoOfProcessor()));
  const auto src = Picture(size_t(kW) * kH * 4);
  std::vector<unsigned char> yv12(size_t(kW) * kH * 3 / 2);
  unsigned char* const planes[3] = {yv12.data(), yv12.data() + kW * kH, yv12.data() + kW * kH * 5 / 4};
  struct Size {
    int w, h;
    brix_ppscaler* luma = nullptr;
    brix_ppscaler* chroma = nullptr;
    std::vector<unsigned char> out;
  };
  Size sizes[2] = {{640, 360, nullptr, nullptr, {}}, {320, 180, nullptr, nullptr, {}}};
  for (Size& z : sizes) {
    brix_ppscaler_init(&z.luma, 2, kW, kH, z.w, z.h, 1);
    brix_ppscaler_init(&z.chroma, 2, kW / 2, kH / 2, z.w / 2, z.h / 2, 1);
    brix_ppscaler_set_threadpool(z.luma, &pool);
    brix_ppscaler_set_threadpool(z.chroma, &pool);
    z.out.resize(size_t(z.w) * z.h * 3 / 2);
  }
  const double cpu0 = bench::process_cpu();
  for (auto _ : state) {
    RGB32toYV12(src.data(), kW, kH, planes[0], planes[2], planes[1], kW * 4, kW);
    for (Size& z : sizes) {
      unsigned char* o = z.out.data();
      brix_ppscaler_resize(z.luma, planes[0], o, kW, z.w);
      o += z.w * z.h;
      brix_ppscaler_resize(z.chroma, planes[1], o, kW / 2, z.w / 2);
      brix_ppscaler_resize(z.chroma, planes[2], o + (z.w / 2) * (z.h / 2), kW / 2, z.w / 2);
    }
    benchmark::DoNotOptimize(sizes[1].out.data());
  }
  // Every thread's CPU, the pool's workers included (the benchmark's own CPU column counts the
  // calling thread only).
  state.counters["cpu_ms_per_frame"] = (bench::process_cpu() - cpu0) * 1000 / double(state.iterations());
  for (Size& z : sizes) {
    brix_ppscaler_destroy(&z.luma);
    brix_ppscaler_destroy(&z.chroma);
  }
  InitCCLib();
  pp_bicubic_bind_for_level(Brix_SelectRoutineLevel());
}
BENCHMARK(BM_SessionFrame)->Apply(AllLevels)->Unit(benchmark::kMillisecond);

}  // namespace
