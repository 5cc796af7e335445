// A small FLV reader for the tests: the file header and every tag, checked against its back-pointer.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace flv_test {

struct Tag {
    uint8_t type = 0;
    uint32_t time = 0;         // the 24 low bits and the extension byte put together
    uint32_t streamId = 0;
    uint64_t offset = 0;       // where the tag starts in the file
    std::vector<uint8_t> body;
};

struct File {
    std::vector<uint8_t> bytes;
    std::vector<Tag> tags;
    std::string error;  // empty when the file reads cleanly to its end
};

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t be(const std::vector<uint8_t>& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[at + i];
    return v;
}

inline File readFlv(const std::string& path) {
    File f;
    f.bytes = readBytes(path);
    const auto& b = f.bytes;
    if (b.size() < 13 || b[0] != 'F' || b[1] != 'L' || b[2] != 'V' || b[3] != 1 || be(b, 5, 4) != 9 ||
        be(b, 9, 4) != 0) {
        f.error = "bad file header";
        return f;
    }
    size_t at = 13;
    while (at < b.size()) {
        if (b.size() - at < 15) {
            f.error = "truncated tag at " + std::to_string(at);
            return f;
        }
        Tag t;
        t.offset = at;
        t.type = b[at];
        const uint32_t size = be(b, at + 1, 3);
        t.time = be(b, at + 4, 3) | uint32_t(b[at + 7]) << 24;
        t.streamId = be(b, at + 8, 3);
        if (b.size() - at < 15 + size) {
            f.error = "truncated body at " + std::to_string(at);
            return f;
        }
        t.body.assign(b.begin() + at + 11, b.begin() + at + 11 + size);
        if (be(b, at + 11 + size, 4) != 11 + size) {
            f.error = "bad back-pointer at " + std::to_string(at);
            return f;
        }
        f.tags.push_back(std::move(t));
        at += 15 + size;
    }
    return f;
}

}  // namespace flv_test
