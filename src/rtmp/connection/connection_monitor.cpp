// The connection manager's own thread: the periodic check for lost connections, the
// reconnection pass with its attempt limit, and the republish the engine asks for.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/system/assertion.h"
#include "rtmp/connection/connection_manager.h"

using kaze::OS::kInfinite;
using kaze::OS::Lock;

namespace {

// Timer ticks and Republish calls become request codes that one thread takes in turn, so a check,
// a reconnection pass and a republish do not overlap on it. The check takes a lost connection out
// of its m_connections entry and marks the entry; the pass picks up marked entries and connects
// them through ReconnectDetached, which a republish uses as well. m_connectionsLock guards the
// entries but is released while connecting and publishing, so afterwards the entry is found again
// by URL and its generation compared. The check and pass codes also serve as timer ids.
enum Request : unsigned { kCheck = 2, kReconnectPass = 3, kRepublish = 4, kQuit = 5 };
constexpr unsigned kNotImplemented = 0x80004001;

struct tRepublishRequest {
    const char* url;
    bool flag;
};

}  // namespace

// The timing is copied once, in StartMonitoring, so it can only be changed while monitoring is
// stopped and takes effect at the next start.
void ConnectionManager::SetMonitorTiming(const tMonitorTiming& timing) {
    CheckMonitoringStopped();
    Lock l(m_connectionsLock, kInfinite);
    m_timing = timing;
}

// The two timer requests are answered before their work starts, so the timer is not held up by a
// slow server. A republish is answered afterwards, because its reply carries the result.
unsigned int ConnectionManager::ThreadProc() {
    m_threadId = std::this_thread::get_id();
    for (;;) {
        const unsigned code = WaitRequest();
        switch (code) {
            case kCheck:
                Reply(0);
                OnTimerPeriodicCheck();
                break;
            case kReconnectPass:
                Reply(0);
                OnTimerCustomReconnect();
                break;
            case kRepublish: {
                // The parameter points to a struct on the stack of Republish, so it may be read
                // only before the reply lets that caller go on.
                auto* request = static_cast<const tRepublishRequest*>(GetParam());
                if (!request || !request->url || !*request->url) {
                    Reply(kRepublishFailed);
                    break;
                }
                Reply(OnCmdRepublish(request->url, request->flag));
                break;
            }
            case kQuit:
                // Cleared before the reply, so that StopMonitoring never compares its caller with
                // the id of a finished thread, which the system may give to a new one.
                m_threadId = std::thread::id();
                Reply(0);
                return 0;
            default:
                Reply(kNotImplemented);
                break;
        }
    }
}

// Does nothing when the thread already runs. Timing and configuration are copied under the lock,
// and the timers are set from the copies after it is released.
void ConnectionManager::StartMonitoring() {
    if (Running()) return;
    if (!Start()) WriteToLog(__FILE__, __LINE__, "bReturn");
    tMonitorTiming timing;
    ConnectionModule::tConnectionConfig config;
    {
        Lock l(m_connectionsLock, kInfinite);
        timing = m_timing;
        config = m_config;
    }
    auto post = [this](unsigned id) { return Request(id); };
    m_timer.SetTimer(timing.checkInterval, kCheck, post);
    // Without custom reconnection the pass runs at the fixed interval from the timing, and
    // OnTimerCustomReconnect applies no attempt limit.
    if (!config.customReconnect) {
        m_timer.SetTimer(timing.reconnectInterval, kReconnectPass, post);
    } else if (config.reconnectAttempts > 0 && config.reconnectInterval > 0) {
        // Multiplied in 64 bits and then clamped, since the timer takes an unsigned. With a
        // secondLength of 1000, an interval of 5,000,000 gives 5,000,000,000, which would wrap in
        // 32 bits and fire far too early; it becomes 4,294,967,295 instead.
        const uint64_t ms = static_cast<uint64_t>(config.reconnectInterval) * timing.secondLength;
        m_timer.SetTimer(static_cast<unsigned>(std::min<uint64_t>(ms, std::numeric_limits<unsigned>::max())), kReconnectPass, post);
    }
    // Custom reconnection without attempts or interval: no pass at all.
}

