// The settings panel's choices on fake devices: the video lists and their cascade, the output
// streams with their sizes, bit rates and totals, the sound lists from their tables, crop and
// deinterlace. The engine double counts the preview rebuilds.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "common/fake_core.h"
#include "desktop/fake_panel_devices.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/panel_devices.h"
#include "desktop/qt_test_support.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/tidewell_dlg.h"
#include "platform/ui/app_shell.h"

namespace {

using mrkui::controls::UI_PopupList;
using test_support::FakeCore;
using Texts = std::vector<std::u16string>;

using FakeDevices = test_support::FakePanelDevices;

Texts Items(const UI_PopupList& list) {
    Texts out;
    for (int i = 0; i < list.GetItemCount(); ++i) out.push_back(list.GetItemText(i));
    return out;
}

// Builds the settings panel on its real layout but with a fake engine and fake devices. Tests
// change a control or a member, call the handler themselves, and then compare the controls, the
// panel's members and the number of previews the engine was asked for.
class ChoicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::QtApp();
        mrkcore::config::SetErrorManager(&m_errors);
        std::string layout;
        ASSERT_TRUE(zep::app::ReadResource("EncodingTab", "xml", layout));
        m_root.reset(mrkui::ui::UI_NodeBuilder(layout).Build(m_ids, {}));
        // The dialog gets an empty engine factory and is then handed the fixture's own fake, so
        // the preview calls of the panel can be counted in m_core.
        m_owner = std::make_unique<CTidewellDlg>(L"", EngineFactory{});
        m_owner->pCore = &m_core;
        // The widgets must be built before this, because the panel finds its controls through the
        // filled id map.
        m_panel = std::make_unique<CTabSettings>(m_ids, m_owner.get());
        m_panel->SetDevices(&m_devices);
        // A preset list with one named preset chosen, so marking "Custom" shows.
        m_panel->preset_combo->AddItem(u"Low Bandwidth");
        // Setting the defaults must not count as a preview, so that each test starts from a count
        // of 0.
        m_panel->DeferPreviewSetup(true);
        m_panel->Default(true);
        m_panel->presetName = u"Low Bandwidth";
        // With false the members are written out to the controls; here this puts the named preset
        // into the list's field.
        m_panel->UpdateData(false);
        m_panel->DeferPreviewSetup(false);
    }
    // Takes things down in the reverse order of SetUp: the panel before the widgets and the dialog
    // it uses.
    void TearDown() override {
        m_panel.reset();
        m_root.reset();
        // The engine is a member of the fixture and not the dialog's to destroy, so the pointer is
        // cleared before the dialog goes.
        m_owner->pCore = nullptr;
        m_owner.reset();
        mrkcore::config::SetErrorManager(nullptr);
    }

    // The start-up filling of the lists, deferred as the window does it.
    CTabSettings& Filled() {
        CTabSettings& panel = *m_panel;
        panel.DeferPreviewSetup(true);
        // The lists are filled first and the handlers run after them, device before format,
        // because each later list depends on the earlier choice. The handlers get no change record
        // here, unlike a user's action, and the named preset stays chosen.
        panel.FillVideoDeviceComboBox();
        panel.FillAudioDeviceComboBox();
        panel.OnCbnSelChangeVideoDevice();
        panel.OnCbnSelChangeVideoFormat();
        panel.OnCbnSelChangeAudioDevice();
        panel.OnCbnSelChangeAudioFormat();
        panel.UpdateData(false);
        panel.DeferPreviewSetup(false);
        return panel;
    }
    int Previews() const { return m_core.Count(L"TWPreview"); }
    // The list's text and the stored name must agree; a handler that updates only one of them does
    // not count as marking.
    bool Custom() const { return m_panel->preset_combo->GetText() == u"Custom" && m_panel->presetName == u"Custom"; }
    // Only moves the selection. The caller then invokes the handler with the kind of change it
    // wants to test. A text missing from the list fails here, not later in the handler.
    void Choose(UI_PopupList& list, const std::u16string& text) {
        const int entry = list.FindItem(text);
        ASSERT_GE(entry, 0) << std::string(text.begin(), text.end());
        list.SetValue(entry);
    }

    TestErrorManager m_errors;
    FakeCore m_core;
    FakeDevices m_devices;
    mrkui::ui::IdMap m_ids;
    std::unique_ptr<QWidget> m_root;
    std::unique_ptr<CTidewellDlg> m_owner;
    std::unique_ptr<CTabSettings> m_panel;
    // A default change record stands for a plain user action, such as a click or a choice from a
    // list.
    const CTabSettings::tChange m_user{};
    // Used where a control reports several kinds of change and only the committed one may be
    // applied.
    const CTabSettings::tChange m_committed{mrkui::ui::kChangeCommitted};
};

