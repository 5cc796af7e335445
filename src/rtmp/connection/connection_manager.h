// ConnectionManager: the engine's one door to the media servers. It keeps one server connection
// per configured server (normally a primary and a backup), the streams each publishes, a state
// record and a statistics record the engine reads, and reports every outcome as a text line or an
// event through IConnectionManagerSink.
//
// Contract
// - The engine's output manager creates one manager with its sink (not owned) and, in tests, a
//   connection factory (not owned; the default makes CConnection objects). The owner calls
//   DisconnectAll before destroying it: the destructor neither disconnects nor stops monitoring.
// - Sequence: SetConfig, ResetConnections + SetConnections, SetDVRInfo, SetAutoAdjustInfo,
//   SetConnectionStreams per connection, ConnectAll (starts monitoring), Publish per connection,
//   Send/SendAll and the stream adapters' INetStream calls while streaming, Unpublish(url, 2) per
//   connection when the session stops, DisconnectAll (stops monitoring) at the end.
// - SetConfig and SetConnectionStreams take the connections lock, so they may run while monitoring
//   does: a connection made by hand (ConnectAll before the session) is watched while the session
//   configures its streams. The reconnection settings of SetConfig take effect when monitoring
//   next starts. ResetConnections stops monitoring first. SetConnections runs while monitoring is
//   stopped (a run while it is not is reported to the assertion sink).
// - Locks, taken in this order: the connections lock (table, server connections, stream lists,
//   flags, the DVR record, auto-adjust), then the state lock (m_lConnectionsState), then the
//   statistics lock (m_lConnectionStatistics). The statistics refresh takes the statistics lock
//   first and the other two only inside the status queries, one at a time, never nested. A net
//   stream's own locks come after the connections lock (the refresh and UseNetStream's callable
//   take them with it held).
// - The engine's own Connect, Publish and Unpublish hold the connections lock across their
//   blocking waits (up to the connect time-out, 60 s by default, and the publish time-out, 25 s,
//   per step), so other engine calls wait meanwhile. The manager's thread never does: its
//   reconnections and republishes take what they need under the lock, wait without it, and put
//   the result back only when nobody changed the entry meanwhile (else it is thrown away). A first
//   connect that fails is never retried here.
// - Stop requests: every server connection that waits on a server (an engine call or the manager's
//   thread) is known without the connections lock, and CancelWaits ends its waits at once, from
//   any thread; with `andLater` every wait until ResumeWaits ends at once too (an unpublish then
//   does not wait for the server's answer). From CancelWaits, either way, until ResumeWaits the
//   manager's thread starts no reconnection (a republish's included): a stop never opens a
//   connection. Disconnect, Unpublish and DisconnectAll end the waits of the manager's thread for
//   their servers the same way, so a stop never waits for a reconnection to a silent server.
//   Unpublish to state 2 (the session's stop) also ends a server's pending reconnection, so none
//   starts after the stop either.
// - Sink calls come on the thread that runs the operation, mostly with the connections lock held;
//   NotifyStateChange also holds the state lock. Connection-sink lines arrive on an RTMP read
//   thread without any manager lock. A sink must not block and must not call back into the
//   manager (a call back from NotifyStateChange is reported to the assertion sink).
// - The authentication string given in tConnectionDetails reaches only the server connection; it
//   never appears in a line, a log, a status or a sink call. Automatic reconnections connect
//   without it; a republish (Republish) and the engine's own Connect pass it.
// - Monitoring (ConnectAll starts it, DisconnectAll stops it) runs on the manager's own thread, fed
//   by one CTimer: timer 2 posts the periodic check (request 2), timer 3 the reconnection pass
//   (request 3); both are answered before the work starts. Republish posts request 4 and waits for
//   its result; request 5 ends the thread; any other request is answered 0x80004001.
// - A connection counts as lost when its session closed without being asked to (a
//   "NetConnection.Connect.Closed" status, or a net connection no longer connected), whatever else
//   its status list holds; other statuses leave a healthy connection alone. A lost connection is
//   marked for reconnection unless custom reconnection allows no attempts.
// - StopMonitoring waits for the manager's thread to end: it must not run on that thread or inside
//   a sink call (reported to the assertion sink, and then it does not wait).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/threads/sync_object.h"
#include "base/threads/thread.h"
#include "base/threads/timer.h"
#include "rtmp/connection/access_adaptor.h"
#include "rtmp/connection/connection_sink.h"
#include "rtmp/connection/server_connection.h"
#include "rtmp/net/net_connection.h"
#include "rtmp/net/net_stream.h"

