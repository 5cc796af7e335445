// The settings dialogs and the preset list on a real X server: a shot of each is kept as a PNG for
// a person to look at, and every control the dialog looks up is found, shown and inside it.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/dialogs/dialog_advanced.h"
#include "desktop/dialogs/dialog_auto_adjust.h"
#include "desktop/dialogs/dialog_timecode.h"
#include "desktop/qt_test_support.h"
#include "platform/capture_devices/synthetic_devices.h"
#include "platform/ui/device_settings_dialog.h"
#include "settings/presets.h"

using mrkui::ui::ModalRequest;

namespace {

// Builds the path of one shot inside the folder that HALVANE_SCREENSHOT_DIR names, which the run
// has to set. mkpath also creates missing parents and succeeds when the folder already exists, so
// each shot can call it again.
QString ShotPath(const char* name) {
    const char* folder = std::getenv("HALVANE_SCREENSHOT_DIR");
    EXPECT_NE(folder, nullptr);
    QDir().mkpath(folder);
    return QString(folder) + "/" + name + ".png";
}

// Shows the running dialog, keeps its picture and checks its ids; answers Cancel.
test_support::ScriptedModals::Answerer Shoot(const char* shot, std::vector<const char*> ids) {
    // Both values are captured by copy because the lambda runs later, inside the dialog's modal
    // call, when the parameters of Shoot are gone. The ids themselves are string literals, so
    // their pointers stay valid.
    return [shot, ids](ModalRequest& r) {
        r.dialog->show();
        EXPECT_TRUE(test_support::ShownOnScreen(r.dialog));
        // Runs the event loop for 100 ms so that pending layout and paint events are handled
        // before the picture is grabbed.
        QTest::qWait(100);
        EXPECT_TRUE(r.dialog->grab().save(ShotPath(shot)));
        for (const char* id : ids) {
            auto* control = r.dialog->findChild<QWidget*>(id);
            // A missing control is recorded and skipped, so one run names all the missing ids and
            // the checks below never use a null pointer.
            if (!control) {
                ADD_FAILURE() << shot << ": " << id << " missing";
                continue;
            }
            EXPECT_TRUE(control->isVisible()) << id;
            // A control may sit inside a container, so its origin is first translated to dialog
            // coordinates: (10, 10) in a group at (20, 30) becomes (30, 40). The whole rectangle
            // must fit, so a control cut off at an edge fails too.
            EXPECT_TRUE(r.dialog->rect().contains(QRect(control->mapTo(r.dialog, QPoint(0, 0)), control->size()))) << id;
        }
        r.dialog->hide();
        return 0;
    };
}

TEST(DialogsScreenshot, FourDialogsAndThePresetList) {
    test_support::QtApp();
    // Answers are used up in the order they are queued, so the four Then calls must match the
    // order of the RunModal calls below.
    test_support::ScriptedModals modals;
    modals.Then(Shoot("halvane_vp6_advanced", {"keyframe_freq_popup", "quality_popup", "noise_red_popup",
                                               "datarate_popup", "cpu_usage_popup", "ok_btn", "cancel_btn"}));
    modals.Then(Shoot("halvane_h264_advanced", {"profile_popup", "level_popup", "keyframe_freq_popup", "ok_btn",
                                                "cancel_btn"}));
    modals.Then(Shoot("halvane_auto_adjust", {"max_bufsize_combo", "min_bitrate_static", "min_bitrate_combo",
                                              "min_bitrate_unit_static", "pfq_chk", "ok_btn", "cancel_btn"}));
    modals.Then(Shoot("halvane_timecode",
                      {"frame_interval_combo", "system_timecode_chk", "device_timecode_chk", "vert_line_no_static",
                       "vertical_line_no_combo", "burn_dev_timecode_chk", "position_static", "row_static", "row_combo",
                       "column_static", "column_combo", "ok_btn", "cancel_btn"}));
    DialogAdvancedVP6().RunModal();
    DialogAdvancedH264().RunModal();
    DialogAutoAdjust adjust;
    // With drop frames on, the minimum bit rate and pfq_chk would be disabled; off, the shot shows
    // them usable.
    adjust.m_dropFrames = false;
    adjust.PopulateMinVideoBitrateCombo({u"100", u"300", u"500"});
    adjust.RunModal();
    DialogTimecode timecode;
    timecode.m_device = {true, true};
    // The position controls are enabled only when the device supports both features and both
    // values are set, so this shows the dialog with them active.
    timecode.m_values.deviceTimecode = timecode.m_values.burnDeviceTimecode = true;
    timecode.RunModal();

    // The preset list as the settings panel fills it from the shipped file, opened.
    const char* source = std::getenv("HALVANE_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    FILE* file = std::fopen((std::string(source) + "/resources/presets.xml").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    Presets presets;
    presets.parse(file);
    std::fclose(file);
    QWidget panel;
    panel.resize(320, 200);
    // The panel owns the list as its parent and deletes it when the test ends.
    auto* list = new mrkui::controls::UI_PopupList(&panel);
    list->setObjectName("preset_combo");
    list->setGeometry(10, 10, 280, 24);
    for (const Preset& p : presets.m_presets) list->AddItem(std::u16string(p.m_name.begin(), p.m_name.end()));
    list->SetValue(1);
    panel.show();
    ASSERT_TRUE(test_support::ShownOnScreen(&panel));
    list->showPopup();
    // An open popup lives in a top-level window of its own, so that window is grabbed instead of
    // the panel.
    QWidget* popup = list->view()->window();
    ASSERT_TRUE(test_support::ShownOnScreen(popup));
    QTest::qWait(100);
    EXPECT_EQ(list->count(), static_cast<int>(presets.m_presets.size()));
    // The test adds no entry itself, so "Custom" has to be the first preset in the file.
    EXPECT_EQ(list->itemText(0), "Custom");
    EXPECT_TRUE(popup->grab().save(ShotPath("halvane_preset_list")));
    list->hidePopup();
}

// The camera settings dialog as the presenter shows it for the test pattern's picture controls.
TEST(DialogsScreenshot, CameraSettingsDialog) {
    test_support::QtApp();
    capdev::SyntheticBackend backend;
    std::unique_ptr<capdev::CaptureChannel> pattern;
    for (const capdev::DeviceInfo& device : backend.ListDevices(capdev::MediaKind::Video)) {
        if (device.name == capdev::kTestPatternName) {
            ASSERT_EQ(backend.Open(capdev::MediaKind::Video, device, 0, &pattern), capdev::kCaptureOk);
        }
    }
    // Stops here if no listed device had the test pattern's name, since the pointer is used next.
    ASSERT_NE(pattern, nullptr);
    // Changed before ListControls, so the controls are listed from the altered state.
    ASSERT_EQ(pattern->SetControl("brightness", 24), capdev::kCaptureOk);
    std::vector<capdev::PictureControl> controls = pattern->ListControls();
    test_support::ScriptedModals modals;
    // Brightness, contrast and saturation each need a label, a slider and a value text.
    modals.Then(Shoot("halvane_device_settings",
                      {"device_name_static", "brightness_static", "brightness_slider", "brightness_value_static",
                       "contrast_static", "contrast_slider", "contrast_value_static", "saturation_static",
                       "saturation_slider", "saturation_value_static", "defaults_btn", "ok_btn", "cancel_btn"}));
    // The scripted answer is 0, Cancel, which the presenter reports as false.
    EXPECT_FALSE(mrkui::ui::ShowDeviceSettingsDialog(capdev::kTestPatternName, controls));
}

}  // namespace