TEST_F(ChoicesTest, NearestEntryOfANumberList) {
    CTabSettings& panel = *m_panel;
    UI_PopupList& list = *panel.framerate_combo.get();
    struct Case {
        Texts entries;
        std::u16string wanted;
        std::u16string chosen;
        bool integer;
    };
    // In the first case 25 is 4.97 from 29.97, 5 from 30.00 and 10 from 15.00, so the winner is
    // neither the first nor the last entry. For 100000 the nearest entry is 55900 away, and the
    // square of that no longer fits a signed 32-bit number.
    const Case cases[] = {
        {{u"29.97", u"15.00", u"30.00"}, u"25", u"29.97", false},
        {{u"20.00", u"30.00"}, u"25", u"20.00", false},  // a tie keeps the first
        {{u"29.97", u"30.00"}, u"30.00", u"30.00", false},
        {{u"32", u"24", u"20"}, u"48", u"32", true},
        {{u"11025", u"22050", u"44100"}, u"100000", u"44100", true},  // beyond 32-bit distances
        {{u"88", u"44"}, u"abc", u"44", true},                         // reads as 0
    };
    for (const Case& c : cases) {
        list.Clear();
        for (const auto& entry : c.entries) list.AddItem(entry);
        // Clears the selection so that the text checked below can only come from the call under
        // test.
        list.SetValue(-1);
        if (c.integer) panel.SelectNearestIntValueInCombo(&list, c.wanted);
        else panel.SelectNearestDoubleValueInCombo(&list, c.wanted);
        EXPECT_EQ(list.GetText(), c.chosen) << std::string(c.wanted.begin(), c.wanted.end());
    }
}

TEST_F(ChoicesTest, DeviceListRefillsOnOpeningAndAppliesOnCommitWithOnePreview) {
    CTabSettings& panel = Filled();
    EXPECT_EQ(Items(*panel.video_device_combo.get()), (Texts{u"Camera A", u"Camera B"}));
    EXPECT_EQ(Items(*panel.input_size_combo.get()), (Texts{u"640x480", u"320x240"}));
    // The chosen size is not the first in the list, so the checks can tell a default from a plain
    // fall back to the top entry.
    EXPECT_EQ(panel.inputSize, u"320x240");
    EXPECT_EQ(Items(*panel.framerate_combo.get()), (Texts{u"15.00", u"29.97", u"30.00"}));
    EXPECT_EQ(panel.frameRate, u"15.00");
    EXPECT_EQ(Previews(), 0) << "deferred start-up";

    // Opening the list refills it and keeps the chosen camera; nothing is applied.
    m_devices.video = {u"Camera C", u"Camera B", u"Camera A"};
    const int refreshes = m_core.Count(L"refresh");
    const CTabSettings::tChange opening{mrkui::ui::kChangeListOpening};
    panel.OnCbnSelChangeVideoDevice(&opening);
    EXPECT_EQ(m_core.Count(L"refresh"), refreshes + 1);
    EXPECT_EQ(Items(*panel.video_device_combo.get()), (Texts{u"Camera C", u"Camera B", u"Camera A"}));
    // Camera A has moved from the first place to the last, so the choice must be restored by its
    // text and not by its index.
    EXPECT_EQ(panel.video_device_combo->GetText(), u"Camera A");
    EXPECT_EQ(Previews(), 0);
    const CTabSettings::tChange focus{mrkui::ui::kChangeFocusGained};
    panel.OnCbnSelChangeVideoDevice(&focus);
    EXPECT_EQ(Previews(), 0) << "other kinds are ignored";

    // Choosing a camera whose sizes and rates differ runs the whole cascade with one rebuild.
    m_devices.sizes = {{720, 576}, {640, 480}};
    // Neither the chosen 320x240 nor the rate of 15.00 exists on the new camera, which forces both
    // later lists to choose again.
    m_devices.rates = {25.0, 30.0};
    Choose(*panel.video_device_combo.get(), u"Camera C");
    panel.OnCbnSelChangeVideoDevice(&m_committed);
    EXPECT_EQ(panel.videoDevice, u"Camera C");
    EXPECT_EQ(panel.inputSize, u"640x480");
    EXPECT_EQ(panel.frameRate, u"25.00");  // 15 is nearer 25 than 30
    // Size and rate change along with the device, but the preview is held back during the cascade
    // and rebuilt once at its end.
    EXPECT_EQ(Previews(), 1);
    // The hold must be released again, or later choices would no longer rebuild the preview.
    EXPECT_FALSE(panel.PreviewDeferred());
}

