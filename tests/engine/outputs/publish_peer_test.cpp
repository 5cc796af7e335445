// The publish road with the real connection manager: packets fed into two output channels reach
// two nginx servers as whole recordings beginning with the sequence header; against
// the scripted server, a connection dropped after publishing comes back and the restarted stream
// begins with metadata, the cached AVC configuration and a key frame; DVR commands reach a server
// of version 3.5.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/run_program.h"
#include "engine/outputs/output_manager.h"
#include "engine/output_rig.h"
#include "mux/flv_reader.h"
#include "peers/peer_process.h"
#include "rtmp_session_harness.h"
#include "rtmp_test_util.h"
#include "test_media.h"

namespace {

using halvane::peers::PeerProcess;
using rtmp_test::MediaTag;
using rtmp_test::WaitUntil;
using TWCore::IConnectionConfig;

std::string Url(const PeerProcess& p) { return "rtmp://127.0.0.1:" + std::to_string(p.port()) + "/live"; }

// The server metadata the engine stores per channel: "onMetaData" and an ECMA array.
Bytes MetaData() {
    return Cat({Str("onMetaData"), B({8, 0, 0, 0, 2}), Key("width"), Num(320), Key("height"), Num(240), B({0, 0, 9})});
}

// The output manager with its real connection manager and two channels carrying H.264 and MP3.
struct Road {
    engine_test::RecordingManagerSink sink;
    TWCore::COutputManager manager{&sink};
    TWCore::PacketReceiver rx[2];
    uint32_t channel[2] = {0, 0};
    std::vector<std::pair<std::string, std::string>> streams;  // (url, name)

    Road() {
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(manager.CreateChannel(rx[i], channel[i]));
        manager.SetVideoEncodingBeingDone(true);
        const Bytes meta = MetaData();
        for (uint32_t id : channel) manager.SetChIdToServerMetadata(id, "@setDataFrame", meta.data(), uint32_t(meta.size()));
    }
    ~Road() {
        manager.UnpublishAll(IConnection::kStateIdle);
        manager.DisconnectAll();
    }
    void Configure(const std::list<IConnectionConfig::tConnectionDetail>& details, bool quickReconnect = false) {
        IConnectionConfig::tConnectionConfig config;
        config.headless = true;
        config.customTimeout = true;
        config.connectTimeout = 5000;
        if (quickReconnect) {
            config.customReconnect = true;
            config.reconnectAttempts = 5;
            config.reconnectInterval = 1;
        }
        manager.SetConfig(config);
        manager.SetConnections(details);
        manager.SetStreamsAndChannelsIDs(details);
        for (const auto& d : details)
            for (const auto& s : d.listStreams) streams.emplace_back(d.sURL, s.sStreamName);
    }
    void Feed(int i, const MediaTag& tag, uint32_t offset = 0) {
        Bytes body = tag.body;
        BrixFlvSDK::tPacket packet{tag.type == 9 ? 2 : 1, tag.type == 9 ? 1 : 4, body.data(), uint32_t(body.size()),
                                   tag.time + offset};
        rx[i](packet);
    }
    bool Drained() {
        for (const auto& [url, name] : streams) {
            INetStream* ns = manager.GetNetStream(url.c_str(), name.c_str());
            if (ns && ns->getQueueLength() > 0) return false;
        }
        return true;
    }
};

// Catches: a stream that publishes without its adapter, metadata or sequence headers missing at
// the head of a recording, frames lost between the channel and the server.
TEST(PublishAgainstNginx, TwoChannelsRecordedWhole) {
    if (!test_support::ProgramAvailable("ffprobe") || !test_support::ProgramAvailable("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    std::string error;
    auto primary = PeerProcess::Start("nginx_fixture.py", {}, &error);
    ASSERT_TRUE(primary) << error;
    auto backup = PeerProcess::Start("nginx_fixture.py", {}, &error);
    ASSERT_TRUE(backup) << error;
    const auto media = rtmp_test::MakeMedia(2);
    Road road;
    road.Configure({{Url(*primary), "Primary", "", {{"high", road.channel[0], 2, 600}}},
                    {Url(*backup), "Backup", "", {{"low", road.channel[1], 2, 300}}}});
    ASSERT_TRUE(road.manager.ConnectAll());
    road.manager.PublishAll();
    ASSERT_EQ(road.manager.StreamAdapters().size(), 2u);
    for (const auto& tag : media) {
        road.Feed(0, tag);
        road.Feed(1, tag);
    }
    EXPECT_TRUE(WaitUntil([&] { return road.Drained(); }, 30000));
    road.manager.UnpublishAll(IConnection::kStateIdle);
    road.manager.DisconnectAll();
    const std::pair<const PeerProcess*, std::string> recorded[] = {{primary.get(), "high"}, {backup.get(), "low"}};
    for (const auto& [server, name] : recorded) {
        rtmp_test::ExpectNginxRecording(server->value("prefix"), name, media);
        const flv_test::File file = flv_test::readFlv(server->value("prefix") + "/rec/" + name + ".flv");
        ASSERT_TRUE(file.error.empty()) << file.error;
        // nginx keeps no script data in its recordings (the metadata's place on the wire is checked
        // against the scripted server below): the recording begins with the sequence header.
        ASSERT_GE(file.tags.size(), 2u);
        EXPECT_EQ(file.tags[0].avcPacketType(), 0) << "the recording begins with the AVC sequence header";
    }
}

// The messages of one connection to the scripted server, in order: type and the body's first two
// bytes in hex ("data" for the data messages).
std::vector<std::string> StreamMessages(const PeerProcess& server, int conn) {
    std::vector<std::string> out;
    const std::string connection = "\"conn\": " + std::to_string(conn) + ",";
    for (const auto& line : server.RecordLines()) {
        if (line.find("\"kind\": \"msg\"") == std::string::npos || line.find(connection) == std::string::npos) continue;
        if (line.find("\"name\": \"@setDataFrame\"") != std::string::npos) {
            out.push_back("data");
            continue;
        }
        for (const char* type : {"\"type\": 8,", "\"type\": 9,"}) {
            if (line.find(type) == std::string::npos) continue;
            const size_t hex = line.find("\"hex\": \"");
            out.push_back(std::string(type[9] == '8' ? "8 " : "9 ") + (hex == std::string::npos ? "" : line.substr(hex + 8, 4)));
        }
    }
    return out;
}

// Catches: a restarted stream beginning with an inter frame or without metadata and the cached
// AVC configuration; the adapters of the lost connection left in place.
TEST(PublishAgainstServer, DroppedConnectionRestartsAtAKeyFrame) {
    std::string error;
    auto server = PeerProcess::ScriptedServer(
        R"({"record_body_limit": 16, "on": {"publish": {"per": "server", "sequence": [
              {"answer": "start", "after": [{"sleep": 1500}, {"close": true}]}, "start"]}}})",
        &error);
    ASSERT_TRUE(server) << error;
    const auto media = rtmp_test::MakeMedia(1);
    Road road;
    const std::string url = Url(*server);
    road.Configure({{url, "Primary", "", {{"high", road.channel[0], 1, 600}}}}, true);
    ASSERT_TRUE(road.manager.ConnectAll());
    road.manager.PublishAll();
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        // The media again and again, in real time, its AVC sequence header only once.
        for (uint32_t loop = 0; !stop; ++loop)
            for (size_t i = loop ? 1 : 0; i < media.size() && !stop; ++i) {
                road.Feed(0, media[i], loop * 1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
    });
    const bool restarted = !server->WaitForRecord({"\"kind\": \"msg\"", "\"conn\": 2,", "\"hex\": \"1701"}, 30000).empty();
    stop = true;
    feeder.join();
    ASSERT_TRUE(restarted) << "no key frame on the second connection";
    // The first connection's messages are never read: the server sleeps on it until it closes it.
    const auto second = StreamMessages(*server, 2);
    ASSERT_GE(second.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(second.begin(), second.begin() + 3), (std::vector<std::string>{"data", "9 1700", "9 1701"}));
    EXPECT_TRUE(WaitUntil([&] { return road.manager.GetConnectionStatus(url) == 1; }));
    EXPECT_EQ(road.manager.StreamAdapters().size(), 1u);
}

