// V4L2 cameras: /dev/video* devices that capture, each frame converted to BGRA and scaled to the
// size asked. A machine without cameras lists none; opening a vanished device fails cleanly. The
// channel makes its driver calls through `V4l2Device`, so tests give it a driver of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/capture_devices/capture_backend.h"

namespace capdev {

// What a camera channel asks of its device: the ioctls and the mapping of the driver's buffers.
class V4l2Device {
public:
    virtual ~V4l2Device() = default;
    // 0, or -1 with errno set (EAGAIN: no buffer filled yet, the device being non-blocking).
    virtual int Ioctl(unsigned long request, void* arg) = 0;
    // The driver's buffer at `offset`, mapped for reading; MAP_FAILED when it cannot be.
    virtual void* Map(size_t length, uint32_t offset) = 0;
    virtual void Unmap(void* address, size_t length) = 0;
};

// A capture channel over an open device already set to its input; it owns the device.
std::unique_ptr<CaptureChannel> OpenV4l2Channel(std::unique_ptr<V4l2Device> device);

class V4l2Backend : public CaptureBackend {
public:
    std::vector<DeviceInfo> ListDevices(MediaKind kind) override;
    int Open(MediaKind kind, const DeviceInfo& device, size_t input, std::unique_ptr<CaptureChannel>* out) override;
};

// The camera input name: the device name for a one-input device, "device: input" otherwise.
std::string V4l2InputName(const std::string& deviceName, const std::string& inputName, size_t inputCount);

}  // namespace capdev
