// The connection manager's own thread: the periodic check for lost connections, the
// reconnection pass with its attempt limit, and the republish the engine asks for.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "base/assertion.h"
#include "rtmp/connection/connection_manager.h"

using kaze::OS::kInfinite;
using kaze::OS::Lock;

namespace {

enum Request : unsigned { kCheck = 2, kReconnectPass = 3, kRepublish = 4, kQuit = 5 };
constexpr unsigned kNotImplemented = 0x80004001;

struct tRepublishRequest {
    const char* url;
    bool flag;
};

}  // namespace

void ConnectionManager::SetMonitorTiming(const tMonitorTiming& timing) {
    CheckMonitoringStopped();
    Lock l(m_connectionsLock, kInfinite);
    m_timing = timing;
}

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
                auto* request = static_cast<const tRepublishRequest*>(GetParam());
                if (!request || !request->url || !*request->url) {
                    Reply(kRepublishFailed);
                    break;
                }
                Reply(OnCmdRepublish(request->url, request->flag));
                break;
            }
            case kQuit:
                m_threadId = std::thread::id();
                Reply(0);
                return 0;
            default:
                Reply(kNotImplemented);
                break;
        }
    }
}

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
    if (!config.customReconnect) {
        m_timer.SetTimer(timing.reconnectInterval, kReconnectPass, post);
    } else if (config.reconnectAttempts > 0 && config.reconnectInterval > 0) {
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
    Request(kQuit);
    Close();
}

unsigned ConnectionManager::Republish(const std::string& url, bool flag) {
    tRepublishRequest request{url.c_str(), flag};
    return RequestWithParam(kRepublish, &request);
}

bool ConnectionManager::IsLost(IConnection& connection) {
    if (connection.GetConnectionStatus() != 1) return false;
    for (const Status& status : connection.GetNCStatusList())
        if (status.getCode() == Status::kConnectClosed) return true;
    INetConnection* nc = connection.GetNetConnection();
    return nc && !nc->isConnected();
}

void ConnectionManager::OnTimerPeriodicCheck() {
    UpdateConnectionStatistics();
    Lock l(m_connectionsLock, kInfinite);
    for (tConnectionInfo& entry : m_connections) {
        if (entry.pConnSink) entry.pConnSink->Flush(false);  // what a flood of server messages left counted
        if (!entry.pConn || !IsLost(*entry.pConn)) continue;
        if (m_config.customReconnect && (m_config.reconnectAttempts <= 0 || m_config.reconnectInterval <= 0)) {
            NotifyExpire(entry.url, true);
            entry.reconnect = false;
        } else {
            entry.reconnect = true;
        }
        NotifyDisconnect(entry.url);
        for (tStream& s : entry.streams) {
            if (s.state != IConnection::kStatePublished) continue;
            entry.pConn->Unpublish(s.name.c_str());
            s.state = IConnection::kStateRepublish;
        }
        Disconnect_internal(entry);
        UpdateConnectionStateInfo();
    }
}

void ConnectionManager::OnTimerCustomReconnect() {
    Lock l(m_connectionsLock, kInfinite);
    bool changed = false;
    for (tConnectionInfo& entry : m_connections) {
        if (!entry.reconnect) continue;
        if (m_config.customReconnect && entry.attempts >= m_config.reconnectAttempts) {
            char line[256];
            std::snprintf(line, sizeof line, " - Stop reconnecting. Reached reconnection attempt limit %d", m_config.reconnectAttempts);
            Message(entry.name + line);
            entry.reconnect = false;
            entry.attempts = 0;
            NotifyExpire(entry.url, false);
            changed = true;
            continue;
        }
        ++entry.attempts;
        if (entry.pConn || entry.pConnSink) {
            // Marked for reconnection while still connected (SetReconnect): the old session goes first.
            WriteToLog(__FILE__, __LINE__, entry.pConn ? "ci.pConn == NULL" : "ci.pConnSink == NULL");
            NotifyDisconnect(entry.url);
            Disconnect_internal(entry);
        }
        CConnectionSink::tConnectionInfo info{entry.url, entry.name, [this](const char* text) { ConnectionSinkCallback(text); }};
        entry.pConnSink = new CConnectionSink(info);
        entry.pConn = m_factory->CreateConnection(entry.pConnSink);
        Message(entry.name + " - Re-establishing connection, attempt " + std::to_string(entry.attempts));
        int r = IConnection::kFailed;
        if (entry.pConn) {
            IConnection::tConnectionConfigInfo timeouts;
            timeouts.connectTimeout = m_connectTimeout;
            timeouts.publishTimeout = m_publishTimeout;
            entry.pConn->SetConfig(timeouts);
            // Automatic reconnections never pass the authentication string.
            r = entry.pConn->Connect(entry.url.c_str(), nullptr, 0, nullptr);
        }
        std::string line;
        switch (r) {
            case IConnection::kConnected: {
                line = entry.name + " - Reconnected";
                const std::string version = entry.pConn->GetOrvoVersionString();
                if (!version.empty()) line += " to " + version;
                entry.pConnSink->Advice();
                if (INetConnection* nc = entry.pConn->GetNetConnection())
                    nc->setOutputBufferSize(m_autoAdjust ? kAutoAdjustBuffer : kDefaultBuffer, INetConnection::kRtmpBuffer);
                else
                    WriteToLog(__FILE__, __LINE__, "pNC");
                break;
            }
            case IConnection::kTimedOut: line = entry.name + " - Connection timeout"; break;
            case IConnection::kAborted: line = entry.name + " - " + m_accessContainer.getActionReason(); break;
            default: break;  // failed or refused: the attempt line says enough
        }
        if (!line.empty()) Message(line);
        if (r != IConnection::kConnected) {
            delete entry.pConn;
            delete entry.pConnSink;
            entry.pConn = nullptr;
            entry.pConnSink = nullptr;
            continue;
        }
        entry.reconnect = false;
        entry.attempts = 0;
        RepublishStreams(entry, true);
        changed = true;
    }
    if (changed) UpdateConnectionStateInfo();
}

void ConnectionManager::RepublishStreams(tConnectionInfo& entry, bool flag) {
    const double version = entry.pConn->GetOrvoVersion();
    bool published = false;
    for (tStream& s : entry.streams) {
        if (s.state != IConnection::kStateRepublish) continue;
        // A stream the server refuses now stays in state 3 until the connection's next republish.
        if (!entry.pConn->Publish(s.name.c_str(), "live", s.keyframeFrequency, s.totalDatarate)) continue;
        s.state = IConnection::kStatePublished;
        published = true;
        if (m_dvrInfo.request && version >= 3.5) DVRStep(entry, s, true);
        NotifyStreamRestart(entry.url, s.name, flag);
    }
    if (m_dvrInfo.request && published && version < 3.5)
        Message("DVR functionality is available from Orvo version 3.5 and above. After Reconnection, the last requested DVR command will not be issued to " +
                entry.name + " server.");
}

unsigned ConnectionManager::OnCmdRepublish(std::string url, bool flag) {
    Lock l(m_connectionsLock, kInfinite);
    if (!Find(url)) return kRepublishFailed;
    NotifyDisconnect(url);
    Unpublish(url, IConnection::kStateRepublish);
    Disconnect(url);
    unsigned result = kRepublishFailed;
    if (Connect(url)) {
        // Connect may not have kept the entry's connection; look again.
        tConnectionInfo* entry = Find(url);
        if (entry && entry->pConn) {
            RepublishStreams(*entry, flag);
            result = 0;
        }
    }
    UpdateConnectionStateInfo();
    return result;
}
