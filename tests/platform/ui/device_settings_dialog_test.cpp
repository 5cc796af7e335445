// The camera settings dialog: sliders built from a device's picture controls, Defaults, OK and
// Cancel, values kept on the controls' step grid, and the presenter hook it is installed in.
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <thread>

#include "desktop/qt_test_support.h"
#include "platform/capture_devices/device_settings_presenter.h"
#include "platform/ui/device_settings_dialog.h"

using capdev::PictureControl;
using mrkui::ui::ModalRequest;
using test_support::ScriptedModals;

namespace {

// Shows the camera settings dialog for three made-up picture controls and checks its widgets and
// the values it hands back. With a ScriptedModals in place, a queued answer stands in for the
// user: a lambda gets the built dialog, looks widgets up by object name, may move sliders, and
// returns 1 for OK or 0 for Cancel. One test clicks through the real modal loop instead. The
// control list is both input and output, so the tests build a new one before showing the dialog
// and read its values afterwards.
std::vector<PictureControl> PatternControls() {
    // The last two numbers are the default and the current value. They differ in every row, so a
    // test can tell a reset control from an untouched one.
    return {
        {"brightness", "Brightness", 0, 255, 1, 128, 140},
        {"contrast", "Contrast", 0, 255, 5, 125, 100},
        {"saturation", "Saturation", -50, 50, 10, 0, -20},
    };
}

// Matches on widget type as well as name, anywhere below the dialog. A miss is reported under its
// name before the caller uses the pointer.
template <typename T>
T* Find(QDialog* dialog, const char* name) {
    T* widget = dialog->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

class DeviceSettingsDialogTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is made.
    void SetUp() override { test_support::QtApp(); }
};

TEST_F(DeviceSettingsDialogTest, ShowsALabelledSliderWithItsValuePerControl) {
    ScriptedModals modals;
    modals.Then([](ModalRequest& request) {
        QDialog* dialog = request.dialog;
        EXPECT_EQ(dialog->objectName(), "device_settings_dialog");
        EXPECT_EQ(Find<QLabel>(dialog, "device_name_static")->text(), "Halvane Test Pattern");
        struct Row {
            const char* name;
            const char* label;
            int minimum, maximum, step, value;
        };
        // Written out again and not taken from PatternControls(), so the widgets are held against
        // fixed numbers.
        const Row rows[] = {{"brightness", "Brightness", 0, 255, 1, 140},
                            {"contrast", "Contrast", 0, 255, 5, 100},
                            {"saturation", "Saturation", -50, 50, 10, -20}};
        for (const Row& row : rows) {
            // Each control's name is the stem of three object names, such as brightness_static,
            // brightness_slider and brightness_value_static.
            const std::string name = row.name;
            EXPECT_EQ(Find<QLabel>(dialog, (name + "_static").c_str())->text(), row.label);
            auto* slider = Find<QSlider>(dialog, (name + "_slider").c_str());
            EXPECT_EQ(slider->minimum(), row.minimum) << name;
            EXPECT_EQ(slider->maximum(), row.maximum) << name;
            EXPECT_EQ(slider->singleStep(), row.step) << name;
            EXPECT_EQ(slider->value(), row.value) << name;
            EXPECT_EQ(Find<QLabel>(dialog, (name + "_value_static").c_str())->text(), QString::number(row.value));
        }
        // Rules out a slider beyond the three rows checked above.
        EXPECT_EQ(dialog->findChildren<QSlider*>().size(), 3);
        for (const char* button : {"defaults_btn", "ok_btn", "cancel_btn"}) Find<QPushButton>(dialog, button);
        return 0;
    });
    auto controls = PatternControls();
    EXPECT_FALSE(mrkui::ui::ShowDeviceSettingsDialog("Halvane Test Pattern", controls));
    // The checks in the lambda count only if a dialog was really raised.
    ASSERT_EQ(modals.seen.size(), 1u);
    EXPECT_EQ(modals.seen[0].title, u"Device Settings");
}

// OK hands back what the sliders show; Cancel leaves every control as it came, even after moves.
TEST_F(DeviceSettingsDialogTest, OkReturnsTheMovedValuesAndCancelNone) {
    for (const int answer : {1, 0}) {
        ScriptedModals modals;
        modals.Then([answer](ModalRequest& request) {
            Find<QSlider>(request.dialog, "brightness_slider")->setValue(200);
            Find<QSlider>(request.dialog, "saturation_slider")->setValue(30);
            EXPECT_EQ(Find<QLabel>(request.dialog, "brightness_value_static")->text(), "200");
            return answer;
        });
        auto controls = PatternControls();
        EXPECT_EQ(mrkui::ui::ShowDeviceSettingsDialog("cam", controls), answer == 1);
        // The answer picks the row: 0 is Cancel with the values as they came, 1 is OK. Contrast is
        // not moved, so it is 100 in both.
        const int32_t expected[2][3] = {{140, 100, -20}, {200, 100, 30}};
        for (size_t i = 0; i < controls.size(); ++i) {
            EXPECT_EQ(controls[i].value, expected[answer][i]) << answer << " " << controls[i].name;
            EXPECT_EQ(controls[i].defaultValue, PatternControls()[i].defaultValue);
        }
    }
}

// Defaults and OK clicked in the dialog's own modal loop: every control at its default.
TEST_F(DeviceSettingsDialogTest, DefaultsPutsEverySliderAtItsDefault) {
    // Queued before the dialog exists and run once its modal loop handles events. No
    // ScriptedModals is set up here, so that loop is the real one.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(Find<QPushButton>(dialog, "defaults_btn"), Qt::LeftButton);
        // Read before OK is clicked: Defaults moves the sliders at once and leaves the dialog
        // open.
        EXPECT_EQ(Find<QSlider>(dialog, "contrast_slider")->value(), 125);
        EXPECT_EQ(Find<QLabel>(dialog, "saturation_value_static")->text(), "0");
        // Ends the modal loop; without it the call that shows the dialog would not return.
        QTest::mouseClick(Find<QPushButton>(dialog, "ok_btn"), Qt::LeftButton);
    });
    auto controls = PatternControls();
    ASSERT_TRUE(mrkui::ui::ShowDeviceSettingsDialog("cam", controls));
    for (const PictureControl& control : controls) EXPECT_EQ(control.value, control.defaultValue) << control.name;
}

