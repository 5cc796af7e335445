// ConnectionManager: the connection table, connect/disconnect, publish/unpublish, data sends, the
// state and statistics records and the lines reported to the engine.
#include "rtmp/connection/connection_manager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/system/assertion.h"

using kaze::OS::kInfinite;
using kaze::OS::Lock;

namespace {

class CConnectionFactory : public IConnectionFactory {
public:
    // The caller owns the result and deletes it before the sink it was built on.
    IConnection* CreateConnection(IConnectionSink* sink) override { return new CConnection(sink); }
};

// Used when the constructor is given no factory; its static lifetime keeps the manager's raw
// pointer valid.
CConnectionFactory g_connectionFactory;

// Sink calls in progress on this thread: a sink must not stop the monitoring it is called from.
thread_local int t_sinkCalls = 0;

// A count and not a flag, because sink calls can nest: a message sent from inside another callback
// takes it to 2 and back to 1, and the thread still counts as inside a sink. The destructor lowers
// it even if the sink throws.
struct SinkCall {
    SinkCall() { ++t_sinkCalls; }
    ~SinkCall() { --t_sinkCalls; }
    SinkCall(const SinkCall&) = delete;
    SinkCall& operator=(const SinkCall&) = delete;
};

}  // namespace

// clear() alone would leave the characters in the string's memory, and plain writes just before it
// could be optimised away, hence the volatile access.
void ConnectionManager::Wipe(std::string& secret) {
    for (char& c : secret) reinterpret_cast<volatile char&>(c) = 0;
    secret.clear();
}

ConnectionManager::ConnectionManager(IConnectionManagerSink* sink, IConnectionFactory* factory)
    : kaze::OS::Thread(false), m_sink(sink), m_factory(factory ? factory : &g_connectionFactory) {
    // The container goes to the factory installed at this moment; one installed later does not get
    // it from here.
    if (IAccessAdaptorFactory* plugins = GetAccessAdaptorFactory()) plugins->SetAccessContainer(&m_accessContainer);
}

ConnectionManager::~ConnectionManager() {
    // Comes first, so the monitoring thread is gone before the table it works on is emptied.
    StopMonitoring();
    if (IAccessAdaptorFactory* plugins = GetAccessAdaptorFactory()) {
        // Another manager may have registered its own container since; that one must stay.
        if (plugins->GetAccessContainer() == &m_accessContainer) plugins->SetAccessContainer(nullptr);
    }
    // Owners disconnect first; whatever is left still must not outlive the manager.
    Lock l(m_connectionsLock, kInfinite);
    for (tConnectionInfo& entry : m_connections) {
        // The connection was created with a pointer to the sink, so it goes first.
        delete entry.pConn;
        delete entry.pConnSink;
        Wipe(entry.auth);
    }
    m_connections.clear();
}

// ---- stop requests

ConnectionManager::WaitScope::WaitScope(ConnectionManager& manager, const std::string& url, IConnection* conn,
                                        bool reconnection)
    : m_manager(manager), m_conn(conn) {
    // An entry without a connection makes an empty scope, which the destructor recognises by the
    // same test. Unpublish relies on this.
    if (!conn) return;
    std::lock_guard<std::mutex> g(m_manager.m_inFlightLock);
    m_manager.m_inFlight.emplace_back(url, conn);
    // Registering and reading the flags happen under one lock, so a stop request cannot fall
    // between them: either CancelInFlight finds the entry, or the flag is seen here. m_stopping
    // alone cancels reconnections only; m_cancelWaits cancels every new wait.
    if (m_manager.m_cancelWaits || (reconnection && m_manager.m_stopping)) conn->Cancel();
}

// Once this has run, no Cancel can reach the connection through m_inFlight, so a scope must end
// before its connection is deleted.
ConnectionManager::WaitScope::~WaitScope() {
    if (!m_conn) return;
    std::lock_guard<std::mutex> g(m_manager.m_inFlightLock);
    auto& all = m_manager.m_inFlight;
    // Removes one entry and not all for this connection, so overlapping scopes on the same
    // connection stay balanced.
    auto it = std::find_if(all.begin(), all.end(), [this](const auto& e) { return e.second == m_conn; });
    if (it != all.end()) all.erase(it);
}

