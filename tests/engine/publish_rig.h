// Test support for the publish road: a net stream that records what it is sent, and a recording
// stand-in for the connection manager whose servers and streams a test scripts.
#pragma once

#include <atomic>
#include <cstdio>
#include <chrono>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/outputs/output_manager.h"
#include "engine/outputs/server_connections.h"
#include "rtmp/net/net_stream.h"

namespace engine_test {

// Records every send and sendMessage as a line: "data <handler> <time>" or "<type> <time> <first
// body byte in hex> <length>". A stream marked dead counts every call it still gets.
class RecordingNetStream final : public INetStream {
public:
    bool close() override { return true; }
    bool publish(const char*, const char*) override { return true; }
    bool unpublish() override { return true; }
    bool play(const char*, double, double, bool, bool) override { return true; }
    bool seek(double) override { return true; }
    bool pause(bool) override { return true; }
    bool receive(int, bool) override { return true; }
    bool send(const char* name, const unsigned char*, unsigned, double time) override {
        Record("data " + std::string(name) + " " + std::to_string(long(time)));
        return true;
    }
    bool sendMessage(double time, int type, const unsigned char* data, unsigned len) override {
        char head[8] = "-";
        if (len && data) std::snprintf(head, sizeof head, "%02x", data[0]);
        Record(std::to_string(type) + " " + std::to_string(long(time)) + " " + head + " " + std::to_string(len));
        return true;
    }
    int getQueueLength() override { return 0; }
    double getBufferLength(long* bytes) override {
        if (bytes) *bytes = 0;
        return 0;
    }
    int getFrameDropped() override { return 0; }
    int getBufferRateOfIncrease() override { return 0; }
    bool sendAutoAdjustCtrlMsg(unsigned, unsigned) override { return true; }
    void getUpstreamBandwidth(unsigned* out) override {
        if (out) *out = 0;
    }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.size();
    }
    std::atomic<bool> dead{false};
    std::atomic<int> callsWhileDead{0};

private:
    void Record(std::string line) {
        if (dead) ++callsWhileDead;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The connection manager as a script: each server is connected or not, each stream publishes or
// not. Calls are recorded as lines. With `manager` set, every call first checks from another
// thread that the output manager's lock is free (a held lock is recorded as "locked <call>").
// Streams a server unpublishes or loses are marked dead and kept, so late use is counted.
class RecordingConnections final : public TWCore::IServerConnections {
public:
    struct Server {
        bool connected = true;
        std::set<std::string> refused;  // streams whose publish fails
        std::map<std::string, RecordingNetStream*> live;
    };

    // Configuration.
    void SetConfig(const ConnectionModule::tConnectionConfig& c) override {
        Call("config headless=" + std::to_string(c.headless));
    }
    void SetConnections(const std::list<ConnectionModule::tConnectionDetails>& connections) override {
        std::string line = "connections";
        for (const auto& c : connections) line += " " + c.url + "|" + c.name + "|" + c.auth;
        Call(line);
    }
    void SetConnectionStreams(const std::string& url, const std::list<std::string>& names,
                              const std::list<ConnectionModule::tLiveQueueInfo>& info) override {
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            streamNames[url].assign(names.begin(), names.end());
        }
        std::string line = "streams " + url;
        auto q = info.begin();
        for (const auto& n : names) {
            line += " " + n;
            if (q != info.end()) {
                line += ":" + std::to_string(q->keyframeFrequency) + "/" + std::to_string(q->totalDatarate);
                ++q;
            }
        }
        Call(line);
    }
    void ResetConnections() override { Call("reset"); }
    void SetDVRInfo(const ConnectionModule::tDVRInfo& info) override {
        Call("dvr " + std::to_string(info.request) + " " + std::to_string(info.maxLen));
    }
    void SetAutoAdjustInfo(bool on) override { Call("autoadjust " + std::to_string(on)); }
    bool Connect(const std::string& url) override { return Call("connect " + url), true; }
    bool Disconnect(const std::string& url) override {
        Call("disconnect " + url);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Kill(servers[url]);
        return true;
    }
    bool ConnectAll() override { return Call("connectall"), true; }
    bool DisconnectAll() override {
        Call("disconnectall");
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (auto& [url, server] : servers) Kill(server);
        return true;
    }
    bool Publish(const std::string& url) override {
        Call("publish " + url);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = servers.find(url);
        if (it == servers.end() || !it->second.connected) return false;
        for (const auto& name : streamNames[url])
            if (!it->second.refused.count(name) && !it->second.live.count(name)) it->second.live[name] = NewStream();
        return true;
    }
    bool Unpublish(const std::string& url, IConnection::eStreamState state) override {
        Call("unpublish " + url + " " + std::to_string(int(state)));
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Kill(servers[url]);
        return true;
    }
    unsigned Republish(const std::string& url, bool restart) override {
        Call("republish " + url + " " + std::to_string(restart));
        return republishResult;
    }
    bool SetReconnect(const std::string& url) override { return Call("reconnect " + url), true; }
    bool Send(const std::string& url, const std::string& stream, const char* handler, const unsigned char*,
              unsigned length) override {
        Call("send " + url + " " + stream + " " + handler + " " + std::to_string(length));
        return true;
    }
    bool SendAll(const char* handler, const unsigned char*, unsigned) override {
        return Call(std::string("sendall ") + handler), true;
    }
    INetConnection* GetNetConnection(const char*) override { return nullptr; }
    INetStream* GetNetStream(const char* url, const char* stream) override {
        Probe("getnetstream");
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = servers.find(url);
        if (it == servers.end()) return nullptr;
        auto s = it->second.live.find(stream);
        return s == it->second.live.end() ? nullptr : s->second;
    }
    bool UseNetStream(const char* url, const char* stream, const std::function<void(INetStream&)>& use) override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        INetStream* ns = GetNetStream(url, stream);
        if (ns) use(*ns);
        return ns != nullptr;
    }
    int GetConnectionStatus(const std::string& url) override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = servers.find(url);
        return it != servers.end() && it->second.connected ? 1 : 0;
    }
    int GetStreamStatus(const std::string& url, const std::string& stream) override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = servers.find(url);
        return it != servers.end() && it->second.live.count(stream) ? 0 : 1;
    }
    bool OneStreamPerConnection(const std::string&) override { return false; }
    void CancelWaits(bool andLater) override { Call(andLater ? "cancel waits and later" : "cancel waits"); }
    void ResumeWaits() override { Call("resume waits"); }
    void GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& out) override {
        out.clear();
        out["stats"] = {};
    }
    void IssueDVRSetInfoCmd() override { Call("dvrset"); }
    void IssueDVRGetInfoCmd() override { Call("dvrget"); }

    // A connection lost and won back, as the connection manager's thread reports it: OnDisconnect,
    // the old streams freed, new ones published and each reported with OnStreamRestart(restart).
    void DropAndRestore(const std::string& url, bool restart) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        manager->OnDisconnect(url.c_str());
        Server& server = servers[url];
        Kill(server);
        if (!server.connected) return;
        for (const auto& name : streamNames[url]) {
            if (server.refused.count(name)) continue;
            server.live[name] = NewStream();
            manager->OnStreamRestart(url.c_str(), name.c_str(), server.live[name], restart);
        }
    }

    std::vector<std::string> Take() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    RecordingNetStream* Live(const std::string& url, const std::string& stream) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto s = servers[url].live.find(stream);
        return s == servers[url].live.end() ? nullptr : s->second;
    }
    int CallsOnDeadStreams() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        int n = 0;
        for (const auto& s : m_streams) n += s->callsWhileDead;
        return n;
    }

    std::map<std::string, Server> servers;                       // scripted by the test
    std::map<std::string, std::vector<std::string>> streamNames;  // per server, as configured
    unsigned republishResult = 0;
    TWCore::COutputManager* manager = nullptr;  // set to check the lock rule and for DropAndRestore
    bool record = true;
    bool probeLock = false;  // check the lock rule on every call (slow: a thread per call)

private:
    void Call(const std::string& line) {
        Probe(line);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (record) calls.push_back(line);
    }
    // The output manager's lock must be free whenever it calls in here.
    void Probe(const std::string& line) {
        if (!manager || !probeLock) return;
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        // Detached: with the lock held by the caller it could only end after this call returns.
        std::thread([m = manager, done] {
            m->StreamAdapters();
            done->set_value();
        }).detach();
        if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            calls.push_back("locked " + line);
        }
    }
    RecordingNetStream* NewStream() {
        m_streams.push_back(std::make_unique<RecordingNetStream>());
        return m_streams.back().get();
    }
    static void Kill(Server& server) {
        for (auto& [name, stream] : server.live) stream->dead = true;
        server.live.clear();
    }

    std::recursive_mutex m_mutex;
    std::vector<std::string> calls;
    std::list<std::unique_ptr<RecordingNetStream>> m_streams;  // never freed before the rig
};

}  // namespace engine_test