TEST_F(DeviceSettingsDialogTest, ValuesStayOnTheStepGridWithinTheRange) {
    struct Case {
        int32_t minimum, maximum, step;
        // Wider than the control's own fields, so a request beyond INT32_MAX can be passed in.
        int64_t asked;
        int32_t kept;
    };
    // Steps count from the minimum, not from zero: -10..25 by 4 has the points -10, -6, -2, 2 and
    // so on up to 22. Asking 0 lies midway between -2 and 2 and goes up to 2; 24 and 25 give 22
    // because the next point, 26, is out of range. A step of 0 keeps 7 as it is, and a maximum
    // below the minimum yields the minimum.
    const Case cases[] = {
        {0, 255, 5, 7, 5},       {0, 255, 5, 8, 10},     {0, 255, 5, 254, 255},  {-10, 25, 4, 25, 22},
        {-10, 25, 4, -100, -10}, {-10, 25, 4, 0, 2},     {-10, 25, 4, 24, 22},   {0, 10, 0, 7, 7},
        {5, 1, 1, 3, 5},         {INT32_MIN, INT32_MAX, 1, int64_t(INT32_MAX) + 9, INT32_MAX},
    };
    for (const Case& c : cases) {
        const PictureControl control{"x", "X", c.minimum, c.maximum, c.step, c.minimum, c.minimum};
        EXPECT_EQ(mrkui::ui::SnapToControl(control, c.asked), c.kept) << c.minimum << ".." << c.maximum << "/"
                                                                       << c.step << " " << c.asked;
    }
    // A drag between two steps lands on the nearer one, and OK reads that.
    ScriptedModals modals;
    modals.Then([](ModalRequest& request) {
        auto* slider = Find<QSlider>(request.dialog, "contrast_slider");
        // A QSlider's single step does not restrict setValue, so the dialog has to move the slider
        // back itself: 112 is 2 away from 110 and 3 from 115.
        slider->setValue(112);
        EXPECT_EQ(slider->value(), 110);
        EXPECT_EQ(Find<QLabel>(request.dialog, "contrast_value_static")->text(), "110");
        return 1;
    });
    auto controls = PatternControls();
    ASSERT_TRUE(mrkui::ui::ShowDeviceSettingsDialog("cam", controls));
    EXPECT_EQ(controls[1].value, 110);
}

// Nothing to edit, or not on the UI thread: no dialog, no change.
TEST_F(DeviceSettingsDialogTest, NothingIsShownForAnEmptyListOrOffTheUiThread) {
    ScriptedModals modals;
    std::vector<PictureControl> none;
    EXPECT_FALSE(mrkui::ui::ShowDeviceSettingsDialog("cam", none));
    auto controls = PatternControls();
    // Starts true, so the false checked below must come from the call.
    bool shown = true;
    // Joined at once, so the results are read only after the thread has finished with them.
    std::thread([&] { shown = mrkui::ui::ShowDeviceSettingsDialog("cam", controls); }).join();
    EXPECT_FALSE(shown);
    EXPECT_EQ(controls[0].value, 140);
    EXPECT_TRUE(modals.seen.empty());
}

TEST_F(DeviceSettingsDialogTest, InstalledAsTheDevicePresenter) {
    mrkui::ui::InstallDeviceSettingsDialog(true);
    const auto presenter = capdev::InstalledDeviceSettingsPresenter();
    ASSERT_TRUE(presenter);
    ScriptedModals modals;
    modals.Then(1);
    auto controls = PatternControls();
    // True means OK was chosen, not that something changed: no slider is moved here.
    EXPECT_TRUE(presenter("cam", controls));
    EXPECT_EQ(modals.seen.size(), 1u);
    // Empties the hook again, so the presenter does not stay installed for later tests in this
    // process.
    mrkui::ui::InstallDeviceSettingsDialog(false);
    EXPECT_FALSE(capdev::InstalledDeviceSettingsPresenter());
}

}  // namespace