TEST_F(ChoicesTest, VideoSwitchMarksCustomOnlyWhenTurnedOnAndNeedsADevice) {
    CTabSettings& panel = Filled();
    panel.video_check->SetChecked(false);
    panel.OnBnClickedEncodeVideo(&m_user);
    EXPECT_FALSE(panel.videoOn);
    // Turning video off leaves the named preset in place; only turning it on marks the settings as
    // custom.
    EXPECT_FALSE(Custom());
    // Without video no video codec limits the sound formats, so all three are offered. AAC goes
    // away again below when video comes back.
    EXPECT_EQ(Items(*panel.audio_format_combo.get()), (Texts{u"Mp3", u"NellyMoser", u"AAC"}));
    // The sound-only caption is spelt "Bitrate", while the captions with video say "Bit Rate". The
    // comparison is exact, so the two must not be unified by accident.
    EXPECT_EQ(panel.totalLabels[0]->GetText(), u"Total Video 1 + Audio Bitrate:");
    EXPECT_EQ(Previews(), 1);
    panel.video_check->SetChecked(true);
    panel.OnBnClickedEncodeVideo(&m_user);
    EXPECT_TRUE(Custom());
    EXPECT_EQ(Previews(), 2);
    EXPECT_EQ(Items(*panel.audio_format_combo.get()), (Texts{u"Mp3", u"NellyMoser"}));

    // With no camera at all, switching video on is refused with a message.
    m_devices.video.clear();
    // Both the devices and the list already filled from them are emptied, so no camera is left in
    // either place.
    panel.video_device_combo->Clear();
    panel.video_check->SetChecked(true);
    test_support::ScriptedModals modals;
    // Queues the answer for the message box; the box must be expected before the handler opens it.
    modals.Then(1);
    panel.OnBnClickedEncodeVideo(&m_user);
    ASSERT_EQ(modals.seen.size(), 1u);
    EXPECT_EQ(modals.seen[0].title, u"No video capture device detected");
    EXPECT_FALSE(panel.videoOn);
    // The tick is taken back as well, so the control agrees with the refused setting.
    EXPECT_FALSE(panel.video_check->IsChecked());
}

TEST_F(ChoicesTest, CaptureSizeChangeResizesDisabledRowsAndKeepsAspectOfEnabledOnes) {
    CTabSettings& panel = Filled();
    // Row 0 is enabled at 400x300, the same 4:3 shape as the new 640x480 capture. Keeping its
    // width therefore leaves the height at 300, while the disabled rows simply take the capture
    // size.
    panel.bitrateRows[0] = {true, u"200", 400, 300};
    panel.UpdateData(false);
    Choose(*panel.input_size_combo.get(), u"640x480");
    panel.OnCbnSelChangeVideoSize(&m_user);
    EXPECT_EQ(panel.inputSize, u"640x480");
    EXPECT_EQ(panel.bitrateRows[1].width, 640);
    EXPECT_EQ(panel.bitrateRows[1].height, 480);
    EXPECT_EQ(panel.rowWidths[2]->GetValue(), 640);
    EXPECT_EQ(panel.bitrateRows[0].width, 400) << "an enabled row keeps its own size";
    EXPECT_EQ(panel.bitrateRows[0].height, 300);
    EXPECT_TRUE(Custom());
    EXPECT_EQ(Previews(), 1);
    // The handler compares with the stored size first, which spares a needless rebuild of the
    // preview.
    panel.OnCbnSelChangeVideoSize(&m_user);
    EXPECT_EQ(Previews(), 1) << "the same size again does nothing";
}

TEST_F(ChoicesTest, OutputHeightFollowsWidthInTheCroppedProportion) {
    CTabSettings& panel = Filled();
    panel.inputSize = u"640x480";
    panel.cropOn = true;
    // Margins of 20 on both sides leave 600 of the 640 columns, and the proportion is taken from
    // 600x480, not from the full picture.
    panel.cropLeft = panel.cropRight = 20;
    panel.maintainAspect = true;
    struct Case {
        int width, heightBefore, heightAfter;
    };
    // 480 x width / 600
    for (const Case& c : {Case{400, 240, 320}, {401, 240, 320}, {402, 240, 322}, {400, 321, 321}, {400, 319, 319}}) {
        panel.bitrateRows[0].height = c.heightBefore;
        panel.rowWidths[0]->SetValue(c.width);
        panel.OnEnChangeOutputWidth(0, &m_committed);
        EXPECT_EQ(panel.bitrateRows[0].height, c.heightAfter) << c.width << " " << c.heightBefore;
        // The height was set in the row only and not in its field, so the field is compared just
        // in the cases where the handler writes a new height.
        EXPECT_EQ(panel.rowHeights[0]->GetValue(), c.heightAfter == c.heightBefore ? panel.rowHeights[0]->GetValue()
                                                                                   : c.heightAfter);
        // Several cases use width 400; without this the handler would see the same width again and
        // have nothing to do.
        panel.bitrateRows[0].width = 0;  // the next case's width is a change
    }
    // A margin pair wider than the capture is ignored; no capture size leaves the rows alone.
    panel.cropLeft = 400;
    panel.cropRight = 400;
    panel.bitrateRows[0] = {true, u"200", 320, 100};
    panel.AdjustOutputVideoHeight(0);
    EXPECT_EQ(panel.bitrateRows[0].height, 240);
    // Without a capture size there is no proportion to work with, so both directions must leave
    // the 320x100 row as it is.
    panel.inputSize.clear();
    panel.bitrateRows[0] = {true, u"200", 320, 100};
    panel.AdjustOutputVideoHeight(0);
    panel.AdjustOutputVideoWidth(0);
    EXPECT_EQ(panel.bitrateRows[0].height, 100);
    EXPECT_EQ(panel.bitrateRows[0].width, 320);
}

