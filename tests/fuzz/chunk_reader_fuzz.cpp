// Fuzz entry point over the chunk reader: server bytes after a handshake, read in pieces of a
// chosen size, with events passed to a chunk writer as the socket I/O layer would.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rtmp/chunks/chunk_input_stream.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    int step;
    QBChunkOutputStream out;
};

int Read(void* d, uint8_t* dest, int wanted, bool* more) {
    auto* f = static_cast<Feed*>(d);
    size_t n = std::min<size_t>({static_cast<size_t>(wanted), f->size - f->pos, static_cast<size_t>(f->step)});
    std::copy_n(f->data + f->pos, n, dest);
    f->pos += n;
    *more = f->pos < f->size;
    return static_cast<int>(n);
}

int Swallow(void*, const uint8_t*, int length) { return length; }

bool Event(void* d, int event, void* first, void* second) {
    auto* f = static_cast<Feed*>(d);
    if (event == QBChunkOutputStream::kEventUserControl) return true;
    bool ok = f->out.HandleFlowControlEvent(event, first, second);
    bool attempted = true;
    for (int i = 0; i < 4 && attempted; ++i) delete f->out.WriteMessage(attempted);
    return ok;
}

}  // namespace

// First byte: bit 7 puts a valid handshake in front (so mutations reach the chunks), the low
// bits choose the read size (0 for as much as asked).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes;
    if (data[0] & 0x80) {
        bytes.assign(1 + 2 * QBChunkInputStream::kHandshakeSize, 0);
        bytes[0] = 3;
    }
    bytes.insert(bytes.end(), data + 1, data + std::min<size_t>(size, 1 << 20));
    int step = data[0] & 0x1F;
    Feed f{bytes.data(), bytes.size(), 0, step ? step : 1 << 30, {}};
    f.out.SetCallbacks(&Swallow, nullptr);
    QBChunkInputStream in;
    in.SetCallbacks(&Read, &f);
    in.SetEventCallback(&Event, &f);
    while (!in.HasError() && f.pos < f.size) {
        size_t before = f.pos;
        bool more = false;
        QBMessage* m = in.ReadMessage(more);
        in.TriggerAck(1);
        if (!m && f.pos == before && !in.HasError()) abort();  // bytes left but none taken: a stall
        delete m;
    }
    return 0;
}
