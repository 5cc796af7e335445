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
//   a server is reached (up to the connect time-out). CancelWaits, from any other thread, ends every
//   such wait at once, and every later one until ResumeWaits (a connect called off).
// - GetConnectionStatus: 0 not connected (also for a URL without a connection), 1 connected, 2 marked
//   for reconnection. GetStreamStatus: 0 while the stream publishes, 1 for a stream or URL without
//   an entry.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>

#include "graph/interfaces.h"
#include "graph/own_ids.h"
#include "rtmp/connection/connection_manager.h"

namespace TWCore {

struct IConnectionConfig : IUnknown {
    // The connection manager's records, as the engine fills them.
    using tConnectionConfig = ConnectionModule::tConnectionConfig;
    using tDVRInfo = ConnectionModule::tDVRInfo;

    // One stream of one server.
    struct tStreamDetail {
        std::string sStreamName;     // as published, query included; never empty
        uint32_t channelID = 0;      // the output channel carrying it; never 0
        int32_t keyframeFrequency = 0;  // announced with publish; 0 without video
        int32_t totalDatarate = 0;      // kbit/s, announced with publish
    };

    // One server and its streams.
    struct tConnectionDetail {
        std::string sURL;             // the key of the connection everywhere
        std::string sConnectionName;  // "Primary" or "Backup"
        std::string sAuthentication;  // handed to the connection manager only, never kept
        std::list<tStreamDetail> listStreams;
    };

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
    // Valid only until the server's next reconnection, which the connection manager's thread may
    // run at any moment: a thread that keeps no track of reconnections uses UseNetStream.
    virtual INetStream* GetNetStream(const char* url, const char* stream) = 0;
    // Runs `use` on the stream while no reconnection, unpublish or disconnect can free it (the
    // connection manager's lock is held); false, without calling `use`, when there is no such
    // stream. `use` must not block and must not call back into the connections.
    virtual bool UseNetStream(const char* url, const char* stream, const std::function<void(INetStream&)>& use) = 0;
    virtual void GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& out) = 0;
    virtual void CancelWaits() = 0;
    virtual void ResumeWaits() = 0;
};

}  // namespace TWCore

KAZE_INTERFACE_ID(TWCore::IConnectionConfig, IID_IConnectionConfig);
