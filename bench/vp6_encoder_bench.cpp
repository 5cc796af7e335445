// Frames per second of the VP6 encoder frame loop on one core, at the settings the VP6 encoder
// filter sends by default (mode 1, quality 45), on camera-like sequences at 640x480 and 1280x720:
// a pan, cuts between scenes, and a pan with sensor noise.
//
// Figures, before and after the SSE2 members of the transforms, the quantiser and the sub-pixel
// scoring (48 frames, live settings, output identical byte for byte). Instructions per frame are
// callgrind's count inside EncodeFrameYuv over vp6_encode_digest; the frame rates are the best of
// five runs on one core of a shared 8-core machine (pinned, at real-time priority), so they are
// lower than an idle machine gives and their ratio is the figure to read.
//
//   sequence          instructions per frame          frames per second
//                     before     after    gain        before   after
//   pan    640x480    132.8 M    52.7 M   2.52x        63.9    139.8
//   cuts   640x480    170.3 M    79.3 M   2.15x        45.2     80.5
//   noisy  640x480    275.3 M    91.2 M   3.02x        23.9     70.8
//   pan   1280x720    355.1 M   141.2 M   2.51x        17.1     34.9
//   cuts  1280x720    392.2 M   180.0 M   2.18x        18.5     41.3
//   noisy 1280x720    819.4 M   270.1 M   3.03x         8.2     22.8
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "vp6_live_encoder.h"
#include "vp6_sequences.h"

namespace {

constexpr int kFrames = 48;

void BM_VP6Encode(benchmark::State& state) {
  const auto kind = static_cast<vp6bench::Sequence>(state.range(0));
  const int w = int(state.range(1)), h = int(state.range(2));
  auto frames = vp6bench::MakeSequence(kind, w, h, kFrames);
  vp6bench::LiveEncoder enc(vp6bench::SettingsFor(vp6bench::Setting::Live, w, h));
  if (!enc.encoder) {
    state.SkipWithError("encoder did not start");
    return;
  }
  uint64_t bytes = 0;
  size_t f = 0;
  for (auto _ : state) {
    const int n = enc.Encode(frames[f++ % frames.size()]);
    if (n > 0) bytes += uint64_t(n);
  }
  state.SetLabel(vp6bench::SequenceName(kind));
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["kbit/s at 30 fps"] = state.iterations() ? double(bytes) * 8 * 30 / 1024 / double(state.iterations()) : 0;
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < 3; ++kind) {
    b->Args({kind, 640, 480});
    b->Args({kind, 1280, 720});
  }
}

BENCHMARK(BM_VP6Encode)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
