// The advanced codec, auto-adjust and timecode dialogs run through the modal hook with the settings
// panel's values: what each shows, what OK and Cancel hand back, and the layouts' choice tables.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>

#include <stdexcept>

#include "desktop/dialogs/archived_dialog.h"
#include "desktop/dialogs/dialog_advanced.h"
#include "desktop/dialogs/dialog_choices.h"
#include "desktop/qt_test_support.h"
#include "desktop/settings_panel/settings_dialogs.h"
#include "settings/encoder_settings.h"

using mrkui::ui::ModalRequest;
using test_support::QtApp;
using test_support::ScriptedModals;

namespace {

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override { QtApp(); }
};

template <typename T = QComboBox>
T* Find(ModalRequest& r, const char* id) {
    T* w = r.dialog->findChild<T*>(id);
    EXPECT_NE(w, nullptr) << id;
    return w;
}

std::string Shown(ModalRequest& r, const char* id) {
    QComboBox* c = Find(r, id);
    return c ? c->currentText().toStdString() : std::string();
}

bool Enabled(ModalRequest& r, const char* id) { return Find<QWidget>(r, id)->isEnabled(); }

// A fresh H.264 dialog shows Baseline, level 3.1 and 5 seconds; a fresh VP6 dialog the first entry
// of every popup. Both carry the title the panel's button gives them.
TEST_F(DialogsTest, FreshDialogs) {
    ScriptedModals modals;
    modals.Then([](ModalRequest& r) {
        EXPECT_EQ(r.title, u"Advanced Encoder Settings");
        EXPECT_EQ(Shown(r, "profile_popup"), "Baseline");
        EXPECT_EQ(Shown(r, "level_popup"), "3.1");
        EXPECT_EQ(Shown(r, "keyframe_freq_popup"), "5 Seconds");
        return 0;
    });
    modals.Then([](ModalRequest& r) {
        EXPECT_EQ(Shown(r, "keyframe_freq_popup"), "1 Second");
        EXPECT_EQ(Shown(r, "quality_popup"), "Best Quality - Lower Framerate");
        EXPECT_EQ(Shown(r, "noise_red_popup"), "None");
        EXPECT_EQ(Shown(r, "datarate_popup"), "Tiny");
        EXPECT_EQ(Shown(r, "cpu_usage_popup"), "Very Low");
        return 0;
    });
    DialogAdvancedH264 h264;
    EXPECT_EQ(h264.RunModal(), 0);
    DialogAdvancedVP6 vp6;
    EXPECT_EQ(vp6.RunModal(), 0);
}

// Cancel leaves every panel value whatever the popups show; OK hands back positions: "1b" is index
// 1, stored by the profile as 1.6. Only the keyframe changed marks custom without refilling the
// bit-rate lists; a level change refills them.
TEST_F(DialogsTest, CodecSettingsExchangePositions) {
    ScriptedModals modals;
    SettingsDialogs::tCodecValues values;
    values.h264 = true;
    values.profile = 1, values.level = 11, values.keyframe = 2;
    modals.Then([](ModalRequest& r) {
        EXPECT_EQ(Shown(r, "profile_popup"), "Main");
        EXPECT_EQ(Shown(r, "level_popup"), "4.0");
        Find(r, "profile_popup")->setCurrentIndex(0);
        Find(r, "level_popup")->setCurrentIndex(0);
        return 0;
    });
    auto outcome = SettingsDialogs::RunCodecSettings(values);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(values.profile, 1);
    EXPECT_EQ(values.level, 11);

    modals.Then([](ModalRequest& r) {
        Find(r, "keyframe_freq_popup")->setCurrentIndex(6);
        return 1;
    });
    outcome = SettingsDialogs::RunCodecSettings(values);
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.markCustom);
    EXPECT_FALSE(outcome.refillBitrates);
    EXPECT_EQ(values.keyframe, 6);

    modals.Then([](ModalRequest& r) {
        QComboBox* level = Find(r, "level_popup");
        level->setCurrentIndex(level->findText("1b"));
        return 1;
    });
    outcome = SettingsDialogs::RunCodecSettings(values);
    EXPECT_TRUE(outcome.refillBitrates);
    EXPECT_EQ(values.level, 1);
    H264EncoderSettings stored;
    ASSERT_TRUE(stored.SetLevelIndex(values.level));
    EXPECT_FLOAT_EQ(stored.Level(), 1.6f);

    // VP6: OK with nothing changed marks nothing; a quality change marks custom.
    SettingsDialogs::tCodecValues vp6;
    modals.Then([](ModalRequest& r) {
        EXPECT_EQ(Shown(r, "keyframe_freq_popup"), "5 Seconds");
        EXPECT_EQ(Shown(r, "cpu_usage_popup"), "Dedicated");
        return 1;
    });
    EXPECT_FALSE(SettingsDialogs::RunCodecSettings(vp6).markCustom);
    modals.Then([](ModalRequest& r) {
        Find(r, "quality_popup")->setCurrentIndex(4);
        return 1;
    });
    EXPECT_TRUE(SettingsDialogs::RunCodecSettings(vp6).markCustom);
    EXPECT_EQ(vp6.vp6[1], 4);
}