namespace ConnectionModule {

struct tConnectionConfig {
    bool headless = false;         // no user interface: plug-ins must not ask the user
    bool customReconnect = false;  // the two limits below apply
    int reconnectAttempts = 0;
    int reconnectInterval = 0;     // seconds
    bool customTimeout = false;    // the time-out below replaces the connect time-out
    int connectTimeout = 0;        // milliseconds
};

struct tConnectionDetails {
    std::string url;   // the key of every lookup
    std::string name;  // display name, "Primary" or "Backup"
    std::string auth;  // authentication string, possibly empty
    std::list<std::string> streams;
};

struct tLiveQueueInfo {
    int keyframeFrequency = 0;
    int totalDatarate = 0;
};

struct tStreamStatisticsInfo {
    int status = 1;  // IConnection::eStreamStatus
    double bufferedSeconds = 0;
    long bufferedBytes = 0;
    int bufferRateOfIncrease = 0;
    unsigned upstreamBandwidth = 0;  // bytes per second
    int framesDropped = 0;
};

struct tConnectionStatistics {
    int state = 0;  // 0 not connected, 1 connected, 2 waiting for reconnection
    std::map<std::string, tStreamStatisticsInfo> streams;
};

struct tDVRInfo {
    bool request = false;
    bool startNow = false;
    bool stopNow = false;
    int64_t startTime = 0;  // seconds since 1970
    int64_t stopTime = 0;
    uint32_t begOffset = 0;
    uint32_t endOffset = 0;
    int32_t maxLen = 0;
    bool append = false;
};

}  // namespace ConnectionModule

class IConnectionManagerSink {
public:
    virtual ~IConnectionManagerSink() = default;
    virtual void OnMessage(const char* text) = 0;
    virtual void OnDisconnect(const char* url) = 0;
    virtual void OnStreamRestart(const char* url, const char* stream, INetStream* netStream, bool flag) = 0;
    virtual void NotifyStateChange() = 0;
    virtual void NotifyReconnectExpire(std::string url, bool flag) = 0;
};

// Makes the server connection of one entry; the manager deletes it.
class IConnectionFactory {
public:
    virtual ~IConnectionFactory() = default;
    virtual IConnection* CreateConnection(IConnectionSink* sink) = 0;
};

class ConnectionManager : public kaze::OS::Thread {
public:
    static constexpr unsigned kAutoAdjustBuffer = 0x4000;
    static constexpr unsigned kDefaultBuffer = 0x40000;
    static constexpr unsigned kRepublishFailed = 0x80000008;

    // How often the manager's thread checks and reconnects; tests shorten them.
    struct tMonitorTiming {
        unsigned checkInterval = 1000;      // ms, the periodic check
        unsigned reconnectInterval = 5000;  // ms, the reconnection pass without custom reconnection
        unsigned secondLength = 1000;       // ms in one second of the configured reconnect interval
    };

    struct tStream {
        std::string name;  // may carry a query after "?"
        IConnection::eStreamState state = IConnection::kStateIdle;
        int keyframeFrequency = 0;
        int totalDatarate = 0;
    };

    struct tConnectionInfo {
        IConnection* pConn = nullptr;          // owned; null while not connected
        CConnectionSink* pConnSink = nullptr;  // owned; null while not connected
        bool reconnect = false;
        int attempts = 0;
        // Counts the engine's changes (disconnect, unpublish, reconnect request): a reconnection
        // made without the lock is kept only when it did not change meanwhile.
        unsigned generation = 0;
        std::string url;
        std::string name;
        std::string auth;
        std::list<tStream> streams;
    };

    struct tConnectionStreamStateInfo {
        int state = 0;
        std::map<std::string, IConnection::eStreamStatus> streams;
        bool oneStream = false;  // the server showed it carries one stream per connection
    };

    explicit ConnectionManager(IConnectionManagerSink* sink, IConnectionFactory* factory = nullptr);
    ~ConnectionManager() override;

