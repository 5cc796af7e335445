// QBChunkOutputStream: the sending half of the RTMP chunk layer of one connection, with its chunk
// streams (TChunkContext) and its send window and handshake record (TChunkOutFlowCtl).
//
// Contract: one writer per connection, owned by the socket I/O layer. It never touches a socket:
// every byte goes through the write callback, which may accept fewer bytes than offered; the rest
// is offered again on the next WriteMessage, so bytes are never lost or repeated.
// Threads: the write thread calls WriteMessage; the read thread delivers HandleFlowControlEvent;
// application threads Register, Unregister and queue user-control messages. All of these take the
// writer's recursive lock, and the fetch callbacks run under it (they may take their queue's own
// lock inside it, never the other way round). SetCallbacks is called once before use, unlocked.
// Ownership: a registered context belongs to the writer, which deletes it after Unregister (at the
// next selection) or in its destructor. Messages returned by a fetch belong to the context; a
// completed non-protocol message is handed back to the WriteMessage caller, who deletes it.
// Queued protocol and user-control messages belong to the writer.
#pragma once

#include <cstdint>

#include "rtmp/messages/qb_message.h"
#include "rtmp/transport/rtmp_platform.h"

using TChunkFetch = QBMessage* (*)(void* data, int slot, uint32_t* streamId, uint32_t* time);
using TChunkWrite = int (*)(void* data, const uint8_t* bytes, int length);

class TChunkContext {
public:
    TChunkContext() = default;
    ~TChunkContext();
    TChunkContext(const TChunkContext&) = delete;
    TChunkContext& operator=(const TChunkContext&) = delete;

    void SetCallbacks(TChunkFetch fetch, void* data);
    QBMessage* GetNextMessage(uint32_t* streamId, uint32_t* time);
    bool WasEmptyOnRequest();
    void ResetEmptyOnRequest();
    float ScheduleStatus(int sum) const;

    static int GetHeaderSize(uint8_t fmtBits);
    void SetMsgDelta(uint32_t v);
    uint32_t GetMsgDelta() const;
    uint32_t GetMsgLen() const;
    void SetMsgLen(uint32_t len);
    uint8_t GetMsgTypeId() const { return m_header[6]; }
    void SetMsgTypeId(uint8_t type) { m_header[6] = type; }
    uint32_t GetMsgStreamId() const;
    void SetMsgStreamId(uint32_t id);
    bool HasExtendedTimestamp() const { return m_header[0] == 0xFF && m_header[1] == 0xFF && m_header[2] == 0xFF; }
    const uint8_t* GetHeaderImage() const { return m_header; }
    uint8_t* GetHeaderImage() { return m_header; }  // the reader fills it straight from the wire

    int GetChunkStreamId() const { return m_csid; }
    void SetChunkStreamId(int id) { m_csid = id; }
    int GetPriority() const { return m_priority; }
    int GetSentCount() const { return m_sentCount; }

    // Used by the chunk writer (and the reader, for its receive contexts).
    TChunkContext* m_next = nullptr;
    TChunkFetch m_fetch = nullptr;
    void* m_fetchData = nullptr;
    int m_slot = 0;
    int m_priority = 1;
    int m_sentCount = 0;
    uint8_t m_exhausted = 0;
    uint8_t m_unregisterPending = 0;
    QBMessage* m_msg = nullptr;  // message in progress, owned
    uint32_t m_msgStreamId = 0;
    uint32_t m_msgTime = 0;
    uint32_t m_bytesDone = 0;  // payload bytes of m_msg sent (or received)
    int m_csid = 0;
    uint32_t m_lastTime = 0;  // time of the last completed message

private:
    TMutex m_emptyLock;
    uint8_t m_emptyOnRequest = 0;  // guarded by m_emptyLock
    // Wire order: timestamp (3, BE), length (3, BE), type (1), stream id (4, LE), extended time (4, BE).
    uint8_t m_header[15] = {};
};