TEST_F(ChoicesTest, RowsAreNumberedAndTheLastOneStaysOn) {
    CTabSettings& panel = Filled();
    // Row 0 is the only one on, so switching it off would leave no stream. The handler puts the
    // tick back and keeps the row's fields usable.
    panel.rowChecks[0]->SetChecked(false);
    panel.OnBnClickedMBRSettings(0, &m_user);
    EXPECT_TRUE(panel.rowChecks[0]->IsChecked());
    EXPECT_TRUE(panel.bitrateRows[0].enabled);
    EXPECT_TRUE(panel.rowBitrates[0]->IsEnabled());

    // Skips the middle row on purpose: titles count the enabled rows, so the third row is called 2
    // and the second has no title.
    panel.rowChecks[2]->SetChecked(true);
    panel.OnBnClickedMBRSettings(2, &m_user);
    EXPECT_EQ(panel.rowTitles[0]->GetText(), u"1");
    EXPECT_EQ(panel.rowTitles[1]->GetText(), u"");
    EXPECT_EQ(panel.rowTitles[2]->GetText(), u"2");
    // The newly enabled row starts with the capture size.
    EXPECT_EQ(panel.bitrateRows[2].width, 320);
    EXPECT_TRUE(panel.rowWidths[2]->IsEnabled());
    EXPECT_TRUE(Custom());

    // A seven-digit bit rate keeps its first six characters.
    panel.rowBitrates[0]->SetText(u"1234567");
    panel.OnCbnSelChangeVideoBitrate(0, &m_committed);
    EXPECT_EQ(panel.bitrateRows[0].bitrate, u"123456");
    EXPECT_EQ(panel.rowBitrates[0]->GetText(), u"123456");
    // An editable list reports each keystroke too; taking those would store half-typed numbers.
    const CTabSettings::tChange typing{mrkui::ui::kChangeTyping};
    panel.rowBitrates[0]->SetText(u"999");
    panel.OnCbnSelChangeVideoBitrate(0, &typing);
    EXPECT_EQ(panel.bitrateRows[0].bitrate, u"123456") << "typing is taken when it is committed";
}

TEST_F(ChoicesTest, ASecondStreamSwitchesAutoAdjustOff) {
    CTabSettings& panel = Filled();
    // Streaming and auto adjust are both on, in the members as well as in the ticks, so that
    // enabling a second row meets the conflict.
    panel.streamOn = true;
    panel.stream_to_server_check->SetChecked(true);
    panel.autoadjust_chk->SetChecked(true);
    panel.autoAdjustOn = true;
    panel.rowChecks[1]->SetChecked(true);
    test_support::ScriptedModals modals;
    modals.Then(1);
    panel.OnBnClickedMBRSettings(1, &m_user);
    ASSERT_EQ(modals.seen.size(), 1u);
    EXPECT_EQ(modals.seen[0].title, u"Auto Adjust Not Supported");
    // The new stream wins: auto adjust is switched off in the member and in the control, and the
    // user is told why.
    EXPECT_FALSE(panel.autoAdjustOn);
    EXPECT_FALSE(panel.autoadjust_chk->IsChecked());
}

