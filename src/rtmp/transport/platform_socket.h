// PlatformPrimitiveSocket: the RTMP library's blocking TCP client socket.
//
// Contract: owned by the socket I/O layer of one connection. Connect runs on the write thread and
// blocks for at most kConnectTimeoutMs per address (AbortConnect ends it at once); names resolve through getaddrinfo (IPv4 and
// IPv6, each address tried in turn). Receive blocks the read thread; Close may come from another
// thread and wakes a blocked Receive (shutdown at once; the descriptor itself is closed when the
// last Receive or Send in flight has returned, so its number is never reused under a reader).
// Writing to a peer that has gone returns -1; it never raises SIGPIPE.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct addrinfo;

class PlatformPrimitiveSocket {
public:
    static constexpr int kConnectTimeoutMs = 10000;

    PlatformPrimitiveSocket();
    ~PlatformPrimitiveSocket();
    PlatformPrimitiveSocket(const PlatformPrimitiveSocket&) = delete;
    PlatformPrimitiveSocket& operator=(const PlatformPrimitiveSocket&) = delete;

    bool Connect(const char* host, int port, int flag, void* unused = nullptr);
    bool Connect(int port);
    int Receive(void* buffer, int size);
    int Send(const void* data, int length);
    int getBufferSize();
    bool buffer(int size, bool receive);
    bool SetSendTimeout(unsigned long seconds);
    // Ends both directions (a blocked Receive returns -1) but keeps the descriptor until Close.
    void Shutdown();
    // Any thread: a Connect in progress gives up at once, and so does every later one until
    // AllowConnect.
    void AbortConnect() { m_abortConnect = true; }
    void AllowConnect() { m_abortConnect = false; }
    void Close();

    bool Resolve(const char* name);
    void SetControlFlags(int flag) { m_flag = static_cast<uint8_t>(flag); }
    bool SetBlocking();
    bool SetNotBlocking();
    bool PollConnect(bool& failed);
    bool PollRead();
    bool PollException();

    bool IsOpen();

private:
    bool ConnectOne(const addrinfo* ai, int port);
    void FreeHost();
    int Acquire();
    int Descriptor();
    void Release();

    addrinfo* m_host = nullptr;  // resolver result, owned; touched by the connecting thread only
    std::atomic<bool> m_abortConnect{false};
    std::mutex m_fdLock;
    std::condition_variable m_idle;
    // guarded by m_fdLock
    int m_socket = -1;
    int m_inUse = 0;
    bool m_closing = false;
    uint8_t m_blocking = 1;
    uint8_t m_flag = 1;
};
