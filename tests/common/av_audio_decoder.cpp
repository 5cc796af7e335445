// libavcodec audio decoding for tests.
#include "common/av_audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace av_test {

namespace {

std::string av_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Appends one decoded frame to `out` as interleaved floats. Samples accumulate over calls, while
// the channel count and rate are overwritten, so the last frame's values stand.
void append(const AVFrame* frame, DecodedAudio& out) {
    const int channels = frame->ch_layout.nb_channels;
    out.channels = channels;
    out.sample_rate = frame->sample_rate;
    const auto fmt = AVSampleFormat(frame->format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    for (int i = 0; i < frame->nb_samples; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Planar audio has one plane per channel, indexed by `i` alone; packed audio keeps
            // every channel in plane 0, so stereo frame 3, channel 1 is at index 3 * 2 + 1 = 7.
            const uint8_t* plane = frame->extended_data[planar ? c : 0];
            const int index = planar ? i : i * channels + c;
            float v = 0;
            // Folding planar formats onto their packed twins lets one case serve both layouts.
            switch (av_get_packed_sample_fmt(fmt)) {
                case AV_SAMPLE_FMT_FLT: std::memcpy(&v, plane + size_t(index) * 4, 4); break;
                case AV_SAMPLE_FMT_S16: {
                    int16_t s;
                    std::memcpy(&s, plane + size_t(index) * 2, 2);
                    // Maps -32768 to exactly -1 and 32767 to just under 1.
                    v = float(s) / 32768.0f;
                    break;
                }
                case AV_SAMPLE_FMT_S32: {
                    int32_t s;
                    std::memcpy(&s, plane + size_t(index) * 4, 4);
                    v = float(double(s) / 2147483648.0);
                    break;
                }
                default: break;
            }
            out.samples.push_back(v);
        }
    }
}

}  // namespace

bool decode(Codec codec, const std::vector<std::vector<uint8_t>>& packets, DecodedAudio& out, std::string& error,
            const std::vector<uint8_t>& config, int rate, int channels) {
    out = DecodedAudio{};
    const AVCodecID id = codec == Codec::mp3   ? AV_CODEC_ID_MP3
                         : codec == Codec::aac ? AV_CODEC_ID_AAC
                                               : AV_CODEC_ID_NELLYMOSER;
    const AVCodec* decoder = avcodec_find_decoder(id);
    if (!decoder) {
        error = "no decoder";
        return false;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(decoder);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // A failed allocation skips the setup below and is reported as ENOMEM through the open error.
    bool ok = ctx && packet && frame;
    if (ok && !config.empty()) {
        // The context owns this buffer and frees it with av_free, so it must come from libavutil's
        // allocator. The zeroed padding is there because bitstream readers may read past the end.
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(ctx->extradata, config.data(), config.size());
        ctx->extradata_size = int(config.size());
    }
    if (ok && rate) ctx->sample_rate = rate;
    if (ok && channels) av_channel_layout_default(&ctx->ch_layout, channels);
    int r = ok ? avcodec_open2(ctx, decoder, nullptr) : AVERROR(ENOMEM);
    if (r < 0) {
        error = "open: " + av_text(r);
        ok = false;
    }
    // One packet may yield no frame or several, so this reads until the decoder wants input
    // (EAGAIN) or is flushed (EOF). Emptying it after each packet also keeps the next send from
    // being refused with EAGAIN, which the loop would treat as an error.
    auto drain = [&]() {
        for (;;) {
            const int got = avcodec_receive_frame(ctx, frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) {
                error = "receive: " + av_text(got);
                return false;
            }
            append(frame, out);
            av_frame_unref(frame);
        }
    };
    for (size_t i = 0; ok && i < packets.size(); ++i) {
        // av_new_packet overwrites the buffer reference without releasing it, so the previous
        // packet's data is dropped first.
        av_packet_unref(packet);
        if (av_new_packet(packet, int(packets[i].size())) < 0) {
            error = "packet";
            ok = false;
            break;
        }
        std::memcpy(packet->data, packets[i].data(), packets[i].size());
        r = avcodec_send_packet(ctx, packet);
        if (r < 0) {
            error = "packet " + std::to_string(i) + ": " + av_text(r);
            ok = false;
            break;
        }
        ++out.packets_decoded;
        ok = drain();
    }
    if (ok) {
        // A null packet starts flushing: the decoder releases the frames it held back, then
        // reports EOF, which ends the drain.
        avcodec_send_packet(ctx, nullptr);
        ok = drain();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return ok;
}

// Covers frames `from` up to but excluding `to`, with `to` cut to the length of `pcm`; an empty
// range or pure silence gives 0. `channels` must not be zero.
double sine_correlation(const std::vector<float>& pcm, int channels, int channel, int rate, double hz, size_t from,
                        size_t to) {
    const size_t frames = pcm.size() / size_t(channels);
    to = std::min(to, frames);
    if (to <= from) return 0;
    std::complex<double> acc = 0;
    double energy = 0;
    for (size_t i = from; i < to; ++i) {
        const double v = pcm[i * size_t(channels) + size_t(channel)];
        // The signal's phase only rotates the sum in the complex plane, so its magnitude needs no
        // phase search.
        acc += v * std::polar(1.0, -2.0 * M_PI * hz * double(i) / rate);
        energy += v * v;
    }
    // For a unit sine of 1000 Hz at rate 8000 over 800 frames, |acc| and energy are both 400: 400
    // * sqrt(2/800) = 20, divided by sqrt(400) = 20, gives 1.
    const double n = double(to - from);
    // |acc| * sqrt(2/n) / sqrt(energy): 1 for a pure sine of that frequency at any phase.
    return energy > 0 ? std::abs(acc) * std::sqrt(2.0 / n) / std::sqrt(energy) : 0;
}

}  // namespace av_test
