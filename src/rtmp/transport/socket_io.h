// TSocketIO: the transport engine of one RTMP connection: the write thread that connects (with
// the port fall-back) and paces the chunk writer's output to the server's window, and the read
// thread that feeds the chunk reader and hands complete messages to the connection.
//
// Contract
// - Created and owned by one connection object (ISocketIOOwner, normally TeleSocket), which must
//   outlive it. The owner calls Connect once per attempt sequence and Close before destroying it;
//   the destructor closes too, so no thread outlives the object.
// - Threads: Connect, Close, WakeWriter, SetPendingResize, GetUpstreamBandWidth and the buffer
//   size queries may come from any thread. The write thread runs DoConnect and the paced loop;
//   the read thread runs the receive loop and every owner callback except the connect failure
//   (DoOnStatus "NetConnection.Connect.Failed"), which comes from the write thread. The owner's
//   callbacks run under the read lock (see LockRead); they must not wait for this object's
//   threads.
// - Close(wait) marks the connection stopped, shuts the transport down (which wakes a blocked
//   receive), and, unless it runs on the read thread, waits for the read thread to end when
//   `wait` is set. The socket descriptor is closed only once the read thread has ended, so a
//   stale reader can never read a descriptor number the system has handed out again.
// - Connection types 3 and 4 (and the last fall-back step) run over the HTTP tunnel
//   (THttpSocket, RTMPS being the tunnel over HTTPS). Its session ends on the write thread: what
//   the chunk writer still holds goes out in one last send, then the close post, then the reader
//   is broken off. Close(wait) waits up to kTunnelCloseMs for that, then cancels the post in
//   flight, and joins both threads.
// - Every end of a connected session is reported exactly once, by the read thread, through
//   OnClose ("NetConnection.Connect.Closed"). A write failure shuts the transport down so the
//   read thread ends too. So does a server that keeps the replies it asks for from leaving: the
//   read thread ends the session when more than kMaxRepliesWaiting wait unsent, and says why.
// - Locks: the state lock guards the stop flag (also read without it as an atomic); the read
//   lock makes dispatch and the net connection's close exclusive; the statistics lock guards the
//   rate ring; the idle lock the idle request; the close lock serialises Close and Connect.
//   Order: close lock, then read lock, then the chunk writer's lock; the state, statistics and
//   idle locks are leaves.
// - The fall-back ports can be redirected for tests (SetDialHook); production dials the ports
//   it names.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "rtmp/chunks/chunk_input_stream.h"
#include "rtmp/chunks/chunk_output_stream.h"
#include "rtmp/transport/http_socket.h"
#include "rtmp/transport/platform_socket.h"
#include "rtmp/messages/qb_message.h"
#include "rtmp/transport/rtmp_platform.h"

// What the transport needs of its connection; called on the threads named in TSocketIO's contract.
class ISocketIOOwner {
public:
    virtual ~ISocketIOOwner() = default;
    virtual bool IsConnected() = 0;
    virtual void DoOnStatus(const char* code, const char* level, const char* description, const char* detail,
                            const char* redirect) = 0;
    // The session ended; `description` says why when the transport itself gave up, else null.
    virtual void OnClose(const char* description) = 0;
    virtual void DoStreamMessage(const unsigned char* data, unsigned length, unsigned time, int type,
                                 unsigned streamId) = 0;
    // Both take the message over.
    virtual void ReceiveCmdMessage(QBMessage* msg) = 0;
    virtual void ReceiveContainerMessage(QBMessage* msg) = 0;
    virtual void OnStreamControl(unsigned streamId, int eventType) = 0;
    // Messages waiting in the connection's own command queue (replies to server commands among them).
    virtual int QueuedCommands() { return 0; }
};

class TSocketIO {
public:
    enum Type { kRtmp = 1, kRtmpt = 3, kRtmps = 4 };
    static constexpr int kReceiveSize = 4096;
    static constexpr int kOutputSize = 8192;
    static constexpr int kTcpLimit = 4096;
    static constexpr int kTunnelLimit = 8192;
    static constexpr uint32_t kMinBuffer = 4096;
    static constexpr uint32_t kMaxBuffer = 262144;
    static constexpr int kRateSlots = 10;
    static constexpr unsigned kTunnelCloseMs = 2000;
    // Replies (acknowledgements, pongs, answers to server commands) that may wait unsent. A server
    // that keeps asking and stops reading would have them grow without end: past this it counts
    // as lost.
    static constexpr int kMaxRepliesWaiting = 4096;

