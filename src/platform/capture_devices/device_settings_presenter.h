// Who shows a camera's settings dialog. The desktop program installs a presenter at start-up; the
// command-line program installs none, so a camera's settings page answers "not implemented".
//
// Contract: install before devices are opened (or at any time: the hook is guarded). The presenter
// runs on the UI thread, without any camera lock held, and may run a modal loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/capture_devices/capture_backend.h"

namespace capdev {

// Shows `controls` of the device `deviceName` for editing. On OK: true, with the chosen values in
// each control's `value`. On Cancel: false, `controls` as they came.
using DeviceSettingsPresenter =
    std::function<bool(const std::string& deviceName, std::vector<PictureControl>& controls)>;

// Installs (or, with an empty function, removes) the presenter.
void SetDeviceSettingsPresenter(DeviceSettingsPresenter presenter);
// The installed presenter; empty when none.
DeviceSettingsPresenter InstalledDeviceSettingsPresenter();

}  // namespace capdev
