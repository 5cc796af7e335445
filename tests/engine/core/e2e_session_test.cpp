// Whole headless sessions from a session profile, as the command-line program runs them: the
// profile read and validated in strict mode, the engine configured from it, the built-in test
// devices encoded into files and published to the test servers of tests/peers; our own FLV reader
// and VP6 decoder read VP6, ffprobe and ffmpeg read H.264.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "common/private_test_folder.h"
#include "common/scoped_env.h"
#include "common/vp6_mp3_flv_check.h"
#include "e2e/stream_checks.h"
#include "engine/engine_test_support.h"
#include "engine/output_rig.h"
#include "engine/core/profile_session.h"
#include "mux/flv_reader.h"
#include "mux/media_probe.h"
#include "peers/peer_process.h"

namespace {

using namespace engine_test;
using halvane::peers::PeerProcess;
using namespace stream_checks;
namespace fs = std::filesystem;

const fs::path kProfiles = fs::path(HALVANE_TEST_DATA) / "engine";

class E2ESessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_EQ(core->TWInit(), S_OK);
        m_logged = test_support::CrashLog().size();
    }
    // A real session leaves no line in the crash log, whatever happened to its server.
    void TearDown() override {
        core.reset();
        EXPECT_EQ(test_support::CrashLog().substr(m_logged), "");
    }
    // Starts one session of `config` the way a front end does.
    void start(const TWCore::tTidewellCoreConfig& config) {
        ASSERT_EQ(core->TWSetConfig(config), S_OK);
        ASSERT_EQ(core->TWPreview(true, nullptr, nullptr), S_OK);
        ASSERT_EQ(core->TWEncode(), S_OK);
        ASSERT_EQ(core->TWRun(), S_OK);
        ASSERT_TRUE(sink.wait_for(L"Graph.Run.Success"));
    }
    // Stops it; no status of the session was an error. Returns them all.
    std::vector<engine_test::Status> stop() {
        EXPECT_EQ(core->TWStop(), S_OK);
        std::vector<engine_test::Status> all = sink.take();
        for (const engine_test::Status& s : all) EXPECT_NE(s.event, L"Error") << Narrow(s.text1) << " " << Narrow(s.text2);
        return all;
    }
    // One session of about `seconds`.
    void run(const TWCore::tTidewellCoreConfig& config, int seconds) {
        start(config);
        if (HasFatalFailure()) return;
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop();
    }
    static std::string Narrow(const std::wstring& text) { return fs::path(text).string(); }
    // The session stopped while a reconnection waits on a silent server; `interval` in seconds.
    void StopDuringAReconnection(bool custom, int interval);
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir.path)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir dir;
    RecordingSink sink;
    CorePtr core{new TWCore::TidewellCore(&sink)};
    size_t m_logged = 0;
};

// Every piece is a whole FLV: it walks cleanly, its first video tag is a key frame, and every
// frame decodes with our VP6 decoder at the stream's size. Returns the video frames.
int CheckPiece(const std::string& path, int width, int height) {
    const test_support::FlvCounts counts = test_support::CheckVp6Mp3Flv(path, width, height);
    EXPECT_GT(counts.audio, 0) << path;
    return counts.video;
}