// With the stream at 500, the minimum is corrected before the dialog shows: 0 and letters give 250,
// -300 gives 300, 900 gives 500; OK hands the corrected text back.
TEST_F(DialogsTest, AutoAdjustMinimumBitrate) {
    const std::vector<std::u16string> row = {u"700", u"100", u"500", u"300"};
    struct Case {
        const char16_t* typed;
        const char* shown;
    } cases[] = {{u"0", "250"}, {u"abc", "250"}, {u"-300", "300"}, {u"900", "500"}, {u"300", "300"}};
    for (const Case& c : cases) {
        ScriptedModals modals;
        SettingsDialogs::tAutoAdjustValues values;
        values.dropFrames = false;
        values.minVideoBitrate = c.typed;
        modals.Then([&](ModalRequest& r) {
            EXPECT_EQ(r.title, u"Auto Adjust Settings");
            EXPECT_EQ(Shown(r, "min_bitrate_combo"), c.shown);
            QComboBox* combo = Find(r, "min_bitrate_combo");
            EXPECT_EQ(combo->count(), 3);  // 100, 300, then the stream's own 500
            EXPECT_EQ(combo->itemText(2).toStdString(), "500");
            EXPECT_TRUE(Enabled(r, "pfq_chk"));
            Find<QWidget>(r, "pfq_chk")->setProperty("checked", true);
            return 1;
        });
        ASSERT_TRUE(SettingsDialogs::RunAutoAdjustSettings(values, row, u"500"));
        EXPECT_EQ(values.minVideoBitrate, std::u16string(c.shown, c.shown + std::char_traits<char>::length(c.shown)));
        EXPECT_TRUE(values.preserve);
        EXPECT_EQ(values.maxBufferSize, u"1");  // an empty panel value shows as "1"
    }
}

// Drop frames: the quality controls are disabled and OK leaves their values; a buffer text that is
// no item leaves the choice without selection; Cancel changes nothing and asks for no request.
TEST_F(DialogsTest, AutoAdjustDropFramesAndCancel) {
    ScriptedModals modals;
    SettingsDialogs::tAutoAdjustValues values;
    values.dropFrames = true;
    values.maxBufferSize = u"9";
    values.minVideoBitrate = u"123";
    values.preserve = true;
    modals.Then([](ModalRequest& r) {
        EXPECT_FALSE(Enabled(r, "min_bitrate_combo"));
        EXPECT_FALSE(Enabled(r, "min_bitrate_static"));
        EXPECT_FALSE(Enabled(r, "min_bitrate_unit_static"));
        EXPECT_FALSE(Enabled(r, "pfq_chk"));
        EXPECT_EQ(Find(r, "max_bufsize_combo")->currentIndex(), -1);
        Find(r, "max_bufsize_combo")->setCurrentIndex(2);
        return 1;
    });
    ASSERT_TRUE(SettingsDialogs::RunAutoAdjustSettings(values, {u"100"}, u"500"));
    EXPECT_EQ(values.maxBufferSize, u"3");
    EXPECT_EQ(values.minVideoBitrate, u"123");
    EXPECT_TRUE(values.preserve);

    modals.Then([](ModalRequest& r) {
        Find(r, "max_bufsize_combo")->setCurrentIndex(4);
        return 0;
    });
    EXPECT_FALSE(SettingsDialogs::RunAutoAdjustSettings(values, {u"100"}, u"500"));
    EXPECT_EQ(values.maxBufferSize, u"3");
}

