// The camera settings dialog: one labelled slider per picture control of a capture device (its value
// shown beside it), "Defaults", OK and Cancel. It is the desktop program's device-settings presenter
// (capdev::DeviceSettingsPresenter), installed at start-up with InstallDeviceSettingsDialog.
//
// Contract
// - UI thread only (the thread that made the QApplication); the dialog runs modally through the
//   toolkit's modal hook (mrkui::ui::RunModal), so the executor holds posted calls while it is open
//   and tests answer it. Called on any other thread, or without an application, it shows nothing
//   and answers false.
// - Sliders stay within each control's minimum and maximum and land only on minimum + n x step.
// - The values are read from the sliders only when the dialog is accepted: OK answers true with
//   every control's value set; Cancel answers false and leaves the controls as they came. An empty
//   list shows nothing and answers false.
// - Object names, for tests and screenshots: the dialog "device_settings_dialog", the device's name
//   "device_name_static", per control "<name>_static" (its label), "<name>_slider" and
//   "<name>_value_static", and the buttons "defaults_btn", "ok_btn" and "cancel_btn".
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "platform/capture_devices/capture_backend.h"

class QLabel;
class QSlider;

namespace mrkui::ui {

class DeviceSettingsDialog : public QDialog {
public:
    DeviceSettingsDialog(const std::string& deviceName, const std::vector<capdev::PictureControl>& controls,
                         QWidget* parent = nullptr);

    // Every slider to its control's default.
    void RestoreDefaults();
    // The sliders' values, in the order of the controls given.
    std::vector<int32_t> Values() const;

private:
    struct Row {
        capdev::PictureControl control;
        QSlider* slider = nullptr;
        QLabel* shown = nullptr;
    };
    std::vector<Row> m_rows;
};

// The nearest value of `control` that lies on its step grid within its range.
int32_t SnapToControl(const capdev::PictureControl& control, int64_t value);

// The presenter: runs the dialog for `controls` of `deviceName`; see the contract above.
bool ShowDeviceSettingsDialog(const std::string& deviceName, std::vector<capdev::PictureControl>& controls);

// Makes ShowDeviceSettingsDialog the program's device-settings presenter (or removes it).
void InstallDeviceSettingsDialog(bool install);

}  // namespace mrkui::ui
