// ALSA sound inputs: every capture PCM of every card, opened on its hardware device so that a
// format reads back as kept only when the device really runs at it. No cards: nothing listed.
#pragma once

#include "platform/capture_devices/capture_backend.h"

namespace capdev {

class AlsaBackend : public CaptureBackend {
public:
    std::vector<DeviceInfo> ListDevices(MediaKind kind) override;
    int Open(MediaKind kind, const DeviceInfo& device, size_t input, std::unique_ptr<CaptureChannel>* out) override;
};

}  // namespace capdev