// Takes only m_inFlightLock. The waiting thread may hold m_connectionsLock for its whole wait, as
// Connect does, so asking for that lock here would block until the wait was over. Cancel runs
// under m_inFlightLock and must not open or close a WaitScope.
void ConnectionManager::CancelInFlight(const std::string* url) {
    std::lock_guard<std::mutex> g(m_inFlightLock);
    for (const auto& [key, conn] : m_inFlight)
        if (!url || key == *url) conn->Cancel();
}

// The flags are set before the running waits are cancelled, so a reconnection that starts in
// between cancels itself. With andLater every later wait does so too, until ResumeWaits. The lock
// is released in the middle because CancelInFlight takes it again and it is not recursive.
void ConnectionManager::CancelWaits(bool andLater) {
    {
        std::lock_guard<std::mutex> g(m_inFlightLock);
        m_stopping = true;
        if (andLater) m_cancelWaits = true;
    }
    CancelInFlight(nullptr);
}

void ConnectionManager::ResumeWaits() {
    std::lock_guard<std::mutex> g(m_inFlightLock);
    m_stopping = false;
    m_cancelWaits = false;
}

bool ConnectionManager::Stopping() {
    std::lock_guard<std::mutex> g(m_inFlightLock);
    return m_stopping;
}

// ---- checks

void ConnectionManager::CheckNotCalledBack() {
    // This only logs; the call then goes on. The comparison is by thread, so calls from other
    // threads during a notification are not reported.
    if (m_notifying.load() == std::this_thread::get_id())
        WriteToLog(__FILE__, __LINE__, "NotifyStateChange must not call back into the connection manager");
}

void ConnectionManager::CheckMonitoringStopped() {
    if (Running()) WriteToLog(__FILE__, __LINE__, "the configuration changes only while monitoring is stopped");
}

// The caller must hold m_connectionsLock for as long as it uses the pointer. The match is exact,
// and the first entry with that URL is the one returned.
ConnectionManager::tConnectionInfo* ConnectionManager::Find(const std::string& url) {
    for (tConnectionInfo& entry : m_connections)
        if (entry.url == url) return &entry;
    return nullptr;
}

bool ConnectionManager::InSinkCall() { return t_sinkCalls > 0; }

void ConnectionManager::Message(const std::string& text) {
    SinkCall call;
    if (m_sink) m_sink->OnMessage(text.c_str());
}

void ConnectionManager::ConnectionSinkCallback(const char* text) {
    SinkCall call;
    if (m_sink && text) m_sink->OnMessage(text);
}

void ConnectionManager::NotifyDisconnect(const std::string& url) {
    SinkCall call;
    if (m_sink) m_sink->OnDisconnect(url.c_str());
}

void ConnectionManager::NotifyStreamRestart(const std::string& url, const std::string& stream, bool flag) {
    // Looked up before the callback; the sink gets null when the server has no connection.
    INetStream* ns = GetNetStream(url.c_str(), stream.c_str());
    SinkCall call;
    if (m_sink) m_sink->OnStreamRestart(url.c_str(), stream.c_str(), ns, flag);
}

void ConnectionManager::NotifyExpire(const std::string& url, bool flag) {
    SinkCall call;
    if (m_sink) m_sink->NotifyReconnectExpire(url, flag);
}

// ---- configuration

void ConnectionManager::SetConfig(const ConnectionModule::tConnectionConfig& config) {
    // The time-out stored here reaches connections made from now on, through MakeConnection;
    // existing ones keep theirs.
    Lock l(m_connectionsLock, kInfinite);
    m_config = config;
    // A time-out of 0 or less would give up before any server could answer.
    if (config.customTimeout && config.connectTimeout > 0) m_connectTimeout = static_cast<uint32_t>(config.connectTimeout);
    m_accessContainer.setHeadlessMode(config.headless);
}