void ConnectionManager::StopMonitoring() {
    // Waiting for the manager's thread from that thread, or from a sink it may be calling, would
    // never end.
    if (m_threadId.load() == std::this_thread::get_id() || InSinkCall()) {
        WriteToLog(__FILE__, __LINE__, "StopMonitoring is called from an engine thread outside any sink call");
        return;
    }
    // Killed before the timer stops, so a later start fires only the timers it sets again.
    m_timer.KillTimer(kCheck);
    m_timer.KillTimer(kReconnectPass);
    m_timer.Stop();
    m_timer.Close();  // joined: a later SetTimer starts it again
    if (!Running()) return;
    // Sent only after the timer has been joined, so no tick can post a request to a thread that
    // has already left its loop.
    Request(kQuit);
    Close();
}

unsigned ConnectionManager::Republish(const std::string& url, bool flag) {
    tRepublishRequest request{url.c_str(), flag};
    return RequestWithParam(kRepublish, &request);
}

// Only a connection that still reports status 1 can be lost. Either a closed status in its list or
// an existing net connection that is no longer connected is enough; a null net connection does not
// count as lost.
bool ConnectionManager::IsLost(IConnection& connection) {
    if (connection.GetConnectionStatus() != 1) return false;
    for (const Status& status : connection.GetNCStatusList())
        if (status.getCode() == Status::kConnectClosed) return true;
    INetConnection* nc = connection.GetNetConnection();
    return nc && !nc->isConnected();
}

// Works in two phases: under the lock, lost connections are moved out of their entries into a
// local list; after it, their streams are unpublished and the connections let go, so a dead server
// cannot block other users of the entries.
void ConnectionManager::OnTimerPeriodicCheck() {
    UpdateConnectionStatistics();
    struct tLost {
        std::string url, name;
        tFresh connection;
        std::vector<std::string> published;
    };
    std::vector<tLost> lost;
    {
        Lock l(m_connectionsLock, kInfinite);
        for (tConnectionInfo& entry : m_connections) {
            if (entry.pConnSink) entry.pConnSink->Flush(false);  // what a flood of server messages left counted
            if (!entry.pConn || !IsLost(*entry.pConn)) continue;
            // With these settings StartMonitoring sets no reconnection timer, so the entry expires
            // at once instead of waiting for a pass that never comes.
            if (m_config.customReconnect && (m_config.reconnectAttempts <= 0 || m_config.reconnectInterval <= 0)) {
                NotifyExpire(entry.url, true);
                entry.reconnect = false;
            } else {
                entry.reconnect = true;
            }
            NotifyDisconnect(entry.url);
            // Both pointers are nulled in the entry, since ReconnectDetached installs a new pair
            // only when it finds both empty.
            tLost gone{entry.url, entry.name, {std::exchange(entry.pConn, nullptr), std::exchange(entry.pConnSink, nullptr)}, {}};
            for (tStream& s : entry.streams) {
                if (s.state != IConnection::kStatePublished) continue;
                gone.published.push_back(s.name);
                // This state is what StreamsToRepublish selects on, so the streams live at the
                // moment of the loss are the ones published again.
                s.state = IConnection::kStateRepublish;
            }
            lost.push_back(std::move(gone));
        }
        if (!lost.empty()) UpdateConnectionStateInfo();
    }
    // The session is gone; its streams and connection are let go without the lock.
    for (tLost& gone : lost) {
        {
            WaitScope scope(*this, gone.url, gone.connection.conn);
            for (const std::string& name : gone.published) gone.connection.conn->Unpublish(name.c_str());
        }
        DisconnectDetached(gone.url, gone.name, gone.connection.conn, gone.connection.sink, true);
    }
}

