// Fuzz entry point over the HTTP tunnel's handling of server replies: an "/open/1" answer, then
// response bodies (leading poll-interval byte and stream bytes) read by the tunnel's reader in
// pieces of a chosen size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtmp/transport/http_socket.h"

// Layout: byte 0 is the read size (0 for 4096); then the open reply up to the first 0xFF byte;
// then responses, each a length byte followed by that many bytes (the last one takes the rest).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int step = data[0] ? data[0] : 4096;
    size_t pos = 1;
    size_t openEnd = pos;
    while (openEnd < size && data[openEnd] != 0xFF) ++openEnd;
    std::string id;
    const bool opened = THttpSocket::ParseSessionId(data + pos, openEnd - pos, id);
    if (opened && (id.empty() || id.size() >= THttpSocket::kSessionIdSize)) abort();
    pos = openEnd < size ? openEnd + 1 : size;

    THttpSocket tunnel;
    tunnel.SetSessionForTest(opened ? id : "fuzz");
    size_t expected = 0;  // stream bytes the reader must hand out if every response is valid
    while (pos < size) {
        size_t n = data[pos++];
        if (n == 0 || pos + n > size) n = size - pos;
        tunnel.AcceptResponse(data + pos, n);
        if (n > 0) expected += n - 1;
        pos += n;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(step));
    size_t got = 0;
    while (got < expected) {
        const int r = tunnel.Receive(buffer.data(), step);
        if (r < 0) break;  // a response without a valid leading byte ends the stream
        if (r == 0 || r > step) abort();
        got += static_cast<size_t>(r);
    }
    if (got > expected) abort();
    tunnel.Cancel();
    return 0;
}
