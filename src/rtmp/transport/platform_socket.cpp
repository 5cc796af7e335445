// PlatformPrimitiveSocket: getaddrinfo resolution, bounded connect, no-SIGPIPE sends.
#include "rtmp/transport/platform_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "rtmp/transport/rtmp_logger.h"

// Wraps one TCP descriptor that several threads may use at once. Connect resolves the name, tries
// the addresses in turn through ConnectOne and stores the first descriptor that connects. Receive
// and Send borrow it through Acquire and Release, which count the users so that m_fdLock is not
// held during a blocking call. Close shuts the connection down immediately but leaves closing the
// descriptor to the last borrower, and a later connect waits for that before it stores a new one.
PlatformPrimitiveSocket::PlatformPrimitiveSocket() = default;

PlatformPrimitiveSocket::~PlatformPrimitiveSocket() {
    Close();
    std::unique_lock<std::mutex> guard(m_fdLock);
    // A thread still inside Receive or Send will touch the lock and the counter in Release, so the
    // members must outlive it.
    m_idle.wait(guard, [this] { return m_inUse == 0; });
    FreeHost();
}

int PlatformPrimitiveSocket::Descriptor() {
    std::lock_guard<std::mutex> guard(m_fdLock);
    return m_closing ? -1 : m_socket;
}

// Each result other than −1 must be matched by one Release. A failed call leaves the count alone
// and needs none.
int PlatformPrimitiveSocket::Acquire() {
    std::lock_guard<std::mutex> guard(m_fdLock);
    if (m_socket < 0 || m_closing) return -1;
    ++m_inUse;
    return m_socket;
}

void PlatformPrimitiveSocket::Release() {
    std::lock_guard<std::mutex> guard(m_fdLock);
    if (--m_inUse == 0) {
        // If Close came during a Receive, the count was 1 and m_closing was set. The return of
        // that Receive brings the count to 0, and the descriptor is closed here.
        if (m_closing) {
            close(m_socket);
            m_socket = -1;
            m_closing = false;
        }
        m_idle.notify_all();
    }
}

bool PlatformPrimitiveSocket::IsOpen() {
    std::lock_guard<std::mutex> guard(m_fdLock);
    return m_socket >= 0 && !m_closing;
}

void PlatformPrimitiveSocket::FreeHost() {
    if (m_host) freeaddrinfo(m_host);
    m_host = nullptr;
}

bool PlatformPrimitiveSocket::Resolve(const char* name) {
    // The previous list is freed first, so resolving again does not leak it, and a failed lookup
    // leaves no old addresses behind.
    FreeHost();
    if (!name || !*name) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    return getaddrinfo(name, nullptr, &hints, &m_host) == 0 && m_host;
}

bool PlatformPrimitiveSocket::Connect(const char* host, int port, int flag, void*) {
    m_flag = static_cast<uint8_t>(flag);
    if (!Resolve(host)) return false;
    return Connect(port);
}

bool PlatformPrimitiveSocket::Connect(int port) {
    // The range check keeps the cast to 16 bits in ConnectOne exact. This overload walks the list
    // left by Resolve and fails when there is none.
    if (port < 0 || port > 65535 || IsOpen() || m_abortConnect) return false;
    for (const addrinfo* ai = m_host; ai; ai = ai->ai_next) {
        if (ConnectOne(ai, port)) {
            // Both setters fetch the descriptor through Descriptor, so they work only after
            // ConnectOne has stored it. Their failure is logged but does not undo the connection.
            buffer(262144, false);
            SetSendTimeout(60);
            return true;
        }
    }
    return false;
}

