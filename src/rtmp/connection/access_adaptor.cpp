// AccessContainer, AuthConnection and the installed adaptor factory.
#include "rtmp/connection/access_adaptor.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "rtmp/connection/access_adaptor_factory.h"

namespace {

// The pointer is atomic so that one thread may install a factory while another looks it up. It
// does not keep the factory alive, so an installed one must outlast its use.
std::atomic<IAccessAdaptorFactory*> g_factory{nullptr};

// `field` needs room for kTextSize + 1 bytes: a text of 2000 bytes keeps its first 1024, with the
// terminator at index 1024. A null text empties the field. Bytes past the terminator keep what a
// longer earlier text left there, so a wipe has to cover the whole array.
void CopyText(char* field, const char* text) {
    size_t n = text ? strnlen(text, AuthConnection::kTextSize) : 0;
    if (n) std::memcpy(field, text, n);
    field[n] = 0;
}

// `text` must not be null; the setters test for that before they call.
std::string Cut(const char* text) { return std::string(text, strnlen(text, AccessContainer::kTextSize)); }

}  // namespace

IAccessAdaptorFactory* GetAccessAdaptorFactory() {
    IAccessAdaptorFactory* installed = g_factory.load();
    return installed ? installed : &CAccessAdaptorFactory::Instance();
}
void SetAccessAdaptorFactory(IAccessAdaptorFactory* factory) { g_factory.store(factory); }

bool IsAuthModNameSafe(const std::string& authmod) {
    if (authmod.empty() || authmod.size() > 64) return false;
    // The ranges are spelled out so the locale has no say. '.' and '/' fail, so "../x" is refused
    // at its first character.
    for (char c : authmod) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// ---- AccessContainer

AccessContainer::AccessContainer() = default;
AccessContainer::~AccessContainer() = default;

bool AccessContainer::isHeadless() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_headless;
}

void AccessContainer::setHeadlessMode(bool headless) {
    std::lock_guard<std::mutex> g(m_lock);
    m_headless = headless;
}

void AccessContainer::onComplete(IKazeConnection* connection) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A plug-in that answers a dialogue already given up must not end the current one.
        if (!connection || connection != m_dialogue) return;
        // Set under the waiter's lock, so an answer that comes before the wait begins is still
        // found by the wait's predicate.
        m_completed = true;
    }
    m_completion.notify_one();
}

// Has to run before the plug-in is handed the connection: until m_dialogue names it, its
// onComplete is ignored.
void AccessContainer::BeginDialogue(IKazeConnection* connection) {
    std::lock_guard<std::mutex> g(m_lock);
    m_dialogue = connection;
    m_completed = false;
    m_interrupted = false;
}

bool AccessContainer::WaitForAdaptor(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> g(m_lock);
    // The result is not used: the flags are read again below, under the same lock, so an answer
    // that arrives just as the time runs out still counts.
    m_completion.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return m_completed || m_interrupted; });
    // An interruption wins over an answer. Its flag stays set, so further waits of this dialogue
    // fail at once until BeginDialogue or EndDialogue clears it.
    if (!m_completed || m_interrupted) return false;
    // A second wait in the same dialogue then needs an onComplete of its own.
    m_completed = false;
    return true;
}

void AccessContainer::Interrupt(IKazeConnection* connection) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!connection || connection != m_dialogue) return;
        m_interrupted = true;
    }
    m_completion.notify_all();
}

void AccessContainer::EndDialogue() {
    std::lock_guard<std::mutex> g(m_lock);
    m_dialogue = nullptr;
    m_completed = false;
    m_interrupted = false;
}

void AccessContainer::Retire(std::unique_ptr<AuthConnection> connection) {
    if (!connection) return;
    connection->WipeAdaptorSpecific();
    std::lock_guard<std::mutex> g(m_lock);
    m_retired.push_back(std::move(connection));
}

// Null keeps the earlier reason here, whereas AuthConnection::setAction empties its own copy on
// null.
void AccessContainer::setActionReason(const char* reason) {
    if (!reason) return;
    std::lock_guard<std::mutex> g(m_lock);
    m_actionReason = Cut(reason);
}

std::string AccessContainer::getActionReason() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_actionReason;
}

void AccessContainer::setAuthCredentialsPrimary(const char* text) {
    if (!text) return;
    std::lock_guard<std::mutex> g(m_lock);
    m_primary = Cut(text);
}

std::string AccessContainer::getAuthCredentialsPrimary() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_primary;
}

void AccessContainer::setAuthCredentialsBackup(const char* text) {
    if (!text) return;
    std::lock_guard<std::mutex> g(m_lock);
    m_backup = Cut(text);
}

std::string AccessContainer::getAuthCredentialsBackup() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_backup;
}

// ---- AuthConnection

AuthConnection::AuthConnection() {
    // The zeros make all four texts empty and terminated before any setter has run.
    std::memset(m_url, 0, sizeof m_url);
    std::memset(m_rejectInfo, 0, sizeof m_rejectInfo);
    std::memset(m_actionReason, 0, sizeof m_actionReason);
    std::memset(m_adaptorSpecific, 0, sizeof m_adaptorSpecific);
}

AuthConnection::~AuthConnection() { WipeAdaptorSpecific(); }

void AuthConnection::WipeAdaptorSpecific() {
    // The adaptor-specific text is the user's authentication string: leave no copy behind.
    volatile char* p = m_adaptorSpecific;
    // The volatile writes cannot be dropped as dead stores, even when the destructor makes them.
    for (size_t i = 0; i < sizeof m_adaptorSpecific; ++i) p[i] = 0;
}

void AuthConnection::setURL(const char* url) { CopyText(m_url, url); }
void AuthConnection::setRejectInfo(const char* text) { CopyText(m_rejectInfo, text); }
void AuthConnection::setAdaptorSpecific(void* data) { CopyText(m_adaptorSpecific, static_cast<const char*>(data)); }

void AuthConnection::setAction(Action action, const char* reason) {
    m_action = action;
    CopyText(m_actionReason, reason);
}