// Byte counts are 64-bit: a long session passes 2^32 bytes on one connection. Only the peer's
// acknowledged sequence number is 32-bit, as on the wire, and wraps.
struct TChunkOutFlowCtl {
    int m_window = 250000;
    uint32_t m_lastAckSeq = 0;
    uint64_t m_bytesWritten = 0;
    uint8_t m_ackPending = 0;
    uint64_t m_bytesAtLastAck = 0;
    uint64_t m_sendLimit = 250000;
    uint32_t m_lastAckTime = 0;
    int m_handshakeState = 1;  // 1 send C0 and C1, 2 wait for S1 and send C2, 3 done
    uint8_t* m_c2 = nullptr;   // owned, 1536 bytes once S1 has arrived
    int m_c2Remaining = 1536;
    int m_version = 3;
    uint8_t m_hardLimit = 1;
};

class QBChunkOutputStream {
public:
    enum Event {
        kEventAckDue = 1, kEventAckReceived = 2, kEventOldVersion = 3, kEventUserControl = 5, kEventS0 = 6,
        kEventS1 = 7, kEventS2 = 8, kEventPeerBandwidth = 9, kEventWindowSize = 10,
    };
    static constexpr int kHandshakeSize = 1536;

    QBChunkOutputStream();
    ~QBChunkOutputStream();
    QBChunkOutputStream(const QBChunkOutputStream&) = delete;
    QBChunkOutputStream& operator=(const QBChunkOutputStream&) = delete;

    void SetCallbacks(TChunkWrite write, void* data);
    void Register(TChunkContext* ctx, int priority, int slot);
    void Unregister(TChunkContext* ctx);
    QBMessage* WriteMessage(bool& attempted);
    void QueueProtocolMsg(QBMessage* msg);
    void QueueUserCtlMsg(QBMessage* msg);
    void SendUserCtrlMsg(const unsigned char* data, int length);
    void SetMaxChunkSize(int size);
    void SetPeerWindow(unsigned size);
    void SetBWLimit(long window, long peerBandwidth, short limitType);
    bool HandleFlowControlEvent(int event, void* first, void* second);
    void Reset();
    void ClearSchedule();

    // The protocol context's fetch: protocol queue first, then user-control queue.
    static QBMessage* GetNextMessage(void* self, int slot, uint32_t* streamId, uint32_t* time);

    int GetWindow();
    int GetChunkSize();
    // Protocol and user-control messages (acknowledgements, pongs, ...) not yet taken for sending.
    int QueuedControlMessages();
    TChunkOutFlowCtl GetFlowCtl();

private:
    bool DoConnectAck(int version, bool& attempted);
    void HandleConnectAck(const uint8_t* s1, unsigned elapsed);
    void HandleWinAckRecv(uint32_t sequence);
    void HandleUnregistration();
    TChunkContext* SelectContext(bool& newMessage);
    void BuildHeader(TChunkContext* ctx, bool newMessage);
    int Offer(const uint8_t* bytes, int length, bool& attempted);
    QBMessage* FinishChunk();
    void ApplyProtocolMsg(QBMessage* msg);
    void DropQueues();

    TMutex m_lock;
    // guarded by m_lock
    TChunkContext* m_contexts = nullptr;  // sorted by chunk stream id, protocol context first
    TChunkContext* m_current = nullptr;
    TChunkWrite m_write = nullptr;
    void* m_writeData = nullptr;
    int m_ring[100] = {};  // chunk stream ids of the last 100 chunks, 0 for none
    int m_ringPos = 0;
    int m_prioritySum = 0;
    int m_writeState = 2;  // 2 basic header, 3 message header, 4 extended timestamp, 5 payload
    uint8_t m_basic[3] = {};
    int m_pieceOffset = 0;
    int m_pieceRemaining = 0;
    int m_pieceSize = 0;
    int m_chunkSize = 128;
    QBMessage* m_protoHead = nullptr;
    QBMessage* m_protoTail = nullptr;
    QBMessage* m_userHead = nullptr;
    QBMessage* m_userTail = nullptr;
    int m_queuedControl = 0;  // messages in the two queues above
    uint8_t m_handshakeWritten = 0;
    uint8_t m_c0c1[1 + kHandshakeSize] = {};
    int m_c0c1Size = 0;  // 0 until built
    int m_c0c1Offset = 0;
    TChunkOutFlowCtl m_flow;
    TChunkContext* m_protocol = nullptr;
};
