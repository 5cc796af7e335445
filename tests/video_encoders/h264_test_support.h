// Helpers for the H.264 tests: synthetic pictures, NAL unit inspection, a capturing writer and a
// way to run the system's decoder on what we wrote.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/run_program.h"
#include "video_encoders/buffered_stream_writer.h"

namespace h264test {

// A 4:2:0 picture with a gradient, a box that moves with the frame number and per-frame chroma.
inline std::vector<uint8_t> MakeI420(int w, int h, int frame) {
    std::vector<uint8_t> p(size_t(w) * h * 3 / 2);
    uint8_t* y = p.data();
    uint8_t* u = y + w * h;
    uint8_t* v = u + (w / 2) * (h / 2);
    const int bx = (frame * 4) % w, by = (frame * 2) % h;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const bool box = c >= bx && c < bx + w / 5 && r >= by && r < by + h / 5;
            y[r * w + c] = box ? 235 : uint8_t(16 + (c * 200 / w + r * 19 / h) % 220);
        }
    for (int i = 0; i < (w / 2) * (h / 2); ++i) {
        u[i] = uint8_t(128 + (frame * 3 + i / (w / 2)) % 40 - 20);
        v[i] = uint8_t(128 - (frame * 5 + i % (w / 2)) % 40 + 20);
    }
    return p;
}

// A flat picture.
inline std::vector<uint8_t> MakeFlatI420(int w, int h, uint8_t luma, uint8_t cb = 128, uint8_t cr = 128) {
    std::vector<uint8_t> p(size_t(w) * h * 3 / 2, luma);
    std::fill(p.begin() + w * h, p.begin() + w * h + (w / 2) * (h / 2), cb);
    std::fill(p.begin() + w * h + (w / 2) * (h / 2), p.end(), cr);
    return p;
}

inline bool HasStartCode(const std::vector<uint8_t>& c) {
    return c.size() > 4 && c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 1;
}

// True when a three-byte start code occurs after the leading one: a second NAL unit in the chunk.
inline bool HoldsSecondNal(const std::vector<uint8_t>& c) {
    for (size_t i = 4; i + 2 < c.size(); ++i)
        if (c[i] == 0 && c[i + 1] == 0 && c[i + 2] == 1) return true;
    return false;
}

inline int NalType(const std::vector<uint8_t>& c) { return c.size() > 4 ? c[4] & 0x1F : -1; }

// Unsigned Exp-Golomb number at bit `pos` of `p`.
inline uint32_t ReadUe(const uint8_t* p, size_t& pos) {
    auto bit = [&](size_t b) { return (p[b / 8] >> (7 - b % 8)) & 1; };
    int zeros = 0;
    while (bit(pos) == 0) ++zeros, ++pos;
    ++pos;
    uint32_t v = 0;
    for (int i = 0; i < zeros; ++i) v = v << 1 | bit(pos++);
    return v + (1u << zeros) - 1;
}

// first_mb_in_slice and slice_type (0..9) of a slice NAL unit chunk.
inline std::pair<uint32_t, uint32_t> SliceHeader(const std::vector<uint8_t>& c) {
    size_t pos = 0;
    const uint8_t* body = c.data() + 5;
    const uint32_t first_mb = ReadUe(body, pos);
    const uint32_t type = ReadUe(body, pos);
    return {first_mb, type};
}

// A writer that keeps a copy of every chunk, and the picture times announced before it (a
// chunk before any announcement gets {-1, -1}).
struct CapturingWriter {
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<h264_picture_times> times;
    bufstream* bs = nullptr;
    explicit CapturingWriter(uint32_t size = 1 << 20) {
        bs = open_file_buf_write(
            "capture", size, nullptr,
            [this](tCallbackInfo c) {
                chunks.emplace_back(c.pData, c.pData + c.length);
                times.push_back(c.timed ? c.times : h264_picture_times{-1, -1});
            },
            0);
    }
    ~CapturingWriter() {
        if (bs) bs->free(bs);
    }
};

// A fresh folder under the temporary folder.
inline std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/h264test.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

using test_support::ProgramAvailable;
using test_support::RunProgram;

}  // namespace h264test
