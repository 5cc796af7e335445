// The MP3 filter's capability table: the (channels, sample rate, bit rate) rows its output pin
// offers through IAMStreamConfig::GetStreamCaps, in index order. The engine picks the first row
// that matches its sample rate, bit rate and channel count.
//
// Contract: constant data, any thread.
#pragma once

#include <array>

namespace MP3Trans {

struct Capability {
    int channels;
    int sample_rate;  // Hz
    int bit_rate;     // bit/s
};

inline constexpr int kCapabilityCount = 107;

const std::array<Capability, kCapabilityCount>& capabilities();

}  // namespace MP3Trans
