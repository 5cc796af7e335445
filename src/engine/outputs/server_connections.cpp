// The real IServerConnections: every call passed to a connection manager.
#include "engine/outputs/server_connections.h"

namespace TWCore {

namespace {

// Forwards every interface call to a connection manager held by value, so code that knows only
// IServerConnections reaches the real connections. The function at the end builds the object and
// returns it as the interface; the sink and factory pointers go straight into the manager's
// constructor. The wrapper keeps no lock, cached result or other state of its own, so blocking,
// thread rules and return values are the manager's; only the stream status changes type, to a
// plain int.
class CServerConnections final : public IServerConnections {
public:
    CServerConnections(IConnectionManagerSink* sink, IConnectionFactory* factory) : m_manager(sink, factory) {}
    // The destructor body runs before m_manager is destroyed, so the manager is still whole while
    // it disconnects. The bool result is dropped, as nobody is left to act on it.
    ~CServerConnections() override { m_manager.DisconnectAll(); }

    void SetConfig(const ConnectionModule::tConnectionConfig& config) override { m_manager.SetConfig(config); }
    void SetConnections(const std::list<ConnectionModule::tConnectionDetails>& connections) override {
        m_manager.SetConnections(connections);
    }
    void SetConnectionStreams(const std::string& url, const std::list<std::string>& names,
                              const std::list<ConnectionModule::tLiveQueueInfo>& info) override {
        m_manager.SetConnectionStreams(url, names, info);
    }
    void ResetConnections() override { m_manager.ResetConnections(); }
    void SetDVRInfo(const ConnectionModule::tDVRInfo& info) override { m_manager.SetDVRInfo(info); }
    void SetAutoAdjustInfo(bool on) override { m_manager.SetAutoAdjustInfo(on); }
    bool Connect(const std::string& url) override { return m_manager.Connect(url); }
    bool Disconnect(const std::string& url) override { return m_manager.Disconnect(url); }
    bool ConnectAll() override { return m_manager.ConnectAll(); }
    bool DisconnectAll() override { return m_manager.DisconnectAll(); }
    bool Publish(const std::string& url) override { return m_manager.Publish(url); }
    bool Unpublish(const std::string& url, IConnection::eStreamState state) override {
        return m_manager.Unpublish(url, state);
    }
    unsigned Republish(const std::string& url, bool restart) override { return m_manager.Republish(url, restart); }
    bool SetReconnect(const std::string& url) override { return m_manager.SetReconnect(url); }
    bool Send(const std::string& url, const std::string& stream, const char* handler, const unsigned char* data,
              unsigned length) override {
        return m_manager.Send(url, stream, handler, data, length);
    }
    bool SendAll(const char* handler, const unsigned char* data, unsigned length) override {
        return m_manager.SendAll(handler, data, length);
    }
    INetConnection* GetNetConnection(const char* url) override { return m_manager.GetNetConnection(url); }
    INetStream* GetNetStream(const char* url, const char* stream) override { return m_manager.GetNetStream(url, stream); }
    bool UseNetStream(const char* url, const char* stream, const std::function<void(INetStream&)>& use) override {
        return m_manager.UseNetStream(url, stream, use);
    }
    int GetConnectionStatus(const std::string& url) override { return m_manager.GetConnectionStatus(url); }
    int GetStreamStatus(const std::string& url, const std::string& stream) override {
        // The interface declares a plain int here, so the cast is needed if the manager's status
        // is a scoped enumeration; the numeric value stays the same.
        return int(m_manager.GetStreamStatus(url, stream));
    }
    void GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& out) override {
        m_manager.GetConnectionStatistics(out);
    }
    void IssueDVRSetInfoCmd() override { m_manager.IssueDVRSetInfoCmd(); }
    void IssueDVRGetInfoCmd() override { m_manager.IssueDVRGetInfoCmd(); }
    bool OneStreamPerConnection(const std::string& url) override { return m_manager.OneStreamPerConnection(url); }
    // No lock is taken in this class, so this call reaches the manager even while another thread
    // is still inside Connect or Publish. A mutex added around the forwarding calls would make a
    // cancel wait for the very call it has to end.
    void CancelWaits(bool andLater) override { m_manager.CancelWaits(andLater); }
    void ResumeWaits() override { m_manager.ResumeWaits(); }

private:
    // Held by value: it lives exactly as long as the wrapper, and the sink and factory given to it
    // must stay valid for as long as it uses them.
    ConnectionManager m_manager;
};

}  // namespace

std::unique_ptr<IServerConnections> MakeServerConnections(IConnectionManagerSink* sink, IConnectionFactory* factory) {
    return std::make_unique<CServerConnections>(sink, factory);
}

}  // namespace TWCore