TEST_F(ChoicesTest, TotalBitRateCaptions) {
    CTabSettings& panel = *m_panel;
    // The grand total's caption is kept for comparison, because it moves up to the first free
    // place behind the streams when fewer than three are on.
    const std::u16string grand = panel.totalLabels[3]->GetText();
    // Asks isHidden and not isVisible: the widgets of this fixture are never shown, so isVisible
    // would be false for all of them. A place counts only if its caption and its value are both
    // there.
    auto shown = [&] {
        std::vector<bool> out;
        for (int n = 0; n < 4; ++n) out.push_back(!panel.totalLabels[n]->isHidden() && !panel.totalValues[n]->isHidden());
        return out;
    };
    // Sound is added to each enabled stream: 500 + 48 = 548 and 1000 + 48 = 1048, together 1596.
    // The disabled middle row is skipped, and the third row becomes Video 2.
    panel.audioBitrate = u"48";
    panel.bitrateRows = {{true, u"500", 320, 240}, {false, u"300", 320, 240}, {true, u"1000", 320, 240}};
    panel.UpdateTotalBitrate();
    EXPECT_EQ(panel.totalLabels[0]->GetText(), u"Total Video 1 + Audio Bit Rate:");
    EXPECT_EQ(panel.totalValues[0]->GetText(), u"548 Kbps");
    EXPECT_EQ(panel.totalLabels[1]->GetText(), u"Total Video 2 + Audio Bit Rate:");
    EXPECT_EQ(panel.totalValues[1]->GetText(), u"1048 Kbps");
    EXPECT_EQ(panel.totalLabels[2]->GetText(), grand);
    EXPECT_EQ(panel.totalValues[2]->GetText(), u"1596 Kbps");
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, false}));

    // The streams now carry 0 + 48, 300 + 48 and 1000 + 48, which makes 1444. With three streams
    // the grand total moves to the fourth place.
    panel.bitrateRows[0].bitrate = u"fast";  // counts as 0: the stream carries the sound only
    panel.bitrateRows[1].enabled = true;
    panel.UpdateTotalBitrate();
    EXPECT_EQ(panel.totalValues[0]->GetText(), u"48 Kbps");
    EXPECT_EQ(panel.totalValues[3]->GetText(), u"1444 Kbps");
    EXPECT_EQ(panel.totalLabels[3]->GetText(), grand);
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, true}));

    // The rows stay enabled but no longer count. One sound entry is left, and the grand total
    // repeats its 64.
    panel.videoOn = false;
    panel.audioBitrate = u"64";
    panel.UpdateTotalBitrate();
    EXPECT_EQ(panel.totalLabels[0]->GetText(), u"Total Video 1 + Audio Bitrate:");
    EXPECT_EQ(panel.totalValues[0]->GetText(), u"64 Kbps");
    EXPECT_EQ(panel.totalLabels[1]->GetText(), grand);
    EXPECT_EQ(panel.totalValues[1]->GetText(), u"64 Kbps");
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, false, false}));

    // With neither video nor sound, only the grand total remains, in the first place and at 0.
    panel.audioOn = false;
    panel.UpdateTotalBitrate();
    EXPECT_EQ(panel.totalLabels[0]->GetText(), grand);
    EXPECT_EQ(panel.totalValues[0]->GetText(), u"0 Kbps");
    EXPECT_EQ(shown(), (std::vector<bool>{true, false, false, false}));
}

TEST_F(ChoicesTest, VideoBitRatesFollowTheCodecProfileAndLevel) {
    CTabSettings& panel = Filled();
    Texts got;
    EXPECT_EQ(panel.GetSupportedBitrates(got), S_OK);
    // The default codec has its own fixed list that starts at 100, unlike the H.264 lists below,
    // which start at 50.
    EXPECT_EQ(got.size(), 13u);
    EXPECT_EQ(got.front(), u"100");

    panel.videoFormat = u"H.264";
    struct Case {
        int profile, level;
        Texts expected;
    };
    // Each list holds the common rates below the level's limit and then the limit itself as its
    // last entry. A limit of 64 leaves 50 and 64, and a limit of 192 leaves 50, 100 and 192.
    // Profile and level are indexes into the panel's choices, not codec numbers.
    const Case cases[] = {
        {1, 1, {u"50", u"100", u"128"}},  // Main at 1b
        {0, 0, {u"50", u"64"}},
        {0, 2, {u"50", u"100", u"192"}},
        {1, 9, {u"50", u"100", u"200", u"350", u"500", u"650", u"800", u"950", u"1000", u"1200", u"1500", u"1800",
                u"2000", u"2500", u"14000"}},
    };
    for (const Case& c : cases) {
        panel.h264Profile = c.profile;
        panel.h264Level = c.level;
        EXPECT_EQ(panel.GetSupportedBitrates(got), S_OK);
        EXPECT_EQ(got, c.expected) << c.profile << " " << c.level;
    }

    // A typed bit rate survives the codec change as the list's text; the chosen one stays chosen.
    panel.bitrateRows[0].bitrate = u"742";
    panel.bitrateRows[1].bitrate = u"500";
    panel.videoFormat = u"VP6";
    Choose(*panel.video_format_combo.get(), u"H.264");
    panel.OnCbnSelChangeVideoFormat(&m_user);
    EXPECT_EQ(Items(*panel.rowBitrates[2].get()).size(), 15u);
    EXPECT_EQ(panel.rowBitrates[0]->GetText(), u"742");
    // 500 is the fifth entry after 50, 100, 200 and 350, so it is selected by index and not just
    // shown as text.
    EXPECT_EQ(panel.rowBitrates[1]->GetValue(), 4);
    EXPECT_TRUE(Custom());

    // An unknown profile must fail and also empty the result, which still holds the list of the
    // last case. The combo boxes filled from it then become empty as well.
    panel.h264Profile = 7;
    EXPECT_EQ(panel.GetSupportedBitrates(got), E_FAIL);
    EXPECT_TRUE(got.empty());
    panel.FillVideoBitrateComboBox();
    EXPECT_EQ(panel.rowBitrates[0]->GetItemCount(), 0);
}

