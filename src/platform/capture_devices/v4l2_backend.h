// V4L2 cameras: /dev/video* devices that capture, each frame converted to BGRA and scaled to the
// size asked. A machine without cameras lists none; opening a vanished device fails cleanly.
#pragma once

#include "platform/capture_devices/capture_backend.h"

namespace capdev {

class V4l2Backend : public CaptureBackend {
public:
    std::vector<DeviceInfo> ListDevices(MediaKind kind) override;
    int Open(MediaKind kind, const DeviceInfo& device, size_t input, std::unique_ptr<CaptureChannel>* out) override;
};

// The camera input name: the device name for a one-input device, "device: input" otherwise.
std::string V4l2InputName(const std::string& deviceName, const std::string& inputName, size_t inputCount);

}  // namespace capdev
