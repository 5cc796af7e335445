// The AAC filter's capability tables and accepted rates.
#include "audio_encoders/aac_capabilities.h"

#include <initializer_list>

namespace AACTrans {

namespace {

// Builds the capability rows once per profile and answers which sample rates a profile takes. The
// LC table is a full grid, so its row index can be calculated; the HE table is a list of runs with
// differing bit rates. Callers address rows by position, so the order of the loops and of the runs
// is part of the interface.
std::vector<Capability> build_lc() {
    // Index ((channels - 1) x 6 + rate position) x 18 + bit-rate position.
    const int rates[] = {48000, 44100, 32000, 22050, 11025, 8000};
    const int bitRates[] = {320000, 256000, 224000, 192000, 160000, 128000, 112000, 96000, 80000,
                            64000,  56000,  48000,  40000,  32000,  28000,  24000,  20000, 16000};
    std::vector<Capability> rows;
    for (int channels = 1; channels <= 2; ++channels)
        for (int rate : rates)
            for (int bitRate : bitRates) rows.push_back({channels, rate, bitRate});
    // For example, stereo at 44100 Hz and 128000 bit/s is row (1 x 6 + 1) x 18 + 5 = 131.
    return rows;
}

std::vector<Capability> build_he() {
    struct Run {
        int channels, rate;
        std::initializer_list<int> bit_rates;
    };
    // The mono runs hold 9 + 9 + 8 + 10 = 36 rows, so stereo starts at index 36. Adding or
    // removing a rate shifts the rows after it.
    const Run runs[] = {
        {1, 48000, {64000, 56000, 48000, 40000, 32000, 28000, 24000, 20000, 16000}},
        {1, 44100, {64000, 56000, 48000, 40000, 32000, 28000, 24000, 20000, 16000}},
        {1, 32000, {56000, 48000, 40000, 32000, 28000, 24000, 20000, 16000}},
        {1, 22050, {48000, 40000, 32000, 28000, 24000, 20000, 16000, 14000, 12000, 10000}},
        {2, 48000, {96000, 80000, 64000, 56000, 48000, 40000, 32000}},
        {2, 44100, {96000, 80000, 64000, 56000, 48000, 40000, 32000}},
        {2, 32000, {80000, 64000, 56000, 48000, 40000, 32000, 24000}},
        {2, 22050, {64000, 56000, 48000, 40000, 32000, 28000, 24000, 20000, 16000}},
    };
    std::vector<Capability> rows;
    for (const Run& r : runs)
        for (int bitRate : r.bit_rates) rows.push_back({r.channels, r.rate, bitRate});
    return rows;
}

}  // namespace

const std::vector<Capability>& capabilities(long profile) {
    // Function statics are built on the first call and live until the program ends, so the
    // returned reference stays valid. HE v2 gets the empty table although bad_samplerate accepts
    // rates for it.
    static const std::vector<Capability> lc = build_lc();
    static const std::vector<Capability> he = build_he();
    static const std::vector<Capability> none;
    return profile == kProfileLC ? lc : profile == kProfileHE ? he : none;
}

bool bad_samplerate(unsigned long rate, long profile) {
    switch (profile) {
        case kProfileLC: return !(rate == 8000 || rate == 11025 || rate == 22050 || rate == 32000 || rate == 44100 || rate == 48000);
        case kProfileHE:
        case kProfileHEv2: return !(rate == 22050 || rate == 32000 || rate == 44100 || rate == 48000);
        // An unknown profile rejects each rate, as profile 4 does.
        default: return true;
    }
}

}  // namespace AACTrans
