// TSocketIO: connect with the port fall-back, the paced write loop, the read loop and its dispatch.
#include "rtmp/transport/socket_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "base/streams/byte_fields.h"
#include "rtmp/transport/rtmp_logger.h"

namespace {

// Runs one RTMP connection on two threads, over a plain socket or an HTTP tunnel as m_tunnel says.
// Connect starts the write thread, which dials, starts the read thread and then moves bytes from
// the chunk writer through m_output to the server. The read thread fills m_receive, lets the chunk
// reader build messages from it and passes them to the owner. m_stop, set under the state lock,
// settles the race between closing and starting, and m_writeWait wakes the write loop. A new
// Connect is refused until both threads have ended.
std::mutex g_dialLock;
TSocketIO::DialHook g_dial;  // guarded by g_dialLock

// The hook may replace the port, and a negative answer makes DoConnect fail. It runs with the lock
// held, so it must not call SetDialHook.
int DialPort(const std::string& host, int port, int type) {
    std::lock_guard<std::mutex> guard(g_dialLock);
    return g_dial ? g_dial(host, port, type) : port;
}

}  // namespace

void TSocketIO::SetDialHook(DialHook hook) {
    std::lock_guard<std::mutex> guard(g_dialLock);
    g_dial = std::move(hook);
}

TSocketIO::TSocketIO(ISocketIOOwner* owner) : m_owner(owner), m_output(new uint8_t[kOutputSize]) {
    m_http.SetSocketIO(this);
    m_reader.SetCallbacks(&TSocketIO::DoRead, this);
    m_reader.SetEventCallback(&TSocketIO::AckNotificationHandler, this);
    m_writer.SetCallbacks(&TSocketIO::DoWrite, this);
}

TSocketIO::~TSocketIO() {
    Close(true);
    // The write thread is joined first because it is the one that starts the read thread. The
    // output buffer is freed only after both are gone.
    m_writeThread.Join();
    m_readThread.Join();
    m_socket.Close();
    delete[] m_output;
}

bool TSocketIO::OnReadThread() const { return m_readThreadId.load() == std::this_thread::get_id(); }

void TSocketIO::SetStopped() {
    std::lock_guard<TMutex> guard(m_stateLock);
    m_stop = true;
}

bool TSocketIO::Connect(const char* host, int port, int type) {
    std::lock_guard<TMutex> guard(m_closeLock);
    if (!host) return false;
    // The threads of an earlier attempt must be gone before the socket is used again.
    if (m_writeThread.IsRunning() || m_readThread.IsRunning()) return false;
    m_writeThread.Join();
    m_readThread.Join();
    m_host = host;
    m_port = port;
    m_type = type;
    m_readStop = false;  // no read thread exists now, so the read lock is not needed
    // Close leaves cancel, break and abort marks behind. Unless they are cleared here and in the
    // next line, the new dial would fail at once.
    m_http.Reset();
    m_socket.AllowConnect();
    THttpPost::Init();
    {
        std::lock_guard<TMutex> state(m_stateLock);
        // Cleared before the thread starts, since DoConnect looks at this mark first and gives up
        // if it is set.
        m_stop = false;
    }
    if (!m_writeThread.Start(&TSocketIO::WriteThreadEntry, this)) {
        SetStopped();
        return false;
    }
    m_writeWait.Kick();
    return true;
}

void TSocketIO::Close(bool wait) {
    // This branch must not take m_closeLock: another thread may hold it in Close while joining the
    // read thread, and the two would wait for each other forever.
    if (OnReadThread()) {
        // The read thread cannot wait for itself; it closes the descriptor when its loop ends.
        SetStopped();
        m_socket.Shutdown();
        m_writeWait.Kick();
        return;
    }
    // A connect still under way gives up at once.
    m_socket.AbortConnect();
    std::lock_guard<TMutex> guard(m_closeLock);
    SetStopped();
    if (m_tunnel.load()) {
        // The write thread sends what is left and closes the session (see FinishTunnel); a server
        // that does not let it finish in time is cut off.
        m_http.Break();
        // Without a session (still opening one) there is nothing left to send: no grace.
        if (!m_http.HasSession()) m_http.Cancel();
        m_writeWait.Kick();
        if (!wait) return;
        const unsigned begin = GetTime();
        while (m_writeThread.IsRunning() && GetTime() - begin < kTunnelCloseMs) DoSleep(5);
        // Out of time: cancelling makes the outstanding posts fail, so the joins below can end.
        if (m_writeThread.IsRunning()) m_http.Cancel();
        m_writeThread.Join();
        m_readThread.Join();
        return;
    }
    m_socket.Shutdown();
    m_writeWait.Kick();
    // With wait, the descriptor is closed after the read thread has ended. Without it, a running
    // read thread closes the descriptor itself at the end of its loop, and only when none runs is
    // that done here.
    if (wait) {
        m_readThread.Join();
        m_socket.Close();
    } else if (!m_readThread.IsRunning()) {
        m_socket.Close();
    }
}