    void SetConfig(const ConnectionModule::tConnectionConfig& config);
    void SetConnections(const std::list<ConnectionModule::tConnectionDetails>& connections);
    void SetConnectionStreams(const std::string& url, const std::list<std::string>& names,
                              const std::list<ConnectionModule::tLiveQueueInfo>& info);
    void ResetConnections();
    void SetDVRInfo(const ConnectionModule::tDVRInfo& info);
    void SetAutoAdjustInfo(bool on);
    void SetRtmpBufferSize(const std::string& url, unsigned size);

    bool Connect(const std::string& url);
    bool ConnectAll();
    bool Disconnect(const std::string& url);
    bool DisconnectAll();
    bool Publish(const std::string& url);
    bool PublishAll();
    bool Unpublish(const std::string& url, IConnection::eStreamState state);
    bool UnpublishAll(IConnection::eStreamState state);
    bool SetReconnect(const std::string& url);
    // Reconnects `url` on the manager's thread and publishes its streams again, telling the sink
    // with OnStreamRestart(..., flag). Blocks until done: 0, or kRepublishFailed when the entry is
    // unknown or the connect failed (the caller then asks SetReconnect). 0 at once, doing nothing,
    // while monitoring is stopped.
    unsigned Republish(const std::string& url, bool flag);
    // Before ConnectAll; takes effect when monitoring starts.
    void SetMonitorTiming(const tMonitorTiming& timing);
    // Any thread, no lock: see the contract's stop requests. Each CancelWaits is followed by a
    // ResumeWaits, else the server connections lost from then on are never reached again.
    void CancelWaits(bool andLater);
    void ResumeWaits();

    bool Send(const std::string& url, const std::string& stream, const char* name, const unsigned char* data,
              unsigned len);
    bool SendAll(const char* name, const unsigned char* data, unsigned len);

    INetConnection* GetNetConnection(const char* url);
    // The pointer is valid only until the server's next reconnection, Unpublish or Disconnect,
    // which may run on another thread at any moment: a caller that does not run those itself uses
    // UseNetStream instead.
    INetStream* GetNetStream(const char* url, const char* stream);
    // Runs `use` on the net stream of `stream` at `url` with the connections lock held, so no
    // reconnection, unpublish or disconnect frees the stream while it runs; false, without calling
    // `use`, when there is no such stream. `use` must not block and must not call into the manager.
    bool UseNetStream(const char* url, const char* stream, const std::function<void(INetStream&)>& use);
    int GetConnectionStatus(const std::string& url);
    IConnection::eStreamStatus GetStreamStatus(const std::string& url, const std::string& stream);
    // The server at `url` refused a second stream of a connection by giving it the id of the first
    // (see IConnection::OneStreamPerConnection); false for an unknown URL.
    bool OneStreamPerConnection(const std::string& url);
    void GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& out);
    void UpdateConnectionStatistics();

    AccessContainer& GetAccessContainer() { return m_accessContainer; }

    // DVR requests to every connected server of version 3.5 or later, one call per published
    // stream, each outcome a line: "set" (DVRSetStreamInfo, only once SetDVRInfo has a request)
    // and "get" (DVRGetStreamInfo, whose answer arrives as a connection-sink line). Engine threads.
    void IssueDVRSetInfoCmd();
    void IssueDVRGetInfoCmd();
    // The "set" argument object for `stream` (sent without its query), replacing `buffer`'s
    // content; its length, 0 when it cannot be written. Connections lock held.
    unsigned SerializeDVRInfo(std::vector<unsigned char>& buffer, const std::string& stream, bool forceAppend);
    // The clock of the DVR dates, seconds since 1970 (tests fix it). Before ConnectAll.
    void SetDVRClock(std::function<int64_t()> clock);
    // A stream's name as the DVR calls carry it: up to its first "?".
    static std::string DVRStreamName(const std::string& name);