    // Maps a port the fall-back names (for a connection type) to the port actually dialled;
    // -1 refuses the attempt. Process-wide; tests only; an empty hook dials the port as named.
    using DialHook = std::function<int(const std::string& host, int port, int type)>;
    static void SetDialHook(DialHook hook);

    explicit TSocketIO(ISocketIOOwner* owner);
    ~TSocketIO();
    TSocketIO(const TSocketIO&) = delete;
    TSocketIO& operator=(const TSocketIO&) = delete;

    bool Connect(const char* host, int port, int type);
    void Close(bool wait);
    bool Connected();
    bool ThreadsDone(bool both);

    QBChunkOutputStream& Writer() { return m_writer; }
    QBChunkInputStream& Reader() { return m_reader; }
    THttpSocket& Tunnel() { return m_http; }

    void WakeWriter() { m_writeWait.Kick(); }
    // A buffer-resize request taken from a message queue, applied by the write thread.
    void SetPendingResize(int kind, uint32_t size);
    void GetUpstreamBandWidth(unsigned* out);
    int getSocketBufferSize();
    int getRTMPBufferSize();
    // The tunnel asks for an idle poll at the write thread's next turn.
    void SetSendIdle();

    // The net connection's close: after this returns no further message is dispatched.
    void StopReading();
    // Waits (up to `ms`) until the write thread has finished two more turns, so what it had
    // fetched before the call has been handed to the transport. False on time-out or when stopped.
    bool WaitForWriteTurns(unsigned ms);
    bool IsStopped() const { return m_stop.load(); }

    int DoSend(const uint8_t* data, int length);
    int DoReceive(uint8_t* buffer, int size);

private:
    static int DoRead(void* self, uint8_t* dest, int wanted, bool* more);
    static int DoWrite(void* self, const uint8_t* bytes, int length);
    static bool AckNotificationHandler(void* self, int event, void* first, void* second);
    static void WriteThreadEntry(void* self);
    static void ReadThreadEntry(void* self);

    void WriteThreadBody();
    void ReadThreadBody();
    bool DoConnect(const std::string& host, int port, int type);
    void ReportConnectFailed(int port);
    void PacedLoop();
    void FinishTunnel();
    bool SendBuffer(int n);
    void RecordSent(int n, unsigned now);
    void ProcessReadBuffer();
    void HandleUserControl(const QBMessage* msg);
    void ApplyPendingResize();
    void ResizeBuffer(int kind, uint32_t size);
    void SetStopped();
    bool OnReadThread() const;

    ISocketIOOwner* m_owner;
    QBChunkInputStream m_reader;
    QBChunkOutputStream m_writer;
    PlatformPrimitiveSocket m_socket;
    THttpSocket m_http;
    std::atomic<bool> m_tunnel{false};

    TSafeThread m_readThread;
    TSafeThread m_writeThread;
    TThreadWait m_writeWait;
    std::atomic<std::thread::id> m_readThreadId{};

    TMutex m_closeLock;

    TMutex m_stateLock;
    std::atomic<bool> m_stop{true};  // changed under m_stateLock

    // Connect target, set before the write thread starts and read by it only.
    std::string m_host;
    int m_port = -1;
    int m_type = kRtmp;

    // Read thread only.
    uint8_t m_receive[kReceiveSize] = {};
    int m_receiveFill = 0;
    int m_receiveOffset = 0;

    // Write thread only (the output buffer is written through the chunk writer's callback).
    uint8_t* m_output;
    int m_outputFill = 0;
    std::atomic<int> m_outputLimit{kTcpLimit};
    std::atomic<int> m_outputSize{kOutputSize};
    unsigned m_lastSend = 0;
    bool m_sendFailed = false;
    std::atomic<unsigned> m_turns{0};  // turns of the paced loop, for WaitForWriteTurns

    TMutex m_statsLock;
    // guarded by m_statsLock
    unsigned m_windowStart = 0;
    uint64_t m_windowBytes = 0;
    uint32_t m_rates[kRateSlots] = {};
    bool m_rateValid[kRateSlots] = {};
    int m_ratePos = 0;

    TMutex m_readLock;
    // Set under m_readLock (a dispatch in progress ends first); cleared by Connect, when no read
    // thread exists.
    std::atomic<bool> m_readStop{false};

    TMutex m_idleLock;
    bool m_idleRequest = false;  // guarded by m_idleLock

    TMutex m_resizeLock;
    // guarded by m_resizeLock
    bool m_resizePending = false;
    int m_resizeKind = 0;
    uint32_t m_resizeSize = 0;
};