bool TSocketIO::Connected() { return !m_stop.load() && m_owner && m_owner->IsConnected(); }

bool TSocketIO::ThreadsDone(bool both) {
    if (m_writeThread.IsRunning()) return false;
    return !both || !m_readThread.IsRunning();
}

void TSocketIO::StopReading() {
    std::lock_guard<TMutex> guard(m_readLock);
    m_readStop = true;
}

// Waits for two turns because the one under way may have looked at its work before the caller's
// change, while the second surely begins after it: from a count of 7 it waits for 9. The kick is
// repeated since the loop may sleep without limit. False means that time ran out or the connection
// stopped.
bool TSocketIO::WaitForWriteTurns(unsigned ms) {
    unsigned start = m_turns.load();
    unsigned begin = GetTime();
    while (m_turns.load() - start < 2) {
        if (m_stop.load() || GetTime() - begin >= ms) return false;
        m_writeWait.Kick();
        DoSleep(1);
    }
    return true;
}

// Only records the request, and a later one replaces an earlier one not yet applied. The write
// loop carries it out when its output buffer is empty, because the buffer belongs to that thread.
void TSocketIO::SetPendingResize(int kind, uint32_t size) {
    std::lock_guard<TMutex> guard(m_resizeLock);
    m_resizePending = true;
    m_resizeKind = kind == 1 ? 1 : 0;
    m_resizeSize = size;
}

// Averages the slots that RecordSent has filled, so rates of 1000 and 3000 bytes per second give
// 2000. Empty slots are left out, and with none filled the result is 0.
void TSocketIO::GetUpstreamBandWidth(unsigned* out) {
    if (!out) return;
    std::lock_guard<TMutex> guard(m_statsLock);
    uint64_t sum = 0;
    unsigned n = 0;
    for (int i = 0; i < kRateSlots; ++i) {
        if (!m_rateValid[i]) continue;
        sum += m_rates[i];
        ++n;
    }
    *out = n ? static_cast<unsigned>(sum / n) : 0;
}

int TSocketIO::getSocketBufferSize() { return m_socket.getBufferSize(); }

int TSocketIO::getRTMPBufferSize() { return m_outputSize.load(); }

// Only leaves a request for PacedLoop. The write thread makes the post, so the reader that asks is
// not held up by an HTTP exchange.
void TSocketIO::SetSendIdle() {
    {
        std::lock_guard<TMutex> guard(m_idleLock);
        m_idleRequest = true;
    }
    m_writeWait.Kick();
}

int TSocketIO::DoSend(const uint8_t* data, int length) {
    if (m_tunnel.load()) return m_http.Send(data, length);
    return m_socket.Send(data, length);
}

int TSocketIO::DoReceive(uint8_t* buffer, int size) {
    if (m_tunnel.load()) {
        // No session is no stream either: the read loop ends.
        int n = m_http.Receive(buffer, size);
        return n == 0 ? -1 : n;
    }
    return m_socket.Receive(buffer, size);
}

// Copies what the last receive left, never more, and tells through more whether anything remains.
// With 100 bytes received, 90 used and 20 wanted, it copies 10 and sets more to false.
int TSocketIO::DoRead(void* self, uint8_t* dest, int wanted, bool* more) {
    auto* io = static_cast<TSocketIO*>(self);
    int left = io->m_receiveFill - io->m_receiveOffset;
    int n = std::clamp(wanted, 0, left);
    std::memcpy(dest, io->m_receive + io->m_receiveOffset, static_cast<size_t>(n));
    io->m_receiveOffset += n;
    *more = io->m_receiveOffset < io->m_receiveFill;
    return n;
}

