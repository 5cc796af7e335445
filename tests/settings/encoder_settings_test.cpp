// The advanced encoder settings and burn-in position records: texts to indices and back.
#include "settings/encoder_settings.h"

#include <gtest/gtest.h>

namespace {
using WS = velkor::common::TWString<wchar_t>;
}

// Catches: case-sensitive or trimmed matching, a failed setter touching other fields, and a getter
// reading outside its list after a failed setter.
TEST(EncoderSettingsTest, Vp6SettingsTable) {
    // The fields hold list positions, not the values themselves: 4 stands for "5 seconds" and 0
    // for "1 Second".
    EncoderSettings s;
    EXPECT_EQ((std::vector<int>{s.m_keyframeFrequency, s.m_quality, s.m_noiseReduction, s.m_datarateWindow,
                                s.m_cpuUsage}),
              (std::vector<int>{4, 2, 0, 2, 3}));
    EXPECT_TRUE(s.setKeyframeFrequency(WS(L"5 seconds")));
    EXPECT_EQ(s.m_keyframeFrequency, 4);
    EXPECT_TRUE(s.setKeyframeFrequency(WS(L"1 Second")));
    EXPECT_EQ(s.m_keyframeFrequency, 0);
    EXPECT_TRUE(s.setNoiseReduction(WS(L"Low")));
    // Each setting has its own list, so "Low" is 2 here but 1 for CPU usage. An index must not be
    // carried from one setting to another.
    EXPECT_EQ(s.m_noiseReduction, 2);
    EXPECT_TRUE(s.setCPUUsage(WS(L"Low")));
    EXPECT_EQ(s.m_cpuUsage, 1);
    EXPECT_TRUE(s.setNoiseReduction(WS(L"average")));
    EXPECT_EQ(s.m_noiseReduction, 3);
    EXPECT_TRUE(s.setCPUUsage(WS(L"AVERAGE")));
    EXPECT_EQ(s.m_cpuUsage, 2);

    // The whole text must match apart from case: a bare number, a missing plural or a leading
    // blank is refused. A failure stores -1 and does not keep the earlier index.
    for (const wchar_t* bad : {L"5", L"5 Second", L" 5 Seconds", L""}) {
        EXPECT_FALSE(s.setKeyframeFrequency(WS(bad))) << bad;
        EXPECT_EQ(s.m_keyframeFrequency, -1);
    }
    EXPECT_EQ(s.m_cpuUsage, 2);  // untouched by the failures
    // With the index at -1 the getter leaves the caller's text as it was, so old text can survive
    // the call.
    WS text(L"kept");
    s.getKeyframeFrequency(text);
    EXPECT_EQ(text, L"kept");
    s.getCPUUsage(text);
    EXPECT_EQ(text, L"Average");
    s.SetDefaultValues();
    s.getQuality(text);
    EXPECT_EQ(text, L"Good Quality - Good Framerate");
}

// Catches: a level chosen by float order, 1b mishandled, a profile text with a blank accepted.
TEST(EncoderSettingsTest, H264SettingsTable) {
    H264EncoderSettings s;
    EXPECT_EQ(s.Level(), 3.1f);
    EXPECT_EQ(s.m_profile, H264EncoderSettings::kBaseline);
    for (const wchar_t* main : {L"main", L"MAIN", L"Main"}) {
        EXPECT_TRUE(s.setProfile(WS(main)));
        EXPECT_EQ(s.m_profile, H264EncoderSettings::kMain);
    }
    EXPECT_FALSE(s.setProfile(WS(L" Main")));
    // A failed profile is stored as 2, not as the -1 used by the other setters.
    EXPECT_EQ(s.m_profile, 2);
    WS text(L"kept");
    s.getProfile(text);  // no profile text: unchanged (and reported)
    EXPECT_EQ(text, L"kept");

    EXPECT_TRUE(s.setLevel(WS(L"1B")));
    // Level 1b is held as the number 1.6 but sits at index 1, so levels have to be ordered by
    // index and not by number.
    EXPECT_EQ(s.Level(), 1.6f);
    EXPECT_EQ(s.LevelIndex(), 1);
    s.getLevel(text);
    EXPECT_EQ(text, L"1b");
    // "1.6" is refused as text although it is the number stored for 1b.
    for (const wchar_t* bad : {L"1.05", L"3.3", L"1.6"}) {
        EXPECT_FALSE(s.setLevel(WS(bad))) << bad;
        EXPECT_EQ(s.Level(), -1.0f);
        s.getLevel(text);
        EXPECT_EQ(text, L"1b");
    }
    EXPECT_TRUE(s.SetLevelIndex(13));
    s.getLevel(text);
    EXPECT_EQ(text, L"4.2");
    // Index 15 is level 5.1, so 16 is the first one out of range.
    EXPECT_FALSE(s.SetLevelIndex(16));

    // Unknown or empty text gives index 9 and no error, so the result alone cannot reveal a bad
    // level.
    EXPECT_EQ(H264EncoderSettings::GetLevelIndex(WS(L"6.0")), 9);
    EXPECT_EQ(H264EncoderSettings::GetLevelIndex(WS(L"")), 9);
    EXPECT_EQ(H264EncoderSettings::GetLevelIndex(WS(L"1b")), 1);
    EXPECT_EQ(H264EncoderSettings::GetLevelIndex(WS(L"5.1")), 15);
    EXPECT_TRUE(s.setKeyframeFrequency(WS(L"10 SECONDS")));
    EXPECT_EQ(s.m_keyframeFrequency, 9);
}

TEST(EncoderSettingsTest, TimecodePositionTable) {
    TimecodePosition p;
    EXPECT_EQ(p.m_row, 0);
    EXPECT_EQ(p.m_column, 0);
    EXPECT_TRUE(p.setTimecodeRow(WS(L"top")));
    EXPECT_TRUE(p.setTimecodeColumn(WS(L"Right")));
    EXPECT_EQ(p.m_row, 2);
    EXPECT_EQ(p.m_column, 2);
    // A failed row becomes -1, while the column set before keeps its 2.
    EXPECT_FALSE(p.setTimecodeRow(WS(L"Centre")));
    EXPECT_EQ(p.m_row, -1);
    EXPECT_EQ(p.m_column, 2);
    WS text(L"kept");
    p.getTimecodeRow(text);
    EXPECT_EQ(text, L"kept");
    p.getTimecodeColumn(text);
    EXPECT_EQ(text, L"Right");
}
