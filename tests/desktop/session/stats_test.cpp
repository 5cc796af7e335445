// The statistics tabs: what each shows for the engine's records and the tables they give at a stop.
#include <gtest/gtest.h>

#include <memory>

#include "desktop/shell/framework_adapters.h"
#include "desktop/qt_test_support.h"
#include "desktop/session/stats_panels.h"
#include "platform/ui/app_shell.h"

namespace {

using mrkui::controls::UI_StaticText;

// Each test first calls Build, which turns a real layout resource into widgets and fills m_ids,
// and only then makes a panel on that map. The panel writes to the controls by id, and Shown reads
// the same controls back, so the checks cover the layout's ids as well as the panel's formatting.
class StatsTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::QtApp(); }
    void Build(const char* layout) {
        std::string bytes;
        ASSERT_TRUE(zep::app::ReadResource(layout, "xml", bytes));
        m_root.reset(mrkui::ui::UI_NodeBuilder(bytes).Build(m_ids, {}));
        ASSERT_NE(m_root, nullptr);
    }
    std::u16string Shown(const char* id) {
        return mrkui::ui::GetTypedControlForID<UI_StaticText>(m_ids, id)->GetText();
    }

    // Declared before m_root, so on destruction the widgets go first, while the map that refers to
    // them still exists.
    mrkui::ui::IdMap m_ids;
    std::unique_ptr<QWidget> m_root;
};

// The arguments are positional and mostly plain ints: video time in ms and Kbps, then input rate
// and drops, output rate and drops, then audio time in ms and Kbps. Swapping two of them still
// compiles.
TWCore::tStreamStats Block(int ms, int kbps, double inFps, int inDrops, double outFps, int outDrops, int audioMs,
                           int audioKbps) {
    TWCore::tStreamStats s;
    s.videoTimeEncoded = ms;
    s.videoBitrate = kbps;
    s.inputFrameRate = inFps;
    s.inputFramesDropped = inDrops;
    s.outputFrameRate = outFps;
    s.outputFramesDropped = outDrops;
    s.audioTimeEncoded = audioMs;
    s.audioBitrate = audioKbps;
    return s;
}

TEST(ConvertToSecondsTest, HoursMinutesAndSeconds) {
    // 3725000 ms is 3725 s: one hour takes 3600, and the remaining 125 s are 2 minutes and 5
    // seconds.
    EXPECT_EQ(DialogStatsEncoding::ConvertToSeconds(3725000), L"1:02:05");
    EXPECT_EQ(DialogStatsEncoding::ConvertToSeconds(0), L"0:00:00");
    // Part seconds are cut off, not rounded: 59.999 s stays at 59 and does not turn into a full
    // minute.
    EXPECT_EQ(DialogStatsEncoding::ConvertToSeconds(59999), L"0:00:59");
    // The hours are neither padded nor limited to one digit.
    EXPECT_EQ(DialogStatsEncoding::ConvertToSeconds(36000000), L"10:00:00");
}