TEST_F(ChoicesTest, CodecSettingsButtonRefillsBitRatesOnlyForProfileOrLevel) {
    CTabSettings& panel = Filled();
    Choose(*panel.video_format_combo.get(), u"H.264");
    panel.OnCbnSelChangeVideoFormat(&m_user);
    // Changing the codec has already marked the settings as custom. The named preset is put back
    // so that the next mark can come only from the codec dialog.
    panel.presetName = u"Low Bandwidth";
    panel.preset_combo->SetValue(panel.preset_combo->FindItem(u"Low Bandwidth"));
    ASSERT_EQ(panel.rowBitrates[0]->GetItemCount(), 15);  // level 3.1
    // Makes a scripted answer for the dialog: it sets one popup by its object name and then
    // returns 1 to accept. The id and index are captured by value because the script runs later,
    // when the dialog opens.
    auto pick = [](const char* id, int index) {
        return [id, index](mrkui::ui::ModalRequest& r) {
            r.dialog->findChild<QComboBox*>(id)->setCurrentIndex(index);
            return 1;
        };
    };
    test_support::ScriptedModals modals;
    // The answers are used in order, one for each opening of the dialog: first the keyframe
    // frequency, then the level.
    modals.Then(pick("keyframe_freq_popup", 6));
    modals.Then(pick("level_popup", 1));
    panel.OnBnClickedVideoCodecSettings(&m_user);
    EXPECT_EQ(panel.h264Keyframe, 6);
    EXPECT_TRUE(Custom());
    EXPECT_EQ(panel.rowBitrates[0]->GetItemCount(), 15) << "the keyframe frequency leaves the bit rates";
    // Holds the preview back to show that a level change still refills the rates and marks the
    // preset as custom.
    panel.DeferPreviewSetup(true);
    panel.presetName = u"Low Bandwidth";
    panel.preset_combo->SetValue(panel.preset_combo->FindItem(u"Low Bandwidth"));
    panel.OnBnClickedVideoCodecSettings(&m_user);
    EXPECT_EQ(panel.h264Level, 1);
    EXPECT_EQ(Items(*panel.rowBitrates[0].get()), (Texts{u"50", u"100", u"128"}));  // Baseline at 1b
    EXPECT_TRUE(Custom()) << "even while deferred";
}