// Two VP6 streams with MP3, files cut at 1 MB: the fast stream leaves dated pieces each starting
// with a key frame, the slow one a single file; a second run moves the first run's file aside.
TEST_F(E2ESessionTest, VP6WithMP3IntoDatedPieces) {
    const ProfileSession profile = LoadProfileSession(kProfiles / "vp6_mp3_pieces.xml", dir.path);
    ASSERT_EQ(profile.error, "");
    ASSERT_EQ(profile.config.videoinfo.encVideoInfo.size(), 2u);
    test_support::ScopedEnv grain("HALVANE_TEST_GRAIN", "1");  // so the fast stream fills 1 MB in seconds
    EXPECT_EQ(profile.config.saveFileSettings.maxFileSize, 1u);
    // Until the fast stream was cut once and its new piece holds a few seconds.
    start(profile.config);
    const auto cut = [&] {
        int big = 0;
        for (const std::string& name : files()) big += name.rfind("pieces_1", 0) == 0 && SizeOf(dir.path + "/" + name) > 300000;
        return big >= 2;
    };
    EXPECT_TRUE(WaitFor(cut, std::chrono::seconds(90)));
    stop();

    const std::regex dated(R"(pieces_1\.\d{8}_\d{6}(\.\d+)?\.flv)");
    int pieces = 0, frames = 0;
    for (const std::string& name : files()) {
        if (name == "pieces_2.flv") continue;
        ASSERT_TRUE(name == "pieces_1.flv" || std::regex_match(name, dated)) << name;
        // A piece ends at the first key frame past 1 MB: up to one key-frame interval more (2 s at
        // about 1.55 Mbit/s is some 390 KB), with room for the rate control's overshoot on grain.
        EXPECT_LE(fs::file_size(dir.path + "/" + name), 1024u * 1024u + 512u * 1024u) << name;
        frames += CheckPiece(dir.path + "/" + name, 320, 240);
        ++pieces;
    }
    EXPECT_GE(pieces, 2) << fs::file_size(dir.path + "/pieces_1.flv") << " bytes in pieces_1.flv";
    EXPECT_GT(frames, 30);
    EXPECT_GT(CheckPiece(dir.path + "/pieces_2.flv", 160, 120), 30);

    const auto slowSize = fs::file_size(dir.path + "/pieces_2.flv");
    run(profile.config, 3);
    ASSERT_TRUE(fs::exists(dir.path + "/pieces_2.0.flv"));
    EXPECT_EQ(fs::file_size(dir.path + "/pieces_2.0.flv"), slowSize);  // moved aside whole
    EXPECT_TRUE(fs::exists(dir.path + "/pieces_1.0.flv"));
    EXPECT_GT(CheckPiece(dir.path + "/pieces_2.flv", 160, 120), 0);
}

// Whether `all` holds a status with this event whose first text holds `text1` (log lines carry a
// time stamp first); else the statuses, for the message.
::testing::AssertionResult Has(const std::vector<engine_test::Status>& all, const std::wstring& event,
                               const std::wstring& text1 = L"") {
    std::wstring seen;
    for (const engine_test::Status& s : all) {
        if (s.event == event && s.text1.find(text1) != std::wstring::npos) return ::testing::AssertionSuccess();
        seen += s.category + L"|" + s.event + L"|" + s.text1 + L"|" + s.text2 + L"\n";
    }
    return ::testing::AssertionFailure() << fs::path(seen).string();
}

// H.264 with AAC to nginx and into an F4V file: ffprobe reads the file and nginx's recording with
// both streams at the configured size.
TEST_F(E2ESessionTest, H264WithAACToNginxAndF4v) {
    if (!media_probe::Available()) GTEST_SKIP() << "ffprobe not installed";
    std::string error;
    auto nginx = PeerProcess::Start("nginx_fixture.py", {}, &error);
    ASSERT_TRUE(nginx) << error;
    const ProfileSession profile = LoadProfileSession(kProfiles / "h264_aac_stream.xml", dir.path, nginx->port());
    ASSERT_EQ(profile.error, "");
    ASSERT_EQ(profile.config.rtmpinfo.connections.size(), 1u);
    run(profile.config, 5);
    EXPECT_EQ(core->TWExit(), S_OK);  // the connection ends with the engine, and nginx's recording with it
    ASSERT_TRUE(WaitForNginxPublishEnd(*nginx));
        ExpectH264WithAAC(dir.path + "/session_1.f4v", 320, 240, dir.path);
    ExpectH264WithAAC(NginxRecording(*nginx, "live1"), 320, 240, dir.path);
}

