// A V4L2 camera's picture controls: listing them (range, step, default, current value) and setting
// one by its key. The driver calls go through `V4l2ControlDevice`, so tests feed a table of
// controls in place of a camera.
//
// Contract: plain functions over a device the caller owns; the camera serialises the calls under
// its own lock. The ioctls do not block (the device is opened non-blocking).
#pragma once

#include <linux/videodev2.h>

#include <string>
#include <vector>

#include "platform/capture_devices/capture_backend.h"

namespace capdev {

class V4l2ControlDevice {
public:
    virtual ~V4l2ControlDevice() = default;
    // VIDIOC_QUERYCTRL: `query.id` may carry V4L2_CTRL_FLAG_NEXT_CTRL. False at the end of the list
    // or on an error.
    virtual bool QueryControl(v4l2_queryctrl& query) = 0;
    // VIDIOC_G_CTRL and VIDIOC_S_CTRL.
    virtual bool GetControl(v4l2_control& control) = 0;
    virtual bool SetControl(const v4l2_control& control) = 0;
};

// The key of a control: the common picture controls under the keys the per-device settings use
// ("brightness", "contrast", "saturation", "hue", "gain", "sharpness"), any other from the driver's
// name in lower case with runs of other characters as '_' ("White Balance, Auto" gives
// "white_balance_auto").
std::string V4l2ControlKey(uint32_t id, const std::string& driverName);

// Integer, boolean and menu controls that can be read and set now, in the driver's order, each
// with its current value; disabled, inactive, read-only and write-only controls are left out.
std::vector<PictureControl> ListV4l2Controls(V4l2ControlDevice& device);

// Sets the control with this key; kCaptureUnsupported when the device has no such control or
// refuses the value.
int SetV4l2Control(V4l2ControlDevice& device, const std::string& key, int32_t value);

}  // namespace capdev