TEST_F(StatsTest, EncodingTableForThreeStreams) {
    Build("EncoderStats");
    DialogStatsEncoding panel(m_ids);
    LUMETRAK::tLumetrakEncStats record;
    EXPECT_TRUE(panel.GetStats(record).empty()) << "nothing before the first update";
    EXPECT_EQ(record.streamCount, 0);

    TWCore::tEncodingStats stats;
    stats.nStreams = 3;
    // Each stream gets its own bit rate and drop counts, and the averages differ from the current
    // values, so a swapped row, column or half of the table would show up in the text.
    for (int i = 0; i < 3; ++i) {
        stats.current[i] = Block(3725000, 500 * (i + 1), 29.97, i, 25.0, 2 * i, 3725000, 96);
        // The negative video time must come out as 0:00:00 in the average half, not as a negative
        // clock.
        stats.average[i] = Block(-5, 400 * (i + 1), 30.0, 0, 24.5, i, 1000, 64);
    }
    panel.UpdateStats(&stats, true, true);
    // The ids count streams from 1 while the array counts from 0, so video2 is current[1] with 500
    // * 2 = 1000.
    EXPECT_EQ(Shown("current_video2_bitrate"), u"1000 Kbps");
    EXPECT_EQ(Shown("average_video1_duration"), u"0:00:00");
    EXPECT_EQ(Shown("current_input_video1_fps"), u"29.97");
    // One call does two things: it returns the text table and fills the record that the checks
    // below read.
    const std::wstring table = panel.GetStats(record);
    const std::wstring expected =
        L"\r\n\r\n================== Encoding Statistics ====================\r\n"
        L"                        Current                         \r\n"
        L"                                        Input               Output\r\n"
        L"              Time    Bit Rate     Drops      fps     Drops      fps \r\n"
        L"Audio  :   1:02:05     96 Kbps         0\r\n"
        L"Video 1:   1:02:05    500 Kbps         0    29.97         0    25.00\r\n"
        L"Video 2:   1:02:05   1000 Kbps         1    29.97         2    25.00\r\n"
        L"Video 3:   1:02:05   1500 Kbps         2    29.97         4    25.00\r\n"
        L"\r\n"
        L"                        Average                          \r\n"
        L"                                        Input               Output\r\n"
        L"              Time    Bit Rate     Drops      fps     Drops      fps \r\n"
        L"Audio  :   0:00:01     64 Kbps         0\r\n"
        L"Video 1:   0:00:00    400 Kbps         0    30.00         0    24.50\r\n"
        L"Video 2:   0:00:00    800 Kbps         0    30.00         1    24.50\r\n"
        L"Video 3:   0:00:00   1200 Kbps         0    30.00         2    24.50\r\n"
        L"===========================================================\r\n\r\n";
    EXPECT_EQ(table, expected);
    // The record holds the averages, not the current values: stream 3 has 400 * 3 = 1200 Kbps
    // where its current rate is 1500, and stream 2 has 1 output drop where its current count is 2.
    EXPECT_EQ(record.streamCount, 3);
    EXPECT_EQ(record.video[2].bitrate, L"1200 Kbps");
    EXPECT_EQ(record.video[1].outputFrameDrops, L"1");
    EXPECT_EQ(record.audio.encodeTime, L"0:00:01");

    // The reset blanks the controls and also forgets that an update ever came, which is why the
    // next GetStats is empty again.
    panel.ResetCounters();
    EXPECT_EQ(Shown("current_video1_duration"), u"");
    EXPECT_TRUE(panel.GetStats(record).empty()) << "a stop before the first tick gives no table";
}

TEST_F(StatsTest, SoundOnlyLeavesVideoRowsEmptyAndElevenStreamsStayInThreeRows) {
    Build("EncoderStats");
    DialogStatsEncoding panel(m_ids);
    TWCore::tEncodingStats stats;
    stats.nStreams = 1;
    stats.current[0] = stats.average[0] = Block(5000, 300, 30, 1, 30, 1, 5000, 128);
    // With the second argument false the video values in the block are ignored, although they are
    // filled in.
    panel.UpdateStats(&stats, false, true);
    EXPECT_EQ(Shown("current_video1_duration"), u"");
    EXPECT_EQ(Shown("current_audio_bitrate"), u"128 Kbps");
    LUMETRAK::tLumetrakEncStats record;
    const std::wstring table = panel.GetStats(record);
    // 60 blanks is the width of a filled video row after its label: 10 for the time, 12 for the
    // bit rate, then 10 and 9 for each pair of drops and fps. The line therefore keeps its length.
    EXPECT_NE(table.find(L"Video 1:" + std::wstring(60, L' ') + L"\r\n"), std::wstring::npos) << "one empty video line";
    EXPECT_EQ(table.find(L"Video 2:"), std::wstring::npos);

    // More streams than the layout has rows: the panel must show the first three and report a
    // count of 3, not 11.
    stats.nStreams = 11;
    for (int i = 0; i < TWCore::kMaxStreams; ++i) stats.current[i] = stats.average[i] = Block(1000, 100 + i, 30, 0, 30, 0, 0, 0);
    panel.UpdateStats(&stats, true, false);
    // The third row is stream index 2, so its rate is 100 + 2.
    EXPECT_EQ(Shown("current_video3_bitrate"), u"102 Kbps");
    const std::wstring clamped = panel.GetStats(record);
    EXPECT_EQ(record.streamCount, 3);
    EXPECT_NE(clamped.find(L"Video 3:"), std::wstring::npos);
    EXPECT_EQ(clamped.find(L"Video 4:"), std::wstring::npos);
}

