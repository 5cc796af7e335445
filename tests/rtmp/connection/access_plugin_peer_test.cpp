// The test plug-in loaded from a made-up installation folder answers the scripted server's
// challenge for the connection manager: a primary and a backup share its one adaptor, and a
// plug-in that refuses, fails or never answers ends the connect with its reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net_sinks.h"
#include "peers/peer_process.h"
#include "plugin_folder.h"
#include "plugins/test_access_adaptor.h"
#include "rtmp/connection/connection_manager.h"
#include "rtmp_session_harness.h"

namespace {

using halvane::peers::PeerProcess;
using plugin_test::PluginFolder;

struct Sink : IConnectionManagerSink {
    rtmp_test::Lines lines;
    void OnMessage(const char* text) override { lines.Add(text); }
    void OnDisconnect(const char*) override {}
    void OnStreamRestart(const char*, const char*, INetStream*, bool) override {}
    void NotifyStateChange() override {}
    void NotifyReconnectExpire(std::string, bool) override {}
};

std::unique_ptr<PeerProcess> Server() {
    std::string error;
    auto s = PeerProcess::ScriptedServer("connect_auth", &error);
    EXPECT_TRUE(s) << error;
    return s;
}

std::string Url(const PeerProcess& p) { return "rtmp://127.0.0.1:" + std::to_string(p.port()) + "/live"; }

void Configure(ConnectionManager& manager, const std::list<ConnectionModule::tConnectionDetails>& connections) {
    ConnectionModule::tConnectionConfig config;
    config.headless = true;
    config.customTimeout = true;
    config.connectTimeout = 3000;
    manager.SetConfig(config);
    manager.SetConnections(connections);
}

// Both servers' challenges are answered by one adaptor of one library, with the authentication
// string each entry was given; after DisconnectAll the library makes a new adaptor.
TEST(AccessPluginAgainstServer, PrimaryAndBackupShareTheAdaptor) {
    PluginFolder folder;
    folder.PlaceTestPlugin("testauth");
    auto primary = Server(), backup = Server();
    ASSERT_TRUE(primary && backup);
    Sink sink;
    ConnectionManager manager(&sink);
    Configure(manager, {{Url(*primary), "Primary", "user:secret", {}}, {Url(*backup), "Backup", "user:secret", {}}});
    ASSERT_TRUE(manager.ConnectAll());
    EXPECT_EQ(manager.GetConnectionStatus(Url(*primary)), 1);
    EXPECT_EQ(manager.GetConnectionStatus(Url(*backup)), 1);
    EXPECT_EQ(sink.lines.Count("Primary - Connected to TST/3,5,7,1"), 1);
    EXPECT_EQ(sink.lines.Count("Backup - Connected to TST/3,5,7,1"), 1);
    for (const auto* server : {primary.get(), backup.get()}) {
        for (const char* step : {"start", "user", "response"})
            EXPECT_EQ(rtmp_test::CountRecords(*server, {"\"kind\": \"auth\"", std::string("\"step\": \"") + step + "\""}), 1) << step;
    }
    auto* adaptor = static_cast<TestAccessAdaptor*>(folder.factory->GetAccessAdaptor("testauth"));
    ASSERT_NE(adaptor, nullptr);
    EXPECT_EQ(adaptor->Serial(), 1);
    EXPECT_EQ(adaptor->Handled(), 6);  // first rejection, challenge, success: for each server
    for (const auto& line : sink.lines.All()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;

    manager.DisconnectAll();
    ASSERT_TRUE(manager.ConnectAll());
    EXPECT_EQ(sink.lines.Count("Primary - Connected to TST/3,5,7,1"), 2);
    auto* again = static_cast<TestAccessAdaptor*>(folder.factory->GetAccessAdaptor("testauth"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Serial(), 2);
    manager.DisconnectAll();
}

// The plug-in's refusal, a failed challenge and a plug-in that never answers each end the connect
// with a line that gives the reason.
TEST(AccessPluginAgainstServer, DialogueThatDoesNotConnect) {
    const struct {
        const char* auth;
        const char* line;
    } cases[] = {
        {"abort", "Primary - Refused by the test plug-in"},
        {"user:wrong", "Primary - Authentication failed: authfailed"},
        {"silent", "Primary - Authentication plug-in did not answer"},
    };
    PluginFolder folder;
    folder.PlaceTestPlugin("testauth");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.auth);
        auto server = Server();
        ASSERT_TRUE(server);
        Sink sink;
        ConnectionManager manager(&sink);
        Configure(manager, {{Url(*server), "Primary", c.auth, {}}});
        EXPECT_FALSE(manager.Connect(Url(*server)));
        EXPECT_EQ(sink.lines.All(), std::vector<std::string>{c.line});
        EXPECT_EQ(manager.GetConnectionStatus(Url(*server)), 0);
        manager.DisconnectAll();
    }
}

}  // namespace