// nginx goes down mid-session and comes back on the same port: the engine publishes again, the new
// recording opens with both sequence headers and a key frame (nginx's recorder keeps no
// onMetaData; the next test sees it sent), and the local file runs on without a gap.
TEST_F(E2ESessionTest, NginxRestartedMidSession) {
    if (!media_probe::Available()) GTEST_SKIP() << "ffprobe not installed";
    std::string error;
    auto nginx = PeerProcess::Start("nginx_fixture.py", {}, &error);
    ASSERT_TRUE(nginx) << error;
    const ProfileSession profile = LoadProfileSession(kProfiles / "h264_aac_stream.xml", dir.path, nginx->port());
    ASSERT_EQ(profile.error, "");
    const std::string recording = NginxRecording(*nginx, "live1");
    start(profile.config);
    ASSERT_TRUE(WaitFor([&] { return SizeOf(recording) > 20000; })) << "nothing published";
    ASSERT_TRUE(nginx->Signal(SIGUSR1));
    ASSERT_EQ(nginx->NextLine(), "down");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the server stays away across a reconnect interval
    ASSERT_TRUE(nginx->Signal(SIGUSR2));
    ASSERT_EQ(nginx->NextLine(30000), "up");
    EXPECT_TRUE(WaitFor([&] { return SizeOf(recording) > 20000; })) << "not published again";
    EXPECT_EQ(core->TWStop(), S_OK);
    EXPECT_EQ(core->TWExit(), S_OK);
    ASSERT_TRUE(WaitForNginxPublishEnd(*nginx));

    const flv_test::File file = flv_test::readFlv(recording);
    ASSERT_EQ(file.error, "");
    ASSERT_FALSE(file.tags.empty());
    bool videoHeader = false, audioHeader = false, firstFrame = true;
    for (const flv_test::Tag& t : file.tags) {
        if (t.avcPacketType() == 0) videoHeader = true;
        if (t.aacPacketType() == 0) audioHeader = true;
        if (t.aacPacketType() == 1) {
            EXPECT_TRUE(audioHeader) << "sound before its sequence header";
        }
        if (t.avcPacketType() != 1) continue;
        EXPECT_TRUE(videoHeader) << "video before its sequence header";
        if (std::exchange(firstFrame, false)) {
            EXPECT_EQ(t.frameType(), 1) << "the first frame is no key frame";
        }
    }
    EXPECT_FALSE(firstFrame);

    const media_probe::Probe local = media_probe::RunFfprobe(dir.path + "/session_1.f4v", dir.path);
    ASSERT_EQ(local.error, "");
    double last = -1, widest = 0;
    for (const auto& packet : local.packets("video")) {
        const double t = std::stod(packet.value("pts_time", "0"));
        if (last >= 0) widest = std::max(widest, t - last);
        last = t;
    }
    EXPECT_LT(widest, 0.5) << "a gap in the local file";
    EXPECT_GT(last, 4.0);
}

// The server drops the connection: on the new one the stream opens again with onMetaData, then the
// sequence headers, and its first frame is a key frame.
TEST_F(E2ESessionTest, ReconnectionOpensWithMetadata) {
    std::string error;
    auto server = PeerProcess::ScriptedServer(R"({"drop_after_ms": 3000})", &error);
    ASSERT_TRUE(server) << error;
    const ProfileSession profile = LoadProfileSession(kProfiles / "h264_aac_stream.xml", dir.path, server->port());
    ASSERT_EQ(profile.error, "");
    start(profile.config);
    const std::vector<std::string> again = {"\"conn\": 2,", "\"type\": 9,", "\"hex\": \"2"};  // an inter frame
    EXPECT_NE(server->WaitForRecord(again, 30000), "") << "no media on the second connection";
    EXPECT_EQ(core->TWStop(), S_OK);

    std::vector<nlohmann::json> media;  // data, sound and video messages of the second connection
    for (const std::string& line : server->RecordLines()) {
        const nlohmann::json m = nlohmann::json::parse(line, nullptr, false);
        if (m.value("kind", "") == "msg" && m.value("conn", 0) == 2 && m.value("type", 0) >= 8 && m.value("type", 0) != 20)
            media.push_back(m);
    }
    ASSERT_GE(media.size(), 4u);
    EXPECT_EQ(media[0].value("type", 0), 18);
    EXPECT_NE(media[0].dump().find("onMetaData"), std::string::npos) << media[0].dump();
    bool videoHeader = false, audioHeader = false;
    for (const nlohmann::json& m : media) {
        const std::string hex = m.value("hex", "");
        if (m.value("type", 0) == 8 && hex.rfind("af00", 0) == 0) audioHeader = true;
        if (m.value("type", 0) == 9 && hex.rfind("1700", 0) == 0) videoHeader = true;
        if (m.value("type", 0) == 9 && hex.rfind("1700", 0) != 0) {
            EXPECT_TRUE(videoHeader && audioHeader) << "a frame before the sequence headers";
            EXPECT_EQ(hex.substr(0, 4), "1701") << "the first frame is no key frame";
            break;
        }
    }
}

