// TeleStream: stream commands, stamped sends, buffer time and the stream's measurements.
#include "rtmp/net/tele_stream.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/streams/byte_fields.h"
#include "rtmp/messages/qb_command.h"
#include "rtmp/net/tele_socket.h"

namespace {
// Inside the class, plain GetTime names the member that returns seconds as a double, so the
// millisecond clock is reached through the global scope here.
uint32_t Clock() { return ::GetTime(); }
}  // namespace

// Both ends are tested before the cast because converting a double outside the target's range is
// undefined in C++. 1234.9 gives 1234, -5 gives 0 and 5000000000 gives 4294967295.
uint32_t TeleStream::ClampTime(double ms) {
    if (!(ms > 0)) return 0;  // negative and NaN alike
    if (ms >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(ms);
}

// The queue is handed this object while it is still being built. The state and stream id are
// declared before the queue, so they already hold idle and 0 by then; keep that member order.
TeleStream::TeleStream(TeleSocket* connection) : m_connection(connection), m_queue(connection, this) {
    m_context = m_queue.TakeChunkContext();
    m_connection->IO().Writer().Register(m_context, 10, 0);
}

TeleStream::~TeleStream() {
    // After this no fetch reaches the queue, which goes with this object.
    m_connection->IO().Writer().Unregister(m_context);
    // Read before the state is overwritten, so that an idle stream queues no closeStream. Close()
    // would not serve here: it queues on m_queue, whose context has just been unregistered.
    bool open = m_state == kPlaying || m_state == kPublishing;
    m_state = kIdle;
    // The stream's own chunk stream is gone: its last commands travel on the connection's.
    if (open) {
        if (QBMessage* close = MakeCommand("closeStream", true)) m_connection->Queue().SendMessage(close);
    }
    // Id 0 means SetStreamId has stored no id from the server, so there is nothing to delete. The
    // id travels as the command's argument, not as the message's stream id.
    if (m_streamId != 0) {
        QBCommand cmd;
        cmd.setMethodName("deleteStream");
        cmd.setTrxID(QBData(0));
        cmd.setUserArg(QBData(static_cast<double>(m_streamId.load())));
        if (QBMessage* msg = cmd.getCommandResponse()) {
            msg->setMsgTime(Clock());
            m_connection->Queue().SendMessage(msg);
        }
    }
}

// Returns null when the command cannot be built, which callers must test. Otherwise the caller
// holds the message until it passes it to a queue.
QBMessage* TeleStream::MakeCommand(const char* name, bool withStreamId) {
    QBCommand cmd;
    cmd.setMethodName(name);
    cmd.setTrxID(QBData(0));
    QBMessage* msg = cmd.getCommandResponse();
    if (!msg) return nullptr;
    msg->setMsgTime(Clock());
    if (withStreamId) msg->setStreamID(m_streamId);
    return msg;
}

// A null command closes the stream just as a conflicting state does. Publishing again while
// already publishing is accepted and restarts the publish clock.
bool TeleStream::Publish(QBMessage* command) {
    if (!command || m_state == kPlaying) {
        delete command;
        Close();
        return false;
    }
    m_state = kPublishing;
    {
        std::lock_guard<TMutex> g(m_publishLock);
        m_publishStart = Clock() / 1000.0;
        m_publishTime = 0;
    }
    SetBufferTime(m_bufferTime);
    m_queue.SendMessage(command);
    return true;
}

// Unlike Publish, a refusal here leaves the stream's state as it was. An idle stream is not
// refused: its command is still queued.
bool TeleStream::Unpublish(QBMessage* command) {
    if (!command || m_state == kPlaying) {
        delete command;
        return false;
    }
    // Ending the publish also ends the sending: media after it would reach a closed publish.
    m_state = kIdle;
    m_queue.SendMessage(command);
    return true;
}

// Mirrors Publish: a null command or a publishing stream ends in Close. The time returns to 0 and
// stays there until SetTime moves it.
bool TeleStream::Play(QBMessage* command) {
    if (!command || m_state == kPublishing) {
        delete command;
        Close();
        return false;
    }
    m_state = kPlaying;
    {
        std::lock_guard<TMutex> g(m_publishLock);
        m_publishTime = 0;
    }
    SetBufferTime(m_bufferTime);
    m_queue.SendMessage(command);
    return true;
}

bool TeleStream::Receive(QBMessage* command) {
    if (!command || m_state == kPublishing) {
        delete command;
        return false;
    }
    m_queue.SendMessage(command);
    return true;
}

bool TeleStream::Pause(QBMessage* command) {
    if (!command || m_state == kPublishing) {
        delete command;
        return false;
    }
    // Pause stamps the stream id itself, while Play, Receive and Seek queue the command as it
    // came. The paused flag is not touched here; SetPaused changes it.
    command->setStreamID(m_streamId);
    m_queue.SendMessage(command);
    return true;
}

bool TeleStream::Seek(QBMessage* command) {
    if (!command || m_state != kPlaying) {
        delete command;
        return false;
    }
    m_queue.SendMessage(command);
    return true;
}

// The state is read once, so both comparisons see the same value. A second call sends nothing
// more, because the first leaves the stream idle.
void TeleStream::Close() {
    int state = m_state;
    if (state == kPlaying || state == kPublishing) {
        if (QBMessage* close = MakeCommand("closeStream", true)) m_queue.SendMessage(close);
    }
    m_state = kIdle;
    {
        std::lock_guard<TMutex> g(m_publishLock);
        m_publishTime = 0;
    }
    std::lock_guard<TMutex> g(m_fpsLock);
    m_fps = 0;
    // With the count at 0 the frame-rate code needs sixteen new frames before it reads the low and
    // high marks again, so those may keep old values.
    m_frameCount = 0;
    std::fill(std::begin(m_frames), std::end(m_frames), 0u);
}

bool TeleStream::Send(QBMessage* msg, double time) {
    if (!msg) return false;
    // Each send while publishing moves the publish clock on. It does not count a frame, so the
    // frame rate is unaffected.
    if (m_state == kPublishing) SetPublishTime(false);
    msg->setStreamID(m_streamId);
    msg->setMsgTime(ClampTime(time));
    m_queue.SendMessage(msg);
    return true;
}

bool TeleStream::Send(double time, int type, const unsigned char* data, unsigned length) {
    if (m_state != kPublishing) return false;
    QBMessage* msg = m_queue.CreateMessage(type, data, static_cast<int>(std::min<unsigned>(length, QBMessage::kMaxLength)), 0);
    if (!msg) return false;
    return Send(msg, time);
}

void TeleStream::SetBufferTime(unsigned long ms) {
    if (m_state == kIdle || ms == m_bufferTime) return;
    m_bufferTime = ms;
    uint32_t id = m_streamId;
    // unsigned long has 64 bits on some platforms, while the message has four bytes for the time,
    // so larger values are capped instead of wrapping.
    uint32_t t = static_cast<uint32_t>(std::min<unsigned long>(ms, 0xFFFFFFFFul));
    // Layout: two bytes of event type, four of stream id, four of milliseconds, high byte first.
    // Stream 1 with 3000 ms gives 00 03, 00 00 00 01, 00 00 0B B8.
    unsigned char body[10] = {0, 3};
    kaze::Bytes::PutBE32(body + 2, id);
    kaze::Bytes::PutBE32(body + 6, t);
    m_connection->IO().Writer().SendUserCtrlMsg(body, 10);
    m_connection->WakeWriter();
}

void TeleStream::SetPublishTime(bool countFrame) {
    {
        std::lock_guard<TMutex> g(m_publishLock);
        // Seconds since Publish: a start at clock 5000 and a call at 7500 give 2.5. The lock is
        // released before the frame count takes its own, so the two are not held together.
        m_publishTime = Clock() / 1000.0 - m_publishStart;
    }
    if (countFrame) CalculateCurrentFps(true);
}

// With newFrame the rate comes from the last sixteen frame times; without it, the call only ages
// the existing rate. Sixteen times spanning 640 ms give 16000 / 640 = 25.
void TeleStream::CalculateCurrentFps(bool newFrame) {
    std::lock_guard<TMutex> g(m_fpsLock);
    unsigned now = Clock();
    if (newFrame) {
        m_frames[m_frameCount % 16] = now;
        ++m_frameCount;
        if (m_frameCount < 16) return;
        // The ring overwrites its slots in turn, so the oldest time can sit in any of them and has
        // to be searched for.
        m_fpsLow = *std::min_element(std::begin(m_frames), std::end(m_frames));
        m_fpsHigh = *std::max_element(std::begin(m_frames), std::end(m_frames));
        unsigned span = m_fpsHigh - m_fpsLow;
        m_fps = span ? 16000.0 / span : 0;  // sixteen frames within one millisecond give no rate
        return;
    }
    if (m_frameCount < 16) return;
    // After more than four seconds without a frame the rate is 0 and counting starts over, so the
    // next rate needs sixteen new frames.
    if (now - m_fpsHigh > 4000) {
        m_fps = 0;
        m_frameCount = 0;
        return;
    }
    // Measuring up to now lets the rate sink while no frame comes: a 640 ms span whose last frame
    // is 360 ms old gives 16000 / 1000 = 16.
    unsigned span = now - m_fpsLow;
    m_fps = span ? 16000.0 / span : 0;
}

double TeleStream::GetCurrentFps() {
    std::lock_guard<TMutex> g(m_fpsLock);
    return m_fps;
}

double TeleStream::GetTime() {
    std::lock_guard<TMutex> g(m_publishLock);
    return m_publishTime;
}

// While publishing, a value set here lasts only until the next SetPublishTime, which every
// accepted send triggers.
void TeleStream::SetTime(double seconds) {
    std::lock_guard<TMutex> g(m_publishLock);
    m_publishTime = seconds;
}

double TeleStream::GetBufferLength(long* bytes) {
    std::lock_guard<TMutex> g(m_measureLock);
    // The queue's call needs a variable to write the byte count to; this one takes it when the
    // caller passed null.
    long local = 0;
    int ms = m_queue.getBufferLength(bytes ? *bytes : local);
    return ms / 1000.0;
}

int TeleStream::GetFrameDropped() {
    std::lock_guard<TMutex> g(m_measureLock);
    return m_queue.getDroppedFrames();
}

int TeleStream::GetBufferRateOfIncrease() {
    std::lock_guard<TMutex> g(m_measureLock);
    return m_queue.getBufferROI();
}

void TeleStream::GetUpStreamBandWidth(unsigned* out) { m_connection->IO().GetUpstreamBandWidth(out); }

void TeleStream::SendAutoAdjustCtrlMsg(unsigned mode, unsigned parameter) {
    m_queue.SetDropMode(static_cast<int>(mode), static_cast<int>(parameter));
}