// Adds to the table without clearing it, so a new configuration needs ResetConnections first. The
// state and statistics records are created here because the update methods do not create missing
// ones: they log and skip.
void ConnectionManager::SetConnections(const std::list<ConnectionModule::tConnectionDetails>& connections) {
    CheckMonitoringStopped();
    {
        Lock l(m_connectionsLock, kInfinite);
        for (const auto& details : connections) {
            tConnectionInfo entry;
            entry.url = details.url;
            entry.name = details.name;
            entry.auth = details.auth;
            m_connections.push_back(std::move(entry));
        }
        // The state lock is taken inside the connections lock, as it is elsewhere in this code;
        // the opposite order could deadlock.
        Lock s(m_stateLock, kInfinite);
        for (const auto& details : connections) m_lConnectionsState[details.url] = tConnectionStreamStateInfo();
    }
    Lock t(m_statisticsLock, kInfinite);
    for (const auto& details : connections) m_lConnectionStatistics[details.url] = ConnectionModule::tConnectionStatistics();
}

void ConnectionManager::SetConnectionStreams(const std::string& url, const std::list<std::string>& names,
                                             const std::list<ConnectionModule::tLiveQueueInfo>& info) {
    // Filled while the other locks are held and stored at the end under the statistics lock alone.
    std::map<std::string, ConnectionModule::tStreamStatisticsInfo> statistics;
    {
        Lock l(m_connectionsLock, kInfinite);
        tConnectionInfo* entry = Find(url);
        if (!entry) return;
        tConnectionStreamStateInfo state;
        {
            // The record is copied, extended and written back, so the connection's own state and
            // its one-stream flag survive the new stream list.
            Lock s(m_stateLock, kInfinite);
            auto it = m_lConnectionsState.find(url);
            if (it == m_lConnectionsState.end()) WriteToLog(__FILE__, __LINE__, "false");
            else state = it->second;
        }
        entry->streams.clear();
        // Names and rates are paired by position; a name without rates gets zeros.
        auto rates = info.begin();
        for (const std::string& name : names) {
            ConnectionModule::tLiveQueueInfo q;
            if (rates != info.end()) q = *rates++;
            tStream stream;
            stream.name = name;
            stream.state = IConnection::kStateIdle;
            stream.keyframeFrequency = q.keyframeFrequency;
            stream.totalDatarate = q.totalDatarate;
            entry->streams.push_back(stream);
            state.streams[name] = IConnection::kStreamNotPublished;
            statistics[name] = ConnectionModule::tStreamStatisticsInfo();
        }
        Lock s(m_stateLock, kInfinite);
        m_lConnectionsState[url] = state;
    }
    // The statistics lock is never taken while another of the manager's locks is held.
    Lock t(m_statisticsLock, kInfinite);
    ConnectionModule::tConnectionStatistics record;
    record.streams = statistics;
    m_lConnectionStatistics[url] = record;
}

void ConnectionManager::ResetConnections() {
    DisconnectAll();  // monitoring stops first
    {
        Lock l(m_connectionsLock, kInfinite);
        // Wiped first, since clearing the list would only free the memory and leave the text in
        // it.
        for (tConnectionInfo& entry : m_connections) Wipe(entry.auth);
        m_connections.clear();
        Lock s(m_stateLock, kInfinite);
        m_lConnectionsState.clear();
    }
    Lock t(m_statisticsLock, kInfinite);
    m_lConnectionStatistics.clear();
}

// Nothing is sent yet: the request goes out with IssueDVRSetInfoCmd or when Publish brings a
// stream up.
void ConnectionManager::SetDVRInfo(const ConnectionModule::tDVRInfo& info) {
    Lock l(m_connectionsLock, kInfinite);
    m_dvrInfo = info;
}

