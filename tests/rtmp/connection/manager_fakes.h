// Fakes for the connection manager's tests: a server connection whose outcomes are scripted per
// URL, with a net connection and net streams that record what the manager asks of them, and a
// manager sink that records every call as a line.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rtmp/connection/connection_manager.h"
#include "rtmp/rtmp_test_util.h"

namespace manager_test {

// Tests hand one Log to all the fakes, so the manager's requests and its reports to the sink end
// up in a single list in call order. FakeFactory gives each FakeConnection pointers to its
// scripts, its last-auth string and its wait hook; Connect then looks up the Script by URL, and a
// successful Publish creates the FakeNetStream that the manager is later given. ManagerSink writes
// to the same list, while Probe derives from the real manager to run its timer jobs and read its
// records. The Log must outlive the connections, since their destructors still add a line, and it
// has no lock of its own.
struct Log {
    std::vector<std::string> lines;
    void Add(const std::string& s) { lines.push_back(s); }
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

struct FakeNetStream : INetStream {
    // Set by FakeConnection::Publish right after construction; send() dereferences it without a
    // check.
    Log* log = nullptr;
    std::string name;
    double bufferSeconds = 0;
    long bufferBytes = 0;
    int roi = 0, dropped = 0;
    unsigned bandwidth = 0;
    double getBufferLength(long* bytes) override {
        if (bytes) *bytes = bufferBytes;
        return bufferSeconds;
    }
    int getFrameDropped() override { return dropped; }
    int getBufferRateOfIncrease() override { return roi; }
    bool sendAutoAdjustCtrlMsg(unsigned, unsigned) override { return true; }
    void getUpstreamBandwidth(unsigned* out) override { *out = bandwidth; }
    bool close() override { return true; }
    bool publish(const char*, const char*) override { return true; }
    bool unpublish() override { return true; }
    bool play(const char*, double, double, bool, bool) override { return true; }
    bool seek(double) override { return true; }
    bool pause(bool) override { return true; }
    bool receive(int, bool) override { return true; }
    // Only the length of the payload is kept: 12 bytes sent as "x" on stream "low" give "send low
    // x 12".
    bool send(const char* n, const unsigned char*, unsigned len, double) override {
        log->Add("send " + name + " " + n + " " + std::to_string(len));
        return true;
    }
    bool sendMessage(double, int, const unsigned char*, unsigned) override { return true; }
    int getQueueLength() override { return 0; }
};

struct FakeNetConnection : INetConnection {
    Log* log = nullptr;
    // Empty until FakeConnection::Connect fills it in, so earlier lines carry no URL.
    std::string url;
    bool call(const char*, const unsigned char*, unsigned, OnResultHandler*) override { return true; }
    bool close() override { return true; }
    bool connect(const char*, const unsigned char*, unsigned) override { return true; }
    bool setOutputBufferSize(unsigned long size, WriteBufferType_t which) override {
        log->Add("buffer " + url + " " + std::to_string(size) + " " + std::to_string(which));
        return true;
    }
    unsigned long getOutputBufferSize(WriteBufferType_t) override { return 0; }
    bool addHeader(const char*, const char*) override { return true; }
    bool getURI(char*, unsigned&) override { return false; }
    void SetAudioProps(int) override {}
    void SetVideoProps(int) override {}
    bool connected = true;  // false: the session ended under the manager
    // Independent of FakeConnection::status: with connected set to false, GetNetConnection still
    // returns this object, which then reports the lost session.
    bool isConnected() override { return connected; }
    INetStream* createStream(INetStreamSink*) override { return nullptr; }
    bool destroyStream(INetStream*) override { return false; }
    ISharedObject* createSharedObject(const char*, StorageType_t, ISharedObjectSink*) override { return nullptr; }
    bool destroySharedObject(ISharedObject*) override { return false; }
};

// What a URL's server does.
struct Script {
    int connectResult = IConnection::kConnected;
    std::deque<int> nextResults;  // the results of the next connects, before connectResult again
    std::string version;
    std::string abortReason;  // stored in the manager's container for result 4
    std::set<std::string> refusedStreams;
    double orvoVersion = 3.5;
    bool dvrFails = false;  // DVR calls are not sent
};


struct FakeConnection : IConnection {
    Log* log;
    std::map<std::string, Script>* scripts;
    // Copied from the factory when the connection is made, so a test must set
    // FakeFactory::container before that. It is dereferenced only when a connect ends in kAborted.
    AccessContainer* container;
    // Called at every operation that would wait on a server, with its name.
    std::function<void(const std::string&)>* onWait = nullptr;
    // Runs the hook on the calling thread, after the operation's line is logged and before its
    // outcome is decided. A hook may therefore call Cancel and change the result of the very
    // operation it interrupts.
    void Waits(const std::string& what) {
        if (onWait && *onWait) (*onWait)(what);
    }
    FakeNetConnection nc;
    std::map<std::string, std::unique_ptr<FakeNetStream>> streams;
    int status = 0;
    std::string version;
    std::string* lastAuth;