// The server stops reading for 24 s after the publish: the stream's send buffer grows by about a
// second each second, so with a 12 s limit the check at ten seconds warns and the one at twenty finds the
// limit exceeded, flushes and republishes, which the server reads once it reads again.
TEST_F(E2ESessionTest, StalledServerFillsTheSendBuffer) {
#if defined(__SANITIZE_THREAD__)
    // The warning needs the encoder at real time, so that the buffer holds ten seconds at the first
    // check: under the thread checker it falls far behind and the first check finds too little.
    GTEST_SKIP() << "needs the encoder at real time, which ThreadSanitizer prevents";
#endif
    std::string error;
    auto server = PeerProcess::ScriptedServer(R"({"on": {"publish": {"answer": "start", "after": [{"sleep": 24000}]}}})", &error);
    ASSERT_TRUE(server) << error;
    ProfileSession profile = LoadProfileSession(kProfiles / "h264_aac_stream.xml", dir.path, server->port());
    ASSERT_EQ(profile.error, "");
    profile.config.rtmpBufferControl = true;
    profile.config.maxRtmpBufferSize = 0;  // the duration alone
    profile.config.maxRtmpBufferLength = 12;
    // A rate the socket's own buffers absorb for a moment only, so the stream's queue grows at once.
    profile.config.videoinfo.encVideoInfo.front().bitrate = 2000;
    test_support::ScopedEnv grain("HALVANE_TEST_GRAIN", "1");
    start(profile.config);
    const auto publishes = [&] {
        size_t n = 0;
        for (const std::string& line : server->RecordLines()) n += line.find("\"name\": \"publish\"") != std::string::npos;
        return n;
    };
    EXPECT_TRUE(WaitFor([&] { return publishes() >= 2; }, std::chrono::seconds(60))) << "no republish";
    EXPECT_EQ(core->TWStop(), S_OK);
    const std::vector<engine_test::Status> all = sink.take();
    EXPECT_TRUE(Has(all, L"DisplayLog",
                    L" % of the specified threshold values (Max buffer size 0 KB or Max buffer duration 12 sec) of RTMP "
                    L"buffer reached."));
    EXPECT_TRUE(Has(all, L"DisplayLog",
                    L"RTMP buffer exceeded the specified threshold values (Max buffer size 0 KB or Max buffer duration "
                    L"12 sec). Flushing the RTMP buffer  and re-publishing the streams."));
}

// The test devices vanish while a stream is published: the display line and the device-lost stop.
TEST_F(E2ESessionTest, DevicesVanishDuringPublish) {
    std::string error;
    auto server = PeerProcess::ScriptedServer("publish_ok", &error);
    ASSERT_TRUE(server) << error;
    ProfileSession profile = LoadProfileSession(kProfiles / "h264_aac_stream.xml", dir.path, server->port());
    ASSERT_EQ(profile.error, "");
    test_support::ScopedEnv lose("HALVANE_TEST_LOSE_AFTER_MS", "3000");
    start(profile.config);
    EXPECT_NE(server->WaitForRecord({"\"name\": \"publish\""}, 10000), "");
    ASSERT_TRUE(sink.wait_for(L"Graph.Stopped.DeviceLost"));
    const std::vector<engine_test::Status> all = sink.take();
    EXPECT_TRUE(Has(all, L"DisplayLog", L"Problem capturing audio/video data. Stopping encoding process."));
    core->TWStop();
}