int TSocketIO::DoWrite(void* self, const uint8_t* bytes, int length) {
    auto* io = static_cast<TSocketIO*>(self);
    int room = std::min(io->m_outputLimit.load(), io->m_outputSize.load()) - io->m_outputFill;
    // The buffer may take only part of the bytes: with a limit of 1000 and 900 filled, 300 offered
    // bytes yield 100. The inner max keeps the upper bound from going below 0, which std::clamp
    // does not allow.
    int n = std::clamp(length, 0, std::max(room, 0));
    std::memcpy(io->m_output + io->m_outputFill, bytes, static_cast<size_t>(n));
    io->m_outputFill += n;
    return n;
}

// ---- connecting

bool TSocketIO::DoConnect(const std::string& host, int port, int type) {
    {
        std::lock_guard<TMutex> guard(m_stateLock);
        // A Close between two attempts of the port fall-back stops the next one here.
        if (m_stop) return false;
    }
    int dial = DialPort(host, port, type);
    Logger::Instance()->LogString("Connecting to %s port %d type %d\n", host.c_str(), port, type);
    if (dial < 0) return false;
    bool ok = false;
    if (type == kRtmp) {
        m_outputLimit = kTcpLimit;
        m_tunnel = false;
        ok = m_socket.Connect(host.c_str(), dial, 0);
    } else if (type == kRtmpt || type == kRtmps) {
        m_outputLimit = kTunnelLimit;
        // Set before the connect, so a Close that arrives meanwhile takes the tunnel branch and
        // cancels the opening instead of working on the plain socket.
        m_tunnel = true;
        ok = m_http.Connect(host, dial, type == kRtmps);
    }
    if (!ok) return false;
    std::lock_guard<TMutex> guard(m_stateLock);
    if (m_stop) {  // closed while the connect was in flight
        if (m_tunnel.load()) {
            // Gives the close post the short closing time-out. The state lock is held during that
            // post, so SetStopped on another thread waits for it.
            m_http.SetClosing();
            m_http.Close();
        } else {
            m_socket.Close();
        }
        return false;
    }
    return true;
}

void TSocketIO::ReportConnectFailed(int port) {
    char detail[320];
    // The cut at 255 characters bounds the host, so the text with the longest possible port needs
    // 278 bytes and the port is never lost.
    std::snprintf(detail, sizeof detail, "host:%.255s port:%d", m_host.c_str(), port);
    Logger::Instance()->LogString("Connection failed: %s\n", detail);
    m_owner->DoOnStatus("NetConnection.Connect.Failed", "error", "Connection failed", detail, nullptr);
}

void TSocketIO::WriteThreadEntry(void* self) { static_cast<TSocketIO*>(self)->WriteThreadBody(); }

void TSocketIO::WriteThreadBody() {
    int port = m_port;
    bool noPort = port < 0;
    if (noPort) port = m_type == kRtmpt ? 80 : m_type == kRtmps ? 443 : 1935;
    bool ok = DoConnect(m_host, port, m_type);
    // Only plain RTMP without a given port falls back. After 1935 it tries 443 and 80 the same
    // way, then the tunnel on port 80. A port named by the caller is tried alone.
    if (!ok && m_type == kRtmp && noPort) {
        static const struct {
            int port, type;
        } kFallback[] = {{443, kRtmp}, {80, kRtmp}, {80, kRtmpt}};
        for (const auto& f : kFallback) {
            if ((ok = DoConnect(m_host, f.port, f.type))) break;
        }
    }
    if (!ok) {
        // Stopped before the owner is told, so Connected already answers false in its callback.
        // The report names the first port tried, not the last fall-back.
        SetStopped();
        ReportConnectFailed(port);
        return;
    }
    bool stopped, reading = false;
    {
        // Under the state lock, so a Close either comes first (and nothing starts) or finds the
        // read thread started and waits for it.
        std::lock_guard<TMutex> guard(m_stateLock);
        stopped = m_stop;
        if (!stopped) reading = m_readThread.Start(&TSocketIO::ReadThreadEntry, this);
        // Covers both a Close that came first and a thread that could not be created. Only the
        // second is reported below, since a requested close is not a failure.
        if (!reading) m_stop = true;
    }
    if (!reading) {
        m_socket.Close();
        m_writer.Reset();
        if (!stopped) ReportConnectFailed(port);
        return;
    }
    PacedLoop();
    if (m_tunnel.load()) FinishTunnel();
    m_writer.Reset();
    // The read thread may be blocked in a receive the server will never end: wake it, so the
    // end of the session is reported.
    m_socket.Shutdown();
}

