// A file port that keeps the file in memory for the write-stream and box tests: it records every
// write the stream hands over (position and length) and can be told to refuse writes from the Nth
// on, as a full disk would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mux/file_port.h"

namespace mux_test {

class MemoryFilePort : public Quillon::CFilePort {
public:
    MemoryFilePort() : CFilePort(Quillon::kReadWrite, 0) {}
    struct Call {
        unsigned long long pos;
        long length;
        bool operator==(const Call&) const = default;
    };
    uint32_t Write(unsigned long long pos, long length, const void* data) override {
        calls.push_back({pos, length});
        if (calls.size() > refuseFrom) return Quillon::kQNoFile;
        if (image.size() < pos + length) image.resize(pos + length);
        std::copy_n(static_cast<const uint8_t*>(data), length, image.begin() + static_cast<long>(pos));
        return Quillon::kQOk;
    }
    uint32_t Flush() override {
        ++flushes;
        return Quillon::kQOk;
    }
    uint32_t Open(const wchar_t*) override {
        ++opens;
        return Quillon::kQOk;
    }
    uint32_t Close() override {
        ++closes;
        return Quillon::kQOk;
    }
    std::vector<Call> calls;
    std::vector<uint8_t> image;
    int flushes = 0, opens = 0, closes = 0;
    size_t refuseFrom = ~size_t(0);  // writes after this many are refused
};

}  // namespace mux_test
