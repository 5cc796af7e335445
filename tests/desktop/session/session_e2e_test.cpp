// Whole sessions of the desktop window over the real engine, on Qt's offscreen platform in private
// home and XDG folders, the panel driven as a user drives it: the test pattern and tone encoded to
// files and published to nginx and to the scripted server, a connection made by hand and reused,
// server user information kept out of everything the user or a file sees, and a tone that vanishes.
// VP6 files are read by our own FLV walker and VP6 decoder only; ffprobe and ffmpeg read H.264.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/scoped_test_switch.h"
#include "common/vp6_mp3_flv_check.h"
#include "desktop/session/encoding_log.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/shell_fixture.h"
#include "desktop/user_actions.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/tidewell_dlg.h"
#include "e2e/stream_checks.h"
#include "engine/core/core_interfaces.h"
#include "platform/capture_devices/synthetic_devices.h"
#include "platform/usage_report/usage_report.h"

namespace {

using test_support::ScopedTestSwitch;

namespace fs = std::filesystem;
using test_support::RunEventsUntil;
using test_support::AnswerEveryBox;
using test_support::Choose;
using test_support::Narrow;
using test_support::Tick;
using test_support::Type;


// A file's bytes as text, and UTF-16LE text (the session log) as its ASCII characters too.
std::string ReadAsText(const fs::path& path) {
    const std::string bytes = stream_checks::Slurp(path);
    std::string out = bytes + "\n";
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
    return out;
}

class HalvaneSessionE2e : public test_support::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        m_videos = fs::path(m_home) / "videos";
        fs::create_directories(m_videos);
        fs::create_directories(fs::path(m_home) / "config");
        std::ofstream(fs::path(m_home) / "config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"" << m_videos.string() << "\"\n";
    }
    // A real session leaves no line in the crash log.
    void TearDown() override {
        if (m_dlg) Finish();
        EXPECT_EQ(stream_checks::Slurp(fs::path(m_home) / "state" / "Velkor" / "Halvane 3.1" / "crash.log"), "");
        ShellFixture::TearDown();
    }

    // The window over the real engine, with the test pattern and tone chosen, sound and pictures
    // on, and neither output chosen yet.
    CTabSettings& Open() {
        CTidewellDlg& dlg = Start(EngineFactory::Default());
        EXPECT_EQ(fs::path(dlg.videoFolder), m_videos);
        CTabSettings& panel = *dlg.TabSettings();
        Choose(panel.video_device_combo.get(), u"Halvane Test Pattern");
        Choose(panel.audio_device_combo.get(), u"Halvane Test Tone");
        Choose(panel.channels_combo.get(), u"Stereo");
        Tick(panel.stream_to_server_check.get(), false);
        Tick(panel.save_to_file_check.get(), false);
        return panel;
    }

    static void Click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    static std::u16string Port(const halvane::peers::PeerProcess& peer) {
        return mrkutils::ConvertToUTF16(std::to_wstring(peer.port()));
    }
    std::u16string Status() const { return m_dlg->enc_status_text->GetText(); }
    bool Running() const { return m_dlg->graphMode == 1; }

    // Runs the window's events for `seconds` of session time after the status row shows `status`.
    void RunSession(const std::u16string& status, double seconds) {
        ASSERT_TRUE(RunEventsUntil([&] { return Status() == status; }, 30000)) << Narrow(Status());
        m_started = std::chrono::steady_clock::now();
        RunEventsUntil([&] { return Elapsed() >= seconds; }, int(seconds * 1000) + 1000);
    }
    double Elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count(); }
    void Stop() {
        Click(m_dlg->stop_btn.get());
        m_stopped = Elapsed();
        EXPECT_FALSE(Running());
        EXPECT_TRUE(m_dlg->start_btn->isEnabled());
    }

    // A filter of the engine's graph by its name, held; empty when the graph has none.
    kaze::com_ptr<IBaseFilter> EngineFilter(const wchar_t* name) const {
        kaze::com_ptr<TWCore::ICoreSettings> settings;
        kaze::com_ptr<IGraphBuilder> graph;
        kaze::com_ptr<IBaseFilter> filter;
        if (SUCCEEDED(m_dlg->pCore->QueryInterface(TWCore::IID_ICoreSettings, reinterpret_cast<void**>(settings.out()))) &&
            SUCCEEDED(settings->GetGraphBuilder(graph.out())) && graph)
            graph->FindFilterByName(name, filter.out());
        return filter;
    }

    std::string SessionLog() const {
        for (const auto& entry : fs::directory_iterator(m_videos))
            if (entry.path().filename().string().rfind("kaze_session_", 0) == 0) return ReadAsText(entry.path());
        return {};
    }

    fs::path m_videos;
    std::chrono::steady_clock::time_point m_started;
    double m_stopped = 0;
};

