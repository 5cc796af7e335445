// Decodes compressed audio packets with libavcodec's own decoders: the test oracle for the streams
// our dependencies produce (MP3, AAC, Nellymoser). Interleaved float output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace av_test {

enum class Codec { mp3, aac, nellymoser };

struct DecodedAudio {
    int sample_rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved, full scale +-1
    int packets_decoded = 0;
};

// Feeds every packet, then drains the decoder. `config` is the decoder configuration (the
// AudioSpecificConfig for AAC), `rate` and `channels` the stream's when the packets do not carry
// them (Nellymoser). False, with the reason in `error`, when the decoder refuses anything.
bool decode(Codec codec, const std::vector<std::vector<uint8_t>>& packets, DecodedAudio& out, std::string& error,
            const std::vector<uint8_t>& config = {}, int rate = 0, int channels = 0);

// Normalised cross-correlation of channel `channel` of `pcm` against a sine of `hz` at `rate`,
// searched over every phase; 1 is a perfect match.
double sine_correlation(const std::vector<float>& pcm, int channels, int channel, int rate, double hz,
                        size_t from, size_t to);

}  // namespace av_test