// Catches: a new publish beginning without its metadata; DVR commands not reaching a server of
// version 3.5, or the get command sent as a set.
TEST(PublishAgainstServer, NewPublishAndDVRCommands) {
    std::string error;
    auto server = PeerProcess::ScriptedServer(R"({"record_body_limit": 16})", &error);
    ASSERT_TRUE(server) << error;
    Road road;
    const std::string url = Url(*server);
    road.Configure({{url, "Primary", "", {{"high", road.channel[0], 1, 600}}}});
    IConnectionConfig::tDVRInfo dvr;
    dvr.request = true;
    dvr.startNow = true;
    dvr.startTime = -1;
    dvr.stopTime = -1;
    dvr.maxLen = 60;
    road.manager.SetDVRInfo(dvr);
    ASSERT_TRUE(road.manager.ConnectAll());
    road.manager.PublishAll();
    const auto media = rtmp_test::MakeMedia(1);
    for (const auto& tag : media) road.Feed(0, tag);
    road.manager.IssueDVRCmd(true);
    road.manager.IssueDVRCmd(false);
    EXPECT_NE(server->WaitForRecord({"\"kind\": \"msg\"", "\"name\": \"DVRGetStreamInfo\""}, 10000), "");
    EXPECT_TRUE(WaitUntil([&] { return road.Drained(); }, 30000));
    const std::string last = media.back().type == 9 ? "\"type\": 9," : "\"type\": 8,";
    EXPECT_NE(server->WaitForRecord({"\"kind\": \"msg\"", last, "\"timestamp\": " + std::to_string(media.back().time) + ","}, 10000), "");
    const auto messages = StreamMessages(*server, 1);
    ASSERT_EQ(messages.size(), media.size() + 1);
    EXPECT_EQ(messages[0], "data");
    EXPECT_EQ(rtmp_test::CountRecords(*server, {"\"kind\": \"msg\"", "\"name\": \"DVRSetStreamInfo\""}), 2);
}

}  // namespace
