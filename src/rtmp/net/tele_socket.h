// TeleSocket: the object behind one RTMP connection: it owns the transport (TSocketIO) and the
// connection's own command queue (chunk stream 3), and dispatches what the server sends to its
// MessageHandler: the connect reply as a status, results, errors, statuses and commands on
// stream 0, and messages of the net streams with their stream id.
//
// Contract
// - Created and destroyed by the net connection, which implements MessageHandler and outlives
//   it. Close must have been called before destruction; the destructor closes too.
// - Threads: Connect, Close and SetURL come from the net connection's callers. Every
//   MessageHandler call runs on the transport's read thread, under its read lock, except the
//   connect failure, which comes from the write thread. Handlers must not block and must not
//   wait for this connection's threads.
// - A server "close" command closes the connection from the read thread without waiting for it;
//   the one "NetConnection.Connect.Closed" of the session follows when the read thread ends.
// - The blocking slot (a message that must go before every other, after which nothing is sent
//   until the slot is set again) has its own lock; nothing in the system fills it.
#pragma once

#include <atomic>
#include <memory>

#include "rtmp/messages/glint_string.h"
#include "rtmp/chunks/message_stream.h"
#include "rtmp/messages/qb_simple_parser.h"
#include "rtmp/transport/socket_io.h"

// The net connection's face towards its session. Strings may be null; data are the AMF0 bytes
// after the command object (for onCommand, onResult and onError) or a message body.
class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    virtual void onStreamMessage(unsigned streamId, unsigned time, int type, const unsigned char* data,
                                 unsigned length) = 0;
    virtual void onSOMessage(unsigned time, int type, const unsigned char* data, unsigned length) = 0;
    virtual void onStatus(const char* code, const char* level, const char* description, const char* detail,
                          const char* redirect) = 0;
    virtual void onCommand(const char* name, unsigned transactionId, const unsigned char* data, unsigned length) = 0;
    virtual void onResult(unsigned transactionId, const unsigned char* data, unsigned length) = 0;
    virtual void onError(unsigned transactionId, const unsigned char* data, unsigned length) = 0;
    virtual void onStreamControl(unsigned streamId, int eventType) = 0;
};

class TeleSocket : public ISocketIOOwner, public IQueueConnection {
public:
    explicit TeleSocket(MessageHandler* handler);
    ~TeleSocket() override;
    TeleSocket(const TeleSocket&) = delete;
    TeleSocket& operator=(const TeleSocket&) = delete;

    bool Connect(const char* host, int port, int type);
    void Close(bool wait);
    bool IsConnected() override { return m_connected.load(); }

    void SetURL(const char* url) { m_url.Set(url); }
    const GlintString& GetURL() const { return m_url; }
    TSocketIO& IO() { return *m_io; }
    QBMessageStream& Queue() { return *m_queue; }

    void SetBlockingMessage(QBMessage* msg);

    // ISocketIOOwner: the read thread's entry points (and the write thread's connect failure).
    void DoOnStatus(const char* code, const char* level, const char* description, const char* detail,
                    const char* redirect) override;
    void OnClose(const char* description) override;
    void DoStreamMessage(const unsigned char* data, unsigned length, unsigned time, int type,
                         unsigned streamId) override;
    void ReceiveCmdMessage(QBMessage* msg) override;
    void ReceiveContainerMessage(QBMessage* msg) override;
    void OnStreamControl(unsigned streamId, int eventType) override;
    int QueuedCommands() override { return m_queue->GetMessagesWaiting(); }

    // IQueueConnection: asked by the message queues under the chunk writer's lock.
    QBMessage* GetBlockingMessage(bool* blocked) override;
    void WakeWriter() override { m_io->WakeWriter(); }
    void SetPendingResize(int kind, uint32_t size) override { m_io->SetPendingResize(kind, size); }

private:
    void DoOnStatus(QBSimpleParser& parser, bool withServerVersion);
    void ClearBlockingSlot();

    GlintString m_url;
    MessageHandler* m_handler;
    std::unique_ptr<QBMessageStream> m_queue;
    std::unique_ptr<TSocketIO> m_io;
    std::atomic<bool> m_connected{false};
    std::atomic<TChunkContext*> m_context{nullptr};  // registered with the writer until Close

    TMutex m_blockingLock;
    // guarded by m_blockingLock
    QBMessage* m_blocking = nullptr;
    bool m_blocked = false;
};
