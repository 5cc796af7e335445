// The publish road of the output manager against a recording connection manager: configuration,
// publishing and its adapters, the start gate and lead-in of restarted streams, the message types,
// the connection manager's reports, and publishing racing reconnections.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "engine/outputs/output_manager.h"
#include "engine/output_rig.h"
#include "engine/publish_rig.h"

namespace {

using engine_test::Bytes;
using engine_test::RecordingConnections;
using engine_test::RecordingManagerSink;
using engine_test::RecordingNetStream;
using TWCore::COutputManager;
using TWCore::IConnectionConfig;
using Lines = std::vector<std::string>;

const std::string kPrimary = "rtmp://primary.test/live";
const std::string kBackup = "rtmp://backup.test/live";

class PublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto fake = std::make_unique<RecordingConnections>();
        servers = fake.get();
        manager = std::make_unique<COutputManager>(&sink, std::move(fake));
        servers->manager = manager.get();
        ASSERT_TRUE(manager->CreateChannel(rx1, ch1));
        ASSERT_TRUE(manager->CreateChannel(rx2, ch2));
        manager->SetVideoEncodingBeingDone(true);
    }

    // The primary carries s1 (channel 1) and s2 (channel 2), the backup s1 (channel 1).
    void Configure() {
        std::list<IConnectionConfig::tConnectionDetail> details{
            {kPrimary, "Primary", "user:secret", {{"s1", ch1, 3, 700}, {"s2?token=x", ch2, 3, 300}}},
            {kBackup, "Backup", "", {{"s1", ch1, 3, 700}}}};
        manager->SetConnections(details);
        manager->SetStreamsAndChannelsIDs(details);
        servers->streamNames = {{kPrimary, {"s1", "s2?token=x"}}, {kBackup, {"s1"}}};
        servers->servers[kPrimary];
        servers->servers[kBackup];
        servers->Take();
    }

    void Feed(TWCore::PacketReceiver& rx, int32_t kind, int32_t codec, Bytes body, uint32_t time) {
        BrixFlvSDK::tPacket packet = engine_test::Packet(kind, codec, body, time);
        rx(packet);
    }

    void SetMetadata(uint32_t channel) {
        const unsigned char body[] = {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'};
        ASSERT_TRUE(manager->SetChIdToServerMetadata(channel, "@setDataFrame", body, sizeof body));
    }

    RecordingManagerSink sink;
    RecordingConnections* servers = nullptr;  // owned by the manager
    std::unique_ptr<COutputManager> manager;
    TWCore::PacketReceiver rx1, rx2;
    uint32_t ch1 = 0, ch2 = 0;
};

using Adapters = std::list<std::pair<std::string, std::string>>;

// Catches: authentication kept by the output manager, streams or publish figures lost on the way
// to the connection manager, a server given streams it was not configured with.
TEST_F(PublishTest, ConfigurationReachesTheConnectionManagerWithoutKeepingSecrets) {
    std::list<IConnectionConfig::tConnectionDetail> details{
        {kPrimary, "Primary", "user:secret", {}}, {kBackup, "Backup", "", {}}};
    EXPECT_FALSE(manager->IsConnectionsSet());
    manager->SetConnections(details);
    details.front().listStreams = {{"s1", ch1, 3, 700}, {"s2", ch2, 3, 300}};
    details.push_back({"rtmp://unknown.test/x", "Other", "", {{"z", ch1, 1, 1}}});
    manager->SetStreamsAndChannelsIDs(details);
    EXPECT_EQ(servers->Take(), (Lines{"reset", "connections " + kPrimary + "|Primary|user:secret " + kBackup + "|Backup|",
                                      "streams " + kPrimary + " s1:3/700 s2:3/300", "streams " + kBackup}));
    EXPECT_TRUE(manager->IsConnectionsSet());
    std::list<IConnectionConfig::tConnectionDetail> stored;
    ASSERT_TRUE(manager->GetConnections(stored));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.front().sAuthentication, "");
    EXPECT_EQ(stored.front().listStreams.size(), 2u);
    manager->ResetConnections();
    EXPECT_FALSE(manager->IsConnectionsSet());
    EXPECT_FALSE(manager->GetConnections(stored));
}

