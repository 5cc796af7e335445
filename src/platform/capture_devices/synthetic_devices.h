// The built-in capture devices "Halvane Test Pattern" and "Halvane Test Tone", always present and
// listed after any real device. Tests steer them through the environment, read at every list and
// open (the loss and stall switches at every start):
//   HALVANE_TEST_BUSY=video|sound|all    opening fails as with a device in use
//   HALVANE_TEST_SOUND_FORMATS=44100x2,… the only rate x channels kept (16-bit); others read back as the first
//   HALVANE_TEST_LOSE_AFTER_MS=N         the device goes away N ms after capture starts
//   HALVANE_TEST_LOSE_KIND=video|sound   only that device goes away (unset: both)
//   HALVANE_TEST_STALL=video|sound       that device stays open and running but delivers nothing
//   HALVANE_TEST_DV=1                    the devices are listed as "DV Video" and "DV Audio"
//   HALVANE_TEST_DV_JUMP=F:MS            from video frame F on, frame times jump MS milliseconds
//   HALVANE_TEST_FIRST_FRAME_MS=N        the pattern's first frame comes N ms after capture starts,
//                                        as a camera slow to start gives it
//   HALVANE_TEST_START_TICKS=N           channel times start at N (near 2^31 to test the wrap)
//   HALVANE_TEST_GRAIN=1                 pictures carry grain that encoders cannot squeeze
// The test pattern offers the picture controls "brightness", "contrast" and "saturation" (ranges in
// test_pattern.h), which change its pixels; a newly opened pattern starts at their defaults.
#pragma once

#include "platform/capture_devices/capture_backend.h"

namespace capdev {

inline constexpr const char* kTestPatternName = "Halvane Test Pattern";
inline constexpr const char* kTestToneName = "Halvane Test Tone";
inline constexpr int kSyntheticVideoTimeScale = 30000;

// Sets one of the switches above for this process, in place of its environment variable (null
// takes it back). Safe while capture threads read the switches, which changing the environment is not.
void SetTestSwitch(const std::string& name, const char* value);

// Whole pictures the test pattern devices of this process have written into their own pictures
// (drawn whole or cleared, not brought up to date): lets tests see when a device pays for a frame.
uint64_t TestPatternWholePaints();

class SyntheticBackend : public CaptureBackend {
public:
    std::vector<DeviceInfo> ListDevices(MediaKind kind) override;
    int Open(MediaKind kind, const DeviceInfo& device, size_t input, std::unique_ptr<CaptureChannel>* out) override;
};

}  // namespace capdev
