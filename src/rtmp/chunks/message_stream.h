// QBMessageStream: the outgoing (and a little-used incoming) message queue of one RTMP message
// source, the connection's commands or one net stream, with the video drop policy that keeps the
// send buffer bounded when the upstream outruns the link, and the buffer measurements the
// engine's watchdog and auto-adjust read.
//
// Contract: created by its connection or stream; its chunk context is taken by that owner
// (TakeChunkContext) and registered with the chunk writer, and the owner unregisters it before it
// destroys the queue. Application threads call SendMessage; the write thread fetches through the
// chunk context under the writer's lock. Lock order: writer lock, queue lock, counter lock.
// Nothing blocks beyond those locks. The queue owns every message in it; the destructor deletes
// what is left. An AVC sequence header (special message) is never dropped.
#pragma once

#include <atomic>
#include <cstdint>

#include "rtmp/chunks/chunk_output_stream.h"
#include "rtmp/messages/qb_message.h"
#include "rtmp/transport/rtmp_platform.h"

// What the queue needs of its connection.
class IQueueConnection {
public:
    virtual ~IQueueConnection() = default;
    // A message that must go before anything queued, or none; *blocked asks for nothing to be sent now.
    virtual QBMessage* GetBlockingMessage(bool* blocked) = 0;
    virtual void WakeWriter() = 0;
    // kind 1: the socket send buffer; anything else: the RTMP output buffer.
    virtual void SetPendingResize(int kind, uint32_t size) = 0;
};

// What the queue needs of its owning stream.
class IQueueStream {
public:
    virtual ~IQueueStream() = default;
    virtual uint32_t GetStreamId() = 0;
};

class QBMessageStream {
public:
    enum DropMode { kAdaptive = 0, kFinish = 1, kOff = 2 };
    enum : uint8_t { kAudio = 8, kVideo = 9, kResize = 24 };
    using IterateFn = int (*)(void* data, QBMessage* msg, void* callbackData);

    QBMessageStream(IQueueConnection* connection, IQueueStream* stream);
    ~QBMessageStream();
    QBMessageStream(const QBMessageStream&) = delete;
    QBMessageStream& operator=(const QBMessageStream&) = delete;

    // Hands the chunk context to the owner, who registers it with the writer (which then owns it).
    TChunkContext* TakeChunkContext();

    void SendMessage(QBMessage* msg);
    void SendMessage(int type, const void* data, int length, int time);
    QBMessage* CreateMessage(int type, const void* data, int length, int time);
    static QBMessage* GetNextMessage(void* self, int slot, uint32_t* streamId, uint32_t* time);

    void ReceiveMsg(QBMessage* msg);
    void Append(QBMessage* msg);
    QBMessage* GetMessage(int type);
    QBMessage* PopFront(uint32_t* time);
    long CheckMessageTime(int type);
    int Iterate(void* data, IterateFn callback, void* callbackData);

    int getBufferLength(long& bytes);
    int getBufferROI();
    int getDroppedFrames();
    int GetMessagesWaiting();
    void SetDropMode(int mode, int parameter);
    void SetQueueLimit(int limit, int discard);
    void UpdateStreamId();
    void ClearOutQueue();

    static bool isKeyFrame(const QBMessage* msg);
    static bool isSpecialMsg(const QBMessage* msg);

private:
    struct Queue {
        QBMessage* head = nullptr;
        QBMessage* tail = nullptr;
    };
    QBMessage* Fetch(uint32_t* streamId, uint32_t* time);
    QBMessage* TakeNext();
    static int countMessages(const Queue& q);
    static void deleteMessages(Queue& q);
    void Unlink(Queue& q, QBMessage* prev, QBMessage* msg);
    void removeMessageFromSend(QBMessage* prev, QBMessage* msg);
    // Returns false when the message was dropped (and deleted); *removed counts queued messages
    // that left the queue to make room or by the drop policy.
    bool appendMessage(Queue& q, QBMessage* msg, int limit, int discard, int* removed);
    bool shouldDropMsg(const QBMessage* msg, int* removed);
    int BufferLengthLocked(long* bytes);
    int DropQueuedVideo(bool (*pick)(const QBMessage* m, void* arg), void* arg, bool untilKey);
    void AdjustWaiting(int delta);

    TChunkContext* m_context = nullptr;  // ours until taken
    bool m_contextTaken = false;
    IQueueConnection* m_connection;
    IQueueStream* m_stream;
    TMutex m_queueLock;
    // guarded by m_queueLock
    Queue m_out, m_in;
    int m_limit = -1;
    int m_discard = 1;
    int m_dropMode = kOff;
    int m_dropParam = 0;
    uint32_t m_lastKeyTime = 0;
    uint32_t m_intervals[4] = {};
    bool m_intervalValid[4] = {};
    int m_intervalPos = 0;
    int m_growth[5] = {};
    bool m_growthValid[5] = {};
    int m_growthPos = 0;
    double m_bufferAtKey = 0;
    uint8_t m_dropUntilKey = 0;
    uint8_t m_droppedSinceKey = 0;
    int m_droppedFrames = 0;
    long m_queuedBytes = 0;
    QBMessage* m_lastVideo = nullptr;

    TMutex m_counterLock;
    // Changed under m_counterLock; atomic because the net stream reads it without a lock.
    std::atomic<int> m_waiting{0};
};