// Catches: a publish of an unknown server reaching the connection manager or creating adapters; a
// stream that did not publish getting an adapter over a null stream; the output manager's lock
// held while it calls the connection manager.
TEST_F(PublishTest, PublishCreatesOneAdapterPerPublishedStream) {
    Configure();
    servers->probeLock = true;
    EXPECT_TRUE(manager->Publish("rtmp://unknown.test/live", false));
    EXPECT_TRUE(servers->Take().empty());
    EXPECT_TRUE(manager->StreamAdapters().empty());

    servers->servers[kPrimary].refused = {"s2?token=x"};
    EXPECT_TRUE(manager->PublishAll());
    EXPECT_EQ(manager->StreamAdapters(), (Adapters{{kPrimary, "s1"}, {kBackup, "s1"}}));
    EXPECT_EQ(servers->Take(), (Lines{"publish " + kPrimary, "publish " + kBackup}));
    // A second publish adds no second adapter for a stream.
    manager->Publish(kPrimary, false);
    EXPECT_EQ(manager->StreamAdapters().size(), 2u);

    EXPECT_TRUE(manager->Unpublish(kPrimary, IConnection::kStateIdle));
    EXPECT_EQ(manager->StreamAdapters(), (Adapters{{kBackup, "s1"}}));
    const Lines calls = servers->Take();
    EXPECT_EQ(calls.back(), "unpublish " + kPrimary + " 2");
    for (const auto& line : calls) EXPECT_EQ(line.rfind("locked", 0), std::string::npos) << line;
    // A server without adapters: nothing changes.
    manager->OnDisconnect("rtmp://unknown.test/live");
    EXPECT_EQ(manager->StreamAdapters(), (Adapters{{kBackup, "s1"}}));
    EXPECT_TRUE(manager->UnpublishAll(IConnection::kStateIdle));
    EXPECT_TRUE(manager->StreamAdapters().empty());
}

// Catches: metadata missing, repeated, or stamped with another time than the first packet's on a
// new publish; a new publish held back for a key frame.
TEST_F(PublishTest, NewPublishSendsMetadataBeforeTheFirstPacketOnly) {
    Configure();
    SetMetadata(ch1);
    manager->PublishAll();
    RecordingNetStream* s1 = servers->Live(kPrimary, "s1");
    ASSERT_NE(s1, nullptr);
    Feed(rx1, 2, 2, {0x24, 0, 1, 2}, 40);  // an inter frame may begin a new publish
    Feed(rx1, 1, 4, {0x2f, 9}, 41);
    EXPECT_EQ(s1->Lines(), (Lines{"data @setDataFrame 40", "9 40 24 4", "8 41 2f 2"}));
    // Channel 2 has no metadata: its stream starts with the packet itself.
    Feed(rx2, 2, 2, {0x14, 0}, 7);
    EXPECT_EQ(servers->Live(kPrimary, "s2?token=x")->Lines(), (Lines{"9 7 14 2"}));
}

// Catches: file-only kinds or unknown kinds sent to a server, script data under the wrong type, a
// body pointer missing for its length reaching the wire.
TEST_F(PublishTest, MessageTypesByKind) {
    Configure();
    manager->PublishAll();
    RecordingNetStream* s1 = servers->Live(kBackup, "s1");
    ASSERT_NE(s1, nullptr);
    const char* pair[2] = {"width", "320"};
    BrixFlvSDK::tPacket metadataPair{5, 2, reinterpret_cast<unsigned char*>(pair), sizeof pair, 0};
    rx1(metadataPair);
    BrixFlvSDK::tPacket reserve{6, 2, nullptr, 400, 0};
    rx1(reserve);
    Feed(rx1, 4, 2, {2, 0, 10}, 0);
    Feed(rx1, 9, 2, {1, 2, 3}, 0);
    BrixFlvSDK::tPacket missing{2, 2, nullptr, 50, 0};
    rx1(missing);
    Feed(rx1, 3, 2, {2, 0, 4, 'o', 'n', 'F', 'I'}, 80);
    Feed(rx1, 1, 4, {0x2f}, 90);
    Feed(rx1, 2, 2, {0x24, 1}, 95);
    EXPECT_EQ(s1->Lines(), (Lines{"18 80 02 7", "8 90 2f 1", "9 95 24 2"}));
    EXPECT_EQ(TWCore::CStreamAdapter::MessageType(5), 0);
    EXPECT_EQ(TWCore::CStreamAdapter::MessageType(6), 0);
}

