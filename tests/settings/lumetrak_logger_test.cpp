// The usage-report logger against the local usage-report store: groups, keys and values in order,
// nothing without a session, and what the store keeps on the machine.
#include "settings/lumetrak_logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/usage_report/usage_report.h"

namespace fs = std::filesystem;

namespace {

using WS = velkor::common::TWString<wchar_t>;

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t') fields.emplace_back();
        else fields.back().push_back(c);
    }
    return fields;
}

class UsageReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(UTInitialize("KAZE", 1, "/nowhere/Frameworks"), 0);
        folder = UTReportFolder();
        fs::remove(folder / "report.log");
        ASSERT_EQ(UTSetOptIn(1), 0);
    }

    // The report's lines, each as its fields; the store's own bookkeeping fields (the session and
    // group numbers) are dropped, so a test compares what the logger sent.
    std::vector<std::string> Sent() {
        std::ifstream in(folder / "report.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            auto f = Split(line);
            if (f.empty()) continue;
            if (f[0] == "group" && f.size() == 6) out.push_back("group " + f[3] + "/" + f[4] + "/" + f[5]);
            else if (f[0] == "pair" && f.size() == 5) out.push_back(f[3] + "=" + f[4]);
            else if (f[0] == "event" && f.size() == 5) out.push_back("event " + f[2] + "/" + f[3] + "/" + f[4]);
            else if (f[0] == "session") out.push_back("session " + f[2]);
            else out.push_back("?" + line);
        }
        return out;
    }
    std::vector<std::string> Groups() {
        std::vector<std::string> out;
        for (const auto& s : Sent())
            if (s.rfind("group ", 0) == 0) out.push_back(s.substr(6));
        return out;
    }
    bool Has(const std::string& line) {
        const auto sent = Sent();
        return std::find(sent.begin(), sent.end(), line) != sent.end();
    }

    fs::path folder;
};

TWCore::tTidewellCoreConfig ThreeStreams() {
    TWCore::tTidewellCoreConfig c;
    c.ApplyDefaults();
    c.videoinfo.encVideoInfo = {{500, 320, 240}, {300, 320, 240}, {150, 160, 120}};
    c.videoinfo.deviceName.assign(L"Cam\u0141");  // U+0141 narrows to its low byte, "A"
    c.rtmpinfo.connections.front().url.assign(L"rtmp://user:secret@host/live");
    c.rtmpinfo.connections.front().authentication.assign(L"bob:hunter22");
    c.rtmpinfo.connections.front().streams.assign(1, WS(L"private_stream"));
    return c;
}

}  // namespace

