// The presets reader: root check, the pairing of bit rates and sizes, advanced blocks by format, and
// files that break off.
#include "settings/presets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/files/file_system.h"
#include "settings/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class PresetsTest : public TempFolderTest {
protected:
    fs::path path() const { return dir / "presets.xml"; }
    int32_t Parse(Presets& presets, const std::string& text) {
        settings_test::Put(path(), text);
        std::unique_ptr<ITWFileReadOnly> file(PlatformFileManager::FileOpenReadOnly(path().wstring()));
        EXPECT_NE(file, nullptr);
        return presets.parse(file.get());
    }

};

const char* const kTwoPresets = R"(<halvane_preset>
  <preset>
    <name>High</name><description>Two sizes</description>
    <video>
      <format>h.264</format>
      <advanced><profile>Main</profile><level>4.1</level><keyframe_frequency>2 Seconds</keyframe_frequency></advanced>
      <size><width>640</width><height>480</height></size>
      <frame_rate>30</frame_rate>
      <datarate>500;300;150</datarate>
      <outputsize>640x480;;320x240;</outputsize>
    </video>
    <audio><sample_rate>44100</sample_rate><channels>2</channels><format>AAC</format><datarate>96</datarate></audio>
  </preset>
  <other/>
  <preset>
    <name>Low</name>
    <video>
      <format>VP6</format>
      <advanced><quality>Avg Quality - Great Framerate</quality></advanced>
      <size><width>wide</width><height>99999999999999</height></size>
      <datarate>200</datarate>
      <outputsize>640X480</outputsize>
    </video>
  </preset>
)";

}  // namespace

// Catches: a surplus bit rate paired with nothing, an upper-case X splitting a size, a lower-case
// format missing its advanced block, missing advanced children keeping stale values.
TEST_F(PresetsTest, ReadsPresetsInOrder) {
    Presets presets;
    ASSERT_EQ(Parse(presets, std::string(kTwoPresets) + "</halvane_preset>"), 0);
    ASSERT_EQ(presets.m_presets.size(), 2u);
    const Preset& high = presets.m_presets[0];
    EXPECT_EQ(high.m_name, L"High");
    EXPECT_EQ(high.m_description, L"Two sizes");
    EXPECT_EQ(high.m_frameSize, L"640x480");
    EXPECT_EQ(high.m_frameRate, L"30");
    ASSERT_EQ(high.m_bitrateSizes.size(), 2u);
    EXPECT_EQ(high.m_bitrateSizes[0].m_bitrate, L"500");
    EXPECT_EQ(high.m_bitrateSizes[0].m_size.m_width, L"640");
    EXPECT_EQ(high.m_bitrateSizes[1].m_bitrate, L"300");
    EXPECT_EQ(high.m_bitrateSizes[1].m_size.m_height, L"240");
    EXPECT_EQ(high.m_h264Settings.m_profile, H264EncoderSettings::kMain);
    EXPECT_EQ(high.m_h264Settings.Level(), 4.1f);
    EXPECT_EQ(high.m_h264Settings.m_keyframeFrequency, 1);
    EXPECT_EQ(high.m_vp6Settings.m_quality, 2);  // untouched
    EXPECT_EQ(high.m_audioFormat, L"AAC");
    EXPECT_EQ(high.m_channels, L"2");

    const Preset& low = presets.m_presets[1];
    EXPECT_EQ(low.m_frameSize, L"0x2147483647");  // no number gives 0; a long one saturates
    ASSERT_EQ(low.m_bitrateSizes.size(), 1u);
    EXPECT_EQ(low.m_bitrateSizes[0].m_size.m_width, L"640X480");
    EXPECT_EQ(low.m_bitrateSizes[0].m_size.m_height, L"");
    EXPECT_EQ(low.m_vp6Settings.m_quality, 3);
    EXPECT_EQ(low.m_vp6Settings.m_cpuUsage, -1);  // missing child passed as an empty text
    EXPECT_EQ(low.m_h264Settings.LevelIndex(), 9);
    EXPECT_TRUE(low.m_audioFormat.empty());

    // Appending, not replacing; a file cut after two presets keeps both.
    EXPECT_EQ(Parse(presets, kTwoPresets), 0);
    EXPECT_EQ(presets.m_presets.size(), 4u);
    EXPECT_EQ(presets.m_presets[3].m_name, L"Low");
}

TEST_F(PresetsTest, RootTable) {
    Presets presets;
    EXPECT_EQ(Parse(presets, "<halvane_preset></halvane_preset>"), 0);
    EXPECT_EQ(Parse(presets, "<Halvane_Preset><preset/></Halvane_Preset>"), -1);
    EXPECT_EQ(Parse(presets, "not xml"), -1);
    EXPECT_TRUE(presets.m_presets.empty());

    settings_test::Put(path(), "<halvane_preset><preset><name>C</name></preset></halvane_preset>");
    FILE* stream = std::fopen(path().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(presets.parse(stream), 0);
    std::fclose(stream);
    ASSERT_EQ(presets.m_presets.size(), 1u);
    EXPECT_EQ(presets.m_presets[0].m_name, L"C");
}
