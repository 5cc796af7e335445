// The Nellymoser codec kit over libavcodec: one 256-sample frame in, one 64-byte packet out, and
// back.
#include "platform/nellymoser_kit/nellymoser_kit.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The codec's own arithmetic ignores the rate; it is opened at one the codec knows.
constexpr int kOpenRate = 8000;

// The three free calls accept null members, so open can delete a partly built Codec at whichever
// step fails.
struct Codec {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Codec() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
};

// The log level belongs to the whole process; it is set on the first open and not forced again on
// later ones.
void quiet_library() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

int16_t open(NCI_HANDLE* handle, bool encoder) {
    // The caller's handle is cleared first and filled last, so a failed open leaves it null.
    if (!handle) return NCI_ERR_ARGUMENT;
    *handle = nullptr;
    quiet_library();
    auto* c = new (std::nothrow) Codec;
    if (!c) return NCI_ERR_MEMORY;
    const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_NELLYMOSER) : avcodec_find_decoder(AV_CODEC_ID_NELLYMOSER);
    c->ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    c->frame = av_frame_alloc();
    c->packet = av_packet_alloc();
    if (!c->ctx || !c->frame || !c->packet) {
        delete c;
        return NCI_ERR_MEMORY;
    }
    // Rate, channel layout and the encoder's sample format must be in place before avcodec_open2,
    // which reads them.
    c->ctx->sample_rate = kOpenRate;
    av_channel_layout_default(&c->ctx->ch_layout, 1);
    if (encoder) c->ctx->sample_fmt = AV_SAMPLE_FMT_FLT;
    // The encoder reports its frame size once opened; anything but 256 would break the rule of one
    // packet per call.
    if (avcodec_open2(c->ctx, codec, nullptr) < 0 || (encoder && c->ctx->frame_size != nciSAMPLES_ACFR16)) {
        delete c;
        return NCI_ERR_CODEC;
    }
    if (encoder) {
        // av_frame_get_buffer sizes the buffer from these fields, so they come first. A decoder's
        // frame gets its buffers from avcodec_receive_frame instead.
        c->frame->nb_samples = nciSAMPLES_ACFR16;
        c->frame->format = AV_SAMPLE_FMT_FLT;
        c->frame->sample_rate = kOpenRate;
        av_channel_layout_copy(&c->frame->ch_layout, &c->ctx->ch_layout);
        if (av_frame_get_buffer(c->frame, 0) < 0) {
            delete c;
            return NCI_ERR_MEMORY;
        }
    }
    *handle = c;
    return NCI_NO_ERROR;
}

int16_t close(NCI_HANDLE* handle) {
    if (!handle) return NCI_ERR_ARGUMENT;
    // The cast is needed for ~Codec to run, and deleting null does nothing, so closing a cleared
    // handle again succeeds.
    delete static_cast<Codec*>(*handle);
    *handle = nullptr;
    return NCI_NO_ERROR;
}

}  // namespace

// The handle does not record whether it encodes or decodes, so it must be used with the calls of
// its own kind.
int16_t nciInitEncodeACFR16(NCI_HANDLE* handle) { return open(handle, true); }
int16_t nciFreeEncodeACFR16(NCI_HANDLE* handle) { return close(handle); }
int16_t nciInitDecodeACFR16(NCI_HANDLE* handle) { return open(handle, false); }
int16_t nciFreeDecodeACFR16(NCI_HANDLE* handle) { return close(handle); }

int16_t nciEncodeACFR16(NCI_HANDLE handle, NCI_IOB_ACFR16* io) {
    auto* c = static_cast<Codec*>(handle);
    // The sample count must match exactly, while the packet buffer may be larger than needed.
    if (!c || !io || !io->pPCMBuffer || !io->pPacketBuffer || io->wSamplesInPCMBuffer != nciSAMPLES_ACFR16 ||
        io->wPacketBufferBytes < nciMAX_PACKET_BYTES_ACFR16)
        return NCI_ERR_ARGUMENT;
    // The encoder may still hold a reference to the last frame's buffer; this gives the frame its
    // own copy before new samples are written.
    if (av_frame_make_writable(c->frame) < 0) return NCI_ERR_MEMORY;
    auto* samples = reinterpret_cast<float*>(c->frame->data[0]);
    // Scales to -1 .. just under +1: -32768 becomes -1.0 and 16384 becomes 0.5.
    for (int i = 0; i < nciSAMPLES_ACFR16; ++i) samples[i] = float(io->pPCMBuffer[i]) * (1.0f / 32768.0f);
    if (avcodec_send_frame(c->ctx, c->frame) < 0) return NCI_ERR_CODEC;
    if (avcodec_receive_packet(c->ctx, c->packet) < 0) return NCI_ERR_CODEC;
    // The size is checked before the copy and remembered, because av_packet_unref resets it.
    const bool whole = c->packet->size == nciMAX_PACKET_BYTES_ACFR16;
    if (whole) std::memcpy(io->pPacketBuffer, c->packet->data, nciMAX_PACKET_BYTES_ACFR16);
    av_packet_unref(c->packet);
    return whole ? NCI_NO_ERROR : NCI_ERR_CODEC;
}

int16_t nciDecodeACFR16(NCI_HANDLE handle, NCI_IOB_ACFR16* io) {
    auto* c = static_cast<Codec*>(handle);
    if (!c || !io || !io->pPCMBuffer || !io->pPacketBuffer || io->wPacketBufferBytes != nciMAX_PACKET_BYTES_ACFR16)
        return NCI_ERR_ARGUMENT;
    // A decode that fails after this point leaves the count at 0.
    io->wSamplesInPCMBuffer = 0;
    // The input is copied because libavcodec needs padding bytes after the data, which
    // av_new_packet provides and the caller's 64 bytes do not promise.
    if (av_new_packet(c->packet, nciMAX_PACKET_BYTES_ACFR16) < 0) return NCI_ERR_MEMORY;
    std::memcpy(c->packet->data, io->pPacketBuffer, nciMAX_PACKET_BYTES_ACFR16);
    const int sent = avcodec_send_packet(c->ctx, c->packet);
    // The decoder keeps its own reference to what it accepted, so ours can go whether or not
    // sending worked.
    av_packet_unref(c->packet);
    if (sent < 0) return NCI_ERR_CODEC;
    AVFrame* out = c->frame;
    int16_t result = NCI_ERR_CODEC;
    if (avcodec_receive_frame(c->ctx, out) == 0 && out->nb_samples == nciSAMPLES_ACFR16 &&
        out->format == AV_SAMPLE_FMT_FLT) {
        const auto* samples = reinterpret_cast<const float*>(out->data[0]);
        // Decoded sound can reach or pass full scale: 1.0 scales to 32768 and is clamped to 32767
        // rather than wrapping to a negative sample.
        for (int i = 0; i < nciSAMPLES_ACFR16; ++i)
            io->pPCMBuffer[i] = int16_t(std::clamp(std::lround(samples[i] * 32768.0f), -32768L, 32767L));
        io->wSamplesInPCMBuffer = nciSAMPLES_ACFR16;
        result = NCI_NO_ERROR;
    }
    av_frame_unref(out);
    return result;
}