// Catches: a session opened without the user's agreement, calls made without a session, a second
// close that fails or sends again, and files others can read.
TEST_F(UsageReportTest, StoreKeepsOptInAndSessionsLocal) {
    ASSERT_EQ(UTSetOptIn(0), 0);
    EXPECT_EQ(UTGetOptIn(), 0);
    LumetrakLogger logger;
    logger.Initialize();
    EXPECT_FALSE(logger.HasSession());
    logger.LogCoreConfig(ThreeStreams());
    logger.LogEvent("ON_LAUNCH", "LAUNCH_TYPE", "CMD_MODE");
    EXPECT_EQ(logger.StartNewDataGroup("a", "b", "c"), -1);
    EXPECT_EQ(logger.AddToGroup(1, "k", "v"), 0);
    logger.CloseSession();
    EXPECT_TRUE(Sent().empty());
    fs::remove(folder / "opt-in");
    EXPECT_EQ(UTGetOptIn(), -1);  // undecided

    ASSERT_EQ(UTSetOptIn(1), 0);
    EXPECT_EQ(UTGetOptIn(), 1);
    logger.Initialize();
    ASSERT_TRUE(logger.HasSession());
    logger.LogEvent("During_Encoding", "DVR", "DVR_Record\nsession\t99\tend");
    logger.CloseSession();
    logger.CloseSession();
    EXPECT_FALSE(logger.HasSession());
    EXPECT_EQ(Sent(), (std::vector<std::string>{"session start", "event During_Encoding/DVR/DVR_Record session 99 end",
                                                "session end"}));
    UTSessionHandle closed = 0;
    EXPECT_EQ(UTCloseSession(&closed), -1);
    EXPECT_EQ(UTAddToGroup(12345, 1, "k", "v"), -1);

    for (const char* name : {"opt-in", "report.log"}) {
        struct stat st;
        ASSERT_EQ(::stat((folder / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Catches: a stand-in that could send anything anywhere.
TEST(UsageReportSourceTest, NothingOpensANetworkConnection) {
    const fs::path sources = fs::path(HALVANE_SOURCE_ROOT) / "src/platform/usage_report";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(sources)) {
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        ++files;
        for (const char* call : {"socket(", "connect(", "sendto(", "getaddrinfo", "curl", "<netinet", "<sys/socket"})
            EXPECT_EQ(text.find(call), std::string::npos) << entry.path() << " uses " << call;
    }
    EXPECT_GE(files, 2);
}

// Catches: groups in the wrong order or under the wrong names, keys of switched-off features sent,
// numbers formatted otherwise than the report expects, characters narrowed otherwise than by their
// low byte, and any server, stream or secret text reaching the report.
TEST_F(UsageReportTest, SettingsGroups) {
    LumetrakLogger logger;
    logger.Initialize();
    ASSERT_TRUE(logger.HasSession());

    TWCore::tTidewellCoreConfig soundOnly = ThreeStreams();
    soundOnly.hasVideo = false;
    soundOnly.hasAudio = true;
    soundOnly.streamToServer = false;
    logger.LogCoreConfig(soundOnly);
    EXPECT_EQ(Groups(), (std::vector<std::string>{"Start_Encoding/Encoding_Settings/Audio_Settings",
                                                  "Start_Encoding/Encoding_Settings/Output_Settings"}));
    EXPECT_TRUE(Has("AUDIO_FORMAT=Mp3"));
    EXPECT_TRUE(Has("AUDIO_CHANNELS=Mono"));
    EXPECT_TRUE(Has("AUDIO_SAMPLERATE=22050"));
    EXPECT_TRUE(Has("OUTPUT_STREAMING=false"));
    EXPECT_TRUE(Has("OUTPUT_SAVEFILE_FILECHUNKING=false"));
    for (const auto& line : Sent()) {
        EXPECT_EQ(line.find("AUTOADJUST"), std::string::npos);
        EXPECT_EQ(line.find("DVR"), std::string::npos);
    }

    fs::remove(folder / "report.log");
    TWCore::tTidewellCoreConfig vp6 = ThreeStreams();
    vp6.videoinfo.encoderSettings.vp6.cpuUsage = 2;
    vp6.videoinfo.encoderSettings.vp6.keyframeFrequency = 4;
    vp6.videoinfo.encoderSettings.vp6.quality = 9;  // outside the list: an empty value, still sent
    logger.LogCoreConfig(vp6);
    EXPECT_EQ(Groups(), (std::vector<std::string>{"Start_Encoding/Encoding_Settings/Video_Settings",
                                                  "Start_Encoding/Encoding_Settings/Output_Settings"}));
    const std::vector<std::string> expectedVideo = {
        "VIDEO_DEVICE=CamA",
        "VIDEO_FORMAT=VP6",
        "VIDEO_FORMAT_VP6_KEYFRAMEFREQUENCY=5",
        "VIDEO_FORMAT_VP6_QUALITY=",
        "VIDEO_FORMAT_VP6_NOISEREDUCTION=None",
        "VIDEO_FORMAT_VP6_DATARATEWINDOW=Medium",
        "VIDEO_FORMAT_VP6_CPUUSAGE=Medium",
        "VIDEO_FRAMERATE=15.000000",
        "VIDEO_INPUTSIZE=320 x 240",
        "STREAM_COUNT=3",
        "MBR_SETTING_0=500_320x240",
        "MBR_SETTING_1=300_320x240",
        "MBR_SETTING_2=150_160x120",
        "VIDEO_CROP=false",
        "VIDEO_DEINTERLACE=false",
        "VIDEO_TIMECODE=false",
    };
    const auto sent = Sent();
    ASSERT_GE(sent.size(), expectedVideo.size() + 1);
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.begin() + 1 + expectedVideo.size()), expectedVideo);
    EXPECT_TRUE(Has("OUTPUT_STREAMING_AUTOADJUST=false"));
    EXPECT_TRUE(Has("OUTPUT_STREAMING_DVR=false"));
    for (const auto& line : sent)
        for (const char* secret : {"secret", "host/live", "hunter22", "bob", "private_stream", "rtmp:"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;

    fs::remove(folder / "report.log");
    TWCore::tTidewellCoreConfig h264 = ThreeStreams();
    h264.videoinfo.format = 2;
    h264.videoinfo.encoderSettings.h264 = {2, 3.1f, 4};
    logger.LogVideoSettings(h264);
    EXPECT_TRUE(Has("VIDEO_FORMAT=H.264"));
    EXPECT_TRUE(Has("VIDEO_FORMAT_H264_PROFILE=H264_MAIN_PROFILE"));
    EXPECT_TRUE(Has("VIDEO_FORMAT_H264_LEVEL=3.100000"));
    EXPECT_TRUE(Has("VIDEO_FORMAT_H264_KEYFRAMEFREQUENCY=5"));
    h264.videoinfo.encoderSettings.h264.profile = 0;
    fs::remove(folder / "report.log");
    logger.LogVideoSettings(h264);
    EXPECT_TRUE(Has("VIDEO_FORMAT_H264_PROFILE="));
}

// Catches: statistics numbered from 0, a count beyond the record read past its end, the audio pair
// left out, and servers in the wrong order.
TEST_F(UsageReportTest, StatisticsGroups) {
    LumetrakLogger logger;
    logger.Initialize();
    LUMETRAK::tLumetrakEncStats enc;
    for (int i = 0; i < LUMETRAK::kMaxVideoStats; ++i) enc.video[i].bitrate = WS(std::to_wstring(100 + i));
    enc.audio.encodeTime.assign(L"0:01:00");
    enc.audio.bitrate.assign(L"64");
    enc.streamCount = 3;
    logger.LogEncodingStats(enc);
    auto sent = Sent();
    EXPECT_EQ(sent[1], "group Stop_Encoding/Session_Statstics/Encoding_Statstics");
    EXPECT_EQ(sent[2], "STREAM_1_AVG_ENC_VIDEO_TIME=");
    EXPECT_EQ(sent[3], "STREAM_1_AVG_ENC_VIDEO_BITRATE=100");
    EXPECT_TRUE(Has("STREAM_3_AVG_ENC_VIDEO_BITRATE=102"));
    EXPECT_FALSE(Has("STREAM_4_AVG_ENC_VIDEO_BITRATE=103"));
    EXPECT_EQ(sent.back(), "STREAM_AVG_ENC_AUDIO_BITRATE=64");

    fs::remove(folder / "report.log");
    enc.streamCount = 12;
    logger.LogEncodingStats(enc);
    EXPECT_TRUE(Has("STREAM_10_AVG_ENC_VIDEO_BITRATE=109"));
    EXPECT_FALSE(Has("STREAM_11_AVG_ENC_VIDEO_TIME="));
    fs::remove(folder / "report.log");
    enc.streamCount = 0;
    logger.LogEncodingStats(enc);
    EXPECT_EQ(Sent().size(), 3u);  // the group and the two audio pairs

    fs::remove(folder / "report.log");
    LUMETRAK::tLumetrakPubStats pub;
    pub.primary.bandwidth.assign(L"1000");
    pub.backup.frameDrops.assign(L"7");
    logger.LogPublishingStats(pub);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"group Stop_Encoding/Session_Statstics/Publishing_Statstics",
                                                "PRIMARY_SERVER_BANDWIDTH=1000", "PRIMARY_SERVER_BUFFER=",
                                                "PRIMARY_SERVER_FRAMEDROPS=", "BACKUP_SERVER_BANDWIDTH=",
                                                "BACKUP_SERVER_BUFFER=", "BACKUP_SERVER_FRAMEDROPS=7"}));
}