void ConnectionManager::SetAutoAdjustInfo(bool on) {
    CheckNotCalledBack();
    m_autoAdjust = on;
    Lock l(m_connectionsLock, kInfinite);
    // Covers the connections that exist now; Connect applies the same choice to later ones from
    // m_autoAdjust.
    for (const tConnectionInfo& entry : m_connections) SetRtmpBufferSize(entry.url, on ? kAutoAdjustBuffer : kDefaultBuffer);
}

void ConnectionManager::SetRtmpBufferSize(const std::string& url, unsigned size) {
    Lock l(m_connectionsLock, kInfinite);
    if (INetConnection* nc = GetNetConnection(url.c_str())) nc->setOutputBufferSize(size, INetConnection::kRtmpBuffer);
}

// ---- connections

ConnectionManager::tFresh ConnectionManager::MakeConnection(const tConnectionInfo& entry) {
    // The callback captures this manager, so the sink must not outlive it.
    CConnectionSink::tConnectionInfo info{entry.url, entry.name, [this](const char* text) { ConnectionSinkCallback(text); }};
    tFresh fresh;
    // Made first because the connection takes it as an argument. If the factory returns no
    // connection, the sink is still handed back, and the caller has to delete it.
    fresh.sink = new CConnectionSink(info);
    fresh.conn = m_factory->CreateConnection(fresh.sink);
    if (fresh.conn) {
        IConnection::tConnectionConfigInfo timeouts;
        timeouts.connectTimeout = m_connectTimeout;
        timeouts.publishTimeout = m_publishTimeout;
        fresh.conn->SetConfig(timeouts);
    }
    return fresh;
}

// `conn` is used only for kConnected and may be null otherwise. An empty result means there is
// nothing to report. A new connection to "A" with an empty version string reads "A - Connected".
std::string ConnectionManager::ConnectLine(const std::string& name, int result, IConnection* conn, bool reconnection) {
    switch (result) {
        case IConnection::kConnected: {
            std::string line = name + (reconnection ? " - Reconnected" : " - Connected");
            const std::string version = conn->GetOrvoVersionString();
            if (!version.empty()) line += " to " + version;
            return line;
        }
        case IConnection::kTimedOut: return name + " - Connection timeout";
        case IConnection::kAborted: return name + " - " + m_accessContainer.getActionReason();
        // A failed or refused reconnection attempt says nothing beyond its attempt line.
        case IConnection::kRejected: return reconnection ? "" : name + " - Connection rejected";
        case IConnection::kCancelled: return reconnection ? "" : name + " - Connection cancelled";
        default: return reconnection ? "" : name + " - Connection failed";
    }
}

// Waits for the server with m_connectionsLock held; another thread can end that wait through
// CancelInFlight, which does not need the lock. True means that this call made the connection, so
// an entry that was already connected gives false.
bool ConnectionManager::Connect(const std::string& url) {
    CheckNotCalledBack();
    Lock l(m_connectionsLock, kInfinite);
    bool connected = false;
    if (tConnectionInfo* entry = Find(url)) {
        // An entry that already has its server connection connects nothing and says nothing.
        if (!entry->pConn) {
            const tFresh fresh = MakeConnection(*entry);
            entry->pConnSink = fresh.sink;
            entry->pConn = fresh.conn;
            int r = IConnection::kFailed;
            if (entry->pConn) {
                // The scope closes before the failure branch below deletes the connection, so a
                // cancel cannot reach a deleted object.
                WaitScope scope(*this, url, entry->pConn);
                r = entry->pConn->Connect(url.c_str(), nullptr, 0, entry->auth.empty() ? nullptr : entry->auth.c_str());
            }
            if (r == IConnection::kConnected) {
                entry->pConnSink->Advice();
                connected = true;
            }
            // Built while the connection still exists, because the line asks it for the server's
            // version.
            Message(ConnectLine(entry->name, r, entry->pConn, false));
        }
        // Tests the live status and not the result above, so an older connection that has since
        // gone down is also deleted, and the next Connect starts afresh.
        if (entry->pConn && entry->pConn->GetConnectionStatus() == 1) {
            entry->reconnect = false;
            entry->attempts = 0;
        } else {
            delete entry->pConn;
            delete entry->pConnSink;
            entry->pConn = nullptr;
            entry->pConnSink = nullptr;
        }
    }
    UpdateConnectionStateInfo();
    SetRtmpBufferSize(url, m_autoAdjust ? kAutoAdjustBuffer : kDefaultBuffer);
    return connected;
}