    FakeConnection(Log* l, std::map<std::string, Script>* s, AccessContainer* c, std::string* auth)
        : log(l), scripts(s), container(c), lastAuth(auth) {
        nc.log = l;
    }
    // A connection that was never connected logs "deleted " with nothing after it.
    ~FakeConnection() override { log->Add("deleted " + nc.url); }
    bool SetConfig(const tConnectionConfigInfo& c) override {
        log->Add("config " + std::to_string(c.connectTimeout) + " " + std::to_string(c.publishTimeout));
        return true;
    }
    int Connect(const char* url, const unsigned char*, unsigned, const char* auth) override {
        nc.url = url;
        *lastAuth = auth ? auth : "";
        // operator[] adds a default Script for an unknown URL, so a URL the test never mentioned
        // connects successfully and reports version 3.5.
        Script& s = (*scripts)[url];
        log->Add("connect " + nc.url);
        Waits("connect");
        // Checked after the wait, so that a cancel made during it counts. Returning here leaves
        // nextResults unconsumed and the status as it was.
        if (cancelled) return kCancelled;
        int result = s.connectResult;
        // Each connect uses up one entry: with nextResults {kAborted} and the default
        // connectResult, the first connect aborts and the second succeeds.
        if (!s.nextResults.empty()) {
            result = s.nextResults.front();
            s.nextResults.pop_front();
        }
        if (result == kAborted) container->setActionReason(s.abortReason.c_str());
        status = result == kConnected ? 1 : 0;
        version = s.version;
        // Copied on failed connects too; later changes to the script's version show only after
        // another Connect.
        orvo = s.orvoVersion;
        return result;
    }
    bool Disconnect() override {
        log->Add("disconnect " + nc.url);
        Waits("disconnect");
        // Destroys the fake streams, so pointers obtained from GetNetStream are invalid from here
        // on. The URL stays, and the later "deleted" line can still name it.
        streams.clear();
        status = 0;
        return true;
    }
    bool Publish(const char* name, const char* type, int kf, int rate) override {
        log->Add("publish " + nc.url + " " + name + " " + type + " " + std::to_string(kf) + " " + std::to_string(rate));
        Waits("publish");
        if (cancelled) return false;
        // A refusal leaves an already published stream of that name in place, whereas a success
        // replaces and destroys it.
        if ((*scripts)[nc.url].refusedStreams.count(name)) return false;
        auto s = std::make_unique<FakeNetStream>();
        s->log = log;
        s->name = name;
        streams[name] = std::move(s);
        return true;
    }
    bool Unpublish(const char* name) override {
        log->Add("unpublish " + nc.url + " " + name);
        Waits("unpublish");
        // erase returns the number removed, so an unknown name gives false. A cancelled connection
        // can still unpublish.
        return streams.erase(name) > 0;
    }
    bool SendDVRInfo(const unsigned char* data, int len, bool set) override {
        // Logged before the outcome is chosen, so a call that dvrFails makes fail appears in the
        // log as well.
        log->Add(std::string("dvr ") + (set ? "set " : "get ") + nc.url + " " + HexOf(data, static_cast<size_t>(len)));
        return !(*scripts)[nc.url].dvrFails;
    }
    int GetConnectionStatus() override { return status; }
    eStreamStatus GetStreamStatus(const char* name) override { return streams.count(name) ? kStreamPublished : kStreamNotPublished; }
    double orvo = 3.5;
    double GetOrvoVersion() override { return orvo; }
    std::string GetOrvoVersionString() override { return version; }
    std::list<Status> ncStatuses;  // what the server sent since the connect
    std::list<Status> GetNCStatusList() const override { return ncStatuses; }
    // Ignored, so ncStatuses keeps its entries until the test itself changes them.
    void SetNCStatusList(const std::list<Status>&) override {}
    std::list<Status> GetNSStatusList(const char*) const override { return {}; }
    void SetNSStatusList(const char*, const std::list<Status>&) override {}
    // Points into this object and is null unless the last connect succeeded and no disconnect
    // followed.
    INetConnection* GetNetConnection() override { return status ? &nc : nullptr; }
    INetStream* GetNetStream(const char* name) override {
        auto it = streams.find(name);
        return it == streams.end() ? nullptr : it->second.get();
    }
    // Like the real one: every wait from now on ends at once.
    bool cancelled = false;
    void Cancel() override {
        log->Add("cancel");
        // Nothing resets this, so later Connect and Publish calls on the same object fail too; a
        // new connection is needed.
        cancelled = true;
    }
};

struct FakeFactory : IConnectionFactory {
    Log* log;
    std::map<std::string, Script> scripts;
    AccessContainer* container = nullptr;
    std::string lastAuth;
    // Plain pointers for the test to reach into; the factory deletes none of them, and an entry
    // dangles once its connection is deleted.
    std::vector<FakeConnection*> made;
    std::function<void(const std::string&)> onWait;
    explicit FakeFactory(Log* l) : log(l) {}
    IConnection* CreateConnection(IConnectionSink*) override {
        auto* c = new FakeConnection(log, &scripts, container, &lastAuth);
        // The address is passed, not a copy, so a hook installed or replaced later also reaches
        // connections already made.
        c->onWait = &onWait;
        made.push_back(c);
        return c;
    }
};

struct ManagerSink : IConnectionManagerSink {
    Log* log;
    explicit ManagerSink(Log* l) : log(l) {}
    void OnMessage(const char* text) override { log->Add(std::string("message ") + text); }
    void OnDisconnect(const char* url) override { log->Add(std::string("ondisconnect ") + url); }
    void OnStreamRestart(const char* url, const char* stream, INetStream*, bool flag) override {
        log->Add(std::string("restart ") + url + " " + stream + (flag ? " 1" : " 0"));
    }
    void NotifyStateChange() override { log->Add("state"); }
    void NotifyReconnectExpire(std::string url, bool flag) override { log->Add("expire " + url + (flag ? " 1" : " 0")); }
};

// Reads the manager's own records and runs its thread's jobs on the test's thread.
class Probe : public ConnectionManager {
public:
    using ConnectionManager::ConnectionManager;
    // A closed session is noticed here, and a following Pass makes the reconnection, so tests call
    // them in that order.
    void Check() { OnTimerPeriodicCheck(); }
    void Pass() { OnTimerCustomReconnect(); }
    // Gives -1 when the URL or the stream is unknown. It takes no lock, so no other thread may be
    // changing the records meanwhile.
    int StreamState(const std::string& url, const std::string& name) {
        for (const auto& e : m_connections)
            if (e.url == url)
                for (const auto& s : e.streams)
                    if (s.name == name) return s.state;
        return -1;
    }
    std::vector<std::string> StreamNames(const std::string& url) {
        std::vector<std::string> out;
        for (const auto& e : m_connections)
            if (e.url == url)
                for (const auto& s : e.streams) out.push_back(s.name);
        return out;
    }
    // Whether another thread could take the connections lock at this moment.
    bool ConnectionsLockFree() {
        // std::launch::async forces a separate thread. Under the default policy the lambda could
        // run inside get() on the caller's thread, and the answer would then be about the wrong
        // thread.
        return std::async(std::launch::async, [this] {
                   kaze::OS::Lock l(m_connectionsLock, 0);
                   return !l.timeout();
               }).get();
    }
    // Reads m_lConnectionsState, while StreamNames reads m_connections, so a test can compare the
    // two records.
    std::vector<std::string> StateRecordNames(const std::string& url) {
        std::vector<std::string> out;
        for (const auto& [name, status] : m_lConnectionsState[url].streams) out.push_back(name);
        return out;
    }
};

}  // namespace manager_test