void ConnectionManager::OnTimerCustomReconnect() {
    // Only URLs are kept from this first look. The lock is dropped during each connect, so entries
    // may be removed or changed, and each one is found and tested again before its attempt.
    std::vector<std::string> urls;
    {
        Lock l(m_connectionsLock, kInfinite);
        for (const tConnectionInfo& entry : m_connections)
            if (entry.reconnect) urls.push_back(entry.url);
    }
    bool changed = false;
    for (const std::string& url : urls) {
        tFresh fresh;
        unsigned generation = 0;
        std::string name;
        {
            Lock l(m_connectionsLock, kInfinite);
            if (Stopping()) break;  // no new attempt while a stop is on its way
            tConnectionInfo* entry = Find(url);
            if (!entry || !entry->reconnect) continue;
            // With a limit of 3, three failed passes raise attempts to 1, 2 and 3; the fourth
            // finds 3 >= 3 and gives up without connecting. The count returns to 0, so a later
            // loss gets the full number again.
            if (m_config.customReconnect && entry->attempts >= m_config.reconnectAttempts) {
                char line[256];
                std::snprintf(line, sizeof line, " - Stop reconnecting. Reached reconnection attempt limit %d", m_config.reconnectAttempts);
                Message(entry->name + line);
                entry->reconnect = false;
                entry->attempts = 0;
                NotifyExpire(entry->url, false);
                changed = true;
                continue;
            }
            // Counted before the outcome is known; a successful ReconnectDetached sets it back to
            // 0.
            ++entry->attempts;
            if (entry->pConn || entry->pConnSink) {
                // Marked for reconnection while still connected (SetReconnect): the old session goes first.
                WriteToLog(__FILE__, __LINE__, entry->pConn ? "ci.pConn == NULL" : "ci.pConnSink == NULL");
                NotifyDisconnect(entry->url);
                Disconnect_internal(*entry);
            }
            fresh = MakeConnection(*entry);
            Message(entry->name + " - Re-establishing connection, attempt " + std::to_string(entry->attempts));
            // Taken under the same lock as the new connection, so ReconnectDetached can tell
            // whether the entry was changed during the connect.
            generation = entry->generation;
            name = entry->name;
        }
        // Automatic reconnections never pass the authentication string.
        if (ReconnectDetached(url, name, generation, fresh, nullptr, true, true) == IConnection::kConnected) changed = true;
    }
    if (changed) UpdateConnectionStateInfo();
}

// Returns copies, so the caller can publish them after releasing the lock.
std::vector<ConnectionManager::tStream> ConnectionManager::StreamsToRepublish(const tConnectionInfo& entry) {
    std::vector<tStream> out;
    for (const tStream& s : entry.streams)
        if (s.state == IConnection::kStateRepublish) out.push_back(s);
    return out;
}