bool ConnectionManager::ConnectAll() {
    {
        // Connect takes this lock again on the same thread, as many nested calls here do, so
        // m_connectionsLock has to be recursive.
        Lock l(m_connectionsLock, kInfinite);
        // Connect runs sink callbacks, so the loop walks a copy of the URLs and each entry is
        // looked up afresh instead of keeping an iterator into the table.
        std::vector<std::string> urls;
        for (const tConnectionInfo& entry : m_connections) urls.push_back(entry.url);
        for (const std::string& url : urls) Connect(url);
    }
    // Starts whatever the single results were; a server that failed to connect does not change the
    // return value.
    StartMonitoring();
    return true;
}

void ConnectionManager::DisconnectDetached(const std::string& url, const std::string& name, IConnection* conn,
                                           CConnectionSink* sink, bool report) {
    // Owns both objects from here on. With `report` false nothing is said, and UnAdvice is called
    // even when Disconnect fails.
    if (conn) {
        bool ok;
        {
            // The inner block ends the scope, and with it any chance of a cancel, before the
            // connection is deleted below.
            WaitScope scope(*this, url, conn);
            ok = conn->Disconnect();
        }
        if ((ok || !report) && sink) sink->UnAdvice();
        if (report) Message(name + (ok ? " - Disconnected" : " - Disconnect failed"));
        delete conn;
    }
    delete sink;
}

bool ConnectionManager::Disconnect_internal(tConnectionInfo& entry) {
    // The entry's pointers are cleared before the wait, so a callback that runs during the
    // disconnect finds no connection instead of one being torn down.
    IConnection* conn = std::exchange(entry.pConn, nullptr);
    DisconnectDetached(entry.url, entry.name, conn, std::exchange(entry.pConnSink, nullptr), true);
    return true;
}

bool ConnectionManager::Disconnect(const std::string& url) {
    CheckNotCalledBack();
    // A reconnection of this server under way on the manager's thread is of no use any more.
    CancelInFlight(&url);
    // Taken only after the cancel: a thread waiting in Connect holds this lock, and without the
    // cancel we would sit out its whole wait.
    Lock l(m_connectionsLock, kInfinite);
    if (tConnectionInfo* entry = Find(url)) {
        // Sent while the entry still has its connection, so the sink can reach it one last time.
        NotifyDisconnect(url);
        // Unpublish and SetReconnect raise this number as well, so a value read before any of
        // these calls no longer matches after it.
        ++entry->generation;
        Disconnect_internal(*entry);
        entry->reconnect = false;
        entry->attempts = 0;
    }
    UpdateConnectionStateInfo();
    return true;
}

bool ConnectionManager::DisconnectAll() {
    CheckNotCalledBack();
    // The next connection that needs a plug-in then asks its library for a new adaptor.
    if (IAccessAdaptorFactory* plugins = GetAccessAdaptorFactory()) plugins->ResetAccessAdaptors();
    // The manager's thread may be waiting on a server: it must be free to end.
    CancelInFlight(nullptr);
    {
        Lock l(m_connectionsLock, kInfinite);
        std::vector<std::string> urls;
        for (const tConnectionInfo& entry : m_connections) urls.push_back(entry.url);
        for (const std::string& url : urls) Disconnect(url);
    }
    // m_connectionsLock is released before this, since a monitoring thread waiting for that lock
    // could not finish.
    StopMonitoring();
    return true;
}

// ---- publishing