TEST_F(ChoicesTest, SoundBitRatesFollowCodecChannelsAndRate) {
    CTabSettings& panel = Filled();
    EXPECT_EQ(Items(*panel.sample_rate_combo.get()), (Texts{u"44100", u"22050", u"11025"}));
    EXPECT_EQ(panel.audioBitrate, u"48");

    panel.audioBitrate = u"48";
    // The same codec is kept while channels and sample rate change, so the new list comes from
    // those two alone.
    Choose(*panel.channels_combo.get(), u"Stereo");
    panel.OnCbnSelChangeAudioChannels(&m_user);
    Choose(*panel.sample_rate_combo.get(), u"11025");
    panel.OnCbnSelChangeAudioSampleRate(&m_user);
    EXPECT_EQ(Items(*panel.audio_bitrate_combo.get()), (Texts{u"32", u"24", u"20"}));
    // The old rate of 48 is no longer offered, and 32 is the nearest of 32, 24 and 20.
    EXPECT_EQ(panel.audioBitrate, u"32");
    EXPECT_TRUE(Custom());

    // Plain AAC at 8000 Hz: up to 32 bits per sample in stereo, 16 in mono.
    panel.videoFormat = u"H.264";
    panel.FillAudioFormatComboBox();
    Choose(*panel.audio_format_combo.get(), u"AAC");
    panel.OnCbnSelChangeAudioFormat(&m_user);
    Choose(*panel.sample_rate_combo.get(), u"8000");
    panel.OnCbnSelChangeAudioSampleRate(&m_user);
    Texts stereo = Items(*panel.audio_bitrate_combo.get());
    ASSERT_FALSE(stereo.empty());
    // 8000 samples * 32 bits is 256000 bits per second, hence 256 at the top; in mono the 16 bits
    // halve it to 128. The list runs downwards, so the highest rate is the first entry.
    EXPECT_EQ(stereo.front(), u"256");
    EXPECT_EQ(stereo.back(), u"16");
    EXPECT_EQ(stereo.size(), 17u);
    Choose(*panel.channels_combo.get(), u"Mono");
    panel.OnCbnSelChangeAudioChannels(&m_user);
    EXPECT_EQ(panel.audio_bitrate_combo->GetItemText(0), u"128");

    // HE-AAC from a profile offers parametric stereo; plain AAC takes it away again.
    panel.audioFormat = u"HE-AAC";
    panel.FillAudioChannelsComboBox();
    EXPECT_EQ(Items(*panel.channels_combo.get()), (Texts{u"Mono", u"Stereo", u"Parametric Stereo"}));
    panel.channels_combo->SetValue(2);
    // The list and the stored index must both name the third choice, as the sample rates and bit
    // rates are filled from the channels in force.
    panel.channelIndex = 2;
    panel.FillAudioSamplerateComboBox();
    panel.FillAudioBitrateComboBox();
    EXPECT_EQ(Items(*panel.sample_rate_combo.get()), (Texts{u"48000", u"44100", u"32000", u"22050"}));
    panel.audioFormat = u"AAC";
    panel.FillAudioChannelsComboBox();
    EXPECT_EQ(Items(*panel.channels_combo.get()), (Texts{u"Mono", u"Stereo"}));
    // Index 2 does not exist in the shorter list, so the choice falls back to mono and does not
    // point past the end.
    EXPECT_EQ(panel.channelIndex, 0);
}

TEST_F(ChoicesTest, NellyMoserIsMonoAndGoesWithH264) {
    CTabSettings& panel = Filled();
    // Stereo is chosen first so that the fall back to mono is a real change.
    Choose(*panel.channels_combo.get(), u"Stereo");
    panel.OnCbnSelChangeAudioChannels(&m_user);
    Choose(*panel.audio_format_combo.get(), u"NellyMoser");
    panel.OnCbnSelChangeAudioFormat(&m_user);
    EXPECT_EQ(panel.channelIndex, 0);
    EXPECT_EQ(panel.channels_combo->GetValue(), 0);
    // With a single possible value there is nothing to choose, so the list is locked.
    EXPECT_FALSE(panel.channels_combo->IsEnabled());
    EXPECT_EQ(Items(*panel.sample_rate_combo.get()), (Texts{u"44100", u"22050", u"11025", u"8000", u"5512"}));

    Choose(*panel.video_format_combo.get(), u"H.264");
    panel.OnCbnSelChangeVideoFormat(&m_user);
    EXPECT_EQ(Items(*panel.audio_format_combo.get()), (Texts{u"Mp3", u"AAC"}));
    // H.264 removes the chosen sound format from the list. The panel must move on to one that is
    // still there and unlock the channels again.
    EXPECT_EQ(panel.audioFormat, u"Mp3");
    EXPECT_TRUE(panel.channels_combo->IsEnabled());
}

TEST_F(ChoicesTest, SoundDeviceChangesUnmuteRefuseAFailingDeviceAndDropDVRates) {
    CTabSettings& panel = Filled();
    // Muting locks the volume slider, which later serves as the sign that the device change has
    // unmuted the sound.
    panel.SetMuted(true);
    ASSERT_FALSE(panel.volume_slider->IsEnabled());
    Choose(*panel.audio_device_combo.get(), u"Microphone B");
    panel.OnCbnSelChangeAudioDevice(&m_committed);
    EXPECT_EQ(panel.audioDevice, u"Microphone B");
    EXPECT_TRUE(panel.volume_slider->IsEnabled()) << "unmuted";
    // Unmuting sends the volume to the engine again, once and not for each step of the device
    // change.
    EXPECT_EQ(m_core.Count(L"SetAudioVolume 75"), 1);
    EXPECT_EQ(Previews(), 1);

    // A DV source loses the rates DV sound does not have.
    panel.audioFormat = u"NellyMoser";
    panel.sampleRate = u"5512";
    m_devices.dvSource = u"Microphone A";
    Choose(*panel.audio_device_combo.get(), u"Microphone A");
    panel.OnCbnSelChangeAudioDevice(&m_committed);
    EXPECT_EQ(Items(*panel.sample_rate_combo.get()), (Texts{u"44100", u"22050", u"11025", u"8000"}));
    EXPECT_EQ(panel.sampleRate, u"8000");

    // A device that answers no rate is reported; only the device list stays usable.
    m_devices.sampleRateStatus = E_FAIL;
    test_support::ScriptedModals modals;
    modals.Then(1);
    Choose(*panel.audio_device_combo.get(), u"Microphone B");
    panel.OnCbnSelChangeAudioDevice(&m_committed);
    ASSERT_EQ(modals.seen.size(), 1u);
    EXPECT_EQ(modals.seen[0].title, u"Audio Device Error");
    EXPECT_NE(modals.seen[0].text.find(u"\"Microphone B\""), std::u16string::npos);
    // The device list has to stay usable, as it is the only way to leave the failing device. The
    // dependent lists are locked.
    EXPECT_TRUE(panel.audio_device_combo->IsEnabled());
    EXPECT_FALSE(panel.audio_format_combo->IsEnabled());
    EXPECT_FALSE(panel.sample_rate_combo->IsEnabled());
}

