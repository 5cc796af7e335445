// IConnection, CConnection and VRNInfo: one media server as the connection manager sees it:
// connect and wait for the outcome (following redirects, running an authentication dialogue),
// publish and unpublish streams with the command sequence servers expect, and close again.
//
// Contract
// - The connection manager creates a CConnection per connected server (through its connection
//   factory) and deletes it after Disconnect. Every operation is called with the manager's
//   connections lock held, on an engine thread or the manager's thread, one at a time.
// - Connect, Publish, Unpublish and Disconnect block: each waits on a status sink for at most
//   its time-out (connect 60000 ms, publish 25000 ms per step, unpublish 5000 ms unless
//   configured); a publish or unpublish wait ends at once when the session closes, and every
//   wait ends at once after Cancel (from any thread). Statuses arrive on the RTMP read thread
//   through the sinks (status_sinks.h).
// - Redirects: at most kMaxRedirects in a chain, never to a URL already tried, never from rtmps to
//   another scheme, only to rtmp, rtmpt or rtmps URLs; the authentication string is given to a
//   plug-in only for the host it was meant for. Authentication dialogues end after
//   kMaxAuthRounds rounds; a plug-in that does not answer a round within the connect time-out
//   ends the dialogue as an abort (result 4). The authentication string never reaches a line, a log or a status.
// - A plug-in that aborts after the server accepted the connection gets the connection closed:
//   the result is 4 and the connection status 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtmp/connection/access_adaptor.h"
#include "rtmp/connection/connection_sink.h"
#include "rtmp/connection/dvr_result_handler.h"
#include "rtmp/connection/status.h"
#include "rtmp/net/net_connection.h"
#include "rtmp/net/net_stream.h"

class CStatusWaiter;
class NCSink;
class NSSink;

class IConnection {
public:
    // The manager's per-stream state.
    enum eStreamState { kStatePublished = 1, kStateIdle = 2, kStateRepublish = 3 };
    // What the server connection reports for a stream.
    enum eStreamStatus { kStreamPublished = 0, kStreamNotPublished = 1 };
    // kCancelled: Cancel ended the attempt (a stop request), not the server.
    enum eConnectResult { kConnected = 0, kFailed = 1, kRejected = 2, kTimedOut = 3, kAborted = 4, kCancelled = 5 };

    struct tConnectionConfigInfo {
        uint32_t connectTimeout = 60000;
        uint32_t publishTimeout = 25000;
        uint32_t unpublishTimeout = 5000;
    };

    virtual ~IConnection() = default;
    virtual bool SetConfig(const tConnectionConfigInfo& config) = 0;
    // An eConnectResult.
    virtual int Connect(const char* url, const unsigned char* args, unsigned len, const char* auth) = 0;
    virtual bool Disconnect() = 0;
    virtual bool Publish(const char* name, const char* type, int keyframeFrequency, int totalDatarate) = 0;
    virtual bool Unpublish(const char* name) = 0;
    virtual bool SendDVRInfo(const unsigned char* data, int len, bool set) = 0;
    // 1 connected, 0 not.
    virtual int GetConnectionStatus() = 0;
    virtual eStreamStatus GetStreamStatus(const char* name) = 0;
    virtual double GetOrvoVersion() = 0;
    virtual std::string GetOrvoVersionString() = 0;
    virtual std::list<Status> GetNCStatusList() const = 0;
    virtual void SetNCStatusList(const std::list<Status>& list) = 0;
    virtual std::list<Status> GetNSStatusList(const char* name) const = 0;
    virtual void SetNSStatusList(const char* name, const std::list<Status>& list) = 0;
    virtual INetConnection* GetNetConnection() = 0;
    virtual INetStream* GetNetStream(const char* name) = 0;
    // The server gave a second stream the id of one it already carries: it takes one stream per
    // connection, and the others of a session cannot be published to it.
    virtual bool OneStreamPerConnection() { return false; }
    // Any thread, while another runs an operation: every wait of this connection, now or later,
    // ends at once (a connect gives kCancelled, a publish fails, an unpublish does not wait for
    // the server's answer). For good: a cancelled connection is only disconnected and deleted.
    virtual void Cancel() {}
};

