// The sound choices of the settings panel as constant tables: the sample rates each sound codec
// offers, the bit rates per codec, channel mode and sample rate, and the codecs offered with each
// video choice; plus the look-ups the panel's lists are filled from.
//
// Contract: constant data built before main; the functions keep no state and run on any thread.
// Codec texts are the panel's: "Mp3", "NellyMoser", "AAC", "HE-AAC". Channel index 0 is mono, 1
// stereo, 2 parametric stereo.
#pragma once

#include <string>
#include <vector>

namespace SoundChoices {

// A bit-rate list of one sample rate: only the first `count` values count.
struct tBitrateRecord {
    int count;
    const int* list;
};

extern const int num_nellymoser_supported_samplerates[5];
extern const int num_mp3_supported_samplerates[3];
extern const int num_aac_supported_samplerates[6];
extern const int num_aac_v1_supported_samplerates[4];
extern const int num_aac_v2_supported_samplerates[4];

// One record per entry of the codec's sample-rate table, in its order.
extern const tBitrateRecord nellymoser_mono_supported_bitrates[5];
extern const tBitrateRecord mp3_stereo_supported_bitrates[3];
extern const tBitrateRecord mp3_mono_supported_bitrates[3];
extern const tBitrateRecord aac_v1_stereo_supported_bitrates[4];
extern const tBitrateRecord aac_v1_mono_supported_bitrates[4];
extern const tBitrateRecord aac_v2_stereo_supported_bitrates[4];
extern const int num_aac_supported_bitrates[18];

// The sample rates the codec offers, a DV source losing 16000 and 5512 for "NellyMoser"; empty for
// an unknown codec.
std::vector<int> SampleRates(const std::u16string& codec, int channelIndex, bool dvSource);
// The bit rates (kbit/s) of the codec, channel mode and sample rate; empty when the table has none.
std::vector<int> Bitrates(const std::u16string& codec, int channelIndex, int sampleRate);
// The sound codecs offered: all three without video, two with each video codec (1 VP6, 2 H.264).
std::vector<std::u16string> Formats(bool videoOn, int videoFormat);

}  // namespace SoundChoices
