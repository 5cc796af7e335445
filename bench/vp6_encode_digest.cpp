// Whole-program run of the VP6 encoder over the benchmark sequences: for each sequence, size and
// setting it prints a digest of every byte the encoder wrote, the total size, and the best time
// per frame over several runs. Digests taken before and after a change to the encoder's routines
// must match exactly; the times (and instruction counts under
// valgrind --tool=callgrind --toggle-collect=EncodeFrameYuv) measure the change.
//
//   vp6_encode_digest [--frames N] [--runs R] [--only TEXT]
//
// --only keeps the lines whose "sequence size setting" label contains TEXT (for example
// "pan 640x480 live").
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vp6_live_encoder.h"
#include "vp6_sequences.h"

namespace {

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 48, runs = 1;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
  }
  using vp6bench::Sequence;
  using vp6bench::Setting;
  const int sizes[2][2] = {{640, 480}, {1280, 720}};
  for (Sequence seq : {Sequence::Pan, Sequence::Cuts, Sequence::Noisy})
    for (const auto& size : sizes) {
      std::vector<vp6bench::Frame> pictures;
      for (Setting setting : {Setting::Live, Setting::BestVp61, Setting::SimpleHigh}) {
        char label[96];
        std::snprintf(label, sizeof label, "%s %dx%d %s", vp6bench::SequenceName(seq), size[0], size[1],
                      vp6bench::SettingName(setting));
        if (!only.empty() && std::string(label).find(only) == std::string::npos) continue;
        if (pictures.empty()) pictures = vp6bench::MakeSequence(seq, size[0], size[1], frames);
        double best = 0;
        uint64_t digest = 0, bytes = 0;
        for (int run = 0; run < runs; ++run) {
          // A fresh copy per run: the encoder must see the same pictures every time.
          std::vector<vp6bench::Frame> input = pictures;
          vp6bench::LiveEncoder enc(vp6bench::SettingsFor(setting, size[0], size[1]));
          if (!enc.encoder) {
            std::printf("%-32s encoder did not start\n", label);
            return 1;
          }
          uint64_t h = 0xcbf29ce484222325ULL, total = 0;
          double seconds = 0;
          for (auto& f : input) {
            const auto start = std::chrono::steady_clock::now();
            const int n = enc.Encode(f);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const uint32_t length = n > 0 ? uint32_t(n) : 0;
            h = Fnv(h, reinterpret_cast<const uint8_t*>(&length), sizeof length);
            h = Fnv(h, enc.out.data(), length);
            total += length;
          }
          if (run > 0 && (h != digest || total != bytes)) {
            std::printf("%-32s output differs between runs\n", label);
            return 1;
          }
          digest = h;
          bytes = total;
          if (run == 0 || seconds < best) best = seconds;
        }
        std::printf("%-32s digest %016llx  bytes %9llu  %8.3f ms/frame  %7.1f fps\n", label,
                    static_cast<unsigned long long>(digest), static_cast<unsigned long long>(bytes),
                    best * 1000 / frames, frames / best);
        std::fflush(stdout);
      }
    }
  return 0;
}