TEST_F(ChoicesTest, CropMarginsKeepAMinimumPictureAndNeverMarkCustom) {
    CTabSettings& panel = Filled();
    ASSERT_EQ(panel.inputSize, u"320x240");
    panel.crop_check->SetChecked(true);
    panel.OnBnClickedCrop(&m_user);
    struct Case {
        int left, right, keptLeft, keptRight;
    };
    // At a capture width of 320, 120 + 120 leaves 80 columns and is kept, while 121 + 120 leaves
    // 79 and is refused. A refused pair is set to 0 on both sides, not cut back to the nearest
    // allowed value.
    for (const Case& c : {Case{100, 100, 100, 100}, {150, 100, 0, 0}, {120, 120, 120, 120}, {121, 120, 0, 0}}) {
        panel.UpdateCropValues(0, 0, c.left, c.right);
        panel.VerifyCropValues();
        EXPECT_EQ(panel.cropLeft, c.keptLeft) << c.left << "+" << c.right;
        EXPECT_EQ(panel.cropRight, c.keptRight);
        EXPECT_EQ(panel.left_hottext->GetValue(), c.keptLeft);
    }

    // A bottom margin of 20 is in force first. The top may then take at most 240 - 20 - 60 = 160,
    // so the typed 200 ends there and 60 lines of picture remain.
    panel.UpdateCropValues(0, 20, 0, 0);
    panel.top_hottext->SetValue(200);
    panel.OnEnChangeCropTop(&m_committed);
    EXPECT_EQ(panel.cropTop, 160);
    EXPECT_EQ(panel.top_hottext->GetValue(), 160);
    // Each margin limits the opposite one, so the bottom field's maximum has to follow the new
    // top.
    EXPECT_EQ(panel.bottom_hottext->maximum(), 240 - 160 - 60);
    EXPECT_FALSE(Custom());
    // The crop changes above are applied without rebuilding the preview.
    EXPECT_EQ(Previews(), 0);

    // No capture size: the margins stay at 0 rather than taking negative limits.
    panel.inputSize.clear();
    panel.SetCropLimits(0, 0, 0, 0);
    // With no picture size, subtracting the minimum would give negative limits; the fields must
    // hold 0 whatever is typed.
    for (auto* field : {panel.top_hottext.get(), panel.left_hottext.get()}) {
        field->SetValue(50);
        EXPECT_EQ(field->GetValue(), 0) << field->GetID();
    }
}

TEST_F(ChoicesTest, DeinterlaceIsOfferedFromStandardDefinitionUp) {
    CTabSettings& panel = *m_panel;
    struct Case {
        const char16_t* size;
        bool offered;
    };
    // Both dimensions count: 560x480 fails on its width and 720x400 on its height, while 640x480
    // passes.
    for (const Case& c : {Case{u"720x576", true}, {u"720x480", true}, {u"640x480", true}, {u"560x480", false},
                          {u"720x400", false}, {u"", false}}) {
        panel.inputSize = c.size;
        // Switched on again for every size, because a refused size clears both the setting and the
        // tick.
        panel.deinterlaceOn = true;
        panel.deinterlace_check->SetChecked(true);
        panel.EnableDeinterlace(true);
        EXPECT_EQ(panel.deinterlace_check->IsEnabled(), c.offered) << std::u16string(c.size).size();
        EXPECT_EQ(panel.deinterlaceOn, c.offered);
        EXPECT_EQ(panel.deinterlace_check->IsChecked(), c.offered);
        // The argument can only take the choice away: false locks the control even at a size that
        // would allow it.
        panel.EnableDeinterlace(false);
        EXPECT_FALSE(panel.deinterlace_check->IsEnabled());
    }
}

}  // namespace