// Device support decides the timecode options: none clears and disables device timecode, burn-in
// and the position; timecode without burn-in keeps burn-in off; with both, ticking device timecode
// enables burn-in and burn-in the position. The vertical line is never editable.
TEST_F(DialogsTest, TimecodeDeviceSupport) {
    const auto never = [](const std::u16string&, const std::u16string&) { ADD_FAILURE() << "no message expected"; };
    TimecodeRules::tTimecodeValues values;
    values.deviceTimecode = values.burnDeviceTimecode = true;
    values.frameInterval = 25;
    values.row = 2, values.column = 1;
    {
        ScriptedModals modals;
        modals.Then([](ModalRequest& r) {
            EXPECT_EQ(r.title, u"Timecode Settings");
            EXPECT_FALSE(Enabled(r, "device_timecode_chk"));
            EXPECT_FALSE(Find<QWidget>(r, "device_timecode_chk")->property("checked").toBool());
            EXPECT_FALSE(Enabled(r, "burn_dev_timecode_chk"));
            EXPECT_FALSE(Find<QWidget>(r, "burn_dev_timecode_chk")->property("checked").toBool());
            for (const char* id : {"position_static", "row_static", "row_combo", "column_static", "column_combo",
                                   "vert_line_no_static", "vertical_line_no_combo"})
                EXPECT_FALSE(Enabled(r, id)) << id;
            EXPECT_EQ(Shown(r, "frame_interval_combo"), "25");
            EXPECT_EQ(Shown(r, "vertical_line_no_combo"), "16");
            EXPECT_EQ(Shown(r, "row_combo"), "Top");
            return 1;
        });
        auto v = values;
        const auto outcome = SettingsDialogs::RunTimecodeSettings(v, {false, false}, never);
        EXPECT_TRUE(outcome.ok);
        EXPECT_FALSE(v.deviceTimecode);
        EXPECT_FALSE(v.burnDeviceTimecode);
        EXPECT_EQ(v.frameInterval, 25);
        EXPECT_EQ(v.column, 1);
    }
    {
        ScriptedModals modals;
        modals.Then([](ModalRequest& r) {
            EXPECT_TRUE(Enabled(r, "device_timecode_chk"));
            EXPECT_TRUE(Find<QWidget>(r, "device_timecode_chk")->property("checked").toBool());
            EXPECT_FALSE(Enabled(r, "burn_dev_timecode_chk"));
            EXPECT_FALSE(Enabled(r, "row_combo"));
            EXPECT_FALSE(Enabled(r, "vertical_line_no_combo"));
            return 1;
        });
        auto v = values;
        SettingsDialogs::RunTimecodeSettings(v, {true, false}, never);
        EXPECT_TRUE(v.deviceTimecode);
        EXPECT_FALSE(v.burnDeviceTimecode);
    }
    {
        ScriptedModals modals;
        modals.Then([](ModalRequest& r) {
            auto* device = Find<QAbstractButton>(r, "device_timecode_chk");
            auto* burn = Find<QAbstractButton>(r, "burn_dev_timecode_chk");
            EXPECT_FALSE(Enabled(r, "burn_dev_timecode_chk"));
            device->click();  // on
            EXPECT_TRUE(burn->isEnabled());
            EXPECT_FALSE(Enabled(r, "row_combo"));
            burn->click();  // on
            EXPECT_TRUE(Enabled(r, "row_combo"));
            EXPECT_TRUE(Enabled(r, "column_static"));
            device->click();  // off: burn-in and position disabled, the burn value kept until OK
            EXPECT_FALSE(burn->isEnabled());
            EXPECT_FALSE(Enabled(r, "row_combo"));
            EXPECT_TRUE(burn->isChecked());
            EXPECT_FALSE(Enabled(r, "vertical_line_no_combo"));
            return 0;
        });
        TimecodeRules::tTimecodeValues v;
        SettingsDialogs::RunTimecodeSettings(v, {true, true}, never);
        EXPECT_FALSE(v.deviceTimecode);  // cancelled
    }
}

// No source before the dialog: system timecode is set in the panel too. OK with both sources off:
// the warning once and timecode switched off.
TEST_F(DialogsTest, TimecodeWithoutSource) {
    ScriptedModals modals;
    TimecodeRules::tTimecodeValues v;
    v.systemTimecode = v.deviceTimecode = false;
    modals.Then([](ModalRequest& r) {
        auto* system = Find<QAbstractButton>(r, "system_timecode_chk");
        EXPECT_TRUE(system->isChecked());
        system->click();
        return 1;
    });
    std::vector<std::u16string> boxes;
    const auto outcome = SettingsDialogs::RunTimecodeSettings(
        v, {true, true}, [&](const std::u16string& title, const std::u16string& text) { boxes.push_back(title + u": " + text); });
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.switchedOff);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Timecode Warning !!.: Neither Device Timecode nor System timecode selected. Disabling timecode "
                        u"feature.");

    modals.Then(0);
    TimecodeRules::tTimecodeValues cancelled;
    cancelled.systemTimecode = cancelled.deviceTimecode = false;
    const auto none = SettingsDialogs::RunTimecodeSettings(cancelled, {false, false}, [&](auto&, auto&) { boxes.clear(); });
    EXPECT_FALSE(none.ok);
    EXPECT_TRUE(cancelled.systemTimecode);  // set before the dialog ran
    EXPECT_EQ(boxes.size(), 1u);
}

// A popup whose entries differ from the choice table in order, number or text fails loudly.
TEST_F(DialogsTest, LayoutChoicesChecked) {
    mrkui::controls::UI_PopupList popup;
    for (const char16_t* t : {u"Very Low", u"Low", u"Average", u"Dedicated"}) popup.AddItem(t);
    EXPECT_NO_THROW(ArchivedDialog::CheckChoices(popup, DialogChoices::kVP6Popups[4]));
    popup.AddItem(u"Maximum");
    try {
        ArchivedDialog::CheckChoices(popup, DialogChoices::kVP6Popups[4]);
        ADD_FAILURE() << "a fifth CPU entry was accepted";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("cpu_usage_popup: entry 4 \"Maximum\" is not a choice"), std::string::npos)
            << e.what();
    }
}

}  // namespace
