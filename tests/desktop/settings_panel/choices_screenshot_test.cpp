// The settings tab on a real X server with H.264, three output streams and crop on: a shot is kept
// for a person to look at, and the rows and totals are found by id, shown inside the window and
// apart from each other.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/fake_core.h"
#include "desktop/fake_panel_devices.h"
#include "desktop/settings_panel/panel_devices.h"
#include "desktop/qt_test_support.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/tidewell_dlg.h"
#include "desktop/shot_window.h"

namespace {

// Drives the whole window instead of a lone panel, because overlap and clipping appear only once
// the real layout has been given its size.
TEST(ChoicesScreenshot, ThreeStreamsWithTheirTotals) {
    test_support::ShotHome home;
    test_support::ScriptedModals modals;  // any box fails the test

    test_support::FakeCore core;
    CTidewellDlg dlg(L"", {core.Factory(), core.Destroyer()});
    QMainWindow* window = test_support::OpenWindow(dlg);
    ASSERT_NE(window, nullptr);

    CTabSettings& panel = *dlg.TabSettings();
    test_support::FakePanelDevices devices;
    panel.SetDevices(&devices);
    panel.videoOn = panel.audioOn = true;
    // While deferred, filling the lists and running their handlers does not rebuild the preview at
    // every step.
    panel.DeferPreviewSetup(true);
    panel.FillVideoDeviceComboBox();
    panel.FillAudioDeviceComboBox();
    panel.OnCbnSelChangeVideoDevice();
    panel.OnCbnSelChangeAudioDevice();
    panel.UpdateData(false);
    panel.DeferPreviewSetup(false);
    panel.EnableControls(true);
    const CTabSettings::tChange user;
    panel.video_format_combo->SetValue(panel.video_format_combo->FindItem(u"H.264"));
    panel.OnCbnSelChangeVideoFormat(&user);
    // The first row is on already, so switching on the other two gives three streams.
    for (int row : {1, 2}) {
        panel.rowChecks[row]->SetChecked(true);
        panel.OnBnClickedMBRSettings(row, &user);
    }
    panel.crop_check->SetChecked(true);
    panel.OnBnClickedCrop(&user);
    // The order is top, bottom, left, right.
    panel.UpdateCropValues(10, 10, 20, 20);
    // Runs the event loop for a while so that pending layout and paint events are handled before
    // the picture is taken and the positions are measured.
    QTest::qWait(200);

    const char* folder = std::getenv("HALVANE_SCREENSHOT_DIR");
    // The folder must be set in the environment; without it the test fails instead of skipping the
    // picture.
    ASSERT_NE(folder, nullptr);
    QDir().mkpath(folder);
    ASSERT_TRUE(window->grab().save(QString(folder) + "/halvane_settings_three_streams.png"));

    const QRect inside = window->rect();
    std::vector<std::pair<std::string, QRect>> places;
    // The % in each id is replaced by the row number. The rectangles stay empty here and are
    // filled in once the control is found.
    for (int n = 1; n <= 3; ++n)
        for (const std::string id : {"bitrate_size_%_chk", "video_bitrate%_combo", "outputwidth%_edit",
                                     "outputheight%_edit"})
            places.emplace_back(std::string(id).replace(id.find('%'), 1, std::to_string(n)), QRect());
    // Three streams need four totals, one for each stream and the grand total. The caption and
    // value ids differ in the case of one letter, and findChild matches names exactly.
    for (int n = 1; n <= 4; ++n) {
        places.emplace_back("totalbitrate" + std::to_string(n) + "_static", QRect());
        places.emplace_back("totalBitrate" + std::to_string(n) + "_value_static", QRect());
    }
    places.emplace_back("top_hottext", QRect());
    for (auto& [id, rect] : places) {
        auto* control = window->findChild<QWidget*>(QString::fromStdString(id));
        ASSERT_NE(control, nullptr) << id;
        EXPECT_TRUE(control->isVisible()) << id;
        EXPECT_TRUE(control->isEnabled()) << id;
        // Controls can have different parents, so each position is mapped to the window before any
        // two are compared.
        rect = QRect(control->mapTo(window, QPoint(0, 0)), control->size());
        EXPECT_TRUE(inside.contains(rect)) << id;
    }
    // Starting at i + 1 compares each pair once and never a control with itself: 21 controls give
    // 210 pairs.
    for (size_t i = 0; i < places.size(); ++i)
        for (size_t j = i + 1; j < places.size(); ++j)
            EXPECT_FALSE(places[i].second.intersects(places[j].second)) << places[i].first << " / " << places[j].first;
    EXPECT_EQ(panel.rowTitles[2]->GetText(), u"3");
    EXPECT_EQ(panel.totalLabels[3]->GetText(), u"Total Bit Rate:");
    // Three equal streams: the grand total is three times the first.
    const std::u16string first = panel.totalValues[0]->GetText();
    // stoi stops at the blank before the unit, so a text such as "548 Kbps" reads as 548.
    const int each = std::stoi(std::string(first.begin(), first.end()));
    // Rules out a zero total, for which the threefold check below would hold without proving
    // anything.
    EXPECT_GT(each, 200);
    EXPECT_EQ(panel.totalValues[3]->GetText(), u"" + std::u16string() + [&] {
        const std::string total = std::to_string(3 * each) + " Kbps";
        return std::u16string(total.begin(), total.end());
    }());

    // The local devices object is destroyed before the dialog, which was declared earlier, so the
    // panel is pointed back at the lasting devices first.
    panel.SetDevices(&CapturePanelDevices());
    dlg.Terminate();
}

}  // namespace