TEST_F(StatsTest, PublishingShowsEachServerOrZeros) {
    Build("ServerStats");
    DialogStatsServer panel(m_ids);
    LUMETRAK::tLumetrakPubStats record;
    EXPECT_TRUE(panel.GetStats(record).empty());

    DialogStatsServer::Statistics stats;
    // The key holds the address as UTF-8 bytes, while UpdateStats is given wide text. The entry is
    // found only if the panel converts between the two, which the accented letter puts to the
    // test.
    auto& primary = stats["rtmp://h\xC3\xA9/live"];
    primary.state = 1;
    // The second number is the buffer in seconds, the fifth the bandwidth in bytes per second and
    // the last the frame drops. 62500 * 8 / 1000 gives 500 Kbps and 10000 gives 80.
    primary.streams["a"] = {0, 1.5, 0, 0, 62500, 3};
    primary.streams["b"] = {0, 4.25, 0, 0, 10000, 7};
    primary.streams["c"] = {1, 9.0, 0, 0, 99999, 9};  // not publishing: not counted
    panel.UpdateStats(&stats, L"rtmp://h\u00e9/live", L"");
    // With two counted streams the figures of "b" are shown, not a sum, which would be 580 Kbps.
    EXPECT_EQ(Shown("primary_bw_static"), u"80 Kbps");
    EXPECT_EQ(Shown("primary_buffer_static"), u"4.25 Sec");
    EXPECT_EQ(Shown("primary_frame_drops_static"), u"7");
    EXPECT_EQ(Shown("backup_bw_static"), u"0 Kbps");
    EXPECT_EQ(Shown("backup_buffer_static"), u"0.00 Sec");
    EXPECT_EQ(Shown("backup_frame_drops_static"), u"0");

    primary.streams.erase("b");
    panel.UpdateStats(&stats, L"rtmp://h\u00e9/live", L"");
    EXPECT_EQ(Shown("primary_bw_static"), u"500 Kbps");
    // The server's own state overrides its streams: "a" is still listed with its 500 Kbps, yet
    // zeros are shown.
    primary.state = 2;  // reconnecting
    panel.UpdateStats(&stats, L"rtmp://h\u00e9/live", L"");
    EXPECT_EQ(Shown("primary_bw_static"), u"0 Kbps");
    EXPECT_EQ(Shown("primary_buffer_static"), u"0.00 Sec");

    // Zeros still make a table, because an update has arrived; only a panel without one since its
    // start or reset returns empty text.
    const std::wstring table = panel.GetStats(record);
    EXPECT_EQ(table,
              L"\r\n================= Publishing Statistics ===================\r\n"
              L"         Bandwidth     Buffer   Frame Drops\r\n"
              L"Primary:    0 Kbps    0.00 Sec         0\r\n"
              L"Backup :    0 Kbps    0.00 Sec         0\r\n"
              L"===========================================================\r\n\r\n");
    EXPECT_EQ(record.primary.buffer, L"0.00 Sec");
    panel.ResetCounters();
    EXPECT_TRUE(panel.GetStats(record).empty());
}

}  // namespace
