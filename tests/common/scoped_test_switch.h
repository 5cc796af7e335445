// A switch of the synthetic capture devices set for one scope (capdev::SetTestSwitch), safe while
// capture threads read the switches.
#pragma once

#include "platform/capture_devices/synthetic_devices.h"

namespace test_support {

struct ScopedTestSwitch {
    ScopedTestSwitch(const char* name, const char* value) : name(name) { capdev::SetTestSwitch(name, value); }
    ~ScopedTestSwitch() { capdev::SetTestSwitch(name, nullptr); }
    ScopedTestSwitch(const ScopedTestSwitch&) = delete;
    ScopedTestSwitch& operator=(const ScopedTestSwitch&) = delete;
    const char* name;
};

}  // namespace test_support
