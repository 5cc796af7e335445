// THttpPost, THttpPostNode and THttpPostQueue: one HTTP POST of the RTMP tunnel with its
// response, and the queue of responses the tunnel's reader takes them from.
//
// Contract
// - THttpPost::Init sets libcurl up once per process (any thread; later calls return the first
//   outcome). SetCAFile names a CA certificate file trusted for HTTPS in place of the system's
//   store (process-wide; empty restores the system's). Peer and host verification are never
//   switched off, only http and https are spoken, and redirects are not followed.
// - A post is made and owned by the tunnel (THttpSocket). Open runs one whole request on the
//   calling thread with the tunnel's easy handle (so the connection is reused between posts) and
//   is true only for a completed transfer with HTTP status 200; the response body is capped at
//   kMaxResponse bytes. A set cancel flag aborts the transfer at the next progress call.
// - Read is used by one thread at a time. THttpPostQueue may be used from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "rtmp/transport/rtmp_platform.h"

class THttpPost {
public:
    static constexpr size_t kMaxResponse = 4u << 20;
    static constexpr long kConnectTimeoutMs = 15000;
    static constexpr long kLowSpeedSeconds = 30;  // a transfer below 1 byte/s this long fails
    // Every request of a session ends within this, whatever the server does: one that drips its
    // answer slowly enough to pass the low-speed limit is a lost server too, as a TCP peer that
    // takes nothing for a minute is.
    static constexpr long kRequestTimeoutMs = 60000;

    struct tRequest {
        std::string host;
        std::string path;
        int port = 80;
        bool https = false;
        const uint8_t* data = nullptr;
        size_t length = 0;
        std::string extraHeader;  // one header line, or empty
        long timeoutMs = 0;       // the whole request; 0 for no limit besides the ones above
        const std::atomic<bool>* cancel = nullptr;
    };

    static bool Init();
    static void SetCAFile(const std::string& path);
    // The deadline of a session's requests (process-wide; tests shorten it); 0 restores kRequestTimeoutMs.
    static void SetRequestTimeout(long ms);
    static long RequestTimeout();
    // "http://" or "https://" + host, ":" + port unless it is the scheme's default, then the path.
    static std::string BuildURL(const std::string& host, const std::string& path, int port, bool https);

    THttpPost() = default;
    // A post whose response is `body`, as if a request had returned it (tests, the fuzz target).
    static std::unique_ptr<THttpPost> FromBody(const uint8_t* body, size_t length);

    // `curl` is the tunnel's easy handle (a CURL*).
    bool Open(void* curl, const tRequest& request);
    // Copies up to `size` unread response bytes; −1 when everything has been read.
    int Read(uint8_t* buffer, int size);
    size_t Unread() const { return m_response.size() - m_position; }
    void Close();

private:
    static size_t write_data(char* block, size_t size, size_t count, void* self);
    static int progress_callback(void* self, int64_t downloadTotal, int64_t downloaded, int64_t uploadTotal,
                                 int64_t uploaded);

    std::vector<uint8_t> m_response;
    size_t m_position = 0;
    bool m_tooLarge = false;
    const std::atomic<bool>* m_cancel = nullptr;
    char m_error[256] = {};  // this post's own libcurl error text
};

struct THttpPostNode {
    std::unique_ptr<THttpPost> post;
    bool firstByte = true;  // the response's leading interval byte is still to be read
};

class THttpPostQueue {
public:
    void Append(std::unique_ptr<THttpPostNode> node);
    int GetLen();
    std::unique_ptr<THttpPostNode> PopFront();
    void Clear();

private:
    TMutex m_lock;
    std::deque<std::unique_ptr<THttpPostNode>> m_nodes;  // guarded by m_lock
};
