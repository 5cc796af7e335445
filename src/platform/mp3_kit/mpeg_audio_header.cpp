// MPEG audio Layer III header tables, frame lengths and durations.
#include "platform/mp3_kit/mpeg_audio_header.h"

#include <cstdlib>
#include <initializer_list>

namespace mpeg_audio {

namespace {

// Both bit-rate tables are indexed by the header's raw four-bit field, so the zeros at the ends
// keep the positions right and make frame_length answer 0.
constexpr int kBitratesMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kBitratesMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
// The sample rates stand in the order of the header's index, which is not ascending: index 0 is
// 44100, 1 is 48000, 2 is 32000.
constexpr int kRatesMpeg1[3] = {44100, 48000, 32000};
constexpr int kRatesMpeg2[3] = {22050, 24000, 16000};
constexpr int kRatesMpeg25[3] = {11025, 12000, 8000};

const int* rates_of(int version) {
    switch (version) {
        case kMpeg1: return kRatesMpeg1;
        case kMpeg2: return kRatesMpeg2;
        case kMpeg25: return kRatesMpeg25;
        default: return nullptr;
    }
}

}  // namespace

int layer3_bitrate_kbps(int version, int index) {
    if (index < 0 || index > 15 || version == kReservedVersion || version < 0 || version > 3) return 0;
    // MPEG-2.5 shares the MPEG-2 bit rates; only its sample rates differ.
    return version == kMpeg1 ? kBitratesMpeg1[index] : kBitratesMpeg2[index];
}

int sample_rate(int version, int index) {
    const int* rates = rates_of(version);
    if (!rates || index < 0 || index > 2) return 0;
    return rates[index];
}

int version_for_rate(int rate) {
    // Just the three versions with a table are listed, so rates_of cannot answer null in the loop.
    for (int v : {kMpeg1, kMpeg2, kMpeg25})
        for (int i = 0; i < 3; ++i)
            if (rates_of(v)[i] == rate) return v;
    return kReservedVersion;
}

bool read_header(const uint8_t* p, size_t size, Header& h) {
    h = Header{};
    if (!p || size < 4) return false;
    // The sync is eleven set bits. With FF FB, FB >> 5 is 7, and the bits below give version 3
    // (MPEG-1), layer 1 and no CRC.
    if (p[0] != 0xFF || (p[1] >> 5) != 0x7) return false;
    h.version = (p[1] >> 3) & 3;
    h.layer = (p[1] >> 1) & 3;
    h.crc = (p[1] & 1) == 0;
    h.bitrate_index = p[2] >> 4;
    h.samplerate_index = (p[2] >> 2) & 3;
    h.padding = ((p[2] >> 1) & 1) != 0;
    h.channel_mode = p[3] >> 6;
    // The Layer III table is used whatever the layer field says, so a caller must check h.layer
    // before relying on the bit rate or frame_length.
    h.bitrate_kbps = layer3_bitrate_kbps(h.version, h.bitrate_index);
    h.sample_rate = sample_rate(h.version, h.samplerate_index);
    h.samples_per_frame = h.version == kMpeg1 ? 1152 : h.version == kReservedVersion ? 0 : 576;
    return true;
}

int frame_length(const Header& h) {
    if (h.bitrate_kbps == 0 || h.sample_rate == 0) return 0;
    const int factor = h.version == kMpeg1 ? 144 : 72;
    // At 128 kbit/s and 44100 Hz this is 18432000 / 44100 = 417, or 418 with padding.
    return int(int64_t(factor) * h.bitrate_kbps * 1000 / h.sample_rate) + (h.padding ? 1 : 0);
}

int64_t frame_duration(const Header& h) {
    if (h.sample_rate == 0 || h.samples_per_frame == 0) return 0;
    // Exact integer arithmetic: a float quotient can land just below a whole number and truncate
    // one unit short.
    return int64_t(h.samples_per_frame) * 10000000 / h.sample_rate;
}

// For MPEG-1, 104000 lies 8000 from both 96000 and 112000 and becomes 96000.
int nearest_layer3_bitrate(int version, int bitsPerSecond) {
    if (version == kReservedVersion || version < 0 || version > 3) return 0;
    int best = 0;
    for (int i = 1; i <= 14; ++i) {
        const int candidate = layer3_bitrate_kbps(version, i) * 1000;
        // Strictly closer only: a tie keeps the lower rate found first.
        if (best == 0 || std::abs(candidate - bitsPerSecond) < std::abs(best - bitsPerSecond)) best = candidate;
    }
    return best;
}

}  // namespace mpeg_audio
