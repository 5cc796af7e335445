// Frames per second of the VP6 encoder frame loop at 640x480 and 1280x720 with the settings the
// VP6 encoder filter sends by default (live streaming, good quality, local-file rate rules).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "vp6/encoder/encoder_loop.h"

namespace {

constexpr int kDistinctFrames = 30;

// A moving box over a textured gradient, so motion search and rate control have work like a camera's.
std::vector<std::vector<uint8_t>> MakeFrames(int w, int h) {
  std::vector<std::vector<uint8_t>> frames;
  for (int f = 0; f < kDistinctFrames; ++f) {
    std::vector<uint8_t> p(size_t(w) * h * 3 / 2, 128);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const bool box = c >= f * 8 && c < f * 8 + w / 6 && r >= h / 4 + f * 2 && r < h / 2 + f * 2;
        p[size_t(r) * w + c] = box ? 230 : uint8_t(16 + ((c + f * 3) * 7 + r * 3) % 200);
      }
    frames.push_back(std::move(p));
  }
  return frames;
}

void LiveDefaults(VP6CompressorSettings& s, int w, int h, int kbps) {
  VP6_DefaultSettings(&s, false);
  s.FrameSize = (w << 16) | h;
  s.KeyFrameDataTarget = (w + h) / 5;
  s.KeyFrameFrequency = s.ForceKeyFrameEvery = 360;
  s.TargetBitRate = kbps;
  s.FrameRate = 30;
  s.CodecVersion = 4;
  s.Quality = 45;
  s.AutoKeyFrameThreshold = 70;
  s.MinimumDistanceToKeyFrame = 8;
  s.Speed = 7;
  s.StartingBufferLevel = s.OptimalBufferLevel = s.MaximumBufferSize = 200;
  s.BufferUnits = 1000;
  s.ResampleDownWaterMark = s.ResampleUpWaterMark = 0;
  s.UnderShootPct = 95;
  s.TwoPassVBREnabled = 1;
  s.TwoPassVBRMaxSection = 200;
  s.TwoPassVBRMinSection = 10;
  s.Mode = 1;
  s.EndUsage = 1;
}

void BM_VP6Encode(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  VPEInitLibrary();
  const auto frames = MakeFrames(w, h);
  VP6CompressorSettings settings{};
  LiveDefaults(settings, w, h, w >= 1280 ? 1500 : 700);
  VP6Encoder* encoder = nullptr;
  if (StartEncoder(&encoder, &settings) != 1) {
    state.SkipWithError("encoder did not start");
    return;
  }
  std::vector<uint8_t> out(size_t(w) * h * 2 + 4096);
  uint64_t bytes = 0;
  size_t f = 0;
  for (auto _ : state) {
    auto& p = frames[f++ % frames.size()];
    uint8_t* y = const_cast<uint8_t*>(p.data());
    VP6Picture picture{w, h, w, w / 2, h / 2, w / 2, y, y + w * h, y + w * h * 5 / 4, nullptr};
    int key = 0;
    const int n = EncodeFrameYuv(encoder, &picture, out.data(), &key);
    if (n > 0) bytes += uint64_t(n);
  }
  StopEncoder(&encoder);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["kbit/s at 30 fps"] = state.iterations() ? double(bytes) * 8 * 30 / 1024 / double(state.iterations()) : 0;
}

BENCHMARK(BM_VP6Encode)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
