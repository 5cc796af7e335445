// V4L2 picture controls over a table of driver answers: which controls are offered, their keys,
// ranges and current values, and setting them by key.
#include "platform/capture_devices/v4l2_controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace capdev {
namespace {

struct DriverControl {
    uint32_t id;
    uint32_t type;
    const char* name;
    int32_t minimum, maximum, step, defaultValue;
    uint32_t flags;
    int32_t value;
    bool readable = true;
};

// Answers the ioctls the way a driver does: V4L2_CTRL_FLAG_NEXT_CTRL gives the next id above the
// one asked, a plain id that control itself.
class FakeDriver : public V4l2ControlDevice {
public:
    explicit FakeDriver(std::vector<DriverControl> controls) {
        for (const DriverControl& c : controls) controls_[c.id] = c;
    }
    bool QueryControl(v4l2_queryctrl& q) override {
        ++queries;
        const uint32_t asked = q.id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
        auto it = (q.id & V4L2_CTRL_FLAG_NEXT_CTRL) ? controls_.upper_bound(asked) : controls_.find(asked);
        if (stuckAt && asked >= stuckAt) it = controls_.find(stuckAt);  // a driver that never moves on
        if (it == controls_.end()) return false;
        const DriverControl& c = it->second;
        q = v4l2_queryctrl{};
        q.id = c.id;
        q.type = c.type;
        std::memcpy(q.name, c.name, std::min(std::strlen(c.name), sizeof q.name));  // unterminated when full
        q.minimum = c.minimum;
        q.maximum = c.maximum;
        q.step = c.step;
        q.default_value = c.defaultValue;
        q.flags = c.flags;
        return true;
    }
    bool GetControl(v4l2_control& control) override {
        const auto it = controls_.find(control.id);
        if (it == controls_.end() || !it->second.readable) return false;
        control.value = it->second.value;
        return true;
    }
    bool SetControl(const v4l2_control& control) override {
        const auto it = controls_.find(control.id);
        if (it == controls_.end()) return false;
        DriverControl& c = it->second;
        if (control.value < c.minimum || control.value > c.maximum) return false;  // ERANGE
        c.value = control.value;
        return true;
    }
    int32_t Value(uint32_t id) const { return controls_.at(id).value; }