void TSocketIO::FinishTunnel() {
    m_http.SetClosing();
    // Nobody reads responses any more; they must not hold up the last posts.
    m_http.DiscardResponses();
    // What the chunk writer still holds goes out before the close post, so the end of a stream is
    // not lost. A server too slow for it is cut off by Close (kTunnelCloseMs), which fails the posts.
    bool more = !m_sendFailed;
    while (more) {
        while (m_outputFill < std::min(m_outputLimit.load(), m_outputSize.load())) {
            bool attempted = false;
            // The call returns a message once it is finished with it, and this side then owns and
            // deletes it. A null result is harmless to delete. attempted left at false ends the
            // filling, though what is already in the buffer is still sent below.
            delete m_writer.WriteMessage(attempted);
            if (!attempted) {
                more = false;
                break;
            }
        }
        if (m_outputFill > 0 && !SendBuffer(m_outputFill)) more = false;
        m_outputFill = 0;
    }
    m_outputFill = 0;
    m_http.Close();
    m_http.Break();
}

// ---- the paced write loop

bool TSocketIO::SendBuffer(int n) {
    int sent = 0;
    while (sent < n) {
        int r = DoSend(m_output + sent, n - sent);
        // A result of 0 counts as failure too, since repeating it could keep this loop running
        // forever.
        if (r <= 0) {
            Logger::Instance()->LogString("Send failed after %d of %d bytes\n", sent, n);
            m_sendFailed = true;
            SetStopped();
            return false;
        }
        sent += r;
    }
    return true;
}

void TSocketIO::RecordSent(int n, unsigned now) {
    std::lock_guard<TMutex> guard(m_statsLock);
    m_windowBytes += static_cast<uint64_t>(n);
    unsigned span = now - m_windowStart;
    // A sample closes only after a full second, which also keeps the division below from a zero
    // span. For example, 50000 bytes in 1250 ms are stored as 40000 bytes per second, and the ring
    // then overwrites its oldest slot.
    if (span < 1000) return;
    // Multiply first: bytes ÷ ms would lose everything below one byte per millisecond.
    uint64_t rate = m_windowBytes * 1000u / span;
    m_rates[m_ratePos] = static_cast<uint32_t>(std::min<uint64_t>(rate, 0xFFFFFFFFu));
    m_rateValid[m_ratePos] = true;
    m_ratePos = (m_ratePos + 1) % kRateSlots;
    m_windowStart = now;
    m_windowBytes = 0;
}