// Takes over the fresh pair and leaves it in one of three ways: deleted after a failed connect,
// stored in the entry, or handed to DisconnectDetached when the entry has moved on. Called without
// m_connectionsLock, which it takes only for short looks at the entry.
int ConnectionManager::ReconnectDetached(const std::string& url, const std::string& name, unsigned generation,
                                         tFresh fresh, const char* auth, bool flag, bool reconnection) {
    int r = IConnection::kFailed;
    if (fresh.conn) {
        // A stop that began since the attempt was chosen cancels it before it reaches the server.
        WaitScope scope(*this, url, fresh.conn, true);
        r = fresh.conn->Connect(url.c_str(), nullptr, 0, auth);
    }
    const std::string line = ConnectLine(name, r, fresh.conn, reconnection);
    if (!line.empty()) Message(line);
    if (r != IConnection::kConnected) {
        // Nothing is left behind; the entry's reconnect flag decides about the next attempt.
        delete fresh.conn;
        delete fresh.sink;
        return r;
    }
    fresh.sink->Advice();
    if (INetConnection* nc = fresh.conn->GetNetConnection())
        nc->setOutputBufferSize(m_autoAdjust ? kAutoAdjustBuffer : kDefaultBuffer, INetConnection::kRtmpBuffer);
    else
        WriteToLog(__FILE__, __LINE__, "pNC");

    std::vector<tStream> streams;
    {
        Lock l(m_connectionsLock, kInfinite);
        const tConnectionInfo* entry = Find(url);
        // A changed generation leaves the list empty, so nothing is published for an attempt that
        // will be dropped below.
        if (entry && entry->generation == generation) streams = StreamsToRepublish(*entry);
    }
    std::vector<std::string> published;
    {
        WaitScope scope(*this, url, fresh.conn);
        // A stream the server refuses now stays in state 3 until the connection's next republish.
        for (const tStream& s : streams)
            if (fresh.conn->Publish(s.name.c_str(), "live", s.keyframeFrequency, s.totalDatarate)) published.push_back(s.name);
    }

    {
        Lock l(m_connectionsLock, kInfinite);
        tConnectionInfo* entry = Find(url);
        // The pair is stored only if the entry still exists, has the same generation and holds no
        // other connection; otherwise a newer session would be overwritten.
        if (entry && entry->generation == generation && !entry->pConn && !entry->pConnSink) {
            entry->pConn = fresh.conn;
            entry->pConnSink = fresh.sink;
            entry->reconnect = false;
            entry->attempts = 0;
            const double version = fresh.conn->GetOrvoVersion();
            bool any = false;
            for (tStream& s : entry->streams) {
                // Only streams that are still waiting and were accepted by the server become
                // published. The state is tested again because it may have changed while the lock
                // was released.
                if (s.state != IConnection::kStateRepublish ||
                    std::find(published.begin(), published.end(), s.name) == published.end())
                    continue;
                s.state = IConnection::kStatePublished;
                any = true;
                if (m_dvrInfo.request && version >= 3.5) DVRStep(*entry, s, true);
                NotifyStreamRestart(url, s.name, flag);
            }
            if (m_dvrInfo.request && any && version < 3.5)
                Message("DVR functionality is available from Orvo version 3.5 and above. After Reconnection, the last requested DVR command will not be issued to " +
                        entry->name + " server.");
            return IConnection::kConnected;
        }
    }
    // The server was disconnected, unpublished or asked to reconnect meanwhile: this one is stale.
    DisconnectDetached(url, name, fresh.conn, fresh.sink, false);
    return IConnection::kCancelled;
}

// Replaces the session even if it is healthy: the entry is emptied under the lock, the old
// connection is closed without it, and a new one goes through ReconnectDetached.
unsigned ConnectionManager::OnCmdRepublish(std::string url, bool flag) {
    tFresh old, fresh;
    std::vector<std::string> names;
    unsigned generation = 0;
    std::string name, auth;
    {
        Lock l(m_connectionsLock, kInfinite);
        tConnectionInfo* entry = Find(url);
        if (!entry) return kRepublishFailed;
        NotifyDisconnect(url);
        // What Unpublish(url, 3) and Disconnect(url) do to the entry; the waits on the server come
        // below, without the lock.
        for (tStream& s : entry->streams) {
            names.push_back(s.name);
            // Idle streams stay idle and are not published again, though their names are still
            // sent to Unpublish on the old connection.
            if (s.state != IConnection::kStateIdle) s.state = IConnection::kStateRepublish;
        }
        old.conn = std::exchange(entry->pConn, nullptr);
        old.sink = std::exchange(entry->pConnSink, nullptr);
        entry->reconnect = false;
        entry->attempts = 0;
        // An attempt that still carries the previous number fails the comparison in
        // ReconnectDetached and cannot store its connection.
        generation = ++entry->generation;
        name = entry->name;
        auth = entry->auth;
        fresh = MakeConnection(*entry);
        UpdateConnectionStateInfo();
    }
    if (old.conn) {
        WaitScope scope(*this, url, old.conn);
        for (const std::string& n : names) old.conn->Unpublish(n.c_str());
    }
    NotifyDisconnect(url);
    DisconnectDetached(url, name, old.conn, old.sink, true);
    // Unlike the timed pass, a republish passes the authentication string, with an empty one sent
    // as null. The local copy is wiped right after use.
    const int r = ReconnectDetached(url, name, generation, fresh, auth.empty() ? nullptr : auth.c_str(), flag, false);
    Wipe(auth);
    UpdateConnectionStateInfo();
    // A cancelled attempt is reported as a failure too.
    return r == IConnection::kConnected ? 0 : kRepublishFailed;
}
