#include "platform/capture_devices/device_settings_presenter.h"

#include <mutex>

namespace capdev {
namespace {
std::mutex g_presenterLock;
DeviceSettingsPresenter g_presenter;  // guarded by g_presenterLock
}  // namespace

void SetDeviceSettingsPresenter(DeviceSettingsPresenter presenter) {
    std::lock_guard lock(g_presenterLock);
    g_presenter = std::move(presenter);
}

DeviceSettingsPresenter InstalledDeviceSettingsPresenter() {
    std::lock_guard lock(g_presenterLock);
    return g_presenter;
}

}  // namespace capdev
