// PanelDevices: what the settings panel asks about capture devices (which are attached, their
// sizes, frame rates and sample rates, whether one is a DV source), behind a small interface so the
// panel's lists can be driven by a fixed set of devices. CapturePanelDevices() answers from the
// capture layer.
//
// Contract
// - The panel only reads through it and never owns it; CapturePanelDevices() is one process-wide
//   object without state of its own. UI thread (the capture layer's answers may block briefly).
// - Statuses are HRESULTs: negative when the device cannot answer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/com/com_base.h"

class PanelDevices {
public:
    virtual ~PanelDevices() = default;
    // Names in the device layer's order.
    virtual std::vector<std::u16string> AttachedVideoDevices() = 0;
    virtual std::vector<std::u16string> AttachedAudioDevices() = 0;
    // (width, height) pairs in the device's order.
    virtual HRESULT SupportedVideoSizes(const std::u16string& name, std::vector<std::pair<int, int>>& sizes) = 0;
    virtual HRESULT SupportedFrameRates(const std::u16string& name, std::vector<double>& rates) = 0;
    // Only the status counts: whether the sound device answers for this many channels.
    virtual HRESULT SupportedSampleRates(const std::u16string& name, int channels) = 0;
    virtual bool IsSourceMSDV(const std::u16string& name) = 0;
};

PanelDevices& CapturePanelDevices();