protected:
    unsigned int ThreadProc() override;

    // Monitoring and reconnection run on the manager's own thread; ConnectAll starts them and
    // DisconnectAll stops them.
    void StartMonitoring();
    void StopMonitoring();
    void OnTimerPeriodicCheck();
    void OnTimerCustomReconnect();
    unsigned OnCmdRepublish(std::string url, bool flag);
    // A server connection made for `entry` (sink and connection, with the time-outs), to be
    // connected without the lock. Connections lock held.
    struct tFresh {
        IConnection* conn = nullptr;
        CConnectionSink* sink = nullptr;
    };
    tFresh MakeConnection(const tConnectionInfo& entry);
    // Connects and publishes `streams` on `fresh` without the connections lock, then installs it
    // in the entry of `url` unless the entry changed since `generation` (then it is disconnected
    // and dropped). The published streams go to state 1 and are told to the sink with
    // OnStreamRestart(..., flag). The connect result; kConnected only when installed.
    int ReconnectDetached(const std::string& url, const std::string& name, unsigned generation, tFresh fresh,
                          const char* auth, bool flag, bool reconnection);
    // The streams in state 3, as publishing needs them. Connections lock held.
    static std::vector<tStream> StreamsToRepublish(const tConnectionInfo& entry);
    // The line for the outcome of a connect, e.g. N + " - Connected to " + V.
    std::string ConnectLine(const std::string& name, int result, IConnection* conn, bool reconnection);
    // The DVR "set" command for one stream just published (append forced after a reconnection or
    // republish), with its line. Connections lock held.
    void DVRStep(tConnectionInfo& entry, const tStream& stream, bool afterReconnection);
    void ReportDVRCommand(const tConnectionInfo& entry, const tStream& stream, bool sent);
    // The connection's session closed without being asked to.
    static bool IsLost(IConnection& connection);

    bool Disconnect_internal(tConnectionInfo& entry);
    // Disconnects a server connection taken out of its entry and deletes it with its sink; with
    // `report` the line " - Disconnected" (or " - Disconnect failed") follows.
    void DisconnectDetached(const std::string& url, const std::string& name, IConnection* conn, CConnectionSink* sink,
                            bool report);
    // A server connection waiting on a server: registered while it runs, so stops reach it (a
    // stop requested for later cancels it at once, and so does any stop under way when it is a
    // reconnection's connect).
    class WaitScope {
    public:
        WaitScope(ConnectionManager& manager, const std::string& url, IConnection* conn, bool reconnection = false);
        ~WaitScope();
        WaitScope(const WaitScope&) = delete;
        WaitScope& operator=(const WaitScope&) = delete;

    private:
        ConnectionManager& m_manager;
        IConnection* m_conn;
    };
    void CancelInFlight(const std::string* url);
    // Between CancelWaits and ResumeWaits.
    bool Stopping();
    void UpdateConnectionStateInfo();
    void ConnectionSinkCallback(const char* text);

    tConnectionInfo* Find(const std::string& url);
    void Message(const std::string& text);
    void NotifyDisconnect(const std::string& url);
    void NotifyStreamRestart(const std::string& url, const std::string& stream, bool flag);
    void NotifyExpire(const std::string& url, bool flag);
    // Authentication strings leave no copy behind.
    static void Wipe(std::string& secret);
    // The calling thread is inside one of the manager's sink calls.
    static bool InSinkCall();
    void CheckNotCalledBack();
    void CheckMonitoringStopped();

    kaze::OS::Mutex m_connectionsLock;
    kaze::OS::Mutex m_stateLock;
    kaze::OS::Mutex m_statisticsLock;
    uint32_t m_connectTimeout = 60000;
    const uint32_t m_publishTimeout = 25000;
    IConnectionManagerSink* m_sink;
    IConnectionFactory* m_factory;
    // guarded by m_connectionsLock
    std::list<tConnectionInfo> m_connections;
    std::map<std::string, tConnectionStreamStateInfo> m_lConnectionsState;  // guarded by m_stateLock
    std::map<std::string, ConnectionModule::tConnectionStatistics> m_lConnectionStatistics;  // guarded by m_statisticsLock
    ConnectionModule::tConnectionConfig m_config;
    ConnectionModule::tDVRInfo m_dvrInfo;  // guarded by m_connectionsLock
    std::function<int64_t()> m_dvrClock;    // guarded by m_connectionsLock; empty: the system clock
    std::atomic<bool> m_autoAdjust{false};
    AccessContainer m_accessContainer;
    std::atomic<std::thread::id> m_notifying{};  // the thread inside NotifyStateChange
    std::atomic<std::thread::id> m_threadId{};   // the manager's thread while it runs
    tMonitorTiming m_timing;                      // guarded by m_connectionsLock
    CTimer m_timer;
    std::mutex m_inFlightLock;  // a leaf: taken alone or last
    std::vector<std::pair<std::string, IConnection*>> m_inFlight;  // guarded by m_inFlightLock
    bool m_cancelWaits = false;                                     // guarded by m_inFlightLock
    bool m_stopping = false;                                        // guarded by m_inFlightLock
};
