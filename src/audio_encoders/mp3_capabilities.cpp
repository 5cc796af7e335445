// The 107 rows of the MP3 filter's capability table, built from runs of (channels, bit rates,
// sample rates): each bit rate of a run gets one row per sample rate, in order.
#include "audio_encoders/mp3_capabilities.h"

#include <cstddef>
#include <initializer_list>

namespace MP3Trans {

namespace {

struct Run {
    int channels;
    std::initializer_list<int> bit_rates;
    std::initializer_list<int> sample_rates;
};

std::array<Capability, kCapabilityCount> build() {
    const std::initializer_list<int> mpeg1 = {32000, 44100, 48000};
    const Run runs[] = {
        {1, {8000}, {8000, 11025}},
        {1, {16000, 18000, 20000}, {11025, 12000, 16000}},
        {1, {24000, 32000}, {16000, 22050, 24000}},
        {1, {40000, 48000}, {22050, 24000, 32000}},
        {1, {56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000}, mpeg1},
        {2, {16000, 18000, 20000}, {8000, 11025, 12000}},
        {2, {24000, 32000}, {11025, 12000, 16000}},
        {2, {40000, 48000}, {16000, 22050, 24000}},
        {2, {56000, 64000}, {22050, 24000}},
        {2, {80000}, {22050, 44100, 32000}},
        {2, {96000}, {32000, 44100}},
        {2, {112000, 128000, 160000, 192000, 224000, 256000, 320000}, mpeg1},
    };
    std::array<Capability, kCapabilityCount> rows{};
    std::size_t i = 0;
    for (const Run& r : runs)
        for (int bitRate : r.bit_rates)
            for (int rate : r.sample_rates)
                if (i < rows.size()) rows[i++] = {r.channels, rate, bitRate};
    return rows;
}

}  // namespace

const std::array<Capability, kCapabilityCount>& capabilities() {
    static const std::array<Capability, kCapabilityCount> rows = build();
    return rows;
}

}  // namespace MP3Trans
