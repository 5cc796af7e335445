// The connection manager's rules with fake server connections: connect lines and results, the
// stream states of publish and unpublish, buffer sizes, sends, defaults for unknown URLs, the
// state and statistics records, and the authentication string kept out of every output.
#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "common/private_test_folder.h"
#include "manager_fakes.h"

namespace {

using namespace manager_test;

const std::string kA = "rtmp://primary.example/live";
const std::string kB = "rtmp://backup.example/live";

struct Fixture {
    Log log;
    FakeFactory factory{&log};
    ManagerSink sink{&log};
    Probe manager{&sink, &factory};
    Fixture(const std::vector<std::pair<std::string, std::string>>& connections,
            const std::list<std::string>& streams = {"s1", "s2"}) {
        factory.container = &manager.GetAccessContainer();
        std::list<ConnectionModule::tConnectionDetails> details;
        for (const auto& [url, name] : connections) details.push_back({url, name, "user:secret", {}});
        manager.SetConnections(details);
        std::list<ConnectionModule::tLiveQueueInfo> info = {{30, 500}, {60, 800}};
        for (const auto& [url, name] : connections) manager.SetConnectionStreams(url, streams, info);
    }
    ~Fixture() { manager.DisconnectAll(); }
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const auto& l : log.lines)
            if (l.rfind("message ", 0) == 0) out.push_back(l.substr(8));
        return out;
    }
};

