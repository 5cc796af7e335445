// The settings panel's frame: every control bound by kind, the small answers, the exchange between
// controls and members, and the defaults.
#include <gtest/gtest.h>

#include <QTest>

#include <array>
#include <memory>

#include "desktop/shell/framework_adapters.h"
#include "desktop/qt_test_support.h"
#include "desktop/settings_panel/tab_settings.h"
#include "platform/ui/app_shell.h"

namespace {

using mrkui::ui::IdMap;

// Builds a real CTabSettings panel from the EncodingTab layout and checks how its members,
// controls and answers agree. A test fills members, by hand or through Default, then calls
// UpdateData(false) to show them in the controls; UpdateData(true) reads the controls back into
// the members. The fixture holds the widget tree, the id map and the panel bound to them, and the
// derived EnablingTest adds a starting state for the rules that lock and unlock controls. The
// application object and the error manager must be in place before a panel is built.
class SettingsTest : public ::testing::Test {
protected:
    // Widgets need a living application object, so that comes first. A fatal failure in SetUp
    // skips the test body, so no test runs with an empty layout.
    void SetUp() override {
        test_support::QtApp();
        mrkcore::config::SetErrorManager(&m_errors);
        ASSERT_TRUE(zep::app::ReadResource("EncodingTab", "xml", m_layout));
    }
    // The panel goes before the tree whose widgets it was bound to. The error manager is cleared
    // last, because it points at a member of this fixture, which is destroyed right after
    // TearDown.
    void TearDown() override {
        m_panel.reset();
        m_root.reset();
        mrkcore::config::SetErrorManager(nullptr);
    }
    // Build fills m_ids while it makes the tree, and the panel then looks its controls up in that
    // map, so the order matters. Each call replaces the previous tree and panel: a reference
    // returned earlier must not be used after the next call.
    CTabSettings& Make(const std::string& layout) {
        m_ids.clear();
        m_root.reset(mrkui::ui::UI_NodeBuilder(layout).Build(m_ids, {}));
        m_panel = std::make_unique<CTabSettings>(m_ids, nullptr);
        return *m_panel;
    }
    CTabSettings& Make() { return Make(m_layout); }

