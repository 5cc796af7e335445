// TeleStream: the transport side of one net stream: its message queue (with the video drop
// policy) on a chunk stream of its own, the stream id, the play or publish state, the publish
// clock, the buffer time and the measurements auto-adjust and the buffer watchdog read.
//
// Contract
// - Created and owned by one VrnNetStream, over its connection's TeleSocket, which outlives it.
//   Its chunk context is registered with the connection's chunk writer at construction (the next
//   free chunk stream id, 4 for the first stream) and given up at destruction.
// - Called through the net stream, which serialises its callers with its own lock; the stream id
//   and state are atomics because the write thread reads the id and the watchdog reads the state.
//   The publish, measurement and frame-rate locks guard their fields against those readers.
// - State transitions: idle → publishing (Publish) or playing (Play) → idle (Close, Unpublish).
//   A publish request while playing, or a play request while publishing, closes the stream.
// - Destruction gives up the chunk context first (nothing more of this stream goes out), then
//   queues, on the connection's command stream, "closeStream" when the stream was playing or
//   publishing and "deleteStream" with the stream id once the server gave one.
#pragma once

#include <atomic>
#include <cstdint>

#include "rtmp/chunks/message_stream.h"
#include "rtmp/transport/rtmp_platform.h"

class TeleSocket;

class TeleStream : public IQueueStream {
public:
    enum State { kIdle = 0, kPlaying = 1, kPublishing = 2 };

    explicit TeleStream(TeleSocket* connection);
    ~TeleStream() override;
    TeleStream(const TeleStream&) = delete;
    TeleStream& operator=(const TeleStream&) = delete;

    // Each takes the command message over.
    bool Publish(QBMessage* command);
    bool Unpublish(QBMessage* command);
    bool Play(QBMessage* command);
    bool Receive(QBMessage* command);
    bool Pause(QBMessage* command);
    bool Seek(QBMessage* command);
    void Close();

    // Stamps the message with the stream id and `time` (ms, clamped to 0..4294967295) and queues it.
    bool Send(QBMessage* msg, double time);
    // A message of `type` holding a copy of the bytes; only while publishing.
    bool Send(double time, int type, const unsigned char* data, unsigned length);

    void SetBufferTime(unsigned long ms);
    unsigned long GetBufferTime() const { return m_bufferTime.load(); }
    void SetPublishTime(bool countFrame);
    void CalculateCurrentFps(bool newFrame);
    double GetCurrentFps();

    double GetBufferLength(long* bytes);
    int GetFrameDropped();
    int GetBufferRateOfIncrease();
    void GetUpStreamBandWidth(unsigned* out);
    void SendAutoAdjustCtrlMsg(unsigned mode, unsigned parameter);

    uint32_t GetStreamId() override { return m_streamId.load(); }
    void SetStreamId(uint32_t id) { m_streamId = id; }
    int GetState() const { return m_state.load(); }
    // The stream's current time in seconds: the publish clock while publishing, else what the
    // net stream last set.
    double GetTime();
    void SetTime(double seconds);
    bool IsPaused() const { return m_paused.load(); }
    void SetPaused(bool paused) { m_paused = paused; }
    QBMessageStream& Queue() { return m_queue; }

    static uint32_t ClampTime(double ms);

private:
    QBMessage* MakeCommand(const char* name, bool withStreamId);

    std::atomic<int> m_state{kIdle};
    std::atomic<uint32_t> m_streamId{0};
    TeleSocket* m_connection;
    QBMessageStream m_queue;
    TChunkContext* m_context;  // registered with the writer until destruction

    TMutex m_publishLock;
    double m_publishTime = 0;   // guarded by m_publishLock
    double m_publishStart = 0;  // guarded by m_publishLock
    TMutex m_measureLock;
    TMutex m_fpsLock;
    // guarded by m_fpsLock
    double m_fps = 0;
    unsigned m_fpsLow = 0, m_fpsHigh = 0;
    unsigned m_frameCount = 0;
    unsigned m_frames[16] = {};
    std::atomic<unsigned long> m_bufferTime{0};
    std::atomic<bool> m_paused{false};
};
