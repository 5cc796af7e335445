// Media for publishing tests: H.264 from the project's kit and MP3 from the MP3 kit, as FLV tag
// bodies with their times, and a check of a recording with ffprobe and ffmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtmp_test {

struct MediaTag {
    int type;  // 8 sound, 9 video
    uint32_t time;  // ms
    std::vector<uint8_t> body;
};

// `seconds` of 320x240 H.264 at 30 pictures a second (the AVC sequence header first, at time 0)
// and silent 44.1 kHz mono MP3, interleaved by time (sound first on equal times).
std::vector<MediaTag> MakeMedia(int seconds);

int CountType(const std::vector<MediaTag>& tags, int type);

struct ProbeResult {
    bool ran = false;
    std::string error;  // what went wrong, for the test's message
    std::string videoCodec, audioCodec;
    int videoPackets = 0, audioPackets = 0;
    bool videoTimesRise = true, audioTimesRise = true;
    bool decodes = false;  // ffmpeg -v error -xerror decoded it without complaint
};

// ffprobe's streams and packets of a file, and whether ffmpeg -xerror decodes it. Files given here
// hold only H.264 and MP3.
ProbeResult ProbeRecording(const std::string& path);

// Waits until the nginx fixture under `prefix` has ended its publishing session (nginx writes the
// access-log line when the connection ends; its recordings are closed by then), then expects the
// recording `name` to hold every frame of `media`: H.264 and MP3, rising times, a clean decode.
void ExpectNginxRecording(const std::string& prefix, const std::string& name, const std::vector<MediaTag>& media);

}  // namespace rtmp_test