    TestErrorManager m_errors;
    std::string m_layout;
    IdMap m_ids;
    std::unique_ptr<QWidget> m_root;
    std::unique_ptr<CTabSettings> m_panel;
};

TEST_F(SettingsTest, ALayoutWithoutOneIdFailsLoudly) {
    std::string broken = m_layout;
    const auto at = broken.find("name=\"stream_edit\"");
    // replace() with npos as its position would throw std::out_of_range, so a renamed control in
    // the layout stops the test here with a clear message.
    ASSERT_NE(at, std::string::npos);
    // The 18 characters are the whole attribute, both quotes included: 5 for name=, 11 for the id
    // and 2 quotes. Only the id changes, so the XML stays well formed.
    broken.replace(at, 18, "name=\"stream_edix\"");
    try {
        Make(broken);
        FAIL() << "a missing id was accepted";
    } catch (const ZepTestException& e) {
        EXPECT_EQ(e.Data().message, u"Control not found.");
    }
    std::string wrongKind = m_layout;
    const auto check = wrongKind.find("<widget class=\"UI_Checkbox\" name=\"crop_check\"");
    ASSERT_NE(check, std::string::npos);
    // Here the 26 characters stop just before the closing quote of the class, which stays in place
    // and closes the new class name. The id crop_check is still present, so the failure comes from
    // the control's kind alone.
    wrongKind.replace(check, 26, "<widget class=\"UI_TextButton");
    EXPECT_THROW(Make(wrongKind), ZepTestException);
}

TEST_F(SettingsTest, SmallAnswersFollowTheirTables) {
    CTabSettings& panel = Make();
    EXPECT_EQ(panel.GetNoOfMBRSettingsInUse(), 0);
    panel.Default(true);
    EXPECT_EQ(panel.GetNoOfMBRSettingsInUse(), 1);

    // The match heeds case: h.264 answers 1 while H.264 answers 2.
    panel.videoFormat = u"h.264";
    EXPECT_EQ(panel.GetVideoFormat(), 1);
    panel.videoFormat = u"H.264";
    EXPECT_EQ(panel.GetVideoFormat(), 2);
    // The first element is spelled std::pair so that the braces after it take the same type. Index
    // 5 has no entry of its own and falls back to one channel.
    for (auto [index, channels] : {std::pair{0, 1}, {1, 2}, {2, 3}, {5, 1}}) {
        panel.channelIndex = index;
        EXPECT_EQ(panel.GetAudioChannels(), channels) << index;
    }
    // The member is a position in a list, not the level itself: position 1 answers 1.6 and
    // position 9 answers 3.1.
    panel.h264Level = 1;
    EXPECT_FLOAT_EQ(panel.GetLevel(), 1.6f);
    panel.h264Level = 9;
    EXPECT_FLOAT_EQ(panel.GetLevel(), 3.1f);
    // The spelling must match exactly here too: AAC answers 3, but aac is unknown and gets 1, the
    // same code as Mp3.
    for (auto [format, code] : {std::pair{u"Mp3", 1}, {u"NellyMoser", 2}, {u"AAC", 3}, {u"HE-AAC", 4}, {u"aac", 1}}) {
        panel.audioFormat = format;
        EXPECT_EQ(panel.GetAudioFormat(), code);
    }
    // A profile of 7 answers 3, so unlike the channel index above, an out-of-range value does not
    // fall back to the first answer.
    for (auto [profile, code] : {std::pair{0, 1}, {1, 2}, {7, 3}}) {
        panel.h264Profile = profile;
        EXPECT_EQ(panel.GetProfile(), code);
    }
}

TEST_F(SettingsTest, NearestInputSize) {
    CTabSettings& panel = Make();
    auto& list = *panel.input_size_combo.get();
    struct Case {
        std::vector<std::u16string> entries;
        std::u16string wanted;
        int chosen;
    };
    // In the first case 640x480 is 160 by 120 away and 1024x768 is 224 by 168 away, so entry 0
    // wins. In the second both entries are 100 away in width, and the earlier one wins the tie.
    const Case cases[] = {
        {{u"640x480", u"1024x768"}, u"800x600", 0},
        {{u"700x600", u"900x600"}, u"800x600", 0},
        {{u"320x240", u"800x600", u"1024x768"}, u"800x600", 1},
        {{u"160x120", u"1920x1080"}, u"1900x1000", 1},
        {{u"320x240", u"640x480"}, u"not a size", 1},  // left as it was
    };
    for (const Case& c : cases) {
        list.Clear();
        for (const auto& entry : c.entries) list.AddItem(entry);
        // Starting on the last entry makes the first three cases prove that the selection really
        // moves, and gives the unreadable size a known position to keep: index 1 of two entries.
        list.SetValue(int(c.entries.size()) - 1);
        panel.SelectNearestVideoSize(c.wanted);
        EXPECT_EQ(list.GetValue(), c.chosen) << std::string(c.wanted.begin(), c.wanted.end());
    }
}

TEST_F(SettingsTest, DefaultsOffShowUntickedSwitchesButTheFirstRow) {
    CTabSettings& panel = Make();
    panel.Default(false);
    panel.UpdateData(false);
    for (auto* box : {panel.video_check.get(), panel.audio_check.get(), panel.stream_to_server_check.get(),
                      panel.save_to_file_check.get(), panel.maintain_aspect_check.get()})
        EXPECT_FALSE(box->IsChecked()) << box->GetID();
    EXPECT_TRUE(panel.rowChecks[0]->IsChecked());
    EXPECT_FALSE(panel.rowChecks[1]->IsChecked());
    EXPECT_EQ(panel.preset_combo->GetText(), u"Custom");
    EXPECT_EQ(panel.primary_url_edit->GetText(), u"rtmp://127.0.0.1/live");
    EXPECT_EQ(panel.video_format_combo->GetText(), u"VP6");
    // Both radio buttons show the single member dropFrames, so one is ticked exactly when the
    // other is not.
    EXPECT_TRUE(panel.drop_frames_radio->IsChecked());
    EXPECT_FALSE(panel.degrade_quality_radio->IsChecked());
}

TEST_F(SettingsTest, ExchangeKeepsUnknownTextsAndCutsNumbers) {
    CTabSettings& panel = Make();
    panel.Default(true);
    panel.presetName = u"Gone preset";
    // This row's list gets only 200 below, so 777 can be shown only as free text, not as a chosen
    // entry.
    panel.bitrateRows[1].bitrate = u"777";
    panel.rowBitrates[0]->AddItem(u"200");
    panel.rowBitrates[0]->AddItem(u"400");
    panel.rowBitrates[1]->AddItem(u"200");
    panel.framerate_combo->AddItem(u"15.00");
    panel.frameRate = u"15";
    panel.maxFileSize = u"99999";
    panel.UpdateData(false);
    EXPECT_EQ(panel.preset_combo->GetText(), u"Custom");
    // Showing the members must not write to them: the list falls back to Custom while the unknown
    // name stays stored.
    EXPECT_EQ(panel.presetName, u"Gone preset");
    EXPECT_EQ(panel.rowBitrates[0]->GetValue(), 0);
    EXPECT_EQ(panel.rowBitrates[1]->GetText(), u"777");
    EXPECT_EQ(panel.framerate_combo->GetValue(), -1) << "15 is not 15.00";
    EXPECT_EQ(panel.limit_by_size_combo->GetText(), u"99999");

    // Two decimals let the field hold 12.9. Reading it back into the whole-number member cuts it
    // to 12, where rounding would give 13.
    panel.limit_by_dur_hrs->SetDecimals(2);
    panel.limit_by_dur_hrs->SetValue(12.9);
    panel.volume_slider->SetValue(74);
    panel.drop_frames_radio->SetChecked(false);
    panel.degrade_quality_radio->SetChecked(true);
    panel.UpdateData(true);
    EXPECT_EQ(panel.durationHours, 12);
    EXPECT_EQ(panel.volume, 74);
    EXPECT_FALSE(panel.dropFrames);
    // The read-back keeps all three rows, and the unlisted 777 survives the trip through its
    // control.
    EXPECT_EQ(panel.bitrateRows.size(), 3u);
    EXPECT_EQ(panel.bitrateRows[1].bitrate, u"777");
    EXPECT_EQ(panel.bitrateRows[0].width, 320);
}

TEST_F(SettingsTest, MembersToControlsNotifiesNoHandler) {
    CTabSettings& panel = Make();
    int notified = 0;
    // The counter hangs on every node of the layout, so a notification from any control during the
    // copy would be seen. A handler that ran then could read controls that had not been filled
    // yet.
    for (auto& [id, node] : m_ids) node->NotifyWhenChangedInteractively([&notified](int) { ++notified; });
    panel.Default(true);
    panel.bitrateRows.resize(1);  // missing rows show as disabled
    panel.UpdateData(false);
    EXPECT_EQ(notified, 0);
    EXPECT_FALSE(panel.rowChecks[2]->IsChecked());
}

TEST_F(SettingsTest, SettingsButtonsShareTheWrenchPicture) {
    CTabSettings& panel = Make();
    for (auto* button : {panel.vid_dev_settings_btn.get(), panel.vid_codec_setting_btn.get(),
                         panel.autoadjust_pictBtn.get(), panel.timecode_adv_btn.get()}) {
        mrkui::controls::UI_PictureSupplyMessage message;
        panel.GetAdvancedBtnImage(&message);
        // Checked before the keys are compared, because two null pictures both have the cache key
        // 0 and would pass as equal. Equal keys of real pictures mean shared pixel data, not
        // merely the same look.
        EXPECT_FALSE(message.picture.isNull()) << button->GetID();
        EXPECT_EQ(message.picture.cacheKey(), zep::app::GetNamedPicture("wrench").cacheKey());
    }
}

}  // namespace

