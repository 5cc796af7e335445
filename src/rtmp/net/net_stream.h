// INetStream, IAutoAdjust and INetStreamSink: one RTMP message stream as the connection module
// and the engine see it: publish or play, send data and media messages, read the send queue's
// measurements and set its video drop policy.
//
// Contract
// - A stream is made by INetConnection::createStream and owned by its net connection; the
//   pointer is invalid after destroyStream, close or the connection's destruction.
// - Any thread may call a stream; the stream serialises its own calls. The engine's output
//   threads call send and sendMessage while the connection manager publishes and auto-adjust
//   reads the measurements, all on the same stream.
// - INetStreamSink calls arrive on the connection's read thread while the connection's lock is
//   held: a sink must not block and must not call back into the connection manager or destroy
//   the stream it is told about.
#pragma once

class IAutoAdjust {
public:
    virtual ~IAutoAdjust() = default;
    // Seconds between the oldest and newest queued video messages; *bytes gets the queued audio
    // and video bytes when not null.
    virtual double getBufferLength(long* bytes) = 0;
    virtual int getFrameDropped() = 0;
    virtual int getBufferRateOfIncrease() = 0;
    // Drop mode of the stream's own send queue: 0 adaptive, 1 finish, 2 off. Nothing is sent.
    virtual bool sendAutoAdjustCtrlMsg(unsigned mode, unsigned value) = 0;
    // The connection's measured upstream rate in bytes per second (0 while unknown).
    virtual void getUpstreamBandwidth(unsigned* out) = 0;
};

class INetStream : public IAutoAdjust {
public:
    virtual bool close() = 0;
    virtual bool publish(const char* name, const char* type) = 0;
    virtual bool unpublish() = 0;
    virtual bool play(const char* name, double start, double length, bool resetA, bool resetB) = 0;
    virtual bool seek(double time) = 0;
    virtual bool pause(bool on) = 0;
    virtual bool receive(int type, bool on) = 0;
    // A data message (type 18): `name` as an AMF0 string, then `data` unchanged.
    virtual bool send(const char* name, const unsigned char* data, unsigned len, double time) = 0;
    // A message of `type` (8 sound, 9 video, 18 data) holding a copy of `data`, sent only while
    // publishing; otherwise dropped, and still true.
    virtual bool sendMessage(double time, int type, const unsigned char* data, unsigned len) = 0;
    virtual int getQueueLength() = 0;
};

// The description of "NetStream.Create.Failed" when the server gave a new stream the id another
// stream of the connection holds: such a server carries one stream per connection.
inline constexpr const char* kStreamIdInUse = "The server answered createStream with a stream id already in use.";

class INetStreamSink {
public:
    virtual ~INetStreamSink() = default;
    virtual void onStatus(const char* code, const char* level, const char* description, const char* details) = 0;
    virtual void onData(const char* name, const unsigned char* data, unsigned len) = 0;
    virtual void onMessage(unsigned time, int type, const unsigned char* data, unsigned len) = 0;
};
