// TWCore::IServerConnections: what the output manager asks of the connection manager, narrowed to
// one interface so the output manager can be driven against a recording stand-in. MakeServer-
// Connections gives the real one: a connection manager reporting to the given sink.
//
// Contract
// - Owned by the output manager. Calls come from the engine's threads and the auto-adjust thread;
//   they may block while a server is reached (connect and publish time-outs).
// - Sink calls (OnDisconnect, OnStreamRestart, OnMessage, NotifyStateChange, NotifyReconnectExpire)
//   come on the connection manager's threads, possibly while it holds its own lock: the output
//   manager never calls in here while it holds its own lock, so the two are never held crosswise.
// - Net streams handed out belong to the connection manager; a stream stays valid until the sink
//   hears OnDisconnect for its server, or until Unpublish or Disconnect of that server returns.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "rtmp/connection/connection_manager.h"

namespace TWCore {

class IServerConnections {
public:
    virtual ~IServerConnections() = default;
    virtual void SetConfig(const ConnectionModule::tConnectionConfig& config) = 0;
    virtual void SetConnections(const std::list<ConnectionModule::tConnectionDetails>& connections) = 0;
    virtual void SetConnectionStreams(const std::string& url, const std::list<std::string>& names,
                                      const std::list<ConnectionModule::tLiveQueueInfo>& info) = 0;
    virtual void ResetConnections() = 0;
    virtual void SetDVRInfo(const ConnectionModule::tDVRInfo& info) = 0;
    virtual void SetAutoAdjustInfo(bool on) = 0;
    virtual bool Connect(const std::string& url) = 0;
    virtual bool Disconnect(const std::string& url) = 0;
    virtual bool ConnectAll() = 0;
    virtual bool DisconnectAll() = 0;
    virtual bool Publish(const std::string& url) = 0;
    virtual bool Unpublish(const std::string& url, IConnection::eStreamState state) = 0;
    // 0, or ConnectionManager::kRepublishFailed.
    virtual unsigned Republish(const std::string& url, bool restart) = 0;
    virtual bool SetReconnect(const std::string& url) = 0;
    virtual bool Send(const std::string& url, const std::string& stream, const char* handler,
                      const unsigned char* data, unsigned length) = 0;
    virtual bool SendAll(const char* handler, const unsigned char* data, unsigned length) = 0;
    virtual INetConnection* GetNetConnection(const char* url) = 0;
    virtual INetStream* GetNetStream(const char* url, const char* stream) = 0;
    // `use` runs on the stream while no reconnection, Unpublish or Disconnect can free it (under
    // the connection manager's lock); false when there is no such stream.
    virtual bool UseNetStream(const char* url, const char* stream, const std::function<void(INetStream&)>& use) = 0;
    virtual int GetConnectionStatus(const std::string& url) = 0;
    virtual int GetStreamStatus(const std::string& url, const std::string& stream) = 0;
    virtual void GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& out) = 0;
    virtual void IssueDVRSetInfoCmd() = 0;
    virtual void IssueDVRGetInfoCmd() = 0;
    // The server refused a second stream of a connection by giving it the first one's id.
    virtual bool OneStreamPerConnection(const std::string& url) = 0;
    // Any thread: every wait for a server in progress ends at once; with `andLater` every wait
    // until ResumeWaits too (a stop is on its way).
    virtual void CancelWaits(bool andLater) = 0;
    virtual void ResumeWaits() = 0;
};

// The connection manager itself, reporting to `sink` (not owned). `factory` (not owned, may be
// null) makes its server connections.
std::unique_ptr<IServerConnections> MakeServerConnections(IConnectionManagerSink* sink,
                                                          IConnectionFactory* factory = nullptr);

}  // namespace TWCore