// Catches: a file session whose FLV misses sound or pictures, runs short or long, holds a picture
// our decoder refuses, or whose statistics never reach the session log.
TEST_F(HalvaneSessionE2e, Vp6WithMp3ToAFile) {
    CTabSettings& panel = Open();
    Choose(panel.video_format_combo.get(), u"VP6");
    Choose(panel.audio_format_combo.get(), u"Mp3");
    Tick(panel.save_to_file_check.get(), true);
    Type(panel.save_to_file_edit.get(), u"pattern.flv");
    AnswerEveryBox boxes;
    Click(m_dlg->start_btn.get());
    ASSERT_TRUE(Running());
    RunSession(u"Encoding to file...", 5.0);
    Stop();
    EXPECT_EQ(boxes.seen.size(), 0u);

    const test_support::FlvCounts counts = test_support::CheckVp6Mp3Flv((m_videos / "pattern.flv").string(), 320, 240);
    EXPECT_GT(counts.video, 30);
    EXPECT_GT(counts.audio, 30);
#if !defined(__SANITIZE_THREAD__)  // under the race checker the encoder runs far below real time
    EXPECT_NEAR(counts.lastTime / 1000.0, m_stopped, 1.0);
#endif
    const std::string log = SessionLog();
    EXPECT_NE(log.find("Video 1:"), std::string::npos) << log;
    EXPECT_NE(log.find("Audio  :"), std::string::npos) << log;
}

