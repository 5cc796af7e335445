// IConnectionConfig: the engine's face for the server connections of a session, as the front ends
// see it: configuration, connect and disconnect, and the state and statistics queries their
// status lines and statistics panels read.
//
// Contract
// - Reached through the engine's QueryInterface(IID_IConnectionConfig); the caller releases it. The
//   face belongs to the engine's output manager and lives as long as the engine.
// - URLs and stream names are 8-bit texts: the UTF-8 form of the configuration's wide texts, the
//   form the connections are keyed by.
// - Any thread. Every operation takes the output manager's lock; Connect and ConnectAll block while
//   a server is reached (up to the connect time-out).
// - GetConnectionStatus: 0 not connected (also for a URL without a connection), 1 connected, 2 marked
//   for reconnection. GetStreamStatus: 0 while the stream publishes, 1 for a stream or URL without
//   an entry.
#pragma once

#include <list>
#include <map>
#include <string>

#include "graph/interfaces.h"
#include "graph/own_ids.h"
#include "rtmp/connection/connection_manager.h"

namespace TWCore {

struct IConnectionConfig : IUnknown {
    virtual void SetConfig(const ConnectionModule::tConnectionConfig& config) = 0;
    virtual void SetConnections(const std::list<ConnectionModule::tConnectionDetails>& connections) = 0;
    virtual void ResetConnections() = 0;
    virtual bool Connect(const std::string& url) = 0;
    virtual bool Disconnect(const std::string& url) = 0;
    virtual bool ConnectAll() = 0;
    virtual bool DisconnectAll() = 0;
    virtual void SetDVRInfo(const ConnectionModule::tDVRInfo& info) = 0;
    virtual void SetAutoAdjustInfo(bool on) = 0;
    virtual int GetConnectionStatus(const std::string& url) = 0;
    virtual int GetStreamStatus(const std::string& url, const std::string& stream) = 0;
    virtual INetConnection* GetNetConnection(const char* url) = 0;
    virtual INetStream* GetNetStream(const char* url, const char* stream) = 0;
    virtual void GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& out) = 0;
};

}  // namespace TWCore

KAZE_INTERFACE_ID(TWCore::IConnectionConfig, IID_IConnectionConfig);
