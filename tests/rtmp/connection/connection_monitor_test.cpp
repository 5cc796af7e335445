// The connection manager's monitoring with fake server connections: the periodic check's idea of a
// lost connection, the reconnection pass with and without an attempt limit, the republish the
// engine asks for, and the manager's thread answering requests.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/private_test_folder.h"
#include "manager_fakes.h"

namespace {

using namespace manager_test;

const std::string kA = "rtmp://primary.example/live";

Status Closed() { return Status("NetConnection.Connect.Closed", "status", "", nullptr, nullptr); }
Status Notice() { return Status("NetConnection.Connect.Notice", "status", "informational", nullptr, nullptr); }

struct Fixture {
    Log log;
    FakeFactory factory{&log};
    ManagerSink sink{&log};
    Probe manager{&sink, &factory};

    explicit Fixture(ConnectionModule::tConnectionConfig config = {}) {
        factory.container = &manager.GetAccessContainer();
        factory.scripts[kA].version = "TST/3,5,7,1";
        manager.SetConfig(config);
        manager.SetConnections({{kA, "Primary", "user:secret", {}}});
        manager.SetConnectionStreams(kA, {"s1", "s2"}, {{30, 500}, {60, 800}});
        // No tick comes during a test: the jobs run when the test calls them.
        manager.SetMonitorTiming({3600000, 3600000, 1000});
    }
    ~Fixture() { manager.DisconnectAll(); }

    // Connected and both streams published; the log starts empty afterwards.
    void ConnectAndPublish() {
        ASSERT_TRUE(manager.Connect(kA));
        ASSERT_TRUE(manager.Publish(kA));
        log.lines.clear();
    }
    FakeConnection& Current() { return *factory.made.back(); }
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const auto& l : log.lines)
            if (l.rfind("message ", 0) == 0) out.push_back(l.substr(8));
        return out;
    }
    std::vector<std::string> Events(const std::vector<std::string>& prefixes) {
        std::vector<std::string> out;
        for (const auto& l : log.lines)
            for (const auto& p : prefixes)
                if (l.rfind(p, 0) == 0) out.push_back(l);
        return out;
    }
};

ConnectionModule::tConnectionConfig Custom(int attempts, int interval) {
    ConnectionModule::tConnectionConfig c;
    c.customReconnect = true;
    c.reconnectAttempts = attempts;
    c.reconnectInterval = interval;
    return c;
}

