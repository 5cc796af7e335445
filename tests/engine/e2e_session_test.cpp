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

#include "common/private_state_home.h"
#include "common/scoped_env.h"
#include "e2e/stream_checks.h"
#include "engine/engine_test_support.h"
#include "engine/output_rig.h"
#include "engine/profile_session.h"
#include "mux/flv_reader.h"
#include "mux/media_probe.h"
#include "peers/peer_process.h"
#include "vp6/decoder/decoder.h"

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
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir.path)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir dir;
    RecordingSink sink;
    CorePtr core{new TWCore::TidewellCore(&sink)};
};

// Every piece is a whole FLV: it walks cleanly, its first video tag is a key frame, and every
// frame decodes with our VP6 decoder at the stream's size. Returns the video frames.
int CheckPiece(const std::string& path, int width, int height) {
    SCOPED_TRACE(path);
    const flv_test::File file = flv_test::readFlv(path);
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.flags, 0x05);
    PB_INSTANCE* pbi = nullptr;
    EXPECT_EQ(VP6_StartDecoder(&pbi, width, height), 0);
    int video = 0, audio = 0;
    for (const flv_test::Tag& t : file.tags) {
        if (t.type == 8) {
            EXPECT_EQ(t.soundFormat(), 2);
            ++audio;
        }
        if (t.type != 9) continue;
        EXPECT_EQ(t.videoCodec(), 4);
        if (video == 0) {
            EXPECT_EQ(t.frameType(), 1);
        }
        EXPECT_EQ(VP6_DecodeFrameToYUV(pbi, const_cast<unsigned char*>(t.body.data()) + 2, int32_t(t.body.size() - 2)), 0)
            << video;
        ++video;
    }
    VP6_StopDecoder(&pbi);
    EXPECT_GT(audio, 0);
    return video;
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
        EXPECT_LE(fs::file_size(dir.path + "/" + name), 1024u * 1024u + 256u * 1024u) << name;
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

// H.264 with AAC into an F4V that ffprobe reads with both streams at the configured size.
TEST_F(E2ESessionTest, H264WithAACIntoF4v) {
    if (!media_probe::Available()) GTEST_SKIP() << "ffprobe not installed";
    const ProfileSession profile = LoadProfileSession(kProfiles / "h264_aac_f4v.xml", dir.path);
    ASSERT_EQ(profile.error, "");
    run(profile.config, 5);
    ExpectH264WithAAC(dir.path + "/session.f4v", 320, 240, dir.path);
}

}  // namespace
