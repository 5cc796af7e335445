// The Nellymoser kit over libavcodec: one 64-byte packet for every 256 samples and back, packets
// that do not depend on a sample rate (so one encoder serves all five), a stream whose packets
// follow each other, and refused arguments.
#include "platform/nellymoser_kit/nellymoser_kit.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/av_audio_decoder.h"

namespace {

// Puts sine tones through the kit's encode and decode calls and compares the results with
// libavcodec used directly. A tone is cut into 256-sample frames that go through one encoder
// handle. The resulting packets are either compared with those of a plain libavcodec encoder at
// five rates, or decoded again through the kit and correlated with the tone. A handle serves a
// whole stream, so frames and packets go through it in order between its init and free calls. The
// last test passes arguments the kit has to refuse.
std::vector<int16_t> tone(int frames, double hz, int rate) {
    std::vector<int16_t> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) v[size_t(i)] = int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * hz * i / rate)));
    return v;
}

std::vector<std::vector<uint8_t>> encode_with_kit(const std::vector<int16_t>& pcm) {
    NCI_HANDLE h = nullptr;
    EXPECT_EQ(nciInitEncodeACFR16(&h), NCI_NO_ERROR);
    std::vector<std::vector<uint8_t>> packets;
    // A tail shorter than a frame is dropped: 600 samples give packets at 0 and 256, and the last
    // 88 are left out. The sum stays on the left because pcm.size() - 256 would wrap around for a
    // short input.
    for (size_t at = 0; at + 256 <= pcm.size(); at += 256) {
        std::vector<int16_t> frame(pcm.begin() + std::ptrdiff_t(at), pcm.begin() + std::ptrdiff_t(at) + 256);
        // Longer than a packet and filled with a marker, so a write past byte 63 shows up at
        // packet[64].
        std::vector<uint8_t> packet(100, 0xEE);
        NCI_IOB_ACFR16 io{};
        io.pPCMBuffer = frame.data();
        io.wSamplesInPCMBuffer = 256;
        io.pPacketBuffer = packet.data();
        io.wPacketBufferBytes = uint16_t(packet.size());
        EXPECT_EQ(nciEncodeACFR16(h, &io), NCI_NO_ERROR);
        EXPECT_EQ(packet[64], 0xEE);  // exactly 64 bytes written
        packet.resize(64);
        packets.push_back(packet);
    }
    EXPECT_EQ(nciFreeEncodeACFR16(&h), NCI_NO_ERROR);
    EXPECT_EQ(h, nullptr);
    return packets;
}

// libavcodec's own encoder opened at `rate` (5512 Hz needs the codec's rate check relaxed).
std::vector<std::vector<uint8_t>> encode_at(const std::vector<int16_t>& pcm, int rate) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_NELLYMOSER);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = rate;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->sample_fmt = AV_SAMPLE_FMT_FLT;
    ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    std::vector<std::vector<uint8_t>> packets;
    // EXPECT and not ASSERT, which needs a function returning void.
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0) << rate;
    AVFrame* frame = av_frame_alloc();
    // av_frame_get_buffer sizes the buffer from the sample count, format and channel layout, so
    // all three are set before it.
    frame->nb_samples = 256;
    frame->format = AV_SAMPLE_FMT_FLT;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    for (size_t at = 0; at + 256 <= pcm.size(); at += 256) {
        // The encoder may still hold a reference to the frame sent last; this gives the loop a
        // buffer of its own before it overwrites the samples.
        av_frame_make_writable(frame);
        auto* f = reinterpret_cast<float*>(frame->data[0]);
        // Scales 16-bit samples to the range from -1 up to just under 1: 16384 becomes 0.5.
        for (int i = 0; i < 256; ++i) f[i] = float(pcm[at + size_t(i)]) / 32768.0f;
        EXPECT_EQ(avcodec_send_frame(ctx, frame), 0);
        // No null frame is sent to drain the encoder, so the list ends with the last full frame,
        // as the kit's does.
        EXPECT_EQ(avcodec_receive_packet(ctx, packet), 0);
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return packets;
}

