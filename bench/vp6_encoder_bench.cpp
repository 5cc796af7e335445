// Frames per second of the VP6 encoder frame loop on one core, at the settings the VP6 encoder
// filter sends by default (mode 1, quality 45), on camera-like sequences at 640x480 and 1280x720:
// a pan, cuts between scenes, and a pan with sensor noise.
//
// Figures (best of several runs, one core; the machine is shared, so instruction counts from
// valgrind --tool=callgrind over vp6_encode_digest are the steadier measure):
//
//   sequence      640x480 before   after      1280x720 before   after
//   (filled in by the change that made the encoder faster; see vp6_encode_digest.cpp)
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
