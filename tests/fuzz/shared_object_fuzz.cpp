// Fuzz entry point over the shared-object receive path: arbitrary type-19 bodies for a session with
// a temporary and a persistent object of one name.
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "rtmp/net/vrn_shared_object.h"

namespace {

struct Sink : ISharedObjectSink {
    size_t seen = 0;
    void onSend(const char* method, const unsigned char* args, unsigned len) override {
        while (*method) ++method, ++seen;
        for (unsigned i = 0; i < len; ++i) seen += args[i];
    }
    void onSync(const char*, const char* name, const unsigned char* value, unsigned len) override {
        while (*name) ++name, ++seen;
        for (unsigned i = 0; i < len; ++i) seen += value[i];
    }
};

}  // namespace

// First byte: bit 0 puts the header of object "obj" and a use-success in front, so mutations reach
// the events; bit 1 sends the body twice (events after the use succeeded).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::list<VrnSOStore> store;
    Sink sink;
    VrnSharedObject temporary(nullptr, &store, "obj", 0, "", &sink);
    VrnSharedObject persistent(nullptr, &store, "obj", 1, "", &sink);
    const uint8_t one[] = {0, 0, 0, 1, 0x03};
    temporary.setProperty("x", one, 0);  // refused: no value
    const uint8_t number[] = {0, 0x40, 0x14, 0, 0, 0, 0, 0, 0};
    temporary.setProperty("x", number, sizeof number);
    std::vector<uint8_t> body;
    if (data[0] & 1) body = {0, 3, 'o', 'b', 'j', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 0};
    body.insert(body.end(), data + 1, data + size);
    for (int i = 0; i < ((data[0] & 2) ? 2 : 1); ++i) ReceiveSharedObjectMessage(store, body.data(), body.size());
    unsigned char buffer[64];
    temporary.getProperty("x", buffer, sizeof buffer);
    return 0;
}