// The server drops the connection and refuses every reconnection; with no file the session stops
// once the attempts expire.
TEST_F(E2ESessionTest, ExpiredReconnectsWithoutFile) {
    std::string error;
    auto server = PeerProcess::ScriptedServer(
        R"({"drop_after_ms": 2000, "on": {"connect": {"sequence": ["success", "reject"], "per": "server"}}})", &error);
    ASSERT_TRUE(server) << error;
    ProfileSession profile = LoadProfileSession(kProfiles / "h264_aac_stream.xml", dir.path, server->port());
    ASSERT_EQ(profile.error, "");
    profile.config.saveToFile = false;
    profile.config.fileNames.clear();
    profile.config.rtmpinfo.reconnectAttempts = 2;
    start(profile.config);
    ASSERT_TRUE(sink.wait_for(L"Graph.Stopped.NoOutput", std::chrono::seconds(60)));
    const std::vector<engine_test::Status> all = sink.take();
    EXPECT_TRUE(Has(all, L"Error", L"Re-connection attempts expired."));
    EXPECT_NE(server->WaitForRecord({"\"kind\": \"accept\"", "\"n\": 3"}), "") << "two reconnections expected";
    core->TWStop();
}

// A stop requested from another thread while the start waits on a server that never answers ends
// the start at once: no session starts, and the silent server is not reported as a failure.
TEST_F(E2ESessionTest, StopRequestDuringTheStart) {
    std::string error;
    auto server = PeerProcess::ScriptedServer(R"({"on": {"connect": "silence"}})", &error);
    ASSERT_TRUE(server) << error;
    ProfileSession profile = LoadProfileSession(kProfiles / "h264_aac_stream.xml", dir.path, server->port());
    ASSERT_EQ(profile.error, "");
    ASSERT_EQ(core->TWSetConfig(profile.config), S_OK);
    ASSERT_EQ(core->TWPreview(true, nullptr, nullptr), S_OK);
    std::thread stopper([&] {
        EXPECT_NE(server->WaitForRecord({"\"name\": \"connect\""}, 10000), "");
        core->TWRequestStop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(core->TWEncode(), E_FAIL);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
    EXPECT_EQ(core->TWStop(), S_OK);
    const std::vector<engine_test::Status> all = sink.take();
    EXPECT_TRUE(Has(all, L"DisplayLog", L"Session start stopped on request."));
    for (const engine_test::Status& s : all) EXPECT_NE(s.event, L"Error") << Narrow(s.text1) << " " << Narrow(s.text2);
}

// The server drops the session, then takes every connection and never answers it. The session is
// stopped while the reconnection waits on it, once the next pass fell due: the stop ends that
// attempt, and no other one reaches the server, at the stop or a few passes later.
void E2ESessionTest::StopDuringAReconnection(bool custom, int interval) {
    std::string error;
    auto server = PeerProcess::ScriptedServer(
        R"({"on": {"connect": {"per": "server", "sequence": ["success", "silence"]},
                   "publish": {"answer": "start", "after": [{"sleep": 1500}, {"close": true}]}}})",
        &error);
    ASSERT_TRUE(server) << error;
    ProfileSession profile = LoadProfileSession(kProfiles / "h264_aac_stream.xml", dir.path, server->port());
    ASSERT_EQ(profile.error, "");
    profile.config.rtmpinfo.customReconnect = custom;
    profile.config.rtmpinfo.reconnectAttempts = custom ? 100 : 0;
    profile.config.rtmpinfo.reconnectInterval = custom ? interval : 0;
    start(profile.config);
    ASSERT_NE(server->WaitForRecord({"\"conn\": 2,", "\"name\": \"connect\""}, 30000), "") << "no reconnection";
    std::this_thread::sleep_for(std::chrono::seconds(interval) + std::chrono::milliseconds(1500));
    const auto accepts = [&] {
        size_t n = 0;
        for (const std::string& line : server->RecordLines()) n += line.find("\"kind\": \"accept\"") != std::string::npos;
        return n;
    };
    ASSERT_EQ(accepts(), 2u) << "a reconnection before the stop";
    EXPECT_EQ(core->TWStop(), S_OK);
    std::this_thread::sleep_for(std::chrono::seconds(interval) * 2 + std::chrono::seconds(2));
    EXPECT_EQ(accepts(), 2u) << "a connection after the stop";
    int attempts = 0;
    for (const engine_test::Status& s : sink.take())
        attempts += s.event == L"DisplayLog" && Narrow(s.text1).find("Re-establishing connection") != std::string::npos;
    EXPECT_EQ(attempts, 1);
}

