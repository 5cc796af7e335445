// QBChunkInputStream: the receiving half of the RTMP chunk layer of one connection. It reads the
// server's handshake, reassembles chunked messages, applies the protocol control messages and
// decides when an Acknowledgement is due.
//
// Contract: one reader per connection, owned by the socket I/O layer. It pulls bytes through the
// read callback and never touches a socket; a short read is normal and every state resumes where
// it stopped. Whatever concerns the sending side is raised as a numbered event (the event numbers
// of QBChunkOutputStream) through the event callback; a refused event (false) stops the reader.
// Only the read thread calls ReadMessage, TriggerAck and Reset; events run on that thread.
// Server bytes are hostile input: a chunk size of 0 or with the top bit set, a message of
// kMaxMessageLength + 1 bytes or more, a protocol message that is short or of an unknown type,
// more than kMaxChunkStreams chunk streams, more than kMaxPartialMessages half-received messages
// or more than kMaxPendingBytes of buffers held for them set the error flag, after which
// ReadMessage returns nothing. The flag is never cleared.
// Ownership: a returned message belongs to the caller. Event 1's message passes to the event
// callback; the messages of events 2, 5 and 9 stay the reader's and are deleted after the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtmp/chunks/chunk_output_stream.h"
#include "rtmp/messages/qb_message.h"

// Copies up to `wanted` bytes to dest and returns how many; *more tells whether bytes remain.
using TChunkRead = int (*)(void* data, uint8_t* dest, int wanted, bool* more);
// first and second as described for QBChunkOutputStream::HandleFlowControlEvent.
using TChunkEvent = bool (*)(void* data, int event, void* first, void* second);

// Defined for the record; the reader keeps these fields itself.
struct TChunkInFlowCtl {
    uint32_t m_window = 250000;
    int m_handshakeRemaining = 3072;
    uint8_t m_buffer[1536] = {};
};

class QBChunkInputStream {
public:
    static constexpr uint32_t kMaxMessageLength = 10485760;
    static constexpr int kMaxChunkStreams = 256;
    static constexpr int kMaxPartialMessages = 64;
    static constexpr size_t kMaxPendingBytes = 32u << 20;
    static constexpr int kHandshakeSize = 1536;

    QBChunkInputStream() = default;
    ~QBChunkInputStream();
    QBChunkInputStream(const QBChunkInputStream&) = delete;
    QBChunkInputStream& operator=(const QBChunkInputStream&) = delete;

    void SetCallbacks(TChunkRead read, void* data);
    void SetEventCallback(TChunkEvent event, void* data);

    QBMessage* ReadMessage(bool& more);
    void TriggerAck(unsigned shift);
    // Pulls up to `remaining` bytes into dest + offset; advances both counts.
    void Read(uint8_t* dest, int& offset, int& remaining, bool& more, bool& complete);
    void ApplyProtocolMsg(QBMessage* msg);
    void Reset();

    bool HasError() const { return m_error != 0; }
    int GetChunkSize() const { return m_chunkSize; }
    uint32_t GetWindow() const { return m_window; }
    uint32_t GetBytesRead() const { return m_bytesRead; }
    uint32_t GetBytesAtLastAck() const { return m_bytesAtLastAck; }
    int GetVersion() const { return m_version; }
    bool AcksEnabled() const { return m_acksEnabled != 0; }

private:
    enum State { kBasic = 1, kExtendedId = 2, kMessageHeader = 3, kExtendedTime = 4, kPayload = 5 };

    bool Handshake(bool& more);
    bool Raise(int event, void* first, void* second);
    TChunkContext* FindContext(int csid);
    void DropPartial(TChunkContext* ctx);
    void StartHeader(int csid);
    void StartPayload();
    void Fail() { m_error = 1; }

    TChunkContext* m_contexts = nullptr;  // newest first
    TChunkContext* m_current = nullptr;
    int m_contextCount = 0;
    int m_partialCount = 0;
    size_t m_pendingBytes = 0;  // capacity of the half-received messages
    TChunkRead m_read = nullptr;
    void* m_readData = nullptr;
    int m_state = kBasic;
    uint8_t m_basic[3] = {};
    int m_pieceOffset = 0;
    int m_pieceRemaining = 0;
    int m_chunkSize = 128;
    int m_version = 0;  // 0 until S0 has been read
    uint8_t m_versionRead = 0;
    unsigned m_s1Start = 0;
    unsigned m_s1Elapsed = 0;
    int m_handshakeRemaining = 2 * kHandshakeSize;  // S1 then S2
    uint8_t* m_handshake = nullptr;  // owned, kHandshakeSize
    TChunkEvent m_event = nullptr;
    void* m_eventData = nullptr;
    uint32_t m_window = 250000;
    uint32_t m_bytesAtLastAck = 0;
    uint32_t m_bytesRead = 0;
    uint8_t m_acksEnabled = 1;
    uint8_t m_error = 0;
};
