// The settings panel's device questions answered by the capture layer.
#include "desktop/settings_panel/panel_devices.h"

#include "capture/device_query.h"
#include "capture/dshow_utils.h"
#include "desktop/shell/framework_adapters.h"

namespace {

namespace du = TWCore::DShowUtils;
using TWCore::DeviceName;

DeviceName Name(const std::u16string& name) { return DeviceName(mrkutils::ConvertToWstring(name)); }

// Keeps the order of the device list, so positions in the result match those in the capture
// layer's answer.
std::vector<std::u16string> Names(const std::vector<DeviceName>& devices) {
    std::vector<std::u16string> out;
    for (const DeviceName& device : devices) out.push_back(mrkutils::ConvertToUTF16(device));
    return out;
}

// Translates between the panel's UTF-16 names and the capture layer's name types and otherwise
// passes questions and statuses straight through. It caches nothing, so each call asks the devices
// again.
class CCapturePanelDevices final : public PanelDevices {
public:
    std::vector<std::u16string> AttachedVideoDevices() override {
        std::vector<DeviceName> devices;
        // No status is looked at: the list starts empty, and if the call adds nothing the panel
        // simply gets no names.
        du::GetAttachedVideoDevices(devices);
        return Names(devices);
    }
    std::vector<std::u16string> AttachedAudioDevices() override {
        std::vector<DeviceName> devices;
        du::GetAttachedAudioDevices(devices);
        return Names(devices);
    }
    HRESULT SupportedVideoSizes(const std::u16string& name, std::vector<std::pair<int, int>>& sizes) override {
        return du::GetSupportedVideoSize(Name(name), sizes);
    }
    HRESULT SupportedFrameRates(const std::u16string& name, std::vector<double>& rates) override {
        return du::GetSupportedFrameRate(Name(name), rates);
    }
    HRESULT SupportedSampleRates(const std::u16string& name, int channels) override {
        // Needed only because the query wants a list to fill; the rates are dropped and the status
        // alone is returned.
        std::vector<int> rates;
        return du::GetSupportedSampleRate(Name(name), rates, channels);
    }
    bool IsSourceMSDV(const std::u16string& name) override {
        return du::IsSourceMSDV(mrkutils::ConvertToWstring(name));
    }
};

}  // namespace

PanelDevices& CapturePanelDevices() {
    // Created on the first call and kept until the program ends; callers get a reference and must
    // not delete it.
    static CCapturePanelDevices devices;
    return devices;
}
