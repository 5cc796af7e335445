// Corvane's profile handling: loading and validating a profile, the working values both ways, the
// defaults, the engine configuration and the name tags.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/cmd_rig.h"

namespace {

using cli_test::Args;
using cli_test::CmdRigTest;
using WString = CTidewellCmd::WString;

const char* const kProfile = R"(<?xml version="1.0" encoding="UTF-8"?>
<halvane_profile>
  <preset><name>Test</name></preset>
  <capture>
    <video><device>Halvane Test Pattern</device><frame_rate>29.97</frame_rate>
      <size><width>640</width><height>480</height></size></video>
    <audio><device>Halvane Test Tone</device><sample_rate>44100</sample_rate><channels>2</channels>
      <input_volume>80</input_volume></audio>
  </capture>
  <encode>
    <video><format>h.264</format><datarate>500;300;150</datarate><outputsize>640x480;320x240;160x120</outputsize>
      <advanced><profile>Main</profile><level>3.1</level><keyframe_frequency>2 Seconds</keyframe_frequency></advanced>
    </video>
    <audio><format>aac</format><datarate>64</datarate></audio>
  </encode>
  <reconnectinterval><attempts></attempts><interval>-3</interval></reconnectinterval>
  <output>
    <rtmp><url>rtmp://127.0.0.1/live</url><stream>live%I</stream></rtmp>
    <file><path>out_%B.flv</path></file>
  </output>
  <preview><video><input><zoom>200%</zoom></input></video></preview>
  <log><level>100</level></log>
</halvane_profile>
)";

class CmdProfileTest : public CmdRigTest {
protected:
    std::string WriteProfile(const std::string& text = kProfile) {
        const auto path = home / "profile.xml";
        cli_test::Put(path, text);
        return path.string();
    }
};

// A good profile becomes working values: the frame rate keeps its fraction, the lists pair up, the
// reconnect rules apply, and the preview the validator never sees comes back when written.
TEST_F(CmdProfileTest, ProfileToWorkingValuesAndBack) {
    Args args({"corvane", "/p", WriteProfile()});
    CTidewellCmd& c = Make(args);
    ASSERT_EQ(initialized, 0) << Console();
    EXPECT_EQ(validatedMode, kValidateStrict);
    EXPECT_FALSE(validatedPreview);
    auto& v = c.Values();
    EXPECT_DOUBLE_EQ(v.frameRate.load(), 29.97);
    ASSERT_EQ(v.streams.size(), 3u);
    EXPECT_EQ(v.streams[1].bitrate, 300);
    EXPECT_EQ(v.streams[2].width, 160);
    EXPECT_EQ(v.videoFormat, 2);
    EXPECT_EQ(v.channels, 2);
    EXPECT_EQ(v.reconnectAttempts, -1);
    EXPECT_EQ(v.reconnectInterval, 0);
    EXPECT_TRUE(v.previewInput);
    EXPECT_EQ(v.inputZoom, 200);

    c.InitializeProfileParam();
    EXPECT_EQ(c.Profile().m_videoFrameRate, L"29.97");
    EXPECT_TRUE(c.Profile().m_inputZoomEnabled);
    EXPECT_EQ(c.Profile().m_inputZoom, L"200%");
    EXPECT_EQ(c.Profile().m_reconnectAttempts, L"");
    EXPECT_EQ(c.Profile().m_logLevel, L"100");
}

// "/t" overwrites the profile's restart interval before the validator sees it, and arms the
// restart; "/d" asks the validator for fix mode.
TEST_F(CmdProfileTest, RestartOptionWritesTheProfile) {
    Args args({"corvane", "/p", WriteProfile(), "/t", "1:2:3", "/d"});
    CTidewellCmd& c = Make(args);
    ASSERT_EQ(initialized, 0) << Console();
    EXPECT_EQ(validatedMode, kValidateFix);
    EXPECT_TRUE(c.Profile().m_restartEnabled);
    EXPECT_EQ(c.Profile().m_restartDays, L"1");
    EXPECT_EQ(c.Profile().m_restartHours, L"2");
    EXPECT_EQ(c.Profile().m_restartMinutes, L"3");
    EXPECT_TRUE(c.RestartArmed());
    EXPECT_EQ(c.RestartMinutes(), 1563);
}