// Each turn works out how many bytes the server's window permits, fills the output buffer up to
// that, answers an idle request, sends, and then sleeps if the budget is spent or there was
// nothing to send. It ends on m_stop or a failed send and leaves closing the connection to the
// caller.
void TSocketIO::PacedLoop() {
    int64_t credit = 0;
    m_lastSend = 0;
    m_sendFailed = false;
    {
        std::lock_guard<TMutex> guard(m_statsLock);
        m_windowStart = GetTime();
        m_windowBytes = 0;
    }
    while (!m_stop.load()) {
        unsigned now = GetTime();
        unsigned elapsed = now - m_lastSend;
        int64_t window = std::max(m_writer.GetWindow(), 0);
        // 64 bits: a server window of millions times a few seconds overflows 32.
        int64_t allowed = static_cast<int64_t>(static_cast<uint64_t>(elapsed) * static_cast<uint64_t>(window) / 1000u);
        // After more than 50 ms without sending, a burst of 50 ms worth of the window is granted.
        // With a window of 100000 bytes per second that is 5000 bytes.
        if (elapsed > 50) credit = window / 20;
        // The larger of the two counts. At 100000 bytes per second, 80 ms of silence allow 8000
        // bytes, more than the credit of 5000, while after 20 ms only 2000 are allowed and a
        // larger remaining credit wins.
        int64_t budget = std::max(credit, allowed);
        if (budget > 64) {
            while (m_outputFill < std::min(m_outputLimit.load(), m_outputSize.load())) {
                bool attempted = false;
                QBMessage* done = m_writer.WriteMessage(attempted);
                delete done;
                // Tested after each write, so the last one may overshoot the budget. The excess is
                // charged when the credit is updated below.
                if (!attempted || m_outputFill > budget) break;
            }
        }
        bool idle;
        {
            std::lock_guard<TMutex> guard(m_idleLock);
            // Read and cleared under one lock, so a request that arrives later is kept for the
            // next turn.
            idle = m_idleRequest;
            m_idleRequest = false;
        }
        // An idle poll only means something to a tunnel session; without one the request lapses.
        if (idle && m_tunnel.load() && m_http.SendIdle() < 0) {
            Logger::Instance()->LogString("Idle poll failed\n");
            m_sendFailed = true;
            SetStopped();
            break;
        }
        int n = m_outputFill;
        if (n > 0) {
            // The bytes are paid from the credit while it lasts: 5000 less 3000 leaves 2000. If it
            // does not cover them, what is left of the budget becomes the credit, so 1000 of
            // credit with a budget of 8000 and 3000 sent leaves 5000. An overshoot leaves it
            // negative.
            credit = credit - n > 0 ? credit - n : budget - n;
            budget -= n;
            m_lastSend = now;
            bool sent = SendBuffer(n);
            m_outputFill = 0;
            if (!sent) break;
            ApplyPendingResize();
            RecordSent(n, now);
            // With budget left the loop goes on filling at once. Otherwise time has to pass first,
            // and a kick can end the wait early.
            if (budget <= 0) m_writeWait.Wait(50);
        } else {
            ApplyPendingResize();
            m_turns.fetch_add(1);
            // With enough budget an empty buffer means that there is nothing to send, so the
            // thread sleeps until a kick, and whoever queues work must give one. With too small a
            // budget only time helps, so it looks again after 50 ms.
            m_writeWait.Wait(budget > 64 ? 0xFFFFFFFFu : 50);
            continue;
        }
        m_turns.fetch_add(1);
    }
}

void TSocketIO::ApplyPendingResize() {
    bool pending;
    int kind;
    uint32_t size;
    {
        std::lock_guard<TMutex> guard(m_resizeLock);
        pending = m_resizePending;
        kind = m_resizeKind;
        size = m_resizeSize;
        // The request is taken out under the lock and applied after it is released, so
        // SetPendingResize never waits for the allocation.
        m_resizePending = false;
    }
    if (pending) ResizeBuffer(kind, size);
}

void TSocketIO::ResizeBuffer(int kind, uint32_t size) {
    if (size < kMinBuffer || size > kMaxBuffer) {
        Logger::Instance()->LogString("Buffer Size not within the specified limits.\n");
        return;
    }
    // Kind 1 changes the send buffer of the system's socket, and the other kind replaces this
    // object's own output buffer.
    if (kind == 1) {
        m_socket.buffer(static_cast<int>(size), false);
        return;
    }
    // Only called with an empty output buffer, so nothing is lost in the exchange.
    auto* grown = new (std::nothrow) uint8_t[size];
    // When memory is short the old buffer simply stays in use.
    if (!grown) return;
    delete[] m_output;
    m_output = grown;
    m_outputSize = static_cast<int>(size);
    // The limit follows the size, or DoWrite would go on stopping at the old limit and a larger
    // buffer would gain nothing.
    m_outputLimit = static_cast<int>(size);
}

// ---- the read loop

void TSocketIO::ReadThreadEntry(void* self) { static_cast<TSocketIO*>(self)->ReadThreadBody(); }