// What the DVR result handler reports through its server connection.
class IVRNInfoSink {
public:
    virtual void LogMessage(const char* text) = 0;
    virtual void HandleError(const char* code, const char* level, const char* description) = 0;

protected:
    ~IVRNInfoSink() = default;
};

class VRNInfo : public IVRNInfoSink {
public:
    using tConnectionTimeout = IConnection::tConnectionConfigInfo;
    static constexpr int kMaxRedirects = 5;
    static constexpr int kMaxAuthRounds = 10;

    struct tStream {
        INetStream* stream = nullptr;  // owned by the net connection
        NSSink* sink = nullptr;        // owned
        int state = 0;
    };

    explicit VRNInfo(IConnectionSink* sink);
    ~VRNInfo();
    VRNInfo(const VRNInfo&) = delete;
    VRNInfo& operator=(const VRNInfo&) = delete;

    bool SetConfig(const tConnectionTimeout& config);
    // Any thread: ends every wait of this connection at once, now and from now on.
    void Cancel();
    bool Cancelled();
    int Connect(const char* url, const unsigned char* args, unsigned len, const char* auth);
    int ConnectSimple(const char* url, const unsigned char* args, unsigned len, Status& rejection);
    int ConnectAuthentication(const char* url, const unsigned char* args, unsigned len, IKazeAccessAdaptor* adaptor,
                              const std::string& description, const char* auth);
    bool Publish(const char* name, const char* type, int keyframeFrequency, int totalDatarate);
    bool Unpublish(const char* name);
    bool Disconnect();
    bool SendDVRInfo(const unsigned char* data, int len, bool set);
    bool ReleaseStream(const char* name) { return PlainCall("releaseStream", name); }
    bool FCPublish(const char* name) { return PlainCall("FCPublish", name); }
    bool FCUnpublish(const char* name) { return PlainCall("FCUnpublish", name); }

    int GetConnectionStatus() const { return m_status; }
    bool OneStreamPerConnection() const { return m_oneStream.load(); }
    IConnection::eStreamStatus GetStreamStatus(const char* name) const;
    double GetOrvoVersion() const { return m_version; }
    std::string GetOrvoVersionString() const { return m_versionText; }
    std::list<Status> getNCStatusList() const;
    void setNCStatusList(const std::list<Status>& list);
    std::list<Status> getNSStatusList(const char* name) const;
    void setNSStatusList(const char* name, const std::list<Status>& list);
    INetConnection* getNetConnection() { return m_pNC; }
    INetStream* getNetStream(const char* name);

    // "X/3,5,7,1" → 3.5, "X/10,0,1" → 10.0: whole numbers after the "/" and the first ","; a minor
    // number above 9 counts as 9. 0 without "/" or ",".
    static double getServerVersion(const std::string& text);
    // The "code" and "authmod" items of the bracket groups of a rejection's description.
    static bool getServerAuthMod(const std::string& description, std::string& code, std::string& authmod);
    // Whether a redirect from `from` may be followed to `to`: an rtmp, rtmpt or rtmps URL with a
    // host, and never away from rtmps.
    static bool IsRedirectAllowed(const std::string& from, const std::string& to);

    // Sink side, on the RTMP read thread.
    void handleNCOnStatus(const char* code, const char* level, const char* description, const char* version,
                          const char* redirect);
    void handleNCOnCommand(const char* name, const unsigned char* data, unsigned len, IRetValue* reply);
    void handleNSOnStatus(const char* stream, const char* code, const char* level, const char* description,
                          const char* details);
    void handleNSOnCommand(const char* stream, const char* name, const unsigned char* data, unsigned len,
                           IRetValue* reply);
    void handleNSOnData(const char* stream, const char* name, const unsigned char* data, unsigned len);
    void handleNSOnMessage(const char* stream, unsigned time, int type, const unsigned char* data, unsigned len);

