// Replay driver for fuzz entry points: runs the seed corpus, then seeded mutations of it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> load_corpus(const char* dir) {
    std::vector<std::vector<uint8_t>> seeds;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());  // same order on every machine
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

// Byte flips, inserts, deletes, splices and boundary values: enough to reach length and count checks.
void mutate(std::vector<uint8_t>& d, std::mt19937& rng, const std::vector<std::vector<uint8_t>>& seeds) {
    static const uint8_t kBoundary[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits; ++i) {
        size_t pos = d.empty() ? 0 : rng() % (d.size() + 1);
        switch (rng() % 6) {
            case 0: if (!d.empty() && pos < d.size()) d[pos] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 1: if (pos < d.size()) d[pos] = kBoundary[rng() % sizeof kBoundary]; break;
            case 2: d.insert(d.begin() + static_cast<long>(pos), static_cast<uint8_t>(rng())); break;
            case 3: if (pos < d.size()) d.erase(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(std::min(d.size(), pos + 1 + rng() % 8))); break;
            case 4: if (pos < d.size()) d.resize(pos); break;
            case 5: if (!seeds.empty()) {
                        const auto& s = seeds[rng() % seeds.size()];
                        if (!s.empty()) {
                            size_t from = rng() % s.size(), len = 1 + rng() % std::min<size_t>(s.size() - from, 64);
                            d.insert(d.begin() + static_cast<long>(pos), s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(from + len));
                        }
                    }
                    break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Memory an input frees stays with the process for the next one: handed back to the kernel and
    // faulted in again, it cost the file writer and the XML reader many times their own work.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    std::vector<std::vector<uint8_t>> seeds;
    if (argc > 1) seeds = load_corpus(argv[1]);
    if (seeds.empty()) seeds.push_back({});
    for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());

    const char* env = std::getenv("HALVANE_FUZZ_RUNS");
    long runs = env ? std::strtol(env, nullptr, 10) : 20000;
    std::mt19937 rng(12345);
    for (long i = 0; i < runs; ++i) {
        std::vector<uint8_t> d = seeds[rng() % seeds.size()];
        mutate(d, rng, seeds);
        LLVMFuzzerTestOneInput(d.data(), d.size());
    }
    std::printf("%zu seeds, %ld mutations: no fault\n", seeds.size(), runs);
    return 0;
}
