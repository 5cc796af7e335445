/*
 * Shows a modal dialog with one slider per picture control of a capture device and hands the
 * chosen values back to the caller. The constructor builds a row for each control and keeps it in
 * m_rows, in the order the controls came in. Initial values, drags, defaults and results all pass
 * through SnapToControl, so they follow one rule. Values are written back only after OK; until
 * then moving a slider changes just the dialog.
 */
#include "platform/ui/device_settings_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/capture_devices/device_settings_presenter.h"
#include "platform/ui/toolkit.h"

namespace mrkui::ui {

// Clamps to the range, then rounds to the nearest step counted from the minimum, halves going up.
// The cap at lastStep matters when the range is no whole number of steps: with 0 to 10 in steps of
// 4, a value of 10 gives (10 + 2) / 4 = 3, capped to 2, so the result is 8 and not 12. A step of
// zero or less counts as 1, and a maximum below the minimum leaves only the minimum.
int32_t SnapToControl(const capdev::PictureControl& control, int64_t value) {
    const int64_t minimum = control.minimum;
    const int64_t maximum = std::max<int64_t>(control.maximum, minimum);
    const int64_t step = control.step > 0 ? control.step : 1;
    const int64_t lastStep = (maximum - minimum) / step;
    const int64_t offset = std::clamp<int64_t>(value, minimum, maximum) - minimum;
    const int64_t n = std::min((offset + step / 2) / step, lastStep);
    return int32_t(minimum + n * step);
}

DeviceSettingsDialog::DeviceSettingsDialog(const std::string& deviceName,
                                           const std::vector<capdev::PictureControl>& controls, QWidget* parent)
    : QDialog(parent) {
    setObjectName("device_settings_dialog");
    setWindowTitle("Device Settings");
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(QString::fromStdString(deviceName), this);
    name->setObjectName("device_name_static");
    // Plain text keeps Qt from reading markup into a name that comes from outside the dialog.
    name->setTextFormat(Qt::PlainText);
    layout->addWidget(name);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    m_rows.reserve(controls.size());
    for (const capdev::PictureControl& control : controls) {
        Row row{control, new QSlider(Qt::Horizontal, this), new QLabel(this)};
        const QString id = QString::fromStdString(control.name);
        auto* label = new QLabel(QString::fromStdString(control.label.empty() ? control.name : control.label), this);
        label->setObjectName(id + "_static");
        label->setTextFormat(Qt::PlainText);
        row.slider->setObjectName(id + "_slider");
        row.slider->setRange(control.minimum, std::max(control.maximum, control.minimum));
        row.slider->setSingleStep(std::max(control.step, 1));
        row.slider->setPageStep(std::max(control.step, 1));
        row.slider->setMinimumWidth(200);
        row.shown->setObjectName(id + "_value_static");
        row.shown->setMinimumWidth(row.shown->fontMetrics().horizontalAdvance("-00000"));
        row.shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QSlider* slider = row.slider;
        QLabel* shown = row.shown;
        // A drag lands anywhere; the slider keeps only the values the device takes.
        connect(slider, &QSlider::valueChanged, this, [slider, shown, control](int value) {
            const int32_t snapped = SnapToControl(control, value);
            if (snapped != value) {
                // This setValue runs the handler again with the snapped value, and that inner call
                // writes the label, hence the return. It ends there because snapping a snapped
                // value changes nothing: from 0 in steps of 5, 7 becomes 5 and 5 stays 5.
                slider->setValue(snapped);
                return;
            }
            shown->setText(QString::number(value));
        });
        const int32_t initial = SnapToControl(control, control.value);
        slider->setValue(initial);
        // Set directly because the slider emits no valueChanged when the initial value equals the
        // one it already holds.
        shown->setText(QString::number(initial));
        const int line = grid->rowCount();
        grid->addWidget(label, line, 0);
        grid->addWidget(slider, line, 1);
        grid->addWidget(shown, line, 2);
        m_rows.push_back(std::move(row));
    }
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    auto* defaults = new QPushButton("Defaults", this);
    defaults->setObjectName("defaults_btn");
    // Without autoDefault a focused button does not take over Return, which stays with OK.
    defaults->setAutoDefault(false);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cancel_btn");
    cancel->setAutoDefault(false);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("ok_btn");
    ok->setDefault(true);
    buttons->addWidget(defaults);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(defaults, &QPushButton::clicked, this, [this] { RestoreDefaults(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void DeviceSettingsDialog::RestoreDefaults() {
    for (Row& row : m_rows) row.slider->setValue(SnapToControl(row.control, row.control.defaultValue));
}

// Results are in row order, which callers rely on to match them to the controls by index.
std::vector<int32_t> DeviceSettingsDialog::Values() const {
    std::vector<int32_t> values;
    values.reserve(m_rows.size());
    for (const Row& row : m_rows) values.push_back(SnapToControl(row.control, row.slider->value()));
    return values;
}

// Returns true only when the user accepts; on every false return the caller's controls are
// unchanged. Widgets may be used only on the application's thread, so a call from another thread
// is refused before the dialog is made.
bool ShowDeviceSettingsDialog(const std::string& deviceName, std::vector<capdev::PictureControl>& controls) {
    if (controls.empty()) return false;
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return false;
    DeviceSettingsDialog dialog(deviceName, controls, QApplication::activeWindow());
    if (RunModal(dialog) != 1) return false;
    const std::vector<int32_t> values = dialog.Values();
    for (size_t i = 0; i < controls.size(); ++i) controls[i].value = values[i];
    return true;
}

// Passing false installs an empty presenter, which takes the dialog out of use.
void InstallDeviceSettingsDialog(bool install) {
    capdev::SetDeviceSettingsPresenter(install ? capdev::DeviceSettingsPresenter(ShowDeviceSettingsDialog)
                                               : capdev::DeviceSettingsPresenter());
}

}  // namespace mrkui::ui