struct GateCase {
    const char* name;
    bool video;
    // Packets before the connection drops (they fill the caches), then after it comes back.
    std::vector<std::tuple<int32_t, int32_t, Bytes, uint32_t>> before, after;
    Lines expected;  // what the restarted stream carries
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class RestartGateTest : public PublishTest, public ::testing::WithParamInterface<GateCase> {};

// Catches: inter frames or sound reaching a restarted stream before its key frame; the AVC
// sequence header held back; metadata or the cached decoder configurations missing, out of order,
// or not right before the first key frame; a sound-only stream waiting for a key frame forever.
TEST_P(RestartGateTest, RestartedStreamBeginsAtAKeyFrameWithItsLeadIn) {
    const GateCase& c = GetParam();
    manager->SetVideoEncodingBeingDone(c.video);
    Configure();
    SetMetadata(ch1);
    manager->PublishAll();
    for (const auto& [kind, codec, body, time] : c.before) Feed(rx1, kind, codec, body, time);
    RecordingNetStream* old = servers->Live(kPrimary, "s1");
    servers->DropAndRestore(kPrimary, true);
    RecordingNetStream* fresh = servers->Live(kPrimary, "s1");
    ASSERT_NE(fresh, old);
    for (const auto& [kind, codec, body, time] : c.after) Feed(rx1, kind, codec, body, time);
    EXPECT_EQ(fresh->Lines(), c.expected);
    EXPECT_EQ(old->callsWhileDead, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RestartGateTest,
    ::testing::Values(
        GateCase{"VP6",
                 true,
                 {{2, 2, {0x14, 0, 0}, 0}},
                 {{1, 4, {0x2f, 1}, 10}, {2, 2, {0x24, 1}, 20}, {3, 2, {2, 0, 1}, 25}, {2, 2, {0x14, 2, 2}, 40},
                  {1, 4, {0x2f, 2}, 50}, {2, 2, {0x24, 3}, 60}},
                 {"data @setDataFrame 40", "9 40 14 3", "8 50 2f 2", "9 60 24 2"}},
        GateCase{"H264",
                 true,
                 {{2, 1, {0x17, 0, 0, 0, 0, 1, 0x64}, 0}, {1, 5, {0xaf, 0, 0x12, 0x10}, 0}},
                 {{2, 1, {0x27, 1, 0, 0, 0}, 20}, {1, 5, {0xaf, 1, 9}, 21}, {2, 1, {0x17, 0, 0, 0, 0, 1}, 30},
                  {1, 5, {0xaf, 0, 0x12, 0x10}, 31}, {2, 1, {0x17, 1, 0, 0, 0, 8}, 40}, {2, 1, {0x27, 1, 0, 0, 0}, 80}},
                 {"9 30 17 6", "8 31 af 4", "data @setDataFrame 40", "9 40 17 6", "8 40 af 4", "9 40 17 6",
                  "9 80 27 5"}},
        GateCase{"SoundOnly",
                 false,
                 {{1, 5, {0xaf, 0, 0x12, 0x10}, 0}},
                 {{1, 5, {0xaf, 1, 7, 7, 7}, 5}, {1, 5, {0xaf, 1, 8}, 28}},
                 {"data @setDataFrame 5", "8 5 af 4", "8 5 af 5", "8 28 af 3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches: a restart after the session unpublished the server installing an adapter on a stream
// about to be freed; a republish without the restart flag treated as a restart.
TEST_F(PublishTest, RestartReportsFollowThePublishState) {
    Configure();
    SetMetadata(ch1);
    manager->PublishAll();
    servers->DropAndRestore(kBackup, false);
    Feed(rx1, 2, 2, {0x24, 1}, 12);  // kStreamStart: no gate
    EXPECT_EQ(servers->Live(kBackup, "s1")->Lines(), (Lines{"data @setDataFrame 12", "9 12 24 2"}));

    manager->Unpublish(kBackup, IConnection::kStateIdle);
    RecordingNetStream stray;
    manager->OnStreamRestart(kBackup.c_str(), "s1", &stray, true);
    EXPECT_EQ(manager->StreamAdapters(), (Adapters{{kPrimary, "s1"}, {kPrimary, "s2?token=x"}}));
    manager->OnStreamRestart(kPrimary.c_str(), "s1", nullptr, true);  // a null stream: nothing
    EXPECT_EQ(manager->StreamAdapters().size(), 2u);
}

// Catches: the pass-through operations calling the wrong command, results not handed back, the
// server metadata sent to streams of channels without one.
TEST_F(PublishTest, PassThroughOperations) {
    Configure();
    SetMetadata(ch1);
    EXPECT_TRUE(manager->Republish(kPrimary, true));
    servers->republishResult = ConnectionManager::kRepublishFailed;
    EXPECT_FALSE(manager->Republish(kBackup, false));
    EXPECT_TRUE(manager->SetReconnect(kBackup));
    manager->IssueDVRCmd(true);
    manager->IssueDVRCmd(false);
    EXPECT_TRUE(manager->SendMetadataToServer());
    std::map<std::string, ConnectionModule::tConnectionStatistics> stats;
    manager->GetConnectionStatistics(stats);
    EXPECT_EQ(stats.count("stats"), 1u);
    EXPECT_EQ(servers->Take(),
              (Lines{"republish " + kPrimary + " 1", "republish " + kBackup + " 0", "reconnect " + kBackup, "dvrset",
                     "dvrget", "send " + kPrimary + " s1 @setDataFrame 13", "send " + kBackup + " s1 @setDataFrame 13"}));
    // The loop's supervision face is the same object.
    TWCore::IServerSupervision* supervision = manager.get();
    EXPECT_EQ(supervision->GetConnectionStatus(kPrimary), 1);
}

// Catches: deadlocks between publishing on the engine's thread and reconnections reported on the
// connection manager's thread (which holds its own lock), and any packet reaching a net stream
// after its server was unpublished or lost.
TEST_F(PublishTest, PublishingRacesReconnections) {
    Configure();
    SetMetadata(ch1);
    servers->record = false;
    std::atomic<bool> stop{false};
    auto run = [&] {
        std::thread feeder([&] {
            uint32_t t = 0;
            while (!stop) {
                Feed(rx1, 2, 2, {uint8_t(t % 30 ? 0x24 : 0x14), 1}, t);
                Feed(rx2, 1, 4, {0x2f, 1}, t++);
            }
        });
        std::thread reconnects([&] {
            for (int i = 0; i < 1000; ++i) servers->DropAndRestore(i % 2 ? kPrimary : kBackup, i % 3 == 0);
        });
        for (int i = 0; i < 1000; ++i) {
            manager->PublishAll();
            manager->UnpublishAll(IConnection::kStateIdle);
        }
        reconnects.join();
        stop = true;
        feeder.join();
    };
    auto finished = std::async(std::launch::async, run);
    if (finished.wait_for(std::chrono::minutes(3)) != std::future_status::ready) {
        ADD_FAILURE() << "publishing and reconnections deadlocked";
        std::_Exit(1);
    }
    finished.get();
    EXPECT_EQ(servers->CallsOnDeadStreams(), 0);
    manager->UnpublishAll(IConnection::kStateIdle);
    EXPECT_TRUE(manager->StreamAdapters().empty());
}

}  // namespace
