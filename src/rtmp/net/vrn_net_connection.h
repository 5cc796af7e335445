// VrnNetConnection: the system's INetConnection, the client end of one RTMP connection, and the
// MessageHandler of its TeleSocket: it builds and queues the connect command and calls, files
// result handlers by transaction id, answers server commands, and routes stream messages to its
// streams and statuses to its sink.
//
// Contract
// - Made by IVRCreateNetConnection, released by IVRDestroyNetConnection (close, then delete).
//   It owns its session, streams and shared objects.
// - The state lock (recursive) guards the tables, the URL and queueing; the transaction lock, taken
//   inside it, guards the transaction counter. Lock order: the transport's read lock (dispatch),
//   then the state lock, then a stream's lock. addHeader, SetAudioProps and SetVideoProps take no
//   lock and are called before connect.
// - The MessageHandler calls run on the read thread: results, errors and stream messages with the
//   state lock held, so result handlers and stream sinks must not block, must not call back into
//   the connection manager and must not close or destroy this connection. close() waits for the
//   dispatch in progress to end (through the transport's read lock) and then for both threads.
// - Transaction ids: 1 is the connect command's; calls with a result handler take 2, 3, ... (never
//   reused); calls without one use 0. A response entry leaves the table when its answer arrives.
// - A URL the transport cannot use (see UrlResolution) gives "NetConnection.Connect.Failed" at once.
// - close lets the commands already queued (up to kDrainMs) leave before the transport closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "rtmp/net/net_connection.h"
#include "rtmp/transport/rtmp_platform.h"
#include "rtmp/net/tele_socket.h"
#include "rtmp/net/vrn_shared_object.h"

class VrnNetStream;

class VrnNetConnection : public INetConnection, public MessageHandler {
public:
    // How long close waits for queued commands to leave before it closes.
    static constexpr unsigned kDrainMs = 1000;

    explicit VrnNetConnection(INetConnectionSink* sink);
    ~VrnNetConnection() override;
    VrnNetConnection(const VrnNetConnection&) = delete;
    VrnNetConnection& operator=(const VrnNetConnection&) = delete;

    // INetConnection
    bool call(const char* method, const unsigned char* args, unsigned len, OnResultHandler* handler) override;
    bool close() override;
    bool connect(const char* url, const unsigned char* args, unsigned len) override;
    bool setOutputBufferSize(unsigned long size, WriteBufferType_t which) override;
    unsigned long getOutputBufferSize(WriteBufferType_t which) override;
    bool addHeader(const char* name, const char* value) override;
    bool getURI(char* buffer, unsigned& size) override;
    void SetAudioProps(int codecs) override { m_audioCodecs = codecs; }
    void SetVideoProps(int codecs) override { m_videoCodecs = codecs; }
    bool isConnected() override;
    INetStream* createStream(INetStreamSink* sink) override;
    bool destroyStream(INetStream* stream) override;
    ISharedObject* createSharedObject(const char* name, StorageType_t storage, ISharedObjectSink* sink) override;
    bool destroySharedObject(ISharedObject* object) override;

    // Used by the streams.
    unsigned streamCall(const char* method, const unsigned char* args, unsigned len, OnResultHandler* handler);
    bool removeDuplicateStreamEntries(VrnNetStream* stream, long id);
    void removeUnusedResponseMapEntry(unsigned id);
    bool sendMessage(const unsigned char* data, unsigned len, unsigned time, int type, unsigned streamId);
    TeleSocket* session() { return m_session.get(); }
    static int parseProto(const char* url);

    // MessageHandler, on the read thread.
    void onStreamMessage(unsigned streamId, unsigned time, int type, const unsigned char* data, unsigned length) override;
    void onSOMessage(unsigned time, int type, const unsigned char* data, unsigned length) override;
    void onStatus(const char* code, const char* level, const char* description, const char* detail,
                  const char* redirect) override;
    void onCommand(const char* name, unsigned transactionId, const unsigned char* data, unsigned length) override;
    void onResult(unsigned transactionId, const unsigned char* data, unsigned length) override;
    void onError(unsigned transactionId, const unsigned char* data, unsigned length) override;
    void onStreamControl(unsigned, int) override {}

private:
    struct Header {
        std::string name;
        std::string value;
    };

    unsigned Queue(const char* method, unsigned id, const unsigned char* args, unsigned len);
    unsigned NextTransactionId();
    void DeleteStreamsAndObjects();

    INetConnectionSink* m_sink;
    std::unique_ptr<TeleSocket> m_session;
    TMutex m_stateLock;
    TMutex m_trxLock;
    unsigned m_trx = 1;  // guarded by m_trxLock
    // guarded by m_stateLock
    std::string m_strURI;
    std::map<uint64_t, VrnNetStream*> m_streams;  // server stream id, or a key above 2^32 until known
    uint64_t m_provisional = 1ull << 32;
    std::list<VrnSharedObject*> m_sharedObjects;
    std::list<VrnSOStore> m_soStore;  // the engines of the session's shared objects, newest first
    std::map<unsigned, OnResultHandler*> m_responses;
    // set before connect, read by it
    std::atomic<int> m_audioCodecs{0};
    std::atomic<int> m_videoCodecs{0};
    std::list<Header> m_headers;  // newest first
    bool m_headersSet = false;
};