    int queries = 0;
    uint32_t stuckAt = 0;

private:
    std::map<uint32_t, DriverControl> controls_;
};

// Where drivers put controls of their own: after the standard ones of the user class.
constexpr uint32_t kPrivate = V4L2_CID_USER_BASE + 0x1000;

// A camera's list as drivers give it: class headers, controls of every kind, and controls that
// cannot be used now.
std::vector<DriverControl> CameraTable() {
    return {
        {V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, 0, V4L2_CTRL_FLAG_READ_ONLY, 0},
        {V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0, 0, 12},
        {V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 95, 0, 32, 0, 40},  // step 0 means 1
        {V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER, "Saturation", 0, 100, 1, 64, V4L2_CTRL_FLAG_INACTIVE, 64},
        {V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER, "Hue", -2000, 2000, 100, 0, V4L2_CTRL_FLAG_DISABLED, 0},
        {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1, 1, 0, 1},
        {V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 255, 5, 0, 0, 0, false},  // value unreadable
        {V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 1, 0, 2},
        {V4L2_CID_SHARPNESS, V4L2_CTRL_TYPE_INTEGER, "Sharpness", 0, 7, 1, 3, V4L2_CTRL_FLAG_READ_ONLY, 3},
        {V4L2_CID_CAMERA_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "Camera Controls", 0, 0, 0, 0, V4L2_CTRL_FLAG_READ_ONLY, 0},
        {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time, Absolute", 3, 2047, 1, 250, 0, 300},
        {V4L2_CID_PAN_RESET, V4L2_CTRL_TYPE_BUTTON, "Pan, Reset", 0, 0, 0, 0, V4L2_CTRL_FLAG_WRITE_ONLY, 0},
        {V4L2_CID_PAN_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER64, "Pan, Absolute", 0, 0, 0, 0, 0, 0},
        {kPrivate, V4L2_CTRL_TYPE_INTEGER, "Brightness", 0, 10, 1, 5, 0, 5},  // a driver's own: key taken
        {kPrivate + 1, V4L2_CTRL_TYPE_INTEGER, "LED1 Mode", 0, 3, 1, 0, 0, 1},
    };
}

// Catches: class headers, buttons or 64-bit controls offered as sliders, disabled, inactive or
// read-only controls offered, a control offered with a value the driver would not give, a step of
// 0 passed on, or a key that SetControl would not take.
TEST(V4l2Controls, OffersUsableControlsWithTheirValues) {
    FakeDriver driver(CameraTable());
    const std::vector<PictureControl> list = ListV4l2Controls(driver);
    struct Expected {
        const char* key;
        const char* label;
        int32_t minimum, maximum, step, defaultValue, value;
    };
    const Expected expected[] = {
        {"brightness", "Brightness", -64, 64, 1, 0, 12},
        {"contrast", "Contrast", 0, 95, 1, 32, 40},
        {"white_balance_automatic", "White Balance, Automatic", 0, 1, 1, 1, 1},
        {"power_line_frequency", "Power Line Frequency", 0, 2, 1, 1, 2},
        {"led1_mode", "LED1 Mode", 0, 3, 1, 0, 1},
        {"exposure_time_absolute", "Exposure Time, Absolute", 3, 2047, 1, 250, 300},
    };
    ASSERT_EQ(list.size(), std::size(expected));
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(list[i].name, expected[i].key);
        EXPECT_EQ(list[i].label, expected[i].label);
        EXPECT_EQ(list[i].minimum, expected[i].minimum);
        EXPECT_EQ(list[i].maximum, expected[i].maximum);
        EXPECT_EQ(list[i].step, expected[i].step);
        EXPECT_EQ(list[i].defaultValue, expected[i].defaultValue);
        EXPECT_EQ(list[i].value, expected[i].value);
    }
}

// Catches: a key set on the wrong control, a value the driver refused reported as set, or a
// driver's own control that cannot be reached by the key it was listed under.
TEST(V4l2Controls, SetsByKey) {
    FakeDriver driver(CameraTable());
    EXPECT_EQ(SetV4l2Control(driver, "brightness", -20), kCaptureOk);
    EXPECT_EQ(driver.Value(V4L2_CID_BRIGHTNESS), -20);
    EXPECT_EQ(driver.Value(kPrivate), 5);
    EXPECT_EQ(SetV4l2Control(driver, "led1_mode", 3), kCaptureOk);
    EXPECT_EQ(driver.Value(kPrivate + 1), 3);
    EXPECT_EQ(SetV4l2Control(driver, "exposure_time_absolute", 1000), kCaptureOk);
    EXPECT_EQ(driver.Value(V4L2_CID_EXPOSURE_ABSOLUTE), 1000);

    EXPECT_EQ(SetV4l2Control(driver, "contrast", 96), kCaptureUnsupported);  // out of range
    EXPECT_EQ(driver.Value(V4L2_CID_CONTRAST), 40);
    EXPECT_EQ(SetV4l2Control(driver, "zoom", 1), kCaptureUnsupported);
    EXPECT_EQ(SetV4l2Control(driver, "", 1), kCaptureUnsupported);
    EXPECT_EQ(ListV4l2Controls(driver).front().value, -20);  // read back from the driver
}

// Catches: a walk that never ends on a driver answering the same control again and again, and one
// that lists anything from a device without controls.
TEST(V4l2Controls, OddDrivers) {
    FakeDriver stuck(CameraTable());
    stuck.stuckAt = V4L2_CID_CONTRAST;
    EXPECT_EQ(ListV4l2Controls(stuck).size(), 2u);  // brightness and contrast, then the walk stops
    EXPECT_LT(stuck.queries, 10);
    EXPECT_EQ(SetV4l2Control(stuck, "led1_mode", 1), kCaptureUnsupported);

    FakeDriver none({});
    EXPECT_TRUE(ListV4l2Controls(none).empty());
    EXPECT_EQ(SetV4l2Control(none, "brightness", 1), kCaptureUnsupported);
}

TEST(V4l2Controls, KeysFromDriverNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"White Balance Temperature, Auto", "white_balance_temperature_auto"},
        {"  Backlight   Compensation ", "backlight_compensation"},
        {"Focus (absolute)", "focus_absolute"},
        {"---", ""},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(V4l2ControlKey(kPrivate, name), key) << name;
    EXPECT_EQ(V4l2ControlKey(V4L2_CID_GAIN, "Analogue Gain"), "gain");
    EXPECT_EQ(V4l2ControlKey(V4L2_CID_HUE, "Farbton"), "hue");
}

}  // namespace
}  // namespace capdev