namespace {

// Adds a panel whose switches, devices and codec are chosen per test. Locking is left to the test,
// which calls EnableControls itself once everything else is set.
class EnablingTest : public SettingsTest {
protected:
    CTabSettings& Ready(bool video, bool audio, bool stream, bool file, bool devices, const char16_t* codec) {
        CTabSettings& panel = Make();
        panel.Default(true);
        panel.videoOn = video;
        panel.audioOn = audio;
        panel.streamOn = stream;
        panel.saveOn = file;
        panel.audioFormat = codec;
        // Without devices both lists get no entry here, which is how a machine with nothing to
        // capture from is played.
        if (devices) {
            panel.video_device_combo->AddItem(u"Camera");
            panel.audio_device_combo->AddItem(u"Microphone");
            panel.videoDevice = u"Camera";
            panel.audioDevice = u"Microphone";
        }
        panel.UpdateData(false);
        return panel;
    }
};

// Each case changes one condition from "all on", except "video off", which also turns saving off.
// With no devices the device list stays open so that one can be picked, while the fields depending
// on a device lock. While encoding, just the volume and the auto-adjust box stay usable.
TEST_F(EnablingTest, EnableControlsFollowsTheSummaryTable) {
    struct Case {
        const char* name;
        bool on, video, audio, stream, file, devices;
        const char16_t* codec;
        bool muted;
        // expected: device list, frame rate, row 1 bit rate, channels, volume, auto-adjust box, stream
        // name, file name, preset list
        std::array<bool, 9> enabled;
    };
    const Case cases[] = {
        {"all on", true, true, true, true, true, true, u"Mp3", false, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"no devices", true, true, true, true, true, false, u"Mp3", false, {1, 0, 0, 0, 0, 0, 1, 1, 1}},
        {"nellymoser", true, true, true, true, true, true, u"NellyMoser", false, {1, 1, 1, 0, 1, 1, 1, 1, 1}},
        {"muted", true, true, true, true, true, true, u"Mp3", true, {1, 1, 1, 1, 0, 1, 1, 1, 1}},
        {"encoding", false, true, true, true, true, true, u"Mp3", false, {0, 0, 0, 0, 1, 1, 0, 0, 0}},
        {"no stream", true, true, true, false, true, true, u"Mp3", false, {1, 1, 1, 1, 1, 0, 0, 1, 1}},
        {"video off", true, false, true, true, false, true, u"Mp3", false, {0, 0, 0, 1, 1, 0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        CTabSettings& panel = Ready(c.video, c.audio, c.stream, c.file, c.devices, c.codec);
        panel.SetMuted(c.muted);
        panel.EnableControls(c.on);
        // The order must match the columns of Case::enabled, since the two arrays are compared
        // position by position.
        const std::array<bool, 9> got = {
            panel.video_device_combo->IsEnabled(), panel.framerate_combo->IsEnabled(),
            panel.rowBitrates[0]->IsEnabled(),     panel.channels_combo->IsEnabled(),
            panel.volume_slider->IsEnabled(),      panel.autoadjust_chk->IsEnabled(),
            panel.stream_edit->IsEnabled(),        panel.save_to_file_edit->IsEnabled(),
            panel.preset_combo->IsEnabled()};
        EXPECT_EQ(got, c.enabled) << c.name;
        // Rows that are off keep their fields locked; the totals are never switched.
        EXPECT_FALSE(panel.rowBitrates[1]->IsEnabled()) << c.name;
        EXPECT_TRUE(panel.totalValues[0]->IsEnabled()) << c.name;
    }
}

TEST_F(EnablingTest, VolumeMovesReportEachWholeStepAndSavingOffClearsTheLimits) {
    CTabSettings& panel = Ready(true, true, true, true, true, u"Mp3");
    panel.EnableControls(true);
    std::vector<int> volumes;
    panel.m_volumeChanged = [&](int v) { volumes.push_back(v); };
    QWidget* top = panel.volume_slider->window();
    top->show();
    ASSERT_TRUE(test_support::ShownOnScreen(top));
    QTest::keyClick(panel.volume_slider.get(), Qt::Key_Right);
    QTest::keyClick(panel.volume_slider.get(), Qt::Key_Right);
    // Reports may arrive after the key clicks return, so events run until two have come. The exact
    // comparison then shows one report per step, from 75 to 76 and 77.
    test_support::RunEventsUntil([&] { return volumes.size() >= 2; }, 3000);
    EXPECT_EQ(volumes, (std::vector<int>{76, 77}));

    panel.limitBySizeOn = panel.limitByDurationOn = true;
    panel.UpdateData(false);
    panel.EnableControls(true);
    EXPECT_TRUE(panel.limit_by_size_combo->IsEnabled());
    // A real click near the left edge, not at the centre QTest would use by default. No UpdateData
    // call follows, so the click's own handling must have changed the members as well as the
    // controls.
    QTest::mouseClick(panel.save_to_file_check.get(), Qt::LeftButton, {}, QPoint(8, 10));
    EXPECT_FALSE(panel.saveOn);
    EXPECT_FALSE(panel.limitBySizeOn);
    EXPECT_FALSE(panel.limit_by_size_chk->IsChecked());
    EXPECT_FALSE(panel.limit_by_dur_chk->IsChecked());
    EXPECT_FALSE(panel.save_to_file_edit->IsEnabled());

    // Index 1 is the metadata page. The handler is called directly, as setting the value from code
    // stands in for a user's choice.
    panel.panel_options_combo->SetValue(1);
    panel.OnCbnSelChangeOutputPage();
    EXPECT_FALSE(panel.output_view->IsShown());
    EXPECT_TRUE(panel.metadata_view->IsShown());
    panel.panel_options_combo->SetValue(-1);
    panel.OnCbnSelChangeOutputPage();
    EXPECT_TRUE(panel.metadata_view->IsShown()) << "no page chosen changes nothing";
}

}  // namespace
