// The AAC filter's capability tables, one per profile: the (channels, sample rate, bit rate) rows
// its output pin offers through IAMStreamConfig::GetStreamCaps, in index order.
//
// Contract: constant data, any thread.
#pragma once

#include <vector>

namespace AACTrans {

struct Capability {
    int channels;
    int sample_rate;  // Hz
    int bit_rate;     // bit/s
};

inline constexpr long kProfileLC = 1;
inline constexpr long kProfileHE = 2;
inline constexpr long kProfileHEv2 = 3;
inline constexpr long kProfileNone = 4;

// 216 rows for AAC-LC, 66 for HE-AAC, none for the other profiles.
const std::vector<Capability>& capabilities(long profile);

// False exactly for the rates a profile encodes: LC 8000, 11025, 22050, 32000, 44100 and
// 48000 Hz; HE-AAC (v1 and v2) 22050, 32000, 44100 and 48000 Hz; none for profile 4.
bool bad_samplerate(unsigned long rate, long profile);

}  // namespace AACTrans
