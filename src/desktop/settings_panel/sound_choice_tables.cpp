/*
 * Keeps fixed lists of sample rates and bit rates per sound codec and copies the matching one into
 * a new vector for the caller. A codec's sample-rate table and its bit-rate records run in
 * parallel: the position of a rate in the first picks the record in the second, so reordering one
 * means reordering the other. Plain AAC has no records and filters one common list by arithmetic
 * instead. A codec or rate that the look-ups do not find gives an empty vector, not an error.
 */
#include "desktop/settings_panel/sound_choice_tables.h"

#include <iterator>

namespace SoundChoices {

// The header's extern declarations give these const arrays external linkage; without that include
// a const at namespace scope stays private to its file.
const int num_nellymoser_supported_samplerates[5] = {44100, 22050, 11025, 8000, 5512};
const int num_mp3_supported_samplerates[3] = {44100, 22050, 11025};
const int num_aac_supported_samplerates[6] = {48000, 44100, 32000, 22050, 11025, 8000};
// The v1 and v2 tables hold equal rates, yet each one indexes its own set of records.
const int num_aac_v1_supported_samplerates[4] = {48000, 44100, 32000, 22050};
const int num_aac_v2_supported_samplerates[4] = {48000, 44100, 32000, 22050};

namespace {

const int num_nellymoser_mono_44100_supported_bitrates[] = {88};
const int num_nellymoser_mono_22050_supported_bitrates[] = {44};
const int num_nellymoser_mono_11025_supported_bitrates[] = {22};
const int num_nellymoser_mono_8000_supported_bitrates[] = {16};
const int num_nellymoser_mono_5512_supported_bitrates[] = {11};

const int num_mp3_stereo_44100_supported_bitrates[] = {224, 192, 160, 128, 112, 96};
const int num_mp3_stereo_22050_supported_bitrates[] = {80, 64, 56, 48, 40};
const int num_mp3_stereo_11025_supported_bitrates[] = {32, 24, 20};
const int num_mp3_mono_44100_supported_bitrates[] = {224, 192, 160, 128, 112, 96, 80, 64, 56};
const int num_mp3_mono_22050_supported_bitrates[] = {48, 40, 32};
const int num_mp3_mono_11025_supported_bitrates[] = {20, 18};

const int num_aac_v1_stereo_48000_supported_bitrates[] = {96, 80, 64, 56, 48, 40, 32};
const int num_aac_v1_stereo_44100_supported_bitrates[] = {96, 80, 64, 56, 48, 40, 32};
const int num_aac_v1_stereo_32000_supported_bitrates[] = {80, 64, 56, 48, 40, 32, 24};
const int num_aac_v1_stereo_22050_supported_bitrates[] = {64, 56, 48, 40, 32, 28, 24, 20, 16};
const int num_aac_v1_mono_48000_supported_bitrates[] = {64, 56, 48, 40, 32, 28, 24, 20, 16};
const int num_aac_v1_mono_44100_supported_bitrates[] = {64, 56, 48, 40, 32, 28, 24, 20, 16};
const int num_aac_v1_mono_32000_supported_bitrates[] = {56, 48, 40, 32, 28, 24, 20, 16};
const int num_aac_v1_mono_22050_supported_bitrates[] = {48, 40, 32, 28, 24, 20, 16, 14, 12, 10};
const int num_aac_v2_stereo_48000_supported_bitrates[] = {64, 56, 48, 40, 32, 28, 24, 20, 16};
const int num_aac_v2_stereo_44100_supported_bitrates[] = {64, 56, 48, 40, 32, 28, 24, 20, 16};
const int num_aac_v2_stereo_32000_supported_bitrates[] = {56, 48, 40, 32, 28, 24, 20, 16};
const int num_aac_v2_stereo_22050_supported_bitrates[] = {48, 40, 32, 28, 24, 20, 16, 14, 12, 10};

// std::size takes an array but not a pointer, so the count follows the initializer when a bit rate
// is added or removed. The record only points at the array, which lasts as long as the program.
#define RECORD(name) tBitrateRecord{int(std::size(name)), name}

}  // namespace

const tBitrateRecord nellymoser_mono_supported_bitrates[5] = {
    RECORD(num_nellymoser_mono_44100_supported_bitrates), RECORD(num_nellymoser_mono_22050_supported_bitrates),
    RECORD(num_nellymoser_mono_11025_supported_bitrates), RECORD(num_nellymoser_mono_8000_supported_bitrates),
    RECORD(num_nellymoser_mono_5512_supported_bitrates)};
const tBitrateRecord mp3_stereo_supported_bitrates[3] = {RECORD(num_mp3_stereo_44100_supported_bitrates),
                                                         RECORD(num_mp3_stereo_22050_supported_bitrates),
                                                         RECORD(num_mp3_stereo_11025_supported_bitrates)};
const tBitrateRecord mp3_mono_supported_bitrates[3] = {RECORD(num_mp3_mono_44100_supported_bitrates),
                                                       RECORD(num_mp3_mono_22050_supported_bitrates),
                                                       RECORD(num_mp3_mono_11025_supported_bitrates)};
const tBitrateRecord aac_v1_stereo_supported_bitrates[4] = {
    RECORD(num_aac_v1_stereo_48000_supported_bitrates), RECORD(num_aac_v1_stereo_44100_supported_bitrates),
    RECORD(num_aac_v1_stereo_32000_supported_bitrates), RECORD(num_aac_v1_stereo_22050_supported_bitrates)};
const tBitrateRecord aac_v1_mono_supported_bitrates[4] = {
    RECORD(num_aac_v1_mono_48000_supported_bitrates), RECORD(num_aac_v1_mono_44100_supported_bitrates),
    RECORD(num_aac_v1_mono_32000_supported_bitrates), RECORD(num_aac_v1_mono_22050_supported_bitrates)};
const tBitrateRecord aac_v2_stereo_supported_bitrates[4] = {
    RECORD(num_aac_v2_stereo_48000_supported_bitrates), RECORD(num_aac_v2_stereo_44100_supported_bitrates),
    RECORD(num_aac_v2_stereo_32000_supported_bitrates), RECORD(num_aac_v2_stereo_22050_supported_bitrates)};
#undef RECORD

// Highest first, an order that Bitrates keeps in its result.
const int num_aac_supported_bitrates[18] = {320, 256, 224, 192, 160, 128, 112, 96, 80,
                                            64,  56,  48,  40,  32,  28,  24,  20, 16};

namespace {

template <size_t N>
std::vector<int> All(const int (&rates)[N]) {
    return std::vector<int>(rates, rates + N);
}

// The record at the rate's position in the codec's sample-rate table; none for a rate not in it.
template <size_t N>
std::vector<int> OfRate(const int (&rates)[N], const tBitrateRecord (&records)[N], int rate) {
    // Both tables share N, so rate and record tables of different length do not compile and
    // records[i] stays in range. For Mp3 mono at 22050 the match is at i = 1, which copies 48, 40
    // and 32.
    for (size_t i = 0; i < N; ++i)
        if (rates[i] == rate) return std::vector<int>(records[i].list, records[i].list + records[i].count);
    // Only an exact match counts: 48000 looked up for Mp3 ends here.
    return {};
}

}  // namespace

// channelIndex matters for HE-AAC alone and dvSource for NellyMoser alone.
std::vector<int> SampleRates(const std::u16string& codec, int channelIndex, bool dvSource) {
    if (codec == u"NellyMoser") {
        std::vector<int> out;
        // With a DV source the list ends at 8000, because 5512 is dropped; the table's order is
        // kept.
        for (int rate : num_nellymoser_supported_samplerates)
            if (!dvSource || (rate != 16000 && rate != 5512)) out.push_back(rate);
        return out;
    }
    if (codec == u"Mp3") return All(num_mp3_supported_samplerates);
    if (codec == u"AAC") return All(num_aac_supported_samplerates);
    // Index 2 alone picks the v2 table; any other value, even one outside 0 to 2, falls to v1.
    if (codec == u"HE-AAC")
        return channelIndex == 2 ? All(num_aac_v2_supported_samplerates) : All(num_aac_v1_supported_samplerates);
    return {};
}

std::vector<int> Bitrates(const std::u16string& codec, int channelIndex, int sampleRate) {
    if (codec == u"AAC") {
        // Plain AAC offers every bit rate up to 16 bits per sample and channel.
        if (channelIndex != 0 && channelIndex != 1) return {};
        // Widened before multiplying, so a large sampleRate cannot overflow int. Mono at 8000
        // gives 8000 * 16 = 128000, so 128 is still kept, being equal to the limit, and 160 is
        // left out; stereo doubles the limit and lets 256 in. The rate is not checked against the
        // AAC table; zero or less gives an empty list.
        const long long limit = (long long)sampleRate * (channelIndex == 0 ? 16 : 32);
        std::vector<int> out;
        for (int v : num_aac_supported_bitrates)
            if ((long long)v * 1000 <= limit) out.push_back(v);
        return out;
    }
    // Each channel index reaches only the records that exist for it. NellyMoser has mono records
    // alone, so it gives nothing for index 1 or 2.
    switch (channelIndex) {
        case 0:
            if (codec == u"Mp3") return OfRate(num_mp3_supported_samplerates, mp3_mono_supported_bitrates, sampleRate);
            if (codec == u"NellyMoser")
                return OfRate(num_nellymoser_supported_samplerates, nellymoser_mono_supported_bitrates, sampleRate);
            if (codec == u"HE-AAC")
                return OfRate(num_aac_v1_supported_samplerates, aac_v1_mono_supported_bitrates, sampleRate);
            return {};
        case 1:
            if (codec == u"Mp3")
                return OfRate(num_mp3_supported_samplerates, mp3_stereo_supported_bitrates, sampleRate);
            if (codec == u"HE-AAC")
                return OfRate(num_aac_v1_supported_samplerates, aac_v1_stereo_supported_bitrates, sampleRate);
            return {};
        case 2:
            if (codec == u"HE-AAC")
                return OfRate(num_aac_v2_supported_samplerates, aac_v2_stereo_supported_bitrates, sampleRate);
            return {};
        default:
            return {};
    }
}

// HE-AAC is not listed here, though SampleRates and Bitrates know it. videoFormat is not read
// while video is off; with video on, any value but 2 gets the pair with NellyMoser.
std::vector<std::u16string> Formats(bool videoOn, int videoFormat) {
    if (!videoOn) return {u"Mp3", u"NellyMoser", u"AAC"};
    if (videoFormat == 2) return {u"Mp3", u"AAC"};
    return {u"Mp3", u"NellyMoser"};
}

}  // namespace SoundChoices