// Each connect outcome gives its one line; only a success keeps the server connection and gets
// the send-buffer size. The authentication string reaches the server connection and nothing else.
TEST(ConnectionManagerRules, ConnectOutcomes) {
    const struct {
        int result;
        const char* version;
        const char* line;
    } cases[] = {
        {IConnection::kConnected, "", "Primary - Connected"},
        {IConnection::kConnected, "TST/3,5,7,1", "Primary - Connected to TST/3,5,7,1"},
        {IConnection::kFailed, "", "Primary - Connection failed"},
        {IConnection::kRejected, "", "Primary - Connection rejected"},
        {IConnection::kTimedOut, "", "Primary - Connection timeout"},
        {IConnection::kAborted, "", "Primary - Cancelled by the plug-in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Fixture f({{kA, "Primary"}});
        f.factory.scripts[kA].connectResult = c.result;
        f.factory.scripts[kA].version = c.version;
        f.factory.scripts[kA].abortReason = "Cancelled by the plug-in";
        bool connected = c.result == IConnection::kConnected;
        EXPECT_EQ(f.manager.Connect(kA), connected);
        EXPECT_EQ(f.Messages(), std::vector<std::string>{c.line});
        EXPECT_EQ(f.factory.lastAuth, "user:secret");
        EXPECT_EQ(f.log.Count("config 60000 25000"), 1);
        EXPECT_EQ(f.manager.GetConnectionStatus(kA), connected ? 1 : 0);
        EXPECT_EQ(f.manager.GetNetConnection(kA.c_str()) != nullptr, connected);
        EXPECT_EQ(f.log.Count("buffer " + kA + " 262144 0"), connected ? 1 : 0);
        EXPECT_EQ(f.log.Count("deleted "), connected ? 0 : 1);
        f.manager.DisconnectAll();
        for (const auto& line : f.log.lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

// Connecting an entry that is connected makes no line and no connection, clears the reconnect
// flag, and applies the buffer size again; a configured time-out replaces the default.
TEST(ConnectionManagerRules, ConnectWhenConnected) {
    Fixture f({{kA, "Primary"}});
    ConnectionModule::tConnectionConfig config;
    config.customTimeout = true;
    config.connectTimeout = 9000;
    f.manager.SetConfig(config);
    ASSERT_TRUE(f.manager.Connect(kA));
    f.manager.SetReconnect(kA);
    EXPECT_EQ(f.manager.GetConnectionStatus(kA), 2);
    EXPECT_EQ(f.manager.StreamState(kA, "s1"), IConnection::kStateRepublish);
    EXPECT_FALSE(f.manager.Connect(kA));
    EXPECT_EQ(f.manager.GetConnectionStatus(kA), 1);
    EXPECT_EQ(f.Messages(), std::vector<std::string>{"Primary - Connected"});
    EXPECT_EQ(f.factory.made.size(), 1u);
    EXPECT_EQ(f.log.Count("buffer " + kA + " 262144 0"), 2);
    EXPECT_EQ(f.log.Count("config 9000 25000"), 1);
}

// Publish: streams not yet published are published with their rates; a failure leaves state 3
// and the others go on; published streams are not published again; a connection that is missing
// puts every stream in state 3. Unpublish never changes a stream in state 2.
TEST(ConnectionManagerRules, PublishAndUnpublishStates) {
    Fixture f({{kA, "Primary"}});
    EXPECT_FALSE(f.manager.Publish(kA));  // no server connection yet
    EXPECT_EQ(f.manager.StreamState(kA, "s1"), IConnection::kStateRepublish);
    f.manager.Unpublish(kA, IConnection::kStateIdle);
    f.manager.SetConnectionStreams(kA, {"s1", "s2"}, {{30, 500}, {60, 800}});
    ASSERT_TRUE(f.manager.Connect(kA));
    f.manager.Unpublish(kA, IConnection::kStateRepublish);
    EXPECT_EQ(f.manager.StreamState(kA, "s1"), IConnection::kStateIdle);
    EXPECT_EQ(f.manager.StreamState(kA, "s2"), IConnection::kStateIdle);

    f.factory.scripts[kA].refusedStreams = {"s2"};
    EXPECT_TRUE(f.manager.Publish(kA));
    EXPECT_EQ(f.log.Count("publish " + kA + " s1 live 30 500"), 1);
    EXPECT_EQ(f.log.Count("publish " + kA + " s2 live 60 800"), 1);
    EXPECT_EQ(f.manager.StreamState(kA, "s1"), IConnection::kStatePublished);
    EXPECT_EQ(f.manager.StreamState(kA, "s2"), IConnection::kStateRepublish);
    EXPECT_EQ(f.manager.GetStreamStatus(kA, "s1"), IConnection::kStreamPublished);
    EXPECT_EQ(f.manager.GetStreamStatus(kA, "s2"), IConnection::kStreamNotPublished);

    f.factory.scripts[kA].refusedStreams.clear();
    EXPECT_TRUE(f.manager.Publish(kA));
    EXPECT_EQ(f.log.Count("publish " + kA + " s1"), 1);  // s1 was published already
    EXPECT_EQ(f.log.Count("publish " + kA + " s2"), 2);
    int before = f.log.Count("publish ");
    EXPECT_TRUE(f.manager.Publish(kA));
    EXPECT_EQ(f.log.Count("publish "), before);  // every stream in state 1: nothing to do

    f.manager.Unpublish(kA, IConnection::kStateRepublish);
    EXPECT_EQ(f.log.Count("unpublish " + kA + " s1"), 2);
    EXPECT_EQ(f.manager.StreamState(kA, "s1"), IConnection::kStateRepublish);
    EXPECT_EQ(f.manager.GetStreamStatus(kA, "s1"), IConnection::kStreamNotPublished);
}

// Auto-adjust asks every connected net connection for a 16,384-byte RTMP buffer, and for
// 262,144 bytes when it is switched off.
TEST(ConnectionManagerRules, AutoAdjustBufferSizes) {
    Fixture f({{kA, "Primary"}, {kB, "Backup"}});
    f.manager.ConnectAll();
    f.manager.SetAutoAdjustInfo(true);
    EXPECT_EQ(f.log.Count("buffer " + kA + " 16384 0"), 1);
    EXPECT_EQ(f.log.Count("buffer " + kB + " 16384 0"), 1);
    f.manager.SetAutoAdjustInfo(false);
    EXPECT_EQ(f.log.Count("buffer " + kA + " 262144 0"), 2);
    EXPECT_EQ(f.log.Count("buffer " + kB + " 262144 0"), 2);
}

// Data messages go only to published streams of connected entries.
TEST(ConnectionManagerRules, SendAndSendAll) {
    Fixture f({{kA, "Primary"}, {kB, "Backup"}});
    f.factory.scripts[kA].refusedStreams = {"s2"};
    f.factory.scripts[kB].connectResult = IConnection::kFailed;
    f.manager.ConnectAll();
    f.manager.Publish(kA);
    f.manager.Publish(kB);
    const unsigned char meta[] = {2, 0, 1, 'x'};
    EXPECT_TRUE(f.manager.SendAll("@setDataFrame", meta, sizeof meta));
    EXPECT_EQ(f.log.Count("send "), 1);
    EXPECT_EQ(f.log.Count("send s1 @setDataFrame 4"), 1);
    EXPECT_TRUE(f.manager.Send(kA, "s2", "@setDataFrame", meta, sizeof meta));  // found, not published
    EXPECT_FALSE(f.manager.Send(kB, "s1", "@setDataFrame", meta, sizeof meta));  // no connection
    EXPECT_FALSE(f.manager.Send(kA, "none", "@setDataFrame", meta, sizeof meta));
    EXPECT_TRUE(f.manager.Send(kA, "s1", "onCuePoint", meta, sizeof meta));
    EXPECT_EQ(f.log.Count("send "), 2);
}

// Unknown URLs answer the defaults and touch nothing.
TEST(ConnectionManagerRules, UnknownUrls) {
    Fixture f({{kA, "Primary"}});
    const std::string u = "rtmp://unknown/live";
    EXPECT_FALSE(f.manager.Connect(u));
    EXPECT_TRUE(f.manager.Publish(u));
    EXPECT_TRUE(f.manager.Unpublish(u, IConnection::kStateRepublish));
    EXPECT_TRUE(f.manager.Disconnect(u));
    EXPECT_TRUE(f.manager.SetReconnect(u));
    EXPECT_FALSE(f.manager.Send(u, "s1", "x", nullptr, 0));
    EXPECT_EQ(f.manager.GetNetConnection(u.c_str()), nullptr);
    EXPECT_EQ(f.manager.GetNetStream(u.c_str(), "s1"), nullptr);
    EXPECT_EQ(f.manager.GetConnectionStatus(u), 0);
    EXPECT_EQ(f.manager.GetStreamStatus(u, "s1"), IConnection::kStreamNotPublished);
    EXPECT_EQ(f.manager.GetStreamStatus(kA, "never"), IConnection::kStreamNotPublished);
    EXPECT_TRUE(f.Messages().empty());
    EXPECT_TRUE(f.factory.made.empty());
}

// A second stream list replaces the streams and their statistics, but the state record keeps the
// names of the first.
TEST(ConnectionManagerRules, StreamListsAndRecords) {
    Fixture f({{kA, "Primary"}});
    EXPECT_EQ(f.manager.StreamState(kA, "s1"), IConnection::kStateIdle);
    EXPECT_EQ(f.manager.StreamState(kA, "s2"), IConnection::kStateIdle);
    std::map<std::string, ConnectionModule::tConnectionStatistics> stats;
    f.manager.GetConnectionStatistics(stats);
    ASSERT_EQ(stats[kA].streams.size(), 2u);
    EXPECT_EQ(stats[kA].streams["s1"].status, 1);
    EXPECT_EQ(stats[kA].streams["s1"].bufferedBytes, 0);

    f.manager.SetConnectionStreams(kA, {"c"}, {{15, 300}});
    EXPECT_EQ(f.manager.StreamNames(kA), std::vector<std::string>{"c"});
    EXPECT_EQ(f.manager.StateRecordNames(kA), (std::vector<std::string>{"c", "s1", "s2"}));
    f.manager.GetConnectionStatistics(stats);
    ASSERT_EQ(stats[kA].streams.size(), 1u);
    EXPECT_EQ(stats[kA].streams.count("c"), 1u);

    // A stream without rates (lists of unequal length) gets zeros.
    f.manager.SetConnectionStreams(kA, {"d", "e"}, {{15, 300}});
    ASSERT_TRUE(f.manager.Connect(kA));
    f.manager.Publish(kA);
    EXPECT_EQ(f.log.Count("publish " + kA + " e live 0 0"), 1);
}

// The statistics refresh reads each published stream's figures; the state record follows the
// connection; disconnecting tells the sink first and ends with its line.
TEST(ConnectionManagerRules, StatisticsAndDisconnect) {
    Fixture f({{kA, "Primary"}});
    ASSERT_TRUE(f.manager.Connect(kA));
    f.manager.Publish(kA);
    auto* stream = static_cast<FakeNetStream*>(f.manager.GetNetStream(kA.c_str(), "s1"));
    ASSERT_NE(stream, nullptr);
    stream->bufferSeconds = 1.5;
    stream->bufferBytes = 1000;
    stream->roi = 20;
    stream->bandwidth = 250000;
    stream->dropped = 3;
    f.manager.UpdateConnectionStatistics();
    std::map<std::string, ConnectionModule::tConnectionStatistics> stats;
    f.manager.GetConnectionStatistics(stats);
    EXPECT_EQ(stats[kA].state, 1);
    const auto& s1 = stats[kA].streams["s1"];
    EXPECT_EQ(s1.status, 0);
    EXPECT_DOUBLE_EQ(s1.bufferedSeconds, 1.5);
    EXPECT_EQ(s1.bufferedBytes, 1000);
    EXPECT_EQ(s1.bufferRateOfIncrease, 20);
    EXPECT_EQ(s1.upstreamBandwidth, 250000u);
    EXPECT_EQ(s1.framesDropped, 3);

    f.log.lines.clear();
    EXPECT_TRUE(f.manager.Disconnect(kA));
    ASSERT_GE(f.log.lines.size(), 4u);
    EXPECT_EQ(f.log.lines[0], "ondisconnect " + kA);
    EXPECT_EQ(f.log.lines[1], "disconnect " + kA);
    EXPECT_EQ(f.log.lines[2], "message Primary - Disconnected");
    EXPECT_EQ(f.log.lines.back(), "state");
    EXPECT_EQ(f.manager.GetConnectionStatus(kA), 0);
    EXPECT_EQ(f.manager.GetStreamStatus(kA, "s1"), IConnection::kStreamNotPublished);
}

// A state sink that calls back into the manager is reported to the assertion sink (the call still
// completes: the locks are recursive, but a sink that blocks there would hold every engine call).
TEST(ConnectionManagerRules, StateSinkCallingBackIsReported) {
    struct CallingBack : ManagerSink {
        using ManagerSink::ManagerSink;
        ConnectionManager* manager = nullptr;
        bool once = false;
        void NotifyStateChange() override {
            ManagerSink::NotifyStateChange();
            if (manager && !once) {
                once = true;
                manager->Disconnect(kA);
            }
        }
    };
    Log log;
    FakeFactory factory(&log);
    CallingBack sink(&log);
    ConnectionManager manager(&sink, &factory);
    factory.container = &manager.GetAccessContainer();
    manager.SetConnections({{kA, "Primary", "", {}}});
    sink.manager = &manager;
    manager.SetReconnect(kA);
    std::ifstream in(test_support::g_stateHome + "/Velkor/Halvane 3.1/crash.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Condition=NotifyStateChange must not call back into the connection manager"), std::string::npos)
        << text.str();
    sink.manager = nullptr;
}

}  // namespace
