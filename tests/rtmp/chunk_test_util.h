// A small RTMP chunk decoder and write sinks for the chunk writer tests.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "rtmp/chunks/chunk_output_stream.h"

// Turns raw chunk stream bytes back into chunks and messages, and supplies the two callbacks a
// chunk writer needs: one to take its output and one to feed it messages. Messages queued in a
// source leave through its fetch callback, the sink gathers what gets written, and the decoder
// parses those bytes from a position past the handshake. The decoder keeps header fields, partial
// bodies and the current chunk size between chunks, so bytes must be given in stream order.
struct DecodedChunk {
    int csid;
    int fmt;  // 0..3
    int basicLen;
    // On a type-3 chunk this is the value inherited from the stream's last header.
    uint32_t tsField;
    bool ext;
    uint32_t extValue;
    unsigned payload;
};

struct DecodedMessage {
    int csid;
    uint8_t type;
    uint32_t time;
    uint32_t streamId;
    std::vector<uint8_t> body;
};

// Decodes the chunk stream the writer produces (after the handshake bytes), applying its own
// Set Chunk Size messages as the peer would.
class ChunkDecoder {
public:
    // Returns false when a header or payload is cut short; chunks and messages decoded before that
    // point stay in the vectors.
    bool Decode(const std::vector<uint8_t>& b, size_t pos) {
        while (pos < b.size()) {
            DecodedChunk c{};
            uint8_t first = b[pos++];
            c.fmt = first >> 6;
            int low = first & 0x3F;
            c.basicLen = 1;
            if (low == 0) {
                if (pos + 1 > b.size()) return false;
                c.csid = b[pos++] + 64;
                c.basicLen = 2;
            } else if (low == 1) {
                if (pos + 2 > b.size()) return false;
                // The low byte comes first: bytes 00 01 give 0 + 256 + 64 = 320.
                c.csid = b[pos] + 256 * b[pos + 1] + 64;
                pos += 2;
                c.basicLen = 3;
            } else {
                c.csid = low;
            }
            // State persists per chunk stream because shorter headers leave out fields that the
            // earlier ones set.
            Stream& s = streams[c.csid];
            static const int kSizes[4] = {11, 7, 3, 0};
            int hs = kSizes[c.fmt];
            if (pos + static_cast<size_t>(hs) > b.size()) return false;
            const uint8_t* h = &b[pos];
            if (hs >= 3) s.ts = static_cast<uint32_t>(h[0] << 16 | h[1] << 8 | h[2]);
            if (hs >= 7) {
                s.len = static_cast<uint32_t>(h[3] << 16 | h[4] << 8 | h[5]);
                s.type = h[6];
            }
            // Unlike the other header fields, the message stream id is little-endian.
            if (hs >= 11) s.sid = static_cast<uint32_t>(h[7] | h[8] << 8 | h[9] << 16 | h[10] << 24);
            pos += static_cast<size_t>(hs);
            c.tsField = s.ts;
            // A type-3 chunk keeps the stored FF FF FF, so the four extended bytes are expected on
            // continuation chunks too.
            c.ext = s.ts == 0xFFFFFF;
            if (c.ext) {
                if (pos + 4 > b.size()) return false;
                c.extValue = static_cast<uint32_t>(b[pos] << 24 | b[pos + 1] << 16 | b[pos + 2] << 8 | b[pos + 3]);
                pos += 4;
            }
            // Time moves only at a message's first chunk; continuations would otherwise add the
            // delta again. Absolute 100, then a type-2 delta of 40, gives 140, and a type-3 start
            // gives 180.
            if (s.body.empty() && !s.inProgress) {
                uint32_t delta = c.ext ? c.extValue : s.ts;
                s.time = c.fmt == 0 ? delta : s.time + delta;
                s.inProgress = true;
            }
            // With chunk size 128, a 300-byte message arrives as 128, 128 and 44.
            unsigned piece = std::min<unsigned>(chunkSize, s.len - static_cast<unsigned>(s.body.size()));
            if (pos + piece > b.size()) return false;
            s.body.insert(s.body.end(), b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + piece));
            pos += piece;
            c.payload = piece;
            chunks.push_back(c);
            if (s.body.size() == s.len) {
                DecodedMessage m{c.csid, s.type, s.time, s.sid, s.body};
                if (c.csid == 2 && s.type == 1 && s.len >= 4)
                    chunkSize = static_cast<unsigned>(m.body[0] << 24 | m.body[1] << 16 | m.body[2] << 8 | m.body[3]);
                messages.push_back(m);
                // Only the body is reset; the header fields must survive for the next compressed
                // header.
                s.body.clear();
                s.inProgress = false;
            }
        }
        return true;
    }

    std::vector<DecodedChunk> chunks;
    std::vector<DecodedMessage> messages;
    unsigned chunkSize = 128;

private:
    struct Stream {
        uint32_t ts = 0, len = 0, sid = 0, time = 0;
        uint8_t type = 0;
        bool inProgress = false;
        std::vector<uint8_t> body;
    };
    std::map<int, Stream> streams;
};

// Collects written bytes; accepts at most `step` bytes per call when step > 0 (0 after every
// fourth call, to show a full buffer).
struct Sink {
    std::vector<uint8_t> bytes;
    int step = 0;
    int calls = 0;
    static int Write(void* data, const uint8_t* b, int n) {
        auto* s = static_cast<Sink*>(data);
        int take = n;
        if (s->step > 0) {
            ++s->calls;
            // With step 3, the first four calls offer room for 2, 3, 1 and 0 bytes.
            take = s->calls % 4 == 0 ? 0 : std::min(n, 1 + s->calls % s->step);
        }
        s->bytes.insert(s->bytes.end(), b, b + take);
        return take;
    }
};

// A message source for one chunk context.
struct Source {
    std::deque<QBMessage*> queue;
    uint32_t streamId = 1;
    bool endless = false;  // refill with copies of `pattern`
    uint8_t type = 9;
    unsigned len = 10;
    // Frees only messages still queued; fetched ones have left the queue and belong to the caller.
    ~Source() {
        for (QBMessage* m : queue) delete m;
    }
    void Add(uint8_t msgType, unsigned length, uint32_t time, uint8_t fill = 0x5A) {
        auto* m = new QBMessage(length);
        m->setMsgType(msgType);
        std::vector<uint8_t> body(length);
        for (unsigned i = 0; i < length; ++i) body[i] = static_cast<uint8_t>(fill + i);
        m->write(body.data(), length);
        m->setMsgTime(time);
        m->setStreamID(streamId);
        queue.push_back(m);
    }
    static QBMessage* Fetch(void* data, int, uint32_t* sid, uint32_t* time) {
        auto* s = static_cast<Source*>(data);
        if (s->queue.empty() && s->endless) s->Add(s->type, s->len, 0);
        if (s->queue.empty()) return nullptr;
        QBMessage* m = s->queue.front();
        s->queue.pop_front();
        *sid = m->getStreamID();
        *time = m->getMsgTime();
        return m;
    }
};