// Catches: two streams that do not reach their files and the server under their own names and
// sizes, and a connection made by hand that Start drops and makes again.
TEST_F(HalvaneSessionE2e, H264WithAacInTwoRowsOverAConnectionMadeByHand) {
    if (!media_probe::Available()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    std::string error;
    auto server = halvane::peers::PeerProcess::ScriptedServer("publish_ok", &error);
    ASSERT_TRUE(server) << error;
    CTabSettings& panel = Open();
    Choose(panel.video_format_combo.get(), u"H.264");
    Choose(panel.audio_format_combo.get(), u"AAC");
    Tick(panel.rowChecks[1].get(), true);
    Type(panel.rowWidths[1].get(), u"160");
    Type(panel.rowHeights[1].get(), u"120");
    Tick(panel.save_to_file_check.get(), true);
    Type(panel.save_to_file_edit.get(), u"out%i.f4v");
    Tick(panel.stream_to_server_check.get(), true);
    Type(panel.primary_url_edit.get(), u"rtmp://127.0.0.1:" + Port(*server) + u"/live");
    Type(panel.stream_edit.get(), u"live%i");

    AnswerEveryBox boxes;
    Click(panel.connect_btn.get());
    ASSERT_TRUE(RunEventsUntil([&] { return Status() == u"Connected"; })) << Narrow(Status());
    EXPECT_EQ(panel.connect_btn->text(), "Disconnect");
    Click(m_dlg->start_btn.get());
    ASSERT_TRUE(Running());
    RunSession(u"Encoding to file and Streaming to Primary...", 4.0);
    Stop();
    for (const auto& box : boxes.seen) ADD_FAILURE() << Narrow(box.title) << ": " << Narrow(box.text);

    // Both streams went out, pictures and sound on a message stream each, over the one connection
    // made by hand.
    const struct {
        const char *stream, *name;
    } published[] = {{"\"stream\": 1,", "\"live1?"}, {"\"stream\": 2,", "\"live2?"}};
    for (const auto& p : published) {
        EXPECT_NE(server->WaitForRecord({"\"name\": \"publish\"", p.stream, p.name}), "") << p.name;
        for (const char* type : {"\"type\": 8,", "\"type\": 9,"})
            EXPECT_NE(server->WaitForRecord({"\"kind\": \"msg\"", type, p.stream}), "") << p.name << type;
    }
    int accepted = 0;
    for (const std::string& line : server->RecordLines())
        accepted += line.find("\"kind\": \"accept\"") != std::string::npos;
    EXPECT_EQ(accepted, 1);
    stream_checks::ExpectH264WithAAC((m_videos / "out1.f4v").string(), 320, 240, m_home);
    stream_checks::ExpectH264WithAAC((m_videos / "out2.f4v").string(), 160, 120, m_home);
}

// Catches: server user information reaching a log line, the log panel, the status row, a message
// box, the usage report or any file but the private start-up profile; and a publish to a stock
// server that it does not record whole.
TEST_F(HalvaneSessionE2e, NginxRecordsWhileUserInformationShowsNowhere) {
    if (!media_probe::Available()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    std::string error;
    auto nginx = halvane::peers::PeerProcess::Start("nginx_fixture.py", {}, &error);
    ASSERT_TRUE(nginx) << error;
    UTSetOptIn(1);  // the usage report is written, so its lines can be searched
    CTabSettings& panel = Open();
    Choose(panel.video_format_combo.get(), u"H.264");
    Choose(panel.audio_format_combo.get(), u"AAC");
    Tick(panel.save_to_file_check.get(), true);
    Type(panel.save_to_file_edit.get(), u"kept.f4v");
    Tick(panel.stream_to_server_check.get(), true);
    Type(panel.primary_url_edit.get(), u"rtmp://127.0.0.1:" + Port(*nginx) + u"/live");
    // A URL never carries credentials: the client refuses this server, and says so.
    Type(panel.backup_url_edit.get(), u"rtmp://user:secret@127.0.0.1:" + Port(*nginx) + u"/live");
    Type(panel.stream_edit.get(), u"live%i");

    AnswerEveryBox boxes;
    std::vector<std::u16string> statuses;
    Click(m_dlg->start_btn.get());
    ASSERT_TRUE(Running());
    ASSERT_TRUE(RunEventsUntil([&] {
        statuses.push_back(Status());
        return Status() == u"Encoding to file and Streaming to Primary...";
    }, 30000)) << Narrow(Status());
    m_started = std::chrono::steady_clock::now();
    RunEventsUntil([&] {
        statuses.push_back(Status());
        return Elapsed() > 4.0;
    }, 6000);
    Stop();
    statuses.push_back(Status());
    statuses.push_back(m_dlg->TabLog()->LogView()->GetText());
    Finish();  // the start-up profile is written at the end

    ASSERT_TRUE(stream_checks::WaitForNginxPublishEnd(*nginx));
    stream_checks::ExpectH264WithAAC(stream_checks::NginxRecording(*nginx, "live1"), 320, 240, m_home);
    stream_checks::ExpectH264WithAAC((m_videos / "kept.f4v").string(), 320, 240, m_home);

    EXPECT_FALSE(boxes.seen.empty()) << "the refused server is reported";
    for (const auto& box : boxes.seen) {
        EXPECT_EQ(box.title.find(u"secret"), std::u16string::npos) << Narrow(box.title);
        EXPECT_EQ(box.text.find(u"secret"), std::u16string::npos) << Narrow(box.text);
    }
    for (const auto& status : statuses) EXPECT_EQ(status.find(u"secret"), std::u16string::npos) << Narrow(status);
    bool profile = false, report = false;
    for (const auto& entry : fs::recursive_directory_iterator(m_home)) {
        if (!entry.is_regular_file()) continue;
        const std::string text = ReadAsText(entry.path());
        report = report || entry.path().filename() == "report.log";
        if (entry.path().filename() == "startup.xml") {
            profile = true;
            EXPECT_NE(text.find("secret"), std::string::npos) << "the profile keeps the URL as typed";
            EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
            continue;
        }
        EXPECT_EQ(text.find("secret"), std::string::npos) << entry.path() << "\n" << text.substr(0, 4000);
    }
    EXPECT_TRUE(profile);
    EXPECT_TRUE(report) << "the usage report was written";
    EXPECT_NE(SessionLog().find("***@127.0.0.1"), std::string::npos) << "the profile in the session log is masked";
}

// Catches: a vanished device that leaves the session running, says the wrong thing, or leaves no
// preview behind.
TEST_F(HalvaneSessionE2e, AVanishingToneStopsTheSessionAndThePreviewReturns) {
    CTabSettings& panel = Open();
    Tick(panel.save_to_file_check.get(), true);
    Type(panel.save_to_file_edit.get(), u"cut.flv");
    AnswerEveryBox boxes;
    {
        // Read as the session's capture starts; the preview started after the loss keeps its tone.
        // Set by call: the preview's capture threads read the switches meanwhile.
        ScopedTestSwitch lose("HALVANE_TEST_LOSE_AFTER_MS", "2000");
        ScopedTestSwitch kind("HALVANE_TEST_LOSE_KIND", "sound");
        Click(m_dlg->start_btn.get());
        ASSERT_TRUE(Running());
        ASSERT_TRUE(RunEventsUntil([&] { return Status() == u"Encoding to file..." || !boxes.seen.empty(); }));
    }
    const kaze::com_ptr<IBaseFilter> sessionSource = EngineFilter(L"AUDIO SOURCE");
    ASSERT_TRUE(sessionSource);
    ASSERT_TRUE(EngineFilter(L"Audio Encoder"));
    ASSERT_TRUE(RunEventsUntil([&] { return !boxes.seen.empty(); }, 30000));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, u"Problem capturing audio/video data");
    EXPECT_EQ(boxes.seen[0].text, u"Encoding process is stopped due to audio/video device removal. Please attach the "
                                  u"capture device and start encoding again");
    EXPECT_FALSE(Running());
    EXPECT_TRUE(m_dlg->start_btn->isEnabled());
    EXPECT_FALSE(m_dlg->stop_btn->isEnabled());
    // The preview runs again on a sound source of its own.
    const kaze::com_ptr<IBaseFilter> previewSource = EngineFilter(L"AUDIO SOURCE");
    ASSERT_TRUE(previewSource);
    EXPECT_NE(previewSource.get(), sessionSource.get());
    EXPECT_TRUE(RunEventsUntil([&] {
        FILTER_STATE state = State_Stopped;
        return SUCCEEDED(previewSource->GetState(0, &state)) && state == State_Running;
    }));
    EXPECT_FALSE(EngineFilter(L"Audio Encoder"));
    EXPECT_NE(SessionLog().find("Problem capturing audio/video data"), std::string::npos);
}

}  // namespace
