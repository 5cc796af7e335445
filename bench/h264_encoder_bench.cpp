// Frames per second of the H.264 encoder at 1280x720 for each profile preset, the way the filter
// drives it (settings through CH264Encoder, YV12 input, a YV12 preview copied every frame).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "video_encoders/h264_encoder.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kDistinctFrames = 30;
constexpr unsigned kYV12 = h264_fourcc('Y', 'V', '1', '2');

// A moving box over a gradient, so motion search and rate control have work like a camera's.
std::vector<std::vector<uint8_t>> MakeFrames() {
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < kDistinctFrames; ++f) {
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3 / 2, 128);
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c) {
                const bool box = c >= f * 16 && c < f * 16 + 200 && r >= 200 + f * 4 && r < 400 + f * 4;
                p[size_t(r) * kWidth + c] = box ? 230 : uint8_t(16 + ((c + f * 3) * 7 + r * 3) % 200);
            }
        frames.push_back(std::move(p));
    }
    return frames;
}

void BM_H264Encode720p(benchmark::State& state) {
    const auto profile = H264Profiles(state.range(0));
    const auto frames = MakeFrames();
    uint64_t bytes = 0;
    brixds::CH264Encoder encoder(0, [&](brixds::tUIDAndConfRecord, tCallbackInfo c) { bytes += c.length; });
    encoder.SetProfile(profile);
    encoder.SetLevel(31);
    encoder.SetWidthHeight(kWidth, kHeight);
    encoder.SetFrameRate(30.0);
    encoder.SetBitrate(2000000);
    encoder.SetKeyFrameInterval(60);
    if (encoder.InitEncoder() != 0 || encoder.SetPreviewFourcc(kYV12) != 0) {
        state.SkipWithError("encoder did not start");
        return;
    }
    std::vector<uint8_t> preview(size_t(kWidth) * kHeight * 3 / 2);
    size_t f = 0;
    for (auto _ : state) {
        unsigned length = unsigned(preview.size());
        encoder.PutFrame(const_cast<uint8_t*>(frames[f % frames.size()].data()), kWidth, kHeight, kYV12,
                         preview.data(), length);
        ++f;
    }
    encoder.UnInitialize();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["kbit_per_frame"] = double(bytes) * 8 / 1000 / double(f ? f : 1);
    state.SetLabel(profile == H264_MAIN ? "main" : "baseline");
}

BENCHMARK(BM_H264Encode720p)->Arg(H264_BASELINE)->Arg(H264_MAIN)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
