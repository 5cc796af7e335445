// Whole-program run of the VP6 encoder over the benchmark sequences: for each sequence, size and
// setting it prints a digest of every byte the encoder wrote, the total size, the best frame rate
// over several runs on one pinned core and, on request, the instructions per frame counted by
// callgrind inside EncodeFrameYuv. Digests taken before and after a change to the encoder's
// routines must match exactly. Instructions per frame do not depend on the machine's load; the
// frame rates do, so on a shared machine their ratio is the figure to read.
//
//   vp6_encode_digest [--frames N] [--runs R] [--only TEXT] [--core C] [--instructions [--profiles DIR]]
//
// --only keeps the lines whose "sequence size setting" label contains TEXT (for example
// "pan 640x480 live"); --core picks the processor the timed runs are pinned to (default: the last
// one this process may use; -1 leaves the process unpinned); --instructions runs each line once
// more under valgrind --tool=callgrind and adds its count (valgrind must be on the PATH); --profiles
// keeps each line's callgrind file in DIR (callgrind.<label>) for callgrind_annotate.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vp6_live_encoder.h"
#include "vp6_sequences.h"

extern char** environ;

namespace {

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  return h;
}

// Pins the process to `core`, or to the last processor it may use when `core` is -2.
int Pin(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  if (core == -2)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) core = c;
  if (core < 0) return -1;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0 ? core : -1;
}

// Instructions inside EncodeFrameYuv over one run of the line `label`, counted by callgrind in a
// child (this program again, unpinned, one run, reading the pictures from a file: generating
// them under callgrind would take far longer than encoding them); 0 when it could not be counted.
// With `keep` set, the callgrind file stays there for callgrind_annotate.
uint64_t CountInstructions(const std::string& label, const std::vector<vp6bench::Frame>& pictures,
                           const std::string& keep) {
  char temporary[] = "/tmp/vp6_encode_digest_XXXXXX", input[] = "/tmp/vp6_encode_pictures_XXXXXX";
  const int fd = mkstemp(temporary);
  if (fd < 0) return 0;
  close(fd);
  const std::string path = keep.empty() ? temporary : keep;
  const int in = mkstemp(input);
  bool written = in >= 0;
  for (const auto& f : pictures) written = written && write(in, f.data.data(), f.data.size()) == ssize_t(f.data.size());
  if (in >= 0) close(in);
  const std::string self = [] {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return std::string(buffer, n > 0 ? size_t(n) : 0);
  }();
  const std::string out = "--callgrind-out-file=" + path, count = std::to_string(pictures.size());
  std::vector<std::string> args = {"valgrind", "--tool=callgrind", "-q", out, "--toggle-collect=EncodeFrameYuv(*",
                                   self, "--frames", count, "--runs", "1", "--core", "-1", "--only", label,
                                   "--pictures", input};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int started = !written ? -1 : posix_spawnp(&child, "valgrind", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  uint64_t total = 0;
  int status = 0;
  if (started == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    std::ifstream result(path);
    for (std::string line; std::getline(result, line);)
      if (line.rfind("totals:", 0) == 0 || (total == 0 && line.rfind("summary:", 0) == 0))
        total = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
  }
  unlink(temporary);
  unlink(input);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 48, runs = 5, core = -2;
  bool instructions = false;
  std::string only, picturesFile, profiles;
  for (int i = 1; i < argc; ++i) {
    const bool value = i + 1 < argc;
    if (!std::strcmp(argv[i], "--instructions")) instructions = true;
    else if (!std::strcmp(argv[i], "--frames") && value) frames = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--runs") && value) runs = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--only") && value) only = argv[++i];
    else if (!std::strcmp(argv[i], "--core") && value) core = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--profiles") && value) profiles = argv[++i];
    else if (!std::strcmp(argv[i], "--pictures") && value) picturesFile = argv[++i];  // the callgrind child's input
    else {
      std::fprintf(stderr, "usage: %s [--frames N] [--runs R] [--only TEXT] [--core C] [--instructions [--profiles DIR]]\n", argv[0]);
      return 2;
    }
  }
  if (frames < 1 || runs < 1) return 2;
  const int pinned = core == -1 ? -1 : Pin(core);
  if (core != -1 && pinned < 0) std::printf("could not pin to one core; frame rates are unpinned\n");
  else if (pinned >= 0) std::printf("timed runs pinned to core %d, best of %d\n", pinned, runs);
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
        if (pictures.empty() && !picturesFile.empty()) {
          std::ifstream in(picturesFile, std::ios::binary);
          for (int f = 0; f < frames; ++f) {
            vp6bench::Frame p{size[0], size[1], std::vector<uint8_t>(size_t(size[0]) * size[1] * 3 / 2)};
            if (!in.read(reinterpret_cast<char*>(p.data.data()), std::streamsize(p.data.size()))) return 1;
            pictures.push_back(std::move(p));
          }
        }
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
        std::printf("%-32s digest %016llx  bytes %9llu  %8.3f ms/frame  %7.1f fps", label,
                    static_cast<unsigned long long>(digest), static_cast<unsigned long long>(bytes),
                    best * 1000 / frames, frames / best);
        if (instructions) {
          std::fflush(stdout);
          std::string keep;
          if (!profiles.empty()) {
            keep = profiles + "/callgrind." + label;
            for (size_t k = profiles.size() + 1; k < keep.size(); ++k)
              if (keep[k] == ' ') keep[k] = '_';
          }
          const uint64_t count = CountInstructions(label, pictures, keep);
          if (count) std::printf("  %7.1f M instructions/frame", double(count) / frames / 1e6);
          else std::printf("  instructions not counted (valgrind missing or failed)");
        }
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  return 0;
}