bool ConnectionManager::Publish(const std::string& url) {
    CheckNotCalledBack();
    Lock l(m_connectionsLock, kInfinite);
    tConnectionInfo* entry = Find(url);
    if (!entry) {
        UpdateConnectionStateInfo();
        return true;
    }
    // The one case that returns false. The streams are marked for republishing, so the wish to
    // publish outlives the missing connection.
    if (!entry->pConn) {
        for (tStream& s : entry->streams) s.state = IConnection::kStateRepublish;
        return false;
    }
    if (entry->pConn->GetConnectionStatus() != 1) {
        for (tStream& s : entry->streams) s.state = IConnection::kStateRepublish;
        UpdateConnectionStateInfo();
        return true;
    }
    double version = entry->pConn->GetOrvoVersion();
    bool published = false;
    // One scope covers all the streams, so Disconnect or Unpublish on another thread can cut the
    // whole series short.
    WaitScope scope(*this, url, entry->pConn);
    for (tStream& s : entry->streams) {
        // Makes a repeated call harmless for streams that are already up; only the others are
        // tried.
        if (s.state == IConnection::kStatePublished) continue;
        if (entry->pConn->Publish(s.name.c_str(), "live", s.keyframeFrequency, s.totalDatarate)) {
            s.state = IConnection::kStatePublished;
            published = true;
            // Sent per stream, straight after its own success, so a stream that failed to publish
            // gets no recording request.
            if (m_dvrInfo.request && version >= 3.5) DVRStep(*entry, s, false);
        } else {
            s.state = IConnection::kStateRepublish;
        }
    }
    // Said once per call and not per stream, and only if something was newly published: publishing
    // again with all streams up stays quiet.
    if (m_dvrInfo.request && published && version < 3.5)
        Message("DVR functionality is available from Orvo version 3.5 and above. Requested DVR command will not be issued to " +
                entry->name + " server.");
    UpdateConnectionStateInfo();
    // Also true when streams failed; their kStateRepublish is what records the failure.
    return true;
}

bool ConnectionManager::PublishAll() {
    Lock l(m_connectionsLock, kInfinite);
    std::vector<std::string> urls;
    for (const tConnectionInfo& entry : m_connections) urls.push_back(entry.url);
    for (const std::string& url : urls) Publish(url);
    return true;
}

bool ConnectionManager::Unpublish(const std::string& url, IConnection::eStreamState state) {
    CheckNotCalledBack();
    // As in Disconnect, this precedes the lock because the thread being cancelled may hold it.
    CancelInFlight(&url);
    Lock l(m_connectionsLock, kInfinite);
    if (tConnectionInfo* entry = Find(url)) {
        ++entry->generation;
        // The session stops: a server it lost is not reached again for it.
        if (state == IConnection::kStateIdle) {
            entry->reconnect = false;
            entry->attempts = 0;
        }
        WaitScope scope(*this, url, entry->pConn);
        for (tStream& s : entry->streams) {
            if (entry->pConn) entry->pConn->Unpublish(s.name.c_str());
            // An idle stream stays idle. With kStateRepublish, a published stream A and an idle
            // stream B end as republish and idle, so B is not started by a later recovery.
            if (s.state != IConnection::kStateIdle) s.state = state;
        }
    }
    UpdateConnectionStateInfo();
    return true;
}

bool ConnectionManager::UnpublishAll(IConnection::eStreamState state) {
    Lock l(m_connectionsLock, kInfinite);
    std::vector<std::string> urls;
    for (const tConnectionInfo& entry : m_connections) urls.push_back(entry.url);
    for (const std::string& url : urls) Unpublish(url, state);
    return true;
}

// Only marks the entry and leaves any connection in place. The state record shows 2 from here on,
// and every stream, idle ones included, is marked for republishing.
bool ConnectionManager::SetReconnect(const std::string& url) {
    CheckNotCalledBack();
    Lock l(m_connectionsLock, kInfinite);
    if (tConnectionInfo* entry = Find(url)) {
        ++entry->generation;
        entry->reconnect = true;
        for (tStream& s : entry->streams) s.state = IConnection::kStateRepublish;
    }
    UpdateConnectionStateInfo();
    return true;
}

// ---- data

