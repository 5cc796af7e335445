// FakePanelDevices: the settings panel's device questions answered from a fixed set of devices, so
// the panel's lists hold what a test chooses (two cameras and two microphones to begin with).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "desktop/settings_panel/panel_devices.h"

namespace test_support {

class FakePanelDevices final : public PanelDevices {
public:
    using Texts = std::vector<std::u16string>;
    Texts video{u"Camera A", u"Camera B"};
    Texts audio{u"Microphone A", u"Microphone B"};
    std::vector<std::pair<int, int>> sizes{{640, 480}, {320, 240}};
    std::vector<double> rates{15.0, 29.97, 30.0};
    HRESULT sampleRateStatus = S_OK;
    std::u16string dvSource;
    int videoLists = 0;

    Texts AttachedVideoDevices() override {
        ++videoLists;
        return video;
    }
    Texts AttachedAudioDevices() override { return audio; }
    HRESULT SupportedVideoSizes(const std::u16string&, std::vector<std::pair<int, int>>& out) override {
        out = sizes;
        return S_OK;
    }
    HRESULT SupportedFrameRates(const std::u16string&, std::vector<double>& out) override {
        out = rates;
        return S_OK;
    }
    HRESULT SupportedSampleRates(const std::u16string&, int) override { return sampleRateStatus; }
    bool IsSourceMSDV(const std::u16string& name) override { return !dvSource.empty() && name == dvSource; }
};

}  // namespace test_support
