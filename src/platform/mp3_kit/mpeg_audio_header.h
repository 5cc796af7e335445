// MPEG audio frame headers (MPEG-1, MPEG-2 and MPEG-2.5, Layer III): the standard bit-rate and
// sample-rate tables, frame lengths and durations. Shared by the MP3 kit, which cuts its output at
// frame boundaries, and the MP3 filter, which walks the kit's output frame by frame.
//
// Contract: plain functions over caller-owned bytes; any thread; nothing blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpeg_audio {

// The header's two-bit version field.
enum Version : int { kMpeg25 = 0, kReservedVersion = 1, kMpeg2 = 2, kMpeg1 = 3 };
// The header's two-bit layer field (1 is Layer III).
inline constexpr int kLayer3 = 1;

struct Header {
    int version = kReservedVersion;  // Version
    int layer = 0;                   // the raw field: 1 Layer III, 2 Layer II, 3 Layer I
    bool crc = false;                // protection bit clear: a 16-bit CRC follows the header
    int bitrate_index = 0;           // 0 free format, 15 reserved
    int samplerate_index = 3;        // 3 reserved
    bool padding = false;
    int channel_mode = 0;            // 3 mono
    int bitrate_kbps = 0;            // 0 for free format or a reserved index
    int sample_rate = 0;             // 0 for a reserved index or version
    int samples_per_frame = 0;       // per channel: 1152 (MPEG-1) or 576 (MPEG-2 and 2.5)
};

// Reads the four header bytes. False when fewer than four bytes are given or the sync bits are
// missing; the fields are filled as far as they could be read.
bool read_header(const uint8_t* p, size_t size, Header& h);

// Layer III bit rate in kbit/s for a version and index; 0 for index 0, 15 or a reserved version.
int layer3_bitrate_kbps(int version, int index);
// Sample rate in Hz for a version and index; 0 for index 3 or a reserved version.
int sample_rate(int version, int index);
// The version whose sample-rate table holds `rate` (kReservedVersion when none does).
int version_for_rate(int rate);

// Bytes of a Layer III frame: floor(factor x kbit/s x 1000 / rate) + padding, factor 144 for
// MPEG-1 and 72 otherwise; 0 when the bit rate or the sample rate is 0 (free format or reserved).
int frame_length(const Header& h);
// Duration of one frame in 100-ns units, truncated; 0 when the sample rate is 0.
int64_t frame_duration(const Header& h);

// The legal Layer III bit rate (bit/s) nearest to `bitsPerSecond` for a version; ties go to the
// lower rate, so a stream never carries more than asked. 0 for a reserved version.
int nearest_layer3_bitrate(int version, int bitsPerSecond);

// The largest Layer III frame of any version, rate and bit rate, padding included.
inline constexpr int kMaxFrameBytes = 1441;

}  // namespace mpeg_audio