// Which status lists take a connection down: a close, whatever came before it, or a session that
// ended without a status; an informational status alone leaves a healthy link up.
TEST(ConnectionMonitorRules, WhatCountsAsLost) {
    const struct {
        const char* what;
        std::list<Status> statuses;
        bool sessionAlive;
        bool lost;
    } cases[] = {
        {"nothing", {}, true, false},
        {"an informational status", {Notice()}, true, false},
        {"a close", {Closed()}, true, true},
        {"an informational status, then a close", {Notice(), Closed()}, true, true},
        {"a session ended without a status", {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.ConnectAndPublish();
        f.Current().ncStatuses = c.statuses;
        f.Current().nc.connected = c.sessionAlive;
        f.manager.Check();
        if (!c.lost) {
            EXPECT_TRUE(f.log.lines.empty());
            EXPECT_EQ(f.manager.GetConnectionStatus(kA), 1);
            continue;
        }
        EXPECT_EQ(f.Events({"ondisconnect", "unpublish", "disconnect", "message", "deleted"}),
                  (std::vector<std::string>{"ondisconnect " + kA, "unpublish " + kA + " s1", "unpublish " + kA + " s2",
                                            "disconnect " + kA, "message Primary - Disconnected", "deleted " + kA}));
        EXPECT_EQ(f.manager.GetConnectionStatus(kA), 2);  // waiting for reconnection
        EXPECT_EQ(f.manager.StreamState(kA, "s1"), IConnection::kStateRepublish);
        EXPECT_EQ(f.manager.GetNetStream(kA.c_str(), "s1"), nullptr);
    }
}

// Custom reconnection with 3 attempts: three refused attempts say only their attempt line, the
// fourth pass gives up with the limit and tells the engine the reconnection expired.
TEST(ConnectionMonitorRules, AttemptLimitReached) {
    Fixture f(Custom(3, 10));
    f.ConnectAndPublish();
    f.Current().ncStatuses = {Closed()};
    f.manager.Check();
    f.log.lines.clear();
    f.factory.scripts[kA].connectResult = IConnection::kRejected;
    for (int pass = 0; pass < 5; ++pass) f.manager.Pass();
    EXPECT_EQ(f.Messages(), (std::vector<std::string>{"Primary - Re-establishing connection, attempt 1",
                                                      "Primary - Re-establishing connection, attempt 2",
                                                      "Primary - Re-establishing connection, attempt 3",
                                                      "Primary - Stop reconnecting. Reached reconnection attempt limit 3"}));
    EXPECT_EQ(f.log.Count("expire " + kA + " 0"), 1);
    EXPECT_EQ(f.log.Count("connect "), 3);
    EXPECT_EQ(f.manager.GetConnectionStatus(kA), 0);
}

// Custom reconnection without attempts: the loss expires at once and no pass reconnects.
TEST(ConnectionMonitorRules, NoAttemptsAllowed) {
    for (auto config : {Custom(0, 10), Custom(3, 0)}) {
        Fixture f(config);
        f.ConnectAndPublish();
        f.Current().ncStatuses = {Closed()};
        f.manager.Check();
        EXPECT_EQ(f.Events({"expire", "ondisconnect", "message"}),
                  (std::vector<std::string>{"expire " + kA + " 1", "ondisconnect " + kA, "message Primary - Disconnected"}));
        f.manager.Pass();
        EXPECT_EQ(f.log.Count("connect "), 0);
        EXPECT_EQ(f.manager.GetConnectionStatus(kA), 0);
    }
}

// Without custom reconnection there is no limit; each failure says what the attempt's result was,
// and the success reconnects without the authentication string and republishes every stream.
TEST(ConnectionMonitorRules, UnlimitedAttemptsThenReconnected) {
    Fixture f;
    f.ConnectAndPublish();
    f.Current().ncStatuses = {Closed()};
    f.manager.Check();
    f.log.lines.clear();
    f.factory.scripts[kA].abortReason = "Cancelled by the plug-in";
    for (int i = 0; i < 3; ++i)
        for (int r : {IConnection::kFailed, IConnection::kRejected, IConnection::kTimedOut, IConnection::kAborted})
            f.factory.scripts[kA].nextResults.push_back(r);
    for (int pass = 0; pass < 13; ++pass) f.manager.Pass();
    std::vector<std::string> expected;
    for (int attempt = 1; attempt <= 12; ++attempt) {
        expected.push_back("Primary - Re-establishing connection, attempt " + std::to_string(attempt));
        if (attempt % 4 == 3) expected.push_back("Primary - Connection timeout");
        if (attempt % 4 == 0) expected.push_back("Primary - Cancelled by the plug-in");
    }
    expected.push_back("Primary - Re-establishing connection, attempt 13");
    expected.push_back("Primary - Reconnected to TST/3,5,7,1");
    EXPECT_EQ(f.Messages(), expected);
    EXPECT_EQ(f.factory.lastAuth, "");
    // Every stream is published again (without the manager's lock) before any restart is told.
    EXPECT_EQ(f.Events({"publish", "restart", "buffer"}),
              (std::vector<std::string>{"buffer " + kA + " 262144 0", "publish " + kA + " s1 live 30 500",
                                        "publish " + kA + " s2 live 60 800", "restart " + kA + " s1 1",
                                        "restart " + kA + " s2 1"}));
    EXPECT_EQ(f.manager.GetConnectionStatus(kA), 1);
    EXPECT_EQ(f.manager.GetStreamStatus(kA, "s2"), IConnection::kStreamPublished);
    EXPECT_EQ(f.log.Count("expire"), 0);
    // The count starts again after a success.
    f.Current().ncStatuses = {Closed()};
    f.manager.Check();
    f.factory.scripts[kA].connectResult = IConnection::kRejected;
    f.manager.Pass();
    EXPECT_EQ(f.Messages().back(), "Primary - Re-establishing connection, attempt 1");
}

// The manager's thread reconnects and republishes without holding the connections lock while it
// waits on a server, so the engine's calls go on meanwhile; a reconnection whose server the engine
// disconnected meanwhile is thrown away.
TEST(ConnectionMonitorRules, WaitsWithoutTheLock) {
    Fixture f;
    f.ConnectAndPublish();
    std::vector<std::string> locked;
    f.factory.onWait = [&](const std::string& what) {
        if (!f.manager.ConnectionsLockFree()) locked.push_back(what);
    };
    f.Current().ncStatuses = {Closed()};
    f.manager.Check();
    f.manager.Pass();
    EXPECT_EQ(f.manager.GetConnectionStatus(kA), 1);
    ASSERT_TRUE(f.manager.ConnectAll());
    EXPECT_EQ(f.manager.Republish(kA, true), 0u);
    EXPECT_EQ(f.manager.StreamState(kA, "s2"), IConnection::kStatePublished);
    EXPECT_EQ(locked, std::vector<std::string>{});

    // The engine disconnects while the server is being reached again.
    f.Current().ncStatuses = {Closed()};
    f.manager.Check();
    f.factory.onWait = [&](const std::string& what) {
        if (what == "connect") f.manager.Disconnect(kA);
    };
    f.log.lines.clear();
    f.manager.Pass();
    EXPECT_EQ(f.manager.GetConnectionStatus(kA), 0);
    EXPECT_EQ(f.log.Count("restart"), 0);
    EXPECT_EQ(f.log.Count("cancel"), 1);  // the disconnect ended the attempt's waits
    f.factory.onWait = nullptr;
}

// A stop asked for later ends every wait at once until it is taken back: a connect is cancelled
// before it starts, and the reconnection pass makes no attempt.
TEST(ConnectionMonitorRules, StopRequestCancelsWaits) {
    Fixture f;
    f.manager.CancelWaits(true);
    EXPECT_FALSE(f.manager.Connect(kA));
    EXPECT_EQ(f.log.Count("cancel"), 1);
    EXPECT_EQ(f.Messages(), std::vector<std::string>{"Primary - Connection cancelled"});
    f.manager.SetReconnect(kA);
    f.log.lines.clear();
    f.manager.Pass();
    EXPECT_EQ(f.log.Count("connect"), 0);
    f.manager.ResumeWaits();
    f.manager.Pass();
    EXPECT_EQ(f.log.Count("connect " + kA), 1);
    EXPECT_EQ(f.log.Count("cancel"), 0);
}

// The session stops while a reconnection attempt waits on its server, as the engine stops it
// (CancelWaits, Unpublish to state 2, ResumeWaits), with the default reconnection and with an
// attempt limit: the attempt is cancelled, the pass that fell due meanwhile makes none, and none
// comes after the stop; the server is no longer waited for.
TEST(ConnectionMonitorRules, StopDuringAReconnectionAttempt) {
    const struct {
        const char* what;
        ConnectionModule::tConnectionConfig config;
    } cases[] = {{"default reconnection", {}}, {"custom reconnection", Custom(3, 10)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.config);
        f.ConnectAndPublish();
        f.Current().ncStatuses = {Closed()};
        f.manager.Check();
        f.log.lines.clear();
        f.factory.onWait = [&](const std::string& what) {
            if (what == "connect") f.manager.CancelWaits(false);
        };
        f.manager.Pass();
        f.factory.onWait = nullptr;
        EXPECT_EQ(f.log.Count("cancel"), 1);
        f.manager.Pass();  // the pass the timer queued while the attempt waited
        f.manager.UnpublishAll(IConnection::kStateIdle);
        f.manager.ResumeWaits();
        for (int pass = 0; pass < 4; ++pass) f.manager.Pass();
        EXPECT_EQ(f.log.Count("connect "), 1);
        EXPECT_EQ(f.Messages(), std::vector<std::string>{"Primary - Re-establishing connection, attempt 1"});
        EXPECT_EQ(f.log.Count("expire"), 0);
        EXPECT_EQ(f.manager.GetConnectionStatus(kA), 0);
        EXPECT_EQ(f.manager.StreamState(kA, "s1"), IConnection::kStateIdle);
    }
}

// A stream the server refuses after a reconnection stays to be published and draws no restart.
TEST(ConnectionMonitorRules, RefusedStreamAfterReconnection) {
    Fixture f;
    f.ConnectAndPublish();
    f.Current().ncStatuses = {Closed()};
    f.manager.Check();
    f.factory.scripts[kA].refusedStreams = {"s1"};
    f.log.lines.clear();
    f.manager.Pass();
    EXPECT_EQ(f.Events({"restart"}), (std::vector<std::string>{"restart " + kA + " s2 1"}));
    EXPECT_EQ(f.manager.StreamState(kA, "s1"), IConnection::kStateRepublish);
    EXPECT_EQ(f.manager.StreamState(kA, "s2"), IConnection::kStatePublished);
}

// The manager's thread answers requests it does not know with 0x80004001 and keeps serving; a
// republish disconnects, reconnects with the authentication string and restarts each stream with
// the requester's flag; an unknown URL or a failed connect answers 0x80000008.
TEST(ConnectionMonitorThread, RequestsAndRepublish) {
    Fixture f;
    ASSERT_TRUE(f.manager.ConnectAll());
    ASSERT_TRUE(f.manager.Publish(kA));
    EXPECT_EQ(f.manager.Request(7), 0x80004001u);
    for (bool flag : {true, false}) {
        SCOPED_TRACE(flag);
        f.log.lines.clear();
        f.factory.lastAuth.clear();
        EXPECT_EQ(f.manager.Republish(kA, flag), 0u);
        const std::string fl = flag ? " 1" : " 0";
        EXPECT_EQ(f.Events({"ondisconnect", "disconnect", "message", "connect", "restart"}),
                  (std::vector<std::string>{"ondisconnect " + kA, "ondisconnect " + kA, "disconnect " + kA,
                                            "message Primary - Disconnected", "connect " + kA,
                                            "message Primary - Connected to TST/3,5,7,1", "restart " + kA + " s1" + fl,
                                            "restart " + kA + " s2" + fl}));
        EXPECT_EQ(f.factory.lastAuth, "user:secret");
    }
    EXPECT_EQ(f.manager.Republish("rtmp://unknown.example/live", true), ConnectionManager::kRepublishFailed);
    EXPECT_EQ(f.manager.Republish("", true), ConnectionManager::kRepublishFailed);
    f.factory.scripts[kA].connectResult = IConnection::kRejected;
    EXPECT_EQ(f.manager.Republish(kA, true), ConnectionManager::kRepublishFailed);
    EXPECT_EQ(f.manager.StreamState(kA, "s1"), IConnection::kStateRepublish);
    f.manager.DisconnectAll();
    EXPECT_FALSE(f.manager.Running());
    f.log.lines.clear();
    EXPECT_EQ(f.manager.Republish(kA, true), 0u);  // monitoring stopped: nothing happens
    EXPECT_TRUE(f.log.lines.empty());
}

// Catches a false alarm on the desktop's path: a connection made by hand (ConnectAll) is monitored
// while the session sets the configuration and the connection's streams, and the next connection
// by hand resets the table while monitoring still runs. None of it is misuse.
TEST(ConnectionMonitorThread, ConnectionMadeByHandIsConfiguredWhileMonitored) {
    const std::size_t logged = test_support::CrashLog().size();
    Fixture f;
    ASSERT_TRUE(f.manager.ConnectAll());
    ASSERT_TRUE(f.manager.Running());
    f.manager.SetConfig(Custom(3, 1));
    f.manager.SetConnectionStreams(kA, {"live1", "live2"}, {{30, 500}, {60, 800}});
    ASSERT_TRUE(f.manager.Publish(kA));
    EXPECT_EQ(f.manager.StreamState(kA, "live2"), IConnection::kStatePublished);
    f.manager.ResetConnections();
    EXPECT_FALSE(f.manager.Running());
    EXPECT_EQ(test_support::CrashLog().substr(logged), "");
}

// A stream used through UseNetStream stays the manager's to free: the manager's lock is held while
// the call runs. Republishes on the manager's thread free the server's streams and make new ones,
// round after round, while another thread works on a stream that way (run under AddressSanitizer
// and ThreadSanitizer by hand: every call lands on a live stream).
TEST(ConnectionMonitorThread, UseNetStreamRacesReconnections) {
    Fixture f;
    ASSERT_TRUE(f.manager.ConnectAll());
    ASSERT_TRUE(f.manager.Publish(kA));
    bool lockFree = true;
    EXPECT_TRUE(f.manager.UseNetStream(kA.c_str(), "s1", [&](INetStream&) { lockFree = f.manager.ConnectionsLockFree(); }));
    EXPECT_FALSE(lockFree);
    EXPECT_TRUE(f.manager.ConnectionsLockFree());
    int strays = 0;
    EXPECT_FALSE(f.manager.UseNetStream(kA.c_str(), "none", [&](INetStream&) { ++strays; }));
    EXPECT_FALSE(f.manager.UseNetStream("rtmp://unknown.example/live", "s1", [&](INetStream&) { ++strays; }));
    EXPECT_EQ(strays, 0);

    std::atomic<bool> done{false};
    std::thread republisher([&] {
        for (int round = 0; round < 300; ++round) EXPECT_EQ(f.manager.Republish(kA, true), 0u);
        done = true;
    });
    int used = 0;
    do {
        used += f.manager.UseNetStream(kA.c_str(), "s1", [](INetStream& ns) {
            ns.sendAutoAdjustCtrlMsg(0, 0);
            ns.getFrameDropped();
        });
    } while (!done);
    republisher.join();
    EXPECT_GT(used, 0);  // at least the last call, after every republish
    EXPECT_EQ(f.log.Count("restart " + kA + " s1 1"), 300);
}

// A sink that stops monitoring from inside a sink call (here on the manager's own thread) is
// reported instead of waiting for itself forever.
TEST(ConnectionMonitorThread, StopFromASinkIsReported) {
    struct StoppingSink : ManagerSink {
        ConnectionManager* manager = nullptr;
        using ManagerSink::ManagerSink;
        void OnDisconnect(const char* url) override {
            ManagerSink::OnDisconnect(url);
            if (ConnectionManager* m = std::exchange(manager, nullptr)) m->DisconnectAll();
        }
    };
    Log log;
    FakeFactory factory{&log};
    StoppingSink sink{&log};
    Probe manager{&sink, &factory};
    factory.container = &manager.GetAccessContainer();
    manager.SetConnections({{kA, "Primary", "", {}}});
    manager.SetConnectionStreams(kA, {"s1"}, {{30, 500}});
    manager.SetMonitorTiming({3600000, 3600000, 1000});
    ASSERT_TRUE(manager.ConnectAll());
    sink.manager = &manager;
    EXPECT_EQ(manager.Republish(kA, true), 0u);  // OnDisconnect on the manager's thread stops monitoring
    EXPECT_TRUE(manager.Running());
    std::ifstream in(test_support::g_stateHome + "/Velkor/Halvane 3.1/crash.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("StopMonitoring is called from an engine thread outside any sink call"), std::string::npos);
    manager.DisconnectAll();
    EXPECT_FALSE(manager.Running());
}

}  // namespace