    // IVRNInfoSink
    void LogMessage(const char* text) override;
    void HandleError(const char* code, const char* level, const char* description) override;

private:
    class MyResultHandler : public OnResultHandler {
    public:
        void onResult(const unsigned char* data, unsigned len) override;
        void onError(const char*, const char*, const char*) override {}
    };

    bool PlainCall(const char* method, const char* name);
    // Waits on `sink` for at most `ms`, not at all once cancelled; true when the time ran out.
    bool WaitFor(CStatusWaiter& sink, unsigned ms);
    // Waits for a stream's answer; a close of the session ends the wait at once.
    void WaitForStream(NSSink& sink, unsigned ms);
    void ReleaseNetConnection();
    void DropStream(const std::string& name, tStream& entry);
    // The statuses of a sink, taken and removed under its lock; `keepAfterFirst` leaves the ones
    // that came after the first.
    static std::list<Status> TakeStatuses(CStatusWaiter& sink, bool keepAfterFirst = false);

    INetConnection* m_pNC = nullptr;
    NCSink* m_pNCSink = nullptr;
    IConnectionSink* m_sink;
    MyResultHandler m_resultHandler;
    // The "DVRGetStreamInfo" answers, reported through this connection.
    DVRGetInfoResultHandler m_dvrHandler{this};
    std::map<std::string, tStream> m_streams;
    int m_status = 0;
    std::atomic<bool> m_oneStream{false};  // set on the read thread, read by the manager
    double m_version = 0;
    std::string m_versionText;
    tConnectionTimeout m_timeouts;
    // The sink a connect, publish or unpublish is waiting on; the read thread wakes it on a close,
    // Cancel at once. The authentication dialogue under way, which Cancel interrupts.
    std::mutex m_waitingLock;
    // guarded by m_waitingLock
    CStatusWaiter* m_waiting = nullptr;
    bool m_cancelled = false;
    AccessContainer* m_container = nullptr;
    IKazeConnection* m_dialogue = nullptr;
};

class CConnection : public IConnection {
public:
    explicit CConnection(IConnectionSink* sink) : m_info(sink) {}

    bool SetConfig(const tConnectionConfigInfo& config) override { return m_info.SetConfig(config); }
    int Connect(const char* url, const unsigned char* args, unsigned len, const char* auth) override {
        return m_info.Connect(url, args, len, auth);
    }
    bool Disconnect() override { return m_info.Disconnect(); }
    bool Publish(const char* name, const char* type, int keyframeFrequency, int totalDatarate) override {
        return m_info.Publish(name, type, keyframeFrequency, totalDatarate);
    }
    bool Unpublish(const char* name) override { return m_info.Unpublish(name); }
    bool SendDVRInfo(const unsigned char* data, int len, bool set) override { return m_info.SendDVRInfo(data, len, set); }
    int GetConnectionStatus() override { return m_info.GetConnectionStatus(); }
    bool OneStreamPerConnection() override { return m_info.OneStreamPerConnection(); }
    void Cancel() override { m_info.Cancel(); }
    eStreamStatus GetStreamStatus(const char* name) override { return m_info.GetStreamStatus(name); }
    double GetOrvoVersion() override { return m_info.GetOrvoVersion(); }
    std::string GetOrvoVersionString() override { return m_info.GetOrvoVersionString(); }
    std::list<Status> GetNCStatusList() const override { return m_info.getNCStatusList(); }
    void SetNCStatusList(const std::list<Status>& list) override { m_info.setNCStatusList(list); }
    std::list<Status> GetNSStatusList(const char* name) const override { return m_info.getNSStatusList(name); }
    void SetNSStatusList(const char* name, const std::list<Status>& list) override { m_info.setNSStatusList(name, list); }
    INetConnection* GetNetConnection() override { return m_info.getNetConnection(); }
    INetStream* GetNetStream(const char* name) override { return m_info.getNetStream(name); }

private:
    VRNInfo m_info;
};