void TSocketIO::ReadThreadBody() {
    // Lets Close recognise a call made from the owner's callbacks on this thread, where waiting
    // for the thread would never end.
    m_readThreadId = std::this_thread::get_id();
    const char* reason = nullptr;
    for (;;) {
        int n = DoReceive(m_receive, kReceiveSize);
        if (n < 0) break;
        // Taken only after the blocking receive, so StopReading does not have to wait for the
        // server. When StopReading returns on another thread, no dispatch is under way and none
        // will follow.
        std::lock_guard<TMutex> guard(m_readLock);
        if (m_readStop) break;
        Logger::Instance()->LogString("Msg Received len=%u\n", static_cast<unsigned>(n));
        m_receiveFill = n;
        m_receiveOffset = 0;
        ProcessReadBuffer();
        if (m_stop.load() || m_reader.HasError()) break;
        // A server that keeps asking for replies without reading them would make these queues grow
        // without end, so the connection is given up past the limit.
        const int waiting = m_writer.QueuedControlMessages() + m_owner->QueuedCommands();
        if (waiting > kMaxRepliesWaiting) {
            Logger::Instance()->LogString("%d replies wait unsent: the server does not read\n", waiting);
            reason = "The server stopped reading: the replies it asked for could not be sent.";
            break;
        }
    }
    // reason is null for an ordinary end. The thread id is still set here, so a Close made from
    // this callback takes the branch that does not wait.
    m_owner->OnClose(reason);
    SetStopped();
    m_writeWait.Kick();
    m_reader.Reset();
    m_socket.Shutdown();
    m_readThreadId = std::thread::id();
    // Nothing reads this socket any more: its descriptor may go now.
    m_socket.Close();
}

void TSocketIO::ProcessReadBuffer() {
    bool more = true;
    while (more && !m_reader.HasError()) {
        QBMessage* msg = m_reader.ReadMessage(more);
        // No message is complete yet. The loop condition then decides whether bytes remain to go
        // on with.
        if (!msg) continue;
        unsigned streamId = msg->getStreamID();
        int type = msg->getMsgType();
        if (streamId != 0) {
            // The message is deleted right after this call, so the owner must copy any part of the
            // body it wants to keep.
            m_owner->DoStreamMessage(msg->getBody(), msg->getMsgLen(), msg->getMsgTime(), type, streamId);
            delete msg;
        } else if (type == 20) {
            // Messages of types 20 and 19 on stream 0 are passed on whole and not deleted here, so
            // the owner takes charge of them. Other types on stream 0 are dropped.
            m_owner->ReceiveCmdMessage(msg);
        } else if (type == 19) {
            m_owner->ReceiveContainerMessage(msg);
        } else {
            delete msg;
        }
    }
    m_reader.TriggerAck(1);
}

bool TSocketIO::AckNotificationHandler(void* self, int event, void* first, void* second) {
    auto* io = static_cast<TSocketIO*>(self);
    if (event == QBChunkOutputStream::kEventUserControl) {
        io->HandleUserControl(static_cast<const QBMessage*>(first));
        return true;
    }
    if (io->m_writer.HandleFlowControlEvent(event, first, second)) {
        // The event may have changed what the writer can send, and the write loop may be asleep
        // without limit.
        io->m_writeWait.Kick();
        return true;
    }
    Logger::Instance()->LogString("Flow control event %d refused: closing\n", event);
    io->Close(false);
    return false;
}

void TSocketIO::HandleUserControl(const QBMessage* msg) {
    // The event type takes the first two bytes, high byte first, so 00 06 is event 6. A shorter
    // message is ignored.
    if (!msg || msg->getMsgLen() < 2) return;
    const uint8_t* b = msg->getBody();
    int eventType = static_cast<int16_t>(b[0] << 8 | b[1]);
    switch (eventType) {
        case 0:
        case 1:
        case 2:
        case 4:
            // The stream id is the four bytes after the type, so fewer than six bytes in all
            // cannot hold one and the event is skipped.
            if (msg->getMsgLen() >= 6) m_owner->OnStreamControl(kaze::Bytes::GetBE32(b + 2), eventType);
            break;
        case 6: {
            if (msg->getMsgLen() < 6) break;
            // The answer is event 7 with the four received bytes unchanged: 00 06 00 00 10 00 is
            // answered by 00 07 00 00 10 00.
            const uint8_t pong[6] = {0, 7, b[2], b[3], b[4], b[5]};
            m_writer.SendUserCtrlMsg(pong, 6);
            m_writeWait.Kick();
            break;
        }
        default: break;
    }
}