bool ConnectionManager::Send(const std::string& url, const std::string& stream, const char* name,
                             const unsigned char* data, unsigned len) {
    Lock l(m_connectionsLock, kInfinite);
    for (tConnectionInfo& entry : m_connections) {
        if (entry.url != url || !entry.pConn) continue;
        for (const tStream& s : entry.streams) {
            if (s.name != stream) continue;
            // A known stream that is not published drops the data, yet the answer is true: false
            // means that no connected server has a stream of that name under this URL.
            if (entry.pConn->GetStreamStatus(s.name.c_str()) == IConnection::kStreamPublished) {
                if (INetStream* ns = entry.pConn->GetNetStream(s.name.c_str())) ns->send(name, data, len, 0.0);
            }
            return true;
        }
    }
    return false;
}

bool ConnectionManager::SendAll(const char* name, const unsigned char* data, unsigned len) {
    Lock l(m_connectionsLock, kInfinite);
    for (tConnectionInfo& entry : m_connections) {
        if (!entry.pConn) continue;
        for (const tStream& s : entry.streams) {
            // Checks the live status of each stream, so one that is down does not keep the data
            // from the others. The result is true even if nothing was sent.
            if (entry.pConn->GetStreamStatus(s.name.c_str()) != IConnection::kStreamPublished) continue;
            if (INetStream* ns = entry.pConn->GetNetStream(s.name.c_str())) ns->send(name, data, len, 0.0);
        }
    }
    return true;
}

// ---- queries

INetConnection* ConnectionManager::GetNetConnection(const char* url) {
    if (!url) return nullptr;
    // Released on return, so the pointer holds only until the connection is deleted. A caller that
    // uses it should hold this lock itself, as SetRtmpBufferSize does.
    Lock l(m_connectionsLock, kInfinite);
    tConnectionInfo* entry = Find(url);
    return entry && entry->pConn ? entry->pConn->GetNetConnection() : nullptr;
}

INetStream* ConnectionManager::GetNetStream(const char* url, const char* stream) {
    if (!url || !stream) return nullptr;
    Lock l(m_connectionsLock, kInfinite);
    tConnectionInfo* entry = Find(url);
    return entry && entry->pConn ? entry->pConn->GetNetStream(stream) : nullptr;
}

// Keeps the lock while `use` runs, so no other thread can disconnect the server and delete the
// stream under it. `use` should be brief and must not wait for a thread that needs the connection
// table.
bool ConnectionManager::UseNetStream(const char* url, const char* stream, const std::function<void(INetStream&)>& use) {
    Lock l(m_connectionsLock, kInfinite);
    INetStream* ns = GetNetStream(url, stream);
    if (!ns) return false;
    use(*ns);
    return true;
}

// Reads the record under m_stateLock alone, so it need not wait for a Connect that holds the
// connections lock. The value is as old as the last UpdateConnectionStateInfo: 1 connected, 2
// waiting for reconnection, and 0 also for an unknown URL.
int ConnectionManager::GetConnectionStatus(const std::string& url) {
    Lock l(m_stateLock, kInfinite);
    auto it = m_lConnectionsState.find(url);
    return it == m_lConnectionsState.end() ? 0 : it->second.state;
}

IConnection::eStreamStatus ConnectionManager::GetStreamStatus(const std::string& url, const std::string& stream) {
    Lock l(m_stateLock, kInfinite);
    auto it = m_lConnectionsState.find(url);
    if (it == m_lConnectionsState.end()) return IConnection::kStreamNotPublished;
    auto s = it->second.streams.find(stream);
    return s == it->second.streams.end() ? IConnection::kStreamNotPublished : s->second;
}

bool ConnectionManager::OneStreamPerConnection(const std::string& url) {
    Lock l(m_stateLock, kInfinite);
    auto it = m_lConnectionsState.find(url);
    return it != m_lConnectionsState.end() && it->second.oneStream;
}

void ConnectionManager::GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& out) {
    // The whole map is copied under the lock, so the caller can read its copy without one.
    Lock l(m_statisticsLock, kInfinite);
    out = m_lConnectionStatistics;
}