TEST(NellymoserKit, PacketsDoNotDependOnTheRate) {
    // The samples are made once and reused, so only the encoder's rate setting differs between the
    // runs below.
    const std::vector<int16_t> pcm = tone(256 * 12, 440.0, 8000);
    const auto kit = encode_with_kit(pcm);
    ASSERT_EQ(kit.size(), 12u);
    for (int rate : {5512, 8000, 11025, 22050, 44100}) EXPECT_EQ(encode_at(pcm, rate), kit) << rate;
}

// Encoded and decoded through the kit, a 440 Hz tone comes back (after the transform's overlap),
// 256 samples a packet; libavcodec's decoder agrees.
TEST(NellymoserKit, RoundTripKeepsTheTone) {
    const std::vector<int16_t> pcm = tone(256 * 40, 440.0, 22050);
    const auto packets = encode_with_kit(pcm);
    NCI_HANDLE h = nullptr;
    ASSERT_EQ(nciInitDecodeACFR16(&h), NCI_NO_ERROR);
    std::vector<float> decoded;
    // Taken by value: packets is const, while pPacketBuffer is also the field the encoder writes
    // through and needs writable bytes.
    for (auto packet : packets) {
        // Samples the decoder failed to write would stay at 21845 and spoil the correlation below.
        std::vector<int16_t> out(256, 0x5555);
        NCI_IOB_ACFR16 io{};
        io.pPCMBuffer = out.data();
        io.pPacketBuffer = packet.data();
        io.wPacketBufferBytes = 64;
        ASSERT_EQ(nciDecodeACFR16(h, &io), NCI_NO_ERROR);
        // io starts zeroed, so the 256 must come from the decode call.
        EXPECT_EQ(io.wSamplesInPCMBuffer, 256);
        for (int16_t v : out) decoded.push_back(float(v) / 32768.0f);
    }
    EXPECT_EQ(nciFreeDecodeACFR16(&h), NCI_NO_ERROR);
    EXPECT_GT(av_test::sine_correlation(decoded, 1, 0, 22050, 440.0, 1024, decoded.size()), 0.95);

    av_test::DecodedAudio reference;
    std::string error;
    ASSERT_TRUE(av_test::decode(av_test::Codec::nellymoser, packets, reference, error, {}, 22050, 1)) << error;
    // Only the lengths are compared: 40 packets of 256 samples make 10240.
    EXPECT_EQ(reference.samples.size(), decoded.size());
}

TEST(NellymoserKit, RefusedArguments) {
    EXPECT_EQ(nciInitEncodeACFR16(nullptr), NCI_ERR_ARGUMENT);
    EXPECT_EQ(nciFreeDecodeACFR16(nullptr), NCI_ERR_ARGUMENT);
    NCI_HANDLE h = nullptr;
    ASSERT_EQ(nciInitEncodeACFR16(&h), NCI_NO_ERROR);
    std::vector<int16_t> pcm(256);
    std::vector<uint8_t> packet(64);
    NCI_IOB_ACFR16 io{};
    io.pPCMBuffer = pcm.data();
    // One sample short with everything else valid, so only the count can cause the refusal.
    io.wSamplesInPCMBuffer = 255;
    io.pPacketBuffer = packet.data();
    io.wPacketBufferBytes = 64;
    EXPECT_EQ(nciEncodeACFR16(h, &io), NCI_ERR_ARGUMENT);
    // The count is made valid again, leaving the 63-byte buffer as the only reason to refuse.
    io.wSamplesInPCMBuffer = 256;
    io.wPacketBufferBytes = 63;
    EXPECT_EQ(nciEncodeACFR16(h, &io), NCI_ERR_ARGUMENT);
    EXPECT_EQ(nciEncodeACFR16(nullptr, &io), NCI_ERR_ARGUMENT);
    EXPECT_EQ(nciFreeEncodeACFR16(&h), NCI_NO_ERROR);
    EXPECT_EQ(nciFreeEncodeACFR16(&h), NCI_NO_ERROR);  // a null handle is ignored
}

}  // namespace
