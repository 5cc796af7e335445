// The resize filter's per-frame work: one 1920x1080 planar 4:2:0 frame scaled to 1280x720, 640x360
// and 320x180 (luma and both chroma planes, one plane after another) by the precise scalers, on
// worker pools of 1, 2, 4 and one thread per processor. Reports ms per frame and the speed-up over
// the one-thread pool.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "base/system/system.h"
#include "base/threads/thread_pool.h"
#include "filters/pp_scaler.h"

namespace {

constexpr int kInW = 1920, kInH = 1080;
constexpr int kSizes[][2] = {{1280, 720}, {640, 360}, {320, 180}};

double g_oneThreadMs = 0;  // the first run's time per frame, the base of the speed-up

void BM_ScaleFrame(benchmark::State& state) {
    const int threads = int(state.range(0));
    kaze::OS::ThreadPool pool(threads);
    std::vector<unsigned char> in(std::size_t(kInW) * kInH * 3 / 2);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 7 + i / 1920);

    struct Size {
        int w, h;
        brix_ppscaler* luma = nullptr;
        brix_ppscaler* chroma = nullptr;
        std::vector<unsigned char> out;
    };
    std::vector<Size> sizes;
    for (const auto& s : kSizes) {
        Size z;
        z.w = s[0];
        z.h = s[1];
        brix_ppscaler_init(&z.luma, 2, kInW, kInH, z.w, z.h, 1);
        brix_ppscaler_init(&z.chroma, 2, kInW / 2, kInH / 2, z.w / 2, z.h / 2, 1);
        brix_ppscaler_set_threadpool(z.luma, &pool);
        brix_ppscaler_set_threadpool(z.chroma, &pool);
        z.out.resize(std::size_t(z.w) * z.h * 3 / 2);
        sizes.push_back(std::move(z));
    }
    const unsigned char* u = in.data() + kInW * kInH;
    const unsigned char* v = u + (kInW / 2) * (kInH / 2);

    double totalMs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (Size& z : sizes) {
            unsigned char* o = z.out.data();
            brix_ppscaler_resize(z.luma, in.data(), o, kInW, z.w);
            o += z.w * z.h;
            brix_ppscaler_resize(z.chroma, u, o, kInW / 2, z.w / 2);
            brix_ppscaler_resize(z.chroma, v, o + (z.w / 2) * (z.h / 2), kInW / 2, z.w / 2);
        }
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(sizes.front().out.data());
    }
    const double ms = totalMs / double(state.iterations());
    if (threads == 1) g_oneThreadMs = ms;
    state.counters["ms_per_frame"] = ms;
    if (g_oneThreadMs > 0) state.counters["speed_up"] = g_oneThreadMs / ms;
    state.counters["pool_threads"] = pool.size();
    for (Size& z : sizes) {
        brix_ppscaler_destroy(&z.luma);
        brix_ppscaler_destroy(&z.chroma);
    }
}

void PoolSizes(benchmark::internal::Benchmark* b) {
    for (int n : {1, 2, 4}) b->Arg(n);
    const int all = PlatformSystem::GetSystemNoOfProcessor();
    if (all != 1 && all != 2 && all != 4) b->Arg(all);
}

BENCHMARK(BM_ScaleFrame)->Apply(PoolSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
