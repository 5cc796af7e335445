// THttpSocket: the HTTP tunnel that carries an RTMP byte stream for rtmpt:// and rtmps:// URLs
// (and the last fall-back of rtmp://): a session opened with "/open/1", the client's bytes in
// numbered "/send" posts, "/idle" polls when there is nothing to send, "/close" at the end; the
// bodies of the responses, after their leading poll-interval byte, are the server's stream.
// rtmps:// is this tunnel over HTTPS (not RTMP directly over TLS).
//
// Contract
// - Lives inside the socket I/O object (TSocketIO), which must outlive it. Its write thread calls
//   Connect, Send, SendIdle and Close; its read thread calls Receive; Break and Cancel may come
//   from any thread.
// - Post blocks the caller for one whole HTTP exchange, at most THttpPost::RequestTimeout() (a
//   missed deadline fails the post, and the connection ends as with any lost server), and first
//   while two responses already wait unread (at most two posts run ahead of the reader). Only a completed exchange with HTTP
//   status 200 counts; anything else answers −1 and the caller ends the connection.
// - Receive waits in 20 ms turns for the next response, asking the owner for an idle poll once
//   the server's poll interval has passed; −1 after Break (once), on a response without a valid
//   leading byte, and when the tunnel was cancelled; 0 without a session.
// - Break ends the reader's part: the session is closing from then on (SetClosing), so no post
//   waits for a reader that is gone.
// - Cancel aborts a post in flight, makes every later post but "/close" fail at once and ends
//   Receive: it is how a close that cannot wait gets the threads free.
// - Locks: the post lock serialises posts and the session fields; the queue has its own lock;
//   the break lock guards the break flag. Post lock, then queue lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "rtmp/transport/http_post.h"
#include "rtmp/transport/rtmp_platform.h"

class TSocketIO;

class THttpSocket {
public:
    static constexpr int kSessionIdSize = 32;  // the id and its line feed fit in 32 bytes
    static constexpr unsigned kTurnMs = 20;
    static constexpr int kMaxAhead = 2;
    static constexpr long kClosingTimeoutMs = 2000;  // the last send and the close post

    THttpSocket();
    ~THttpSocket();
    THttpSocket(const THttpSocket&) = delete;
    THttpSocket& operator=(const THttpSocket&) = delete;

    void SetSocketIO(TSocketIO* owner) { m_owner = owner; }
    bool Connect(const std::string& host, int port, bool https);
    // `length` bytes posted to `path`; returns length, or −1.
    int Post(const std::string& path, const uint8_t* data, int length);
    int Send(const uint8_t* data, int length) { return Post("/send", data, length); }
    // An "/idle" poll unless a response already waits; 0 when none was needed, else as Post.
    int SendIdle();
    int Receive(uint8_t* buffer, int size);
    void Close();
    void Break();
    void Cancel();
    // Clears the break, cancel and closing marks before a new connect (no thread uses it then).
    void Reset();
    // The last posts of a session end within kClosingTimeoutMs, and their responses are dropped.
    void SetClosing() { m_closing = true; }
    // Responses not yet read are dropped (the session is ending).
    void DiscardResponses() { m_queue.Clear(); }
    // Refuses a type holding a carriage return or a line feed.
    bool SetContentType(const std::string& type);

    bool HasSession();
    std::string SessionId();
    unsigned PollInterval() const { return m_interval.load(); }

    // The session id of an "/open/1" response: up to 31 characters before a line feed, none of
    // them a control character, a blank or one of / ? # % (it becomes part of every post's path).
    static bool ParseSessionId(const uint8_t* body, size_t length, std::string& id);
    // Queues `body` as the response of a post (the fuzz target and tests drive Receive with it).
    void AcceptResponse(const uint8_t* body, size_t length);
    // A session id without a server, for the same.
    void SetSessionForTest(const std::string& id);

private:
    void ClearSession();

    TSocketIO* m_owner = nullptr;
    void* m_curl = nullptr;  // one easy handle for every post, so the connection is reused

    TMutex m_postLock;
    // guarded by m_postLock (the id also read by Receive as "is there a session")
    std::string m_host;
    int m_port = -1;
    bool m_https = false;
    int m_sequence = 0;
    std::string m_sessionId;
    std::string m_extraHeader;
    std::atomic<bool> m_open{false};  // a session id is set

    TMutex m_breakLock;
    bool m_break = false;  // guarded by m_breakLock
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_closing{false};

    THttpPostQueue m_queue;
    std::unique_ptr<THttpPostNode> m_current;  // read thread only
    std::atomic<unsigned> m_interval{0};       // poll interval, ms
    std::atomic<unsigned> m_lastResponse{0};   // when the last response started, ms
};
