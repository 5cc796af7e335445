// Halvane started with "/p" on a profile, on a virtual X server, in a private home: ended by SIGTERM,
// it writes the settings it closed with back into that profile.
#include <memory>
#include <string>
#include <vector>

#include "e2e/program_rig.h"
#include "e2e/x_windows.h"
#include "settings/startup_profile.h"

namespace e2e {
namespace {

std::unique_ptr<CStartupProfile> ReadProfile(const fs::path& file) {
    auto profile = std::make_unique<CStartupProfile>();
    profile->Initialize(CStartupProfile::WString(file.wstring()));
    CStartupProfile::WString title, text;
    if (profile->Read(title, text) < 0) {
        ADD_FAILURE() << file << " is no profile: " << std::string(text.begin(), text.end());
        return nullptr;
    }
    return profile;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string Sizes(const CStartupProfile& p) {
    std::string out;
    for (const auto& size : p.m_outputSizes) out += Narrow(size.m_width) + "x" + Narrow(size.m_height) + ";";
    return out;
}

std::string Rates(const CStartupProfile& p) {
    std::string out;
    for (const auto& rate : p.m_videoDatarates) out += Narrow(rate) + ";";
    return out;
}

const char* const kProfile = R"(<?xml version="1.0" encoding="UTF-8"?>
<halvane_profile>
    <preset><name>Custom</name><description></description></preset>
    <capture>
        <video>
            <device>Halvane Test Pattern</device>
            <frame_rate>15</frame_rate>
            <size><width>640</width><height>480</height></size>
        </video>
        <audio>
            <device>Halvane Test Tone</device>
            <sample_rate>44100</sample_rate>
            <channels>2</channels>
            <input_volume>60</input_volume>
        </audio>
    </capture>
    <encode>
        <video>
            <format>H.264</format>
            <datarate>800;500;200;</datarate>
            <outputsize>640x480;320x240;160x120;</outputsize>
            <advanced>
                <profile>Main</profile>
                <level>3.1</level>
                <keyframe_frequency>2 Seconds</keyframe_frequency>
            </advanced>
        </video>
        <audio><format>AAC</format><datarate>96</datarate></audio>
    </encode>
    <output>
        <rtmp>
            <url>rtmp://127.0.0.1:1935/live</url>
            <backup_url>rtmp://127.0.0.1:1936/live</backup_url>
            <stream>show%i</stream>
        </rtmp>
        <file><path>show_%I.f4v</path></file>
    </output>
</halvane_profile>
)";

class HalvaneProfileTest : public ProgramRig {};

// Catches: a profile named with "/p" that is not the one written back, settings lost or changed
// between the panels and the file (devices, codec, the three rows, both outputs), the mode its
// user gave the file taken away, and a program that dies of the signal instead of closing down.
TEST_F(HalvaneProfileTest, WritesTheProfileItWasStartedWithBackAtSigterm) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr) << "run on an X server (tests/on_virtual_x.sh)";
    const fs::path file = home / "profiles" / "show.xml";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << kProfile;
    const fs::perms sharedWithGroup = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(file, sharedWithGroup);
    const auto given = ReadProfile(file);
    ASSERT_TRUE(given);

    std::vector<std::string> extra = {"DISPLAY=" + std::string(display), "QT_QPA_PLATFORM=xcb",
                                      "XDG_DATA_HOME=" + (home / "data").string()};
    if (const char* auth = std::getenv("XAUTHORITY")) extra.push_back("XAUTHORITY=" + std::string(auth));
    const tChild child = Start("halvane", {"/P", "ignored.xml", "/p", file.string()}, extra);
    ASSERT_GT(child.pid, 0);
    // The usage-report question opens from the start-up timer: the event loop runs, so the signal
    // is taken as a quit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    bool up = false;
    while (!(up = WindowViewable("Halvane Usage Report")) && std::chrono::steady_clock::now() < deadline &&
           Alive(child.pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(up) << "no usage-report question";
    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    const tRun run = Wait(child);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const auto written = ReadProfile(file);
    ASSERT_TRUE(written);
    const CStartupProfile& a = *given;
    const CStartupProfile& b = *written;
    EXPECT_EQ(Narrow(b.m_videoDevice), "Halvane Test Pattern");
    EXPECT_EQ(Narrow(b.m_audioDevice), "Halvane Test Tone");
    EXPECT_TRUE(b.m_videoEnabled && b.m_audioEnabled);
    EXPECT_EQ(b.m_videoFormat, 2);
    EXPECT_EQ(Narrow(b.m_videoWidth) + "x" + Narrow(b.m_videoHeight), "640x480");
    EXPECT_EQ(Rates(b), Rates(a));
    EXPECT_EQ(Rates(b), "800;500;200;");
    EXPECT_EQ(Sizes(b), "640x480;320x240;160x120;");
    EXPECT_EQ(b.m_audioFormat, a.m_audioFormat);
    EXPECT_EQ(Narrow(b.m_audioDatarate), "96");
    EXPECT_TRUE(b.m_streamEnabled && b.m_fileEnabled);
    EXPECT_EQ(Narrow(b.m_serverUrl), "rtmp://127.0.0.1:1935/live");
    EXPECT_EQ(Narrow(b.m_backupServerUrl), "rtmp://127.0.0.1:1936/live");
    EXPECT_EQ(Narrow(b.m_streamName), "show%i");
    EXPECT_EQ(Narrow(b.m_filePath), "show_%I.f4v");
    // Written by the program, not left as given: the six metadata items of every start are in it.
    std::vector<std::string> keys;
    for (const auto& [key, value] : b.m_metadata) keys.push_back(Narrow(key));
    EXPECT_EQ(keys, (std::vector<std::string>{"author", "copyright", "description", "keywords", "rating", "title"}));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, sharedWithGroup);
    // The start-up profile of the user's folders is not the one written.
    EXPECT_FALSE(fs::exists(home / "config" / "Velkor" / "Halvane 3.1" / "startup.xml"));
}

}  // namespace
}  // namespace e2e