// The three ways loading ends: warnings (the session still runs), a failed validation (no
// session, messages in the log), and a missing file.
TEST_F(CmdProfileTest, ValidationOutcomes) {
    validatorMessages = {L"first", L"second"};
    {
        Args args({"corvane", "/p", WriteProfile()});
        Make(args);
        EXPECT_EQ(initialized, 0);
        EXPECT_NE(Console().find("Error: Profile Validation : Some of the tags in the profile have incorrect or no "
                                 "values. Halvane will use default values for these tags."),
                  std::string::npos);
        EXPECT_NE(Console().find("Profile Warnings : 1. first\n2. second\n"), std::string::npos);
    }
    ClearConsole();
    validatorResult = 1;
    {
        Args args({"corvane", "/p", WriteProfile()});
        Make(args);
        EXPECT_TRUE(FAILED(initialized));
        EXPECT_NE(Console().find("Error: Profile validation Error : Validator failed."), std::string::npos);
        EXPECT_NE(Console().find("Some of the tags in the profile have incorrect or no values. For details"),
                  std::string::npos);
        EXPECT_NE(SessionLog().find("2. second"), std::string::npos);
    }
    ClearConsole();
    {
        Args args({"corvane", "/p", (home / "missing.xml").string()});
        Make(args);
        EXPECT_TRUE(FAILED(initialized));
        EXPECT_NE(Console().find("Error opening profile. The xml file for the profile does not exist."),
                  std::string::npos);
    }
}