bool PlatformPrimitiveSocket::ConnectOne(const addrinfo* ai, int port) {
    sockaddr_storage addr{};
    if (ai->ai_addrlen > sizeof addr) return false;
    // The port is written into a copy, which leaves the resolver's list unchanged.
    std::memcpy(&addr, ai->ai_addr, ai->ai_addrlen);
    if (ai->ai_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(static_cast<uint16_t>(port));
    else if (ai->ai_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(static_cast<uint16_t>(port));
    else
        return false;

    int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Connect without blocking so an unanswering address costs a bounded wait, not minutes.
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
        // In short turns, so an abort (a stop request) ends the wait at once.
        constexpr int kTurnMs = 50;
        pollfd p{fd, POLLOUT, 0};
        // The wait is counted in turns, 10000 / 50 = 200 at most, so an abort is noticed within
        // about 50 ms.
        for (int waited = 0; waited < kConnectTimeoutMs && !m_abortConnect; waited += kTurnMs) {
            do rc = poll(&p, 1, kTurnMs);
            while (rc < 0 && errno == EINTR);
            if (rc != 0) break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // A ready descriptor only means that the attempt has ended, and SO_ERROR tells how. A
        // time-out leaves rc at 0, which would pass for success below if the other branch did not
        // turn it into −1.
        if (rc == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) rc = 0;
        else rc = -1;
    }
    if (rc != 0) {
        close(fd);
        return false;
    }
    // Back to blocking mode, which Receive relies on to wait for data and the send time-out relies
    // on to have any effect.
    fcntl(fd, F_SETFL, flags);
    std::unique_lock<std::mutex> guard(m_fdLock);
    // Storing the new descriptor earlier would overwrite the old one before its last user could
    // close it.
    m_idle.wait(guard, [this] { return m_inUse == 0; });  // an earlier close still in flight
    m_socket = fd;
    m_closing = false;
    return true;
}

int PlatformPrimitiveSocket::Receive(void* buffer, int size) {
    if (size <= 0) return -1;
    int fd = Acquire();
    if (fd < 0) return -1;
    ssize_t n;
    do n = recv(fd, buffer, static_cast<size_t>(size), 0);
    while (n < 0 && errno == EINTR);
    Release();
    return n > 0 ? static_cast<int>(n) : -1;  // a closed peer is a failure, never 0
}

int PlatformPrimitiveSocket::Send(const void* data, int length) {
    if (length < 0) return -1;
    int fd = Acquire();
    if (fd < 0) return -1;
    ssize_t n;
    // The system may take fewer bytes than offered. The count is passed on, and the caller has to
    // send the rest.
    do n = send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    Release();
    return n >= 0 ? static_cast<int>(n) : -1;
}

int PlatformPrimitiveSocket::getBufferSize() {
    int size = 0;
    socklen_t len = sizeof size;
    if (getsockopt(Descriptor(), SOL_SOCKET, SO_SNDBUF, &size, &len) != 0) return 0;
    return size;
}

bool PlatformPrimitiveSocket::buffer(int size, bool receive) {
    // After a close Descriptor gives −1, so the call fails and the result is false.
    if (setsockopt(Descriptor(), SOL_SOCKET, receive ? SO_RCVBUF : SO_SNDBUF, &size, sizeof size) != 0) {
        Logger::Instance()->LogString("%s\n", std::strerror(errno));
        return false;
    }
    return true;
}

bool PlatformPrimitiveSocket::SetSendTimeout(unsigned long seconds) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(seconds);
    if (setsockopt(Descriptor(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        Logger::Instance()->LogString("%s\n", std::strerror(errno));
        return false;
    }
    return true;
}

void PlatformPrimitiveSocket::Shutdown() {
    std::lock_guard<std::mutex> guard(m_fdLock);
    if (m_socket >= 0 && !m_closing) shutdown(m_socket, SHUT_RDWR);
}

void PlatformPrimitiveSocket::Close() {
    std::lock_guard<std::mutex> guard(m_fdLock);
    // A second Close does nothing, whether the first has finished or still waits for a borrower.
    if (m_socket < 0 || m_closing) return;
    shutdown(m_socket, SHUT_RDWR);  // wakes a thread blocked in Receive
    if (m_inUse == 0) {
        close(m_socket);
        m_socket = -1;
    } else {
        m_closing = true;  // the last user in flight closes it
    }
}

bool PlatformPrimitiveSocket::SetBlocking() {
    int fd = Descriptor();
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    m_blocking = 1;
    return true;
}

bool PlatformPrimitiveSocket::SetNotBlocking() {
    int fd = Descriptor();
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    m_blocking = 0;
    return true;
}

namespace {
// Looks once without waiting. Errors and hang-ups count as ready, so a caller that polls for an
// event also learns of a broken connection.
bool PollOnce(int fd, short events) {
    if (fd < 0) return false;
    pollfd p{fd, events, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (events | POLLERR | POLLHUP));
}
}  // namespace

// False means that the attempt is still under way or there is no descriptor. True means that it
// has ended, and failed then tells whether it ended badly.
bool PlatformPrimitiveSocket::PollConnect(bool& failed) {
    failed = false;
    int fd = Descriptor();
    if (!PollOnce(fd, POLLOUT)) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) failed = true;
    return true;
}

bool PlatformPrimitiveSocket::PollRead() { return PollOnce(Descriptor(), POLLIN); }

bool PlatformPrimitiveSocket::PollException() { return PollOnce(Descriptor(), POLLPRI); }
