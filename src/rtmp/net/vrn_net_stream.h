// VrnNetStream: the system's INetStream, one RTMP message stream on a VrnNetConnection, and
// StreamCreate, the handler of its "createStream" call.
//
// Contract
// - Made by VrnNetConnection::createStream under the connection's state lock and deleted by the
//   connection (destroyStream, close, destruction); callers never delete it.
// - The constructor sends "createStream"; commands issued before the answer (publish, play) are
//   held and sent, in order, with the stream id once it arrives. An answer that is not a stream id
//   (a number from 1 to 16777215 that no other stream of the connection holds) is a failed create:
//   the sink hears "NetStream.Create.Failed" and the held commands stay unsent.
// - publish, unpublish, play, pause, send, sendMessage, close and the measurements (getQueueLength
//   too) take the stream's lock, and the destructor takes the transport away under it; seek,
//   receive, sendAutoAdjustCtrlMsg and getUpstreamBandwidth rely on the transport's own locks. onStreamCreate runs on the read thread with the
//   connection's state lock held; the connection's state lock is always taken before a stream's.
// - Sink calls (INetStreamSink) come on the read thread with the connection's state lock held:
//   they must not block or call back into the connection manager.
#pragma once

#include <atomic>
#include <list>
#include <memory>

#include "rtmp/net/net_connection.h"
#include "rtmp/net/net_stream.h"
#include "rtmp/transport/rtmp_platform.h"
#include "rtmp/net/tele_stream.h"

class VrnNetConnection;
class VrnNetStream;

class StreamCreate : public OnResultHandler {
public:
    StreamCreate(VrnNetConnection* connection, VrnNetStream* stream) : m_connection(connection), m_stream(stream) {}
    void SetId(unsigned id) { m_id = id; }
    // Each answers once and then deletes this handler (the connection has removed its entry).
    void onResult(const unsigned char* data, unsigned len) override;
    void onError(const char* code, const char* level, const char* description) override;

private:
    void Finish();

    VrnNetConnection* m_connection;
    VrnNetStream* m_stream;
    unsigned m_id = 0;
};

class VrnNetStream : public INetStream {
public:
    VrnNetStream(VrnNetConnection* connection, INetStreamSink* sink);
    ~VrnNetStream() override;
    VrnNetStream(const VrnNetStream&) = delete;
    VrnNetStream& operator=(const VrnNetStream&) = delete;

    // IAutoAdjust
    double getBufferLength(long* bytes) override;
    int getFrameDropped() override;
    int getBufferRateOfIncrease() override;
    bool sendAutoAdjustCtrlMsg(unsigned mode, unsigned value) override;
    void getUpstreamBandwidth(unsigned* out) override;

    // INetStream
    bool close() override;
    bool publish(const char* name, const char* type) override;
    bool unpublish() override;
    bool play(const char* name, double start, double length, bool resetA, bool resetB) override;
    bool seek(double time) override;
    bool pause(bool on) override;
    bool receive(int type, bool on) override;
    bool send(const char* name, const unsigned char* data, unsigned len, double time) override;
    bool sendMessage(double time, int type, const unsigned char* data, unsigned len) override;
    int getQueueLength() override;

    double getTime();
    double getBufferTime();
    void setBufferTime(double seconds);

    // Called by StreamCreate on the read thread, with the connection's state lock held.
    void onStreamCreate(const unsigned char* data, unsigned len);
    void onStreamCreateError(const char* code, const char* level, const char* description);
    void forgetCreate();

    INetStreamSink* sink() const { return m_sink; }
    long streamId() const { return m_streamId.load(); }
    bool receivesAudio() const { return m_receiveAudio.load(); }
    bool receivesVideo() const { return m_receiveVideo.load(); }
    bool receivesData() const { return m_receiveData.load(); }
    void setCurrentTime(double seconds);
    TeleStream* transport() { return m_transport.get(); }

private:
    void CreateFailed(const char* description);

    VrnNetConnection* m_connection;
    std::atomic<long> m_streamId{-1};
    std::unique_ptr<TeleStream> m_transport;
    INetStreamSink* m_sink;
    TMutex m_lock;
    // guarded by m_lock
    std::list<QBMessage*> m_pending;
    bool m_publishing = false;
    std::atomic<bool> m_receiveAudio{true};
    std::atomic<bool> m_receiveVideo{true};
    std::atomic<bool> m_receiveData{true};
    std::atomic<unsigned> m_createId{0};
};
