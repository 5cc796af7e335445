// A stand-in for the audio converter, linked in place of the real one by the timing tests: every
// FillComplexBuffer hands out a packet at once (no look-ahead) whose bytes are the first values of
// the PCM it was given, so a test sees which PCM each packet carried. What the filter set and the
// calls it made are recorded here.
#pragma once

#include <cstdint>
#include <vector>

namespace fake_aac {

struct Record {
    uint32_t bit_rate = 0;          // the last kAudioConverterEncodeBitRate set
    int fills = 0;                  // FillComplexBuffer calls
    int procs = 0;                  // input procedure calls
    uint32_t last_capacity = 0;     // the buffer size of the last FillComplexBuffer
    bool list_he = false;           // the format list also offers HE-AAC ('aach')
    bool fail_new = false;          // AudioConverterNew fails
    bool empty_cookie_info = false; // the cookie holds no decoder-specific information
    int silent_fills = 0;           // this many FillComplexBuffer calls give no packet first
    std::vector<double> ranges = {16000, 32000, 64000, 128000, 256000};
};

Record& record();
// The packet handed out for PCM starting with `first`: 4 bytes, the first two values.
inline constexpr uint32_t kPacketBytes = 4;

}  // namespace fake_aac
