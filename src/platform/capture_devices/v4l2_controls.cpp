// V4L2 picture controls: the driver's list walked with VIDIOC_QUERYCTRL, values by VIDIOC_G_CTRL.
#include "platform/capture_devices/v4l2_controls.h"

#include <cctype>
#include <cstring>

namespace capdev {
namespace {

const std::pair<uint32_t, const char*> kCommonKeys[] = {
    {V4L2_CID_BRIGHTNESS, "brightness"}, {V4L2_CID_CONTRAST, "contrast"}, {V4L2_CID_SATURATION, "saturation"},
    {V4L2_CID_HUE, "hue"},               {V4L2_CID_GAIN, "gain"},         {V4L2_CID_SHARPNESS, "sharpness"}};

// The walk ends here whatever the driver answers (an id that does not grow ends it sooner).
constexpr int kMaxControls = 1024;

bool Listable(const v4l2_queryctrl& q) {
    constexpr uint32_t kUnusable = V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_READ_ONLY |
                                   V4L2_CTRL_FLAG_WRITE_ONLY;
    if (q.flags & kUnusable) return false;
    return q.type == V4L2_CTRL_TYPE_INTEGER || q.type == V4L2_CTRL_TYPE_BOOLEAN || q.type == V4L2_CTRL_TYPE_MENU ||
           q.type == V4L2_CTRL_TYPE_INTEGER_MENU;
}

std::string DriverName(const v4l2_queryctrl& q) {
    const auto* name = reinterpret_cast<const char*>(q.name);
    return std::string(name, strnlen(name, sizeof q.name));
}

// Every listable control with its id, in the driver's order.
template <class Visit>
void WalkControls(V4l2ControlDevice& device, Visit visit) {
    uint32_t last = 0;
    for (int n = 0; n < kMaxControls; ++n) {
        v4l2_queryctrl q{};
        q.id = last | V4L2_CTRL_FLAG_NEXT_CTRL;
        if (!device.QueryControl(q)) return;
        const uint32_t id = q.id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
        if (id <= last) return;
        last = id;
        if (Listable(q) && !visit(id, q)) return;
    }
}

}  // namespace

std::string V4l2ControlKey(uint32_t id, const std::string& driverName) {
    for (const auto& [cid, key] : kCommonKeys)
        if (cid == id) return key;
    std::string key;
    bool gap = false;
    for (const unsigned char c : driverName) {
        if (std::isalnum(c)) {
            if (gap && !key.empty()) key.push_back('_');
            key.push_back(static_cast<char>(std::tolower(c)));
            gap = false;
        } else {
            gap = true;
        }
    }
    return key;
}

std::vector<PictureControl> ListV4l2Controls(V4l2ControlDevice& device) {
    std::vector<PictureControl> controls;
    WalkControls(device, [&](uint32_t id, const v4l2_queryctrl& q) {
        v4l2_control current{};
        current.id = id;
        if (!device.GetControl(current)) return true;  // a value we cannot read is not offered
        PictureControl c;
        c.label = DriverName(q);
        c.name = V4l2ControlKey(id, c.label);
        if (c.name.empty()) return true;
        // One key, one control: a driver's own control named like a common one is left out, and of
        // two names that make one key the first is kept.
        for (const auto& [cid, common] : kCommonKeys)
            if (cid != id && c.name == common) return true;
        for (const PictureControl& seen : controls)
            if (seen.name == c.name) return true;
        c.minimum = q.type == V4L2_CTRL_TYPE_BOOLEAN ? 0 : q.minimum;
        c.maximum = q.type == V4L2_CTRL_TYPE_BOOLEAN ? 1 : q.maximum;
        c.step = q.type == V4L2_CTRL_TYPE_INTEGER && q.step > 0 ? q.step : 1;
        c.defaultValue = q.default_value;
        c.value = current.value;
        controls.push_back(std::move(c));
        return true;
    });
    return controls;
}

int SetV4l2Control(V4l2ControlDevice& device, const std::string& key, int32_t value) {
    uint32_t found = 0;
    for (const auto& [cid, common] : kCommonKeys)
        if (key == common) found = cid;
    if (!found)
        WalkControls(device, [&](uint32_t id, const v4l2_queryctrl& q) {
            if (V4l2ControlKey(id, DriverName(q)) == key) found = id;
            return found == 0;
        });
    if (!found) return kCaptureUnsupported;
    v4l2_control control{};
    control.id = found;
    control.value = value;
    return device.SetControl(control) ? kCaptureOk : kCaptureUnsupported;
}

}  // namespace capdev
