// One tunnel POST over libcurl, its response buffer, and the response queue.
#include "rtmp/transport/http_post.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "rtmp/transport/rtmp_logger.h"

namespace {

// call_once makes simultaneous first callers wait for one curl_global_init, so all of them read a
// finished g_initDone.
std::once_flag g_initOnce;
bool g_initDone = false;

std::mutex g_caLock;
std::string g_caFile;  // guarded by g_caLock

std::atomic<long> g_requestTimeout{THttpPost::kRequestTimeoutMs};

// Frees the header list on every way out of Open. curl_slist_append returns null on failure and
// leaves the old list intact, so Add keeps the old pointer and just that one line is missing.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void Add(const char* line) {
        if (curl_slist* grown = curl_slist_append(list, line)) list = grown;
    }
};

}  // namespace

bool THttpPost::Init() {
    std::call_once(g_initOnce, [] { g_initDone = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; });
    return g_initDone;
}

void THttpPost::SetCAFile(const std::string& path) {
    std::lock_guard<std::mutex> g(g_caLock);
    g_caFile = path;
}

// Zero and negative values both restore the default. The value is only stored here; Open takes its
// limit from the request's timeoutMs.
void THttpPost::SetRequestTimeout(long ms) { g_requestTimeout = ms > 0 ? ms : kRequestTimeoutMs; }

long THttpPost::RequestTimeout() { return g_requestTimeout.load(); }

std::string THttpPost::BuildURL(const std::string& host, const std::string& path, int port, bool https) {
    std::string url = (https ? "https://" : "http://") + host;
    if (port != (https ? 443 : 80)) url += ":" + std::to_string(port);
    return url + path;
}

std::unique_ptr<THttpPost> THttpPost::FromBody(const uint8_t* body, size_t length) {
    auto post = std::make_unique<THttpPost>();
    if (length) post->m_response.assign(body, body + length);
    return post;
}

// libcurl may call this many times for one response. The limit is tested before the append, so the
// buffer never exceeds 4194304 bytes: with 4190000 held, a block of 16384 is refused. The flag
// lets Open log the real cause instead of a general write error.
size_t THttpPost::write_data(char* block, size_t size, size_t count, void* self) {
    auto* post = static_cast<THttpPost*>(self);
    const size_t n = size * count;
    if (post->m_response.size() + n > kMaxResponse) {
        post->m_tooLarge = true;
        return 0;  // libcurl ends the transfer
    }
    post->m_response.insert(post->m_response.end(), block, block + n);
    return n;
}

// A nonzero result makes libcurl abort the transfer. Without a cancel flag the transfer is never
// stopped from here.
int THttpPost::progress_callback(void* self, int64_t, int64_t, int64_t, int64_t) {
    auto* post = static_cast<THttpPost*>(self);
    return post->m_cancel && post->m_cancel->load() ? 1 : 0;
}

// Blocks until the transfer ends. The easy handle keeps its connection and its options from one
// post to the next, so every option this request relies on is set again, and the pointers into
// this post are taken back afterwards.
bool THttpPost::Open(void* handle, const tRequest& request) {
    CURL* curl = static_cast<CURL*>(handle);
    if (!curl) return false;
    m_response.clear();
    m_position = 0;
    m_tooLarge = false;
    m_cancel = request.cancel;
    // Emptied so that a failure without its own text falls back to curl_easy_strerror instead of
    // showing an earlier message.
    m_error[0] = 0;

    const std::string url = BuildURL(request.host, request.path, request.port, request.https);
    HeaderList headers;
    headers.Add("User-Agent: Brimwave Glint");
    headers.Add("Connection: Keep-Alive");
    headers.Add("Cache-Control: no-cache");
    headers.Add("Expect:");  // no waiting for a 100 Continue
    if (!request.extraHeader.empty()) headers.Add(request.extraHeader.c_str());
    // Copied under the lock so that SetCAFile need not wait for a whole transfer.
    std::string caFile;
    {
        std::lock_guard<std::mutex> g(g_caLock);
        caFile = g_caFile;
    }

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The handle keeps its options between requests: name the system's store again when no file is set.
    const char* systemStore = curl_version_info(CURLVERSION_NOW)->cainfo;
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    else if (systemStore) curl_easy_setopt(curl, CURLOPT_CAINFO, systemStore);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy this buffer, so request.data must stay valid until Open returns. The
    // explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.data);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.length));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &THttpPost::write_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // libcurl calls the progress function only with NOPROGRESS off; without this line the cancel
    // flag would have no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &THttpPost::progress_callback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // Keeps libcurl from using signals for timeouts, which is needed in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_error);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeoutMs);

    const CURLcode result = curl_easy_perform(curl);
    // Stays 0 when no response arrived.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Nothing of this request may outlive it in the shared handle.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    m_cancel = nullptr;

    if (result != CURLE_OK) {
        Logger::Instance()->LogString("Tunnel post %s failed: %s\n", request.path.c_str(),
                                      m_tooLarge ? "response too large" : m_error[0] ? m_error : curl_easy_strerror(result));
        m_response.clear();
        return false;
    }
    // Redirects are not followed, so a 302 ends here as a failure as well.
    if (status != 200) {
        // An error page is no part of the server's stream.
        Logger::Instance()->LogString("Tunnel post %s answered with HTTP status %ld\n", request.path.c_str(), status);
        m_response.clear();
        return false;
    }
    return true;
}

// A 10-byte response read with a 4-byte buffer gives 4, 4, 2 and then −1. An empty response gives
// −1 at once, and 0 comes back only for a size of zero or less while bytes remain.
int THttpPost::Read(uint8_t* buffer, int size) {
    if (m_position >= m_response.size()) return -1;
    const size_t n = std::min(static_cast<size_t>(std::max(size, 0)), m_response.size() - m_position);
    if (n) std::memcpy(buffer, m_response.data() + m_position, n);
    m_position += n;
    return static_cast<int>(n);
}

// Clearing alone would keep the capacity, so shrink_to_fit asks for the memory back. Read returns
// −1 afterwards.
void THttpPost::Close() {
    m_response.clear();
    m_response.shrink_to_fit();
    m_position = 0;
}

// ---- THttpPostQueue

void THttpPostQueue::Append(std::unique_ptr<THttpPostNode> node) {
    std::lock_guard<TMutex> g(m_lock);
    m_nodes.push_back(std::move(node));
}

// A snapshot: another thread may change the queue right after, so PopFront's result must still be
// tested for null.
int THttpPostQueue::GetLen() {
    std::lock_guard<TMutex> g(m_lock);
    return static_cast<int>(m_nodes.size());
}

// Takes the oldest response and hands its ownership to the caller. It does not wait: an empty
// queue gives null.
std::unique_ptr<THttpPostNode> THttpPostQueue::PopFront() {
    std::lock_guard<TMutex> g(m_lock);
    if (m_nodes.empty()) return nullptr;
    auto node = std::move(m_nodes.front());
    m_nodes.pop_front();
    return node;
}

// Deletes the queued responses along with their nodes; those already popped belong to their
// callers and are not affected.
void THttpPostQueue::Clear() {
    std::lock_guard<TMutex> g(m_lock);
    m_nodes.clear();
}