// A FIFO where a file should be: given as the profile it is refused at once instead of waiting for
// a writer; given as the log path it is refused and left in place instead of being moved aside for
// a new log.
TEST_F(CmdProfileTest, PathsThatAreNotFilesAreRefused) {
    const std::string fifo = (home / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Should the open wait for a writer, one comes after a while, so the test ends either way.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    {
        Args args({"corvane", "/p", fifo});
        Make(args);
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    done = true;
    writer.join();
    EXPECT_TRUE(FAILED(initialized));
    EXPECT_LT(spent, std::chrono::seconds(3));
    EXPECT_NE(Console().find("Error: Error opening profile : "), std::string::npos) << Console();

    ClearConsole();
    Args args({"corvane", "/p", WriteProfile(), "/l", fifo});
    Make(args);
    EXPECT_TRUE(FAILED(initialized));
    EXPECT_NE(Console().find("Error: Invalid log file."), std::string::npos) << Console();
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(std::filesystem::exists(home / "pipe.0"));
}

// With log level 0 a good profile writes no log file, but one that fails validation does, so its
// reasons can be read.
TEST_F(CmdProfileTest, LogLevelZero) {
    std::string text = kProfile;
    text.replace(text.find("<level>100</level>"), 18, "<level>0</level>");
    Args good({"corvane", "/p", WriteProfile(text)});
    Make(good);
    ASSERT_EQ(initialized, 0);
    EXPECT_EQ(SessionLog(), "");
    cmd->LogString(L"console only");
    EXPECT_NE(Console().find(" : console only\n"), std::string::npos);

    validatorResult = 1;
    validatorMessages = {L"bad value"};
    Args bad({"corvane", "/p", WriteProfile(text)});
    Make(bad);
    EXPECT_NE(SessionLog().find("bad value"), std::string::npos);
}

// Without "/p" and without "startup.xml" a machine without devices gets no video and no sound, but
// both outputs stay on.
TEST_F(CmdProfileTest, DefaultsFollowTheDevices) {
    videoDevices.clear();
    audioDevices.clear();
    Args args({"corvane"});
    CTidewellCmd& c = Make(args);
    ASSERT_EQ(initialized, 0);
    EXPECT_FALSE(c.Values().videoEnabled);
    EXPECT_FALSE(c.Values().audioEnabled);
    EXPECT_TRUE(c.Values().fileEnabled);
    EXPECT_TRUE(c.Values().streamEnabled);
    EXPECT_EQ(c.Values().filePath, L"sample.flv");
    EXPECT_EQ(c.Values().primaryUrl, L"rtmp://127.0.0.1/live");

    videoDevices = {L"Cam A", L"Cam B"};
    c.Default();
    EXPECT_TRUE(c.Values().videoEnabled);
    EXPECT_EQ(c.Values().videoDevice, L"Cam A");
    ASSERT_EQ(c.Values().streams.size(), 1u);
    EXPECT_EQ(c.Values().streams[0].bitrate, 200);
}

// Tags by the table, case-sensitively; a value put in is never searched for its tag again.
TEST_F(CmdProfileTest, ReplaceTags) {
    Args args({"corvane"});
    CTidewellCmd& c = Make(args);
    auto& v = c.Values();
    v.videoEnabled = v.audioEnabled = true;
    v.streams = {{500, 640, 480}, {300, 320, 240}, {150, 160, 120}};
    v.audioBitrate = 64;
    v.sampleRate = 44100;
    struct {
        const wchar_t* name;
        int index;
        const wchar_t* expected;
    } rows[] = {
        {L"live%I", 0, L"live1"},   {L"live%i", 2, L"live3"},       {L"s_%V_%v", 1, L"s_300_300"},
        {L"%F", 2, L"160x120"},     {L"%A-%s", 0, L"64-44100"},     {L"%B", 0, L"564"},
        {L"%%V", 0, L"%500"},       {L"%X%", 0, L"%X%"},            {L"100%", 0, L"100%"},
    };
    for (const auto& row : rows) EXPECT_EQ(c.ReplaceTags(row.name, row.index), row.expected) << row.name;
    v.videoEnabled = false;
    EXPECT_EQ(c.ReplaceTags(L"%B_%V", 0), L"64_%V");
    v.videoEnabled = true;
    v.audioEnabled = false;
    EXPECT_EQ(c.ReplaceTags(L"%B_%A", 1), L"300_%A");
}

// The engine configuration from the working values: H.264 profile numbers, credentials only where
// given, the DVR block for "/dvrstart", the split limits, and the expert configuration's switches.
TEST_F(CmdProfileTest, EngineConfiguration) {
    Args args({"corvane", "/p", WriteProfile(), "/ap", "user:pw", "/dvrstart"});
    CTidewellCmd& c = Make(args);
    ASSERT_EQ(initialized, 0) << Console();
    auto& v = c.Values();
    v.splitByDuration = true;
    v.splitHours.assign(L"2");
    v.splitMinutes.assign(L"x");
    v.backupUrl.assign(L"rtmp://10.0.0.2/live");
    TWCore::tTidewellCoreConfig config;
    c.CreateCoreConfig(config);
    EXPECT_FALSE(config.interactive);
    EXPECT_EQ(config.videoinfo.format, 2);
    EXPECT_EQ(config.videoinfo.encoderSettings.h264.profile, TWCore::kH264MainProfile);
    EXPECT_FLOAT_EQ(config.videoinfo.encoderSettings.h264.level, 3.1f);
    ASSERT_EQ(config.videoinfo.encVideoInfo.size(), 3u);
    EXPECT_EQ(config.videoinfo.encVideoInfo[2].height, 120);
    ASSERT_EQ(config.rtmpinfo.connections.size(), 2u);
    EXPECT_EQ(config.rtmpinfo.connections.front().name, L"Primary");
    EXPECT_EQ(config.rtmpinfo.connections.front().authentication, L"user:pw");
    EXPECT_EQ(config.rtmpinfo.connections.back().authentication, L"");
    EXPECT_TRUE(config.rtmpinfo.dvr);
    EXPECT_TRUE(config.rtmpinfo.dvrInfo.startRecNow);
    EXPECT_EQ(config.rtmpinfo.dvrInfo.startRec, -1);
    EXPECT_TRUE(config.saveFileSettings.limitByTime);
    EXPECT_EQ(config.saveFileSettings.maxTime, 7200u);
    EXPECT_EQ(config.saveFileSettings.maxFileSize, 0u);
    // No "config.xml": every expert switch stays off.
    EXPECT_FALSE(config.rtmpBufferControl);
    EXPECT_FALSE(config.filler);

    // With a configuration that has the watchdog's block but switches it off, it stays off.
    configFile = home / "config.xml";
    cli_test::Put(configFile, "<halvane_config><rtmpconfig><rtmpbuffercontrol><enable>false</enable>"
                              "<maxrtmpbuffersize>512</maxrtmpbuffersize></rtmpbuffercontrol>"
                              "<rtmpconnectiontimeout><value>7</value></rtmpconnectiontimeout></rtmpconfig>"
                              "<filler><duration>250</duration></filler></halvane_config>");
    Args again({"corvane", "/p", WriteProfile()});
    Make(again);
    ASSERT_EQ(initialized, 0) << Console();
    cmd->CreateCoreConfig(config);
    EXPECT_FALSE(config.rtmpBufferControl);
    EXPECT_EQ(config.maxRtmpBufferSize, 512);
    EXPECT_TRUE(config.connectionTimeoutSet);
    EXPECT_EQ(config.connectionTimeout, 7000u);
    EXPECT_TRUE(config.filler);
    EXPECT_DOUBLE_EQ(config.fillerDuration, 0.25);
}

}  // namespace