TEST_F(E2ESessionTest, StopDuringADefaultReconnection) { StopDuringAReconnection(false, 5); }

TEST_F(E2ESessionTest, StopDuringACustomReconnection) { StopDuringAReconnection(true, 1); }

// A server that carries one stream per connection (it answers every createStream with the same id,
// as nginx does) takes the first of two streams. The session says once which stream it did not
// publish and why, and no line tells of a failed create; the first stream and both files run.
TEST_F(E2ESessionTest, OneStreamPerConnectionSaidOnce) {
    std::string error;
    auto server = PeerProcess::ScriptedServer(R"({"on": {"createStream": [{"send": "result", "args": [1]}]}})", &error);
    ASSERT_TRUE(server) << error;
    ProfileSession profile = LoadProfileSession(kProfiles / "h264_aac_stream.xml", dir.path, server->port());
    ASSERT_EQ(profile.error, "");
    auto& config = profile.config;
    config.videoinfo.encVideoInfo.push_back({150, 160, 120});
    config.rtmpinfo.connections.front().streams.emplace_back(L"live2");
    config.fileNames.push_back((fs::path(dir.path) / "session_2.f4v").wstring());
    start(config);
    EXPECT_NE(server->WaitForRecord({"\"name\": \"publish\"", "live1"}, 10000), "");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(core->TWStop(), S_OK);
    const std::vector<engine_test::Status> all = sink.take();
    std::vector<std::wstring> errors;
    for (const engine_test::Status& s : all) {
        if (s.event == L"Error") errors.push_back(s.text1 + L" | " + s.text2);
        EXPECT_EQ(s.text1.find(L"Create.Failed"), std::wstring::npos) << Narrow(s.text1);
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], L"Problem publishing at Primary Server. | Unable to publish live2 stream: the Primary server "
                         L"carries one stream per connection, so it receives only the first stream of a "
                         L"multi-bit-rate session.");
    EXPECT_EQ(files(), (std::vector<std::string>{"session_1.f4v", "session_2.f4v"}));
}

// An authentication string and a password in the URL never show: not in a status, a log or usage
// line, nor in any file the session leaves.
TEST_F(E2ESessionTest, SecretsNeverShown) {
    std::string error;
    auto server = PeerProcess::ScriptedServer("publish_ok", &error);
    ASSERT_TRUE(server) << error;
    ProfileSession profile = LoadProfileSession(kProfiles / "h264_aac_stream.xml", dir.path, server->port());
    ASSERT_EQ(profile.error, "");
    // The primary publishes with an authentication string; the backup's URL holds a password, which
    // the client refuses (a URL never carries credentials), so it shows in the error reports.
    auto primary = profile.config.rtmpinfo.connections.front();
    primary.authentication.assign(L"agent:Tangerine77");
    auto backup = primary;
    backup.name.assign(L"Backup");
    backup.authentication.assign(L"");
    backup.url.assign(L"rtmp://user:Sesame42@127.0.0.1:" + std::to_wstring(server->port()) + L"/live");
    profile.config.rtmpinfo.connections = {primary, backup};
    start(profile.config);
    EXPECT_NE(server->WaitForRecord({"\"name\": \"publish\""}, 10000), "");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(core->TWStop(), S_OK);
    EXPECT_EQ(core->TWExit(), S_OK);
    const std::vector<engine_test::Status> all = sink.take();
    EXPECT_TRUE(Has(all, L"Error", L"Backup"));
    for (const engine_test::Status& s : all)
        for (const std::wstring* text : {&s.category, &s.event, &s.text1, &s.text2}) {
            EXPECT_EQ(text->find(L"Sesame42"), std::wstring::npos) << Narrow(*text);
            EXPECT_EQ(text->find(L"Tangerine77"), std::wstring::npos) << Narrow(*text);
        }
    for (const std::string& folder : {dir.path, test_support::g_stateHome})
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            const std::string bytes = Slurp(entry.path());
            EXPECT_EQ(bytes.find("Sesame42"), std::string::npos) << entry.path();
            EXPECT_EQ(bytes.find("Tangerine77"), std::string::npos) << entry.path();
        }
}

}  // namespace
