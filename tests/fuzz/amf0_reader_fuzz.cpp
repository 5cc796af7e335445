// Fuzz entry for the AMF0 reader: every value of a server reply, read until the data ends.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/formats/amf0.h"

namespace {
// The reader reports malformed input with short lines on standard output; keep them out of the
// run's log while it reads, so a long run stays readable.
struct QuietStdout {
    int saved = -1;
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(1);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            close(devnull);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, 1);
            close(saved);
        }
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace BrixFlvSDK;
    QuietStdout quiet;
    const unsigned char* cursor = data;
    unsigned left = static_cast<unsigned>(size);
    // A command reply is a run of values; read them all, as the RTMP reader does.
    while (left > 0) {
        const unsigned before = left;
        void* value = nullptr;
        const int type = deserializebuf(cursor, left, value);
        if (cursor != data + (size - left)) __builtin_trap();  // cursor and count must agree
        deleteDeserialized(type, value);
        if (left >= before) __builtin_trap();  // every call must consume something
    }
    return 0;
}