// ---- records

void ConnectionManager::UpdateConnectionStateInfo() {
    Lock l(m_connectionsLock, kInfinite);
    // Stays held to the end of the method, like the connections lock, and so also during the
    // callback.
    Lock s(m_stateLock, kInfinite);
    for (const tConnectionInfo& entry : m_connections) {
        auto record = m_lConnectionsState.find(entry.url);
        if (record == m_lConnectionsState.end()) {
            WriteToLog(__FILE__, __LINE__, "miter!=m_lConnectionsState.end()");
            continue;
        }
        // Reconnection is tested first, so an entry marked for it shows 2 even if it still has a
        // connection object.
        record->second.state = entry.reconnect ? 2 : entry.pConn ? entry.pConn->GetConnectionStatus() : 0;
        // Set but not cleared here, so what was learned about the server outlasts the connection.
        if (entry.pConn && entry.pConn->OneStreamPerConnection()) record->second.oneStream = true;
        for (const tStream& stream : entry.streams) {
            auto status = record->second.streams.find(stream.name);
            if (status == record->second.streams.end()) {
                WriteToLog(__FILE__, __LINE__, "stateStateIter!=mapStreamstate.end()");
                continue;
            }
            status->second = entry.pConn ? entry.pConn->GetStreamStatus(stream.name.c_str()) : IConnection::kStreamNotPublished;
        }
    }
    if (!m_sink) return;
    SinkCall call;
    // Lets CheckNotCalledBack recognise a call made from inside this notification by its thread.
    m_notifying = std::this_thread::get_id();
    // Other threads wait for both locks until the sink returns, so it should be quick.
    m_sink->NotifyStateChange();
    // A default id matches no running thread, so the check is off again.
    m_notifying = std::thread::id();
}

void ConnectionManager::UpdateConnectionStatistics() {
    // The figures are read first (connections, then state, then each stream's own locks) and
    // written afterwards under the statistics lock alone, so that lock is never held with another.
    std::map<std::string, ConnectionModule::tConnectionStatistics> fresh;
    {
        // Held during all the readings, so the stream pointers stay valid while their figures are
        // taken.
        Lock l(m_connectionsLock, kInfinite);
        for (const tConnectionInfo& entry : m_connections) {
            ConnectionModule::tConnectionStatistics& record = fresh[entry.url];
            record.state = GetConnectionStatus(entry.url);
            for (const tStream& s : entry.streams) {
                ConnectionModule::tStreamStatisticsInfo& figures = record.streams[s.name];
                figures.status = GetStreamStatus(entry.url, s.name);
                INetStream* ns = GetNetStream(entry.url.c_str(), s.name.c_str());
                // Without a net stream the status is still recorded, and the other figures keep
                // their defaults.
                if (!ns) continue;
                figures.bufferRateOfIncrease = ns->getBufferRateOfIncrease();
                figures.bufferedSeconds = ns->getBufferLength(&figures.bufferedBytes);
                ns->getUpstreamBandwidth(&figures.upstreamBandwidth);
                figures.framesDropped = ns->getFrameDropped();
            }
        }
    }
    Lock t(m_statisticsLock, kInfinite);
    for (const auto& [url, record] : fresh) {
        // No lock was held between the reading and this point, so ResetConnections may have
        // removed the record meanwhile; it is logged and not created again.
        auto stored = m_lConnectionStatistics.find(url);
        if (stored == m_lConnectionStatistics.end()) {
            WriteToLog(__FILE__, __LINE__, "miter!=m_lConnectionStatistics.end()");
            continue;
        }
        stored->second.state = record.state;
        for (const auto& [name, figures] : record.streams) {
            auto s = stored->second.streams.find(name);
            if (s == stored->second.streams.end()) {
                WriteToLog(__FILE__, __LINE__, "stateStateIter!=mapStreamstatistics.end()");
                continue;
            }
            // Replaces all figures of this stream at once, so a stream that has gone does not keep
            // showing its last buffer length.
            s->second = figures;
        }
    }
}
