// THttpSocket: the tunnel session, numbered posts, the response reader with its poll interval.
#include "rtmp/transport/http_socket.h"

#include <curl/curl.h>

#include "rtmp/transport/rtmp_logger.h"
#include "rtmp/transport/socket_io.h"

namespace {

// Carries a byte stream over numbered HTTP posts. Connect obtains a session id, Post sends bytes
// under that id with a rising sequence number and queues each response, and Receive takes the
// queued responses in order and hands out what follows their leading byte. Posts and the session
// fields share m_postLock, while the open, cancel and closing marks are atomic so that waiting
// loops can watch them without it. After a Break or Cancel, Reset has to come before the next
// Connect, which gives up while the cancel mark is set.
const uint8_t kZero = 0;

bool IsSessionIdChar(uint8_t c) { return c > 0x20 && c < 0x7F && c != '/' && c != '?' && c != '#' && c != '%'; }

}  // namespace

THttpSocket::THttpSocket() = default;

THttpSocket::~THttpSocket() {
    // Nothing may hold the transport open now: the last post of a session is bounded.
    m_closing = true;
    Close();
    // The handle goes last because Close may still send its post through it.
    if (m_curl) curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

// Succeeds only on reaching a line feed after at least one valid character: "ab12" and a line feed
// give "ab12". A leading line feed, a forbidden character or 32 bytes without a line feed return
// false and leave id empty.
bool THttpSocket::ParseSessionId(const uint8_t* body, size_t length, std::string& id) {
    id.clear();
    const size_t n = length < static_cast<size_t>(kSessionIdSize) ? length : static_cast<size_t>(kSessionIdSize);
    for (size_t i = 0; i < n; ++i) {
        if (body[i] == '\n') return !id.empty();
        if (!IsSessionIdChar(body[i])) break;
        id.push_back(static_cast<char>(body[i]));
    }
    id.clear();
    return false;
}

void THttpSocket::ClearSession() {
    m_sessionId.clear();
    m_open = false;
}

void THttpSocket::Reset() {
    m_cancel = false;
    m_closing = false;
    std::lock_guard<TMutex> g(m_breakLock);
    m_break = false;
}

bool THttpSocket::HasSession() { return m_open.load(); }

std::string THttpSocket::SessionId() {
    std::lock_guard<TMutex> g(m_postLock);
    return m_sessionId;
}

bool THttpSocket::SetContentType(const std::string& type) {
    // A line break would end this header and begin another one in the requests that carry it.
    if (type.find_first_of("\r\n") != std::string::npos) return false;
    std::lock_guard<TMutex> g(m_postLock);
    m_extraHeader = "Content-Type: " + type;
    return true;
}

void THttpSocket::SetSessionForTest(const std::string& id) {
    std::lock_guard<TMutex> g(m_postLock);
    m_sessionId = id;
    m_open = !id.empty();
}

void THttpSocket::AcceptResponse(const uint8_t* body, size_t length) {
    auto node = std::make_unique<THttpPostNode>();
    node->post = THttpPost::FromBody(body, length);
    m_queue.Append(std::move(node));
}

bool THttpSocket::Connect(const std::string& host, int port, bool https) {
    // An earlier session is ended first, and its queued responses are dropped so that they cannot
    // be read as part of the new stream.
    Close();
    if (!THttpPost::Init()) return false;
    std::lock_guard<TMutex> g(m_postLock);
    if (!m_curl) m_curl = curl_easy_init();
    if (!m_curl || m_cancel) return false;
    THttpPost opening;
    THttpPost::tRequest request;
    request.host = host;
    request.path = "/open/1";
    request.port = port;
    request.https = https;
    request.data = &kZero;
    request.length = 1;
    request.extraHeader = m_extraHeader;
    request.timeoutMs = THttpPost::RequestTimeout();
    request.cancel = &m_cancel;
    uint8_t reply[kSessionIdSize];
    const int n = opening.Open(m_curl, request) ? opening.Read(reply, kSessionIdSize) : -1;
    std::string id;
    // n is tested before the cast, since −1 would turn into a huge length.
    if (n <= 0 || !ParseSessionId(reply, static_cast<size_t>(n), id)) {
        Logger::Instance()->LogString("Tunnel to %s port %d opened no session\n", host.c_str(), port);
        ClearSession();
        return false;
    }
    m_host = host;
    m_port = port;
    m_https = https;
    m_sequence = 0;
    m_sessionId = id;
    m_interval = 0;
    m_lastResponse = GetTime();
    // Set last: Receive looks at this mark without the post lock, so the interval and the response
    // time must already belong to the new session.
    m_open = true;
    return true;
}

int THttpSocket::Post(const std::string& path, const uint8_t* data, int length) {
    if (length < 0) return -1;
    // At most two responses run ahead of the reader. Responses of the close post, and of every
    // post once the session is closing, are never queued, so they do not wait for a reader that
    // may be gone.
    const bool closing = path == "/close";
    while (!closing && !m_closing && m_queue.GetLen() >= kMaxAhead) {
        if (m_cancel || !m_open) return -1;
        DoSleep(kTurnMs);
    }
    std::lock_guard<TMutex> g(m_postLock);
    // Tested again under the lock, because the session may have ended or been cancelled while this
    // thread slept or waited its turn.
    if (!m_open || m_cancel) return -1;
    THttpPost::tRequest request;
    request.host = m_host;
    // With id "ab12" the first "/send" post goes to "/send/ab12/0" and the next post, of whatever
    // kind, ends in 1. A number is used up even when its post fails.
    request.path = path + "/" + m_sessionId + "/" + std::to_string(m_sequence++);
    request.port = m_port;
    request.https = m_https;
    request.data = data;
    request.length = static_cast<size_t>(length);
    request.extraHeader = m_extraHeader;
    request.timeoutMs = m_closing ? kClosingTimeoutMs : THttpPost::RequestTimeout();
    request.cancel = &m_cancel;
    auto post = std::make_unique<THttpPost>();
    const bool ok = post->Open(m_curl, request);
    if (closing) {
        // The session is over here whether or not the server answered the close.
        ClearSession();
        return ok ? length : -1;
    }
    if (!ok) return -1;
    // The closing mark may have been set during the exchange. The bytes still count as sent, but
    // the response is dropped with the post.
    if (m_closing) return length;
    auto node = std::make_unique<THttpPostNode>();
    node->post = std::move(post);
    m_queue.Append(std::move(node));
    return length;
}

int THttpSocket::SendIdle() {
    if (m_queue.GetLen() > 0) return 0;
    return Post("/idle", &kZero, 1);
}

// m_current survives between calls, so one response can fill several buffers. When its body is
// used up the loop moves on to the next response, so a body holding nothing but the leading byte
// never shows up as a return of 0.
int THttpSocket::Receive(uint8_t* buffer, int size) {
    for (;;) {
        if (!m_open) {
            m_current.reset();
            return 0;
        }
        {
            std::lock_guard<TMutex> g(m_breakLock);
            if (m_break) {
                m_break = false;
                return -1;
            }
        }
        if (m_cancel) return -1;
        if (!m_current) m_current = m_queue.PopFront();
        if (!m_current) {
            // The unsigned difference stays right when the clock wraps. Connect sets the interval
            // to 0, so the first turn without a response asks for a poll at once.
            if (m_owner && GetTime() - m_lastResponse.load() >= m_interval.load()) m_owner->SetSendIdle();
            DoSleep(kTurnMs);
            continue;
        }
        if (m_current->firstByte) {
            uint8_t first = 0;
            // The leading byte is the poll interval; an even one (or none) is not this protocol.
            if (m_current->post->Read(&first, 1) != 1 || (first & 1) == 0) {
                Logger::Instance()->LogString("Tunnel response without a valid leading byte\n");
                m_current.reset();
                return -1;
            }
            // The low bit is the marker and the other seven count steps of 32 ms: 0x05 gives 2 *
            // 32 = 64 ms, and 0xFF gives the longest interval, 127 * 32 = 4064 ms.
            m_interval = ((first >> 1) & 0x7Fu) * 32u;
            m_lastResponse = GetTime();
            m_current->firstByte = false;
        }
        const int n = m_current->post->Read(buffer, size);
        if (n > 0) return n;
        m_current.reset();
    }
}

void THttpSocket::Close() {
    if (m_open) {
        m_queue.Clear();
        // Sent before the fields below are cleared, since the post needs the host, the port and
        // the session id.
        Post("/close", &kZero, 1);
    }
    std::lock_guard<TMutex> g(m_postLock);
    m_host.clear();
    m_port = -1;
    m_https = false;
    m_sequence = 0;
    ClearSession();
    m_queue.Clear();
}

void THttpSocket::Break() {
    // Nothing reads the responses from here on: a post waiting for the reader to take one would
    // wait for the close's time-out, and the end of the stream with it.
    m_closing = true;
    std::lock_guard<TMutex> g(m_breakLock);
    m_break = true;
}

void THttpSocket::Cancel() { m_cancel = true; }
