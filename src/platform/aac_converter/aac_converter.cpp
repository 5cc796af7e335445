// The audio converter calls over libavcodec's native AAC encoder.
#include "platform/aac_converter/aac_converter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kFramesPerPacket = 1024;
// 6144 bits are 768 bytes, so the limit comes to 768 bytes for mono and 1536 for stereo.
constexpr uint32_t kMaxPacketPerChannel = 768;  // 6144 bits, the largest raw AAC frame a channel
// A rate's position here goes into the AudioSpecificConfig as the MPEG-4 rate index, so the order
// is fixed: 48000 is 3 and 44100 is 4.
constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
// Must stay ascending: a converter's ranges keep this order, and their front and back serve as the
// lowest and highest rate.
constexpr int kBitRates[] = {16000, 20000, 24000, 28000, 32000, 40000, 48000, 56000, 64000,
                             80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000};

// The comparison is exact, so 44100.5 gives -1. AudioConverterNew refuses such a rate, which lets
// open use the index unchecked.
int rate_index(double rate) {
    for (int i = 0; i < int(std::size(kRates)); ++i)
        if (double(kRates[i]) == rate) return i;
    return -1;
}

// The encoder logs its statistics at every close; only errors belong on the console.
void quiet_library() {
    // The level is global to the library, so it is set once for the process, and a level chosen
    // elsewhere afterwards is not overwritten.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

void put_descriptor(std::vector<uint8_t>& out, uint8_t tag, size_t length) {
    out.push_back(tag);
    out.push_back(uint8_t(length));  // every descriptor here is shorter than 128 bytes
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

}  // namespace

// Holds one converter's formats, settings and encoder. Samples wait in pcm until encode_held can
// fill a whole frame, the resulting packets wait in packets, and AudioConverterFillComplexBuffer
// hands them out from the front, one a call. The encoder is created late, by open, so that the bit
// rate can still change after AudioConverterNew; frame, packet and config are usable only once
// open has succeeded.
struct OpaqueAudioConverter {
    AudioStreamBasicDescription in{};
    AudioStreamBasicDescription out{};
    uint32_t channels = 0;
    uint32_t quality = 0x7F;
    uint32_t mode = 0;
    uint32_t bitRate = 0;
    std::vector<AudioValueRange> ranges;

    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Makes a refused encoder setup final: later calls of open answer with the error instead of
    // trying again.
    bool failed = false;
    std::vector<int16_t> pcm;                   // input frames not yet encoded
    std::deque<std::vector<uint8_t>> packets;   // encoded, not yet handed out
    uint8_t config[2] = {};                     // the AudioSpecificConfig core

    ~OpaqueAudioConverter() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }

    uint32_t max_packet() const { return kMaxPacketPerChannel * channels; }

    OSStatus open() {
        if (ctx) return 0;
        if (failed) return kAacConverterErrEncoder;
        quiet_library();
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!ctx || !frame || !packet) return kAacConverterErrMemory;
        ctx->sample_rate = int(in.mSampleRate);
        av_channel_layout_default(&ctx->ch_layout, int(channels));
        // The native encoder takes planar float, which is why encode_held splits and scales the
        // interleaved integers.
        ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
        ctx->bit_rate = bitRate;
        ctx->profile = FF_PROFILE_AAC_LOW;
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // encode_held fills exactly 1024 samples a plane, and the config check below reads two
        // bytes of extradata, so an encoder that offers anything else is given up.
        if (avcodec_open2(ctx, codec, nullptr) < 0 || ctx->frame_size != int(kFramesPerPacket) ||
            ctx->extradata_size < 2) {
            failed = true;
            // This also sets ctx to null; otherwise the next open would take the refused context
            // for a working one.
            avcodec_free_context(&ctx);
            return kAacConverterErrEncoder;
        }
        // The two-byte core: object type 2 (LC), rate index, channel configuration. The encoder's
        // own extradata may add an explicit "no SBR" extension, which says nothing for LC.
        const int index = rate_index(in.mSampleRate);
        // The four-bit rate index straddles both bytes. For 48000 Hz stereo it is 3, so the bytes
        // are 0x10 | 1 = 0x11 and 0x80 | 0x10 = 0x90.
        config[0] = uint8_t(2 << 3 | index >> 1);
        config[1] = uint8_t((index & 1) << 7 | channels << 3);
        // The cookie carries config, not extradata, so the two must agree or a decoder would be
        // set up for a different stream than the encoder makes.
        if (ctx->extradata[0] != config[0] || ctx->extradata[1] != config[1]) {
            failed = true;
            avcodec_free_context(&ctx);
            return kAacConverterErrEncoder;
        }
        // Sample count, format and layout have to be set before av_frame_get_buffer, which sizes
        // the planes from them.
        frame->nb_samples = int(kFramesPerPacket);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = ctx->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        if (av_frame_get_buffer(frame, 0) < 0) return kAacConverterErrMemory;
        return 0;
    }

    // Needs a successful open, since config is zero before it. The descriptors are built from the
    // inside out because each length precedes its content: the decoder part is 17 bytes, the ES
    // part 25 and the whole cookie 27.
    std::vector<uint8_t> cookie() const {
        // ES descriptor: ES id 1, no flags; decoder config: MPEG-4 audio (0x40), audio stream
        // (5 << 2 | 1), no buffer size, the bit rate as maximum and average; the decoder-specific
        // information; SL config predefined 2.
        std::vector<uint8_t> decoder;
        decoder.push_back(0x40);
        decoder.push_back(0x15);
        decoder.insert(decoder.end(), {0, 0, 0});
        put32(decoder, bitRate);
        put32(decoder, bitRate);
        put_descriptor(decoder, 5, sizeof config);
        decoder.insert(decoder.end(), config, config + sizeof config);
        std::vector<uint8_t> es = {0x00, 0x01, 0x00};
        put_descriptor(es, 4, decoder.size());
        es.insert(es.end(), decoder.begin(), decoder.end());
        es.insert(es.end(), {0x06, 0x01, 0x02});
        std::vector<uint8_t> out;
        put_descriptor(out, 3, es.size());
        out.insert(out.end(), es.begin(), es.end());
        return out;
    }

    // Encodes every whole packet of PCM held; packets queue up in order.
    OSStatus encode_held() {
        size_t done = 0;
        // Counted in values, not frames: 2048 for stereo. With 5000 values held, two packets'
        // worth is encoded and 904 values stay for the next call.
        const size_t step = size_t(kFramesPerPacket) * channels;
        while (pcm.size() - done >= step) {
            // The encoder may still hold a reference to the samples sent last time; in that case
            // this gives the frame a fresh buffer, so they are not overwritten.
            if (av_frame_make_writable(frame) < 0) return kAacConverterErrEncoder;
            for (uint32_t c = 0; c < channels; ++c) {
                auto* plane = reinterpret_cast<float*>(frame->extended_data[c]);
                // Picks this channel's value out of each interleaved frame; the scale maps -32768
                // to -1.0 and 32767 to just under 1.0.
                for (uint32_t i = 0; i < kFramesPerPacket; ++i)
                    plane[i] = float(pcm[done + size_t(i) * channels + c]) * (1.0f / 32768.0f);
            }
            done += step;
            if (avcodec_send_frame(ctx, frame) < 0) return kAacConverterErrEncoder;
            // A frame may yield no packet yet, so the encoder is read until it asks for more input
            // with EAGAIN. That is the normal end; other negative results are errors.
            for (;;) {
                const int r = avcodec_receive_packet(ctx, packet);
                if (r == AVERROR(EAGAIN)) break;
                if (r < 0) return kAacConverterErrEncoder;
                // The bytes are copied because the unref below gives up the packet's buffer.
                packets.emplace_back(packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
        }
        pcm.erase(pcm.begin(), pcm.begin() + std::ptrdiff_t(done));
        return 0;
    }
};

OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID id, uint32_t, const void*, uint32_t* outSize) {
    if (!outSize) return kAacConverterErrParam;
    if (id != kAudioFormatProperty_EncodeFormatIDs) return kAacConverterErrUnknownProperty;
    *outSize = sizeof(AudioFormatID);
    return 0;
}

OSStatus AudioFormatGetProperty(AudioFormatPropertyID id, uint32_t, const void*, uint32_t* ioSize, void* outData) {
    if (!ioSize || !outData) return kAacConverterErrParam;
    if (id != kAudioFormatProperty_EncodeFormatIDs) return kAacConverterErrUnknownProperty;
    if (*ioSize < sizeof(AudioFormatID)) return kAacConverterErrPropertySize;
    const AudioFormatID aac = kAudioFormatMPEG4AAC;
    std::memcpy(outData, &aac, sizeof aac);
    *ioSize = sizeof aac;
    return 0;
}

OSStatus AudioConverterNew(const AudioStreamBasicDescription* in, const AudioStreamBasicDescription* out,
                           AudioConverterRef* outConverter) {
    if (!in || !out || !outConverter) return kAacConverterErrParam;
    *outConverter = nullptr;
    const uint32_t channels = in->mChannelsPerFrame;
    // Ties the byte counts to the channel count, 2 bytes a frame for mono and 4 for stereo;
    // AudioConverterFillComplexBuffer later turns bytes into frames on that basis.
    const bool pcmOk = in->mFormatID == kAudioFormatLinearPCM && in->mBitsPerChannel == 16 &&
                       (in->mFormatFlags & kLinearPCMFormatFlagIsSignedInteger) && (channels == 1 || channels == 2) &&
                       in->mBytesPerFrame == 2 * channels && in->mFramesPerPacket == 1 &&
                       in->mBytesPerPacket == in->mBytesPerFrame;
    const bool aacOk = out->mFormatID == kAudioFormatMPEG4AAC && out->mChannelsPerFrame == channels &&
                       out->mSampleRate == in->mSampleRate &&
                       (out->mFramesPerPacket == 0 || out->mFramesPerPacket == kFramesPerPacket);
    if (!pcmOk || !aacOk || rate_index(in->mSampleRate) < 0) return kAacConverterErrFormatNotSupported;
    auto* c = new (std::nothrow) OpaqueAudioConverter;
    if (!c) return kAacConverterErrMemory;
    c->in = *in;
    c->out = *out;
    // Packets vary in size, so the fields without a fixed value are cleared, and the description
    // read back shows what the converter makes rather than what was passed in.
    c->out.mFormatFlags = 0;
    c->out.mBytesPerPacket = 0;
    c->out.mFramesPerPacket = kFramesPerPacket;
    c->out.mBytesPerFrame = 0;
    c->out.mBitsPerChannel = 0;
    c->channels = channels;
    // What the encoder can carry: at most 6144 bits a channel per 1024 frames.
    const double ceiling = 6.0 * in->mSampleRate * channels;
    // 6144 bits over 1024 frames are 6 bits a frame and channel. At 8000 Hz mono the ceiling is
    // 48000 and the list ends there; at 44100 Hz stereo it is 529200 and the whole list fits.
    for (int b : kBitRates)
        if (double(b) <= ceiling) c->ranges.push_back(AudioValueRange{double(b), double(b)});
    if (c->ranges.empty()) {
        delete c;
        return kAacConverterErrFormatNotSupported;
    }
    // The default is 64000 a channel unless the highest range is lower: 128000 for 44100 Hz
    // stereo, 48000 for 8000 Hz mono.
    c->bitRate = uint32_t(std::min<double>(c->ranges.back().mMinimum, 64000.0 * channels));
    *outConverter = c;
    return 0;
}

OSStatus AudioConverterSetProperty(AudioConverterRef c, AudioConverterPropertyID id, uint32_t size, const void* data) {
    if (!c || !data) return kAacConverterErrParam;
    uint32_t v = 0;
    switch (id) {
        case kAudioConverterCodecQuality:
        case kAudioCodecPropertyBitRateControlMode:
        case kAudioConverterEncodeBitRate:
            if (size != sizeof v) return kAacConverterErrPropertySize;
            std::memcpy(&v, data, sizeof v);
            break;
        default: return kAacConverterErrUnknownProperty;
    }
    if (id == kAudioConverterCodecQuality) {
        if (v > 0x7F) return kAacConverterErrNotSettable;
        c->quality = v;
    } else if (id == kAudioCodecPropertyBitRateControlMode) {
        if (v > 3) return kAacConverterErrNotSettable;
        c->mode = v;
    } else {
        // The open encoder was given its rate and the cookie repeats it, so a later change would
        // make the two disagree. Before that, 8000 Hz mono accepts values from 16000 to 48000.
        if (c->ctx || v < c->ranges.front().mMinimum || v > c->ranges.back().mMaximum) return kAacConverterErrNotSettable;
        c->bitRate = v;
    }
    return 0;
}

OSStatus AudioConverterGetPropertyInfo(AudioConverterRef c, AudioConverterPropertyID id, uint32_t* outSize,
                                       unsigned char* outWritable) {
    if (!c) return kAacConverterErrParam;
    uint32_t size = 0;
    bool writable = false;
    switch (id) {
        case kAudioConverterCodecQuality:
        case kAudioCodecPropertyBitRateControlMode:
        case kAudioConverterEncodeBitRate:
            size = sizeof(uint32_t);
            writable = true;
            break;
        case kAudioConverterPropertyMaximumOutputPacketSize: size = sizeof(uint32_t); break;
        case kAudioConverterApplicableEncodeBitRates: size = uint32_t(c->ranges.size() * sizeof(AudioValueRange)); break;
        case kAudioConverterCurrentInputStreamDescription:
        case kAudioConverterCurrentOutputStreamDescription: size = sizeof(AudioStreamBasicDescription); break;
        case kAudioConverterCompressionMagicCookie: {
            // The size is found by building the cookie, so merely asking for it opens the encoder
            // and ends the time in which the bit rate can be set.
            if (const OSStatus s = c->open(); s != 0) return s;
            size = uint32_t(c->cookie().size());
            break;
        }
        default: return kAacConverterErrUnknownProperty;
    }
    if (outSize) *outSize = size;
    if (outWritable) *outWritable = writable ? 1 : 0;
    return 0;
}

// Collects the answer in bytes first, so a buffer that is too small is refused in one place, with
// neither outData nor ioSize changed.
OSStatus AudioConverterGetProperty(AudioConverterRef c, AudioConverterPropertyID id, uint32_t* ioSize, void* outData) {
    if (!c || !ioSize || !outData) return kAacConverterErrParam;
    std::vector<uint8_t> bytes;
    auto put = [&bytes](const void* p, size_t n) {
        bytes.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    switch (id) {
        case kAudioConverterCodecQuality: put(&c->quality, 4); break;
        case kAudioCodecPropertyBitRateControlMode: put(&c->mode, 4); break;
        case kAudioConverterEncodeBitRate: put(&c->bitRate, 4); break;
        case kAudioConverterPropertyMaximumOutputPacketSize: {
            const uint32_t m = c->max_packet();
            put(&m, 4);
            break;
        }
        case kAudioConverterApplicableEncodeBitRates:
            put(c->ranges.data(), c->ranges.size() * sizeof(AudioValueRange));
            break;
        case kAudioConverterCurrentInputStreamDescription: put(&c->in, sizeof c->in); break;
        case kAudioConverterCurrentOutputStreamDescription: put(&c->out, sizeof c->out); break;
        case kAudioConverterCompressionMagicCookie:
            if (const OSStatus s = c->open(); s != 0) return s;
            bytes = c->cookie();
            break;
        default: return kAacConverterErrUnknownProperty;
    }
    if (*ioSize < bytes.size()) return kAacConverterErrPropertySize;
    std::memcpy(outData, bytes.data(), bytes.size());
    *ioSize = uint32_t(bytes.size());
    return 0;
}

OSStatus AudioConverterFillComplexBuffer(AudioConverterRef c, AudioConverterComplexInputDataProc proc,
                                         void* inUserData, uint32_t* ioOutputDataPacketSize,
                                         AudioBufferList* outOutputData,
                                         AudioStreamPacketDescription* outPacketDescription) {
    if (!c || !proc || !ioOutputDataPacketSize || !outOutputData || outOutputData->mNumberBuffers < 1 ||
        !outOutputData->mBuffers[0].mData || *ioOutputDataPacketSize == 0)
        return kAacConverterErrParam;
    // Read before the field is cleared, since the same field carries the capacity in and the byte
    // count out.
    const uint32_t capacity = outOutputData->mBuffers[0].mDataByteSize;
    *ioOutputDataPacketSize = 0;
    // Cleared up front so that an early return below reports no packet and no bytes.
    outOutputData->mBuffers[0].mDataByteSize = 0;
    if (outPacketDescription) *outPacketDescription = AudioStreamPacketDescription{};
    if (const OSStatus s = c->open(); s != 0) return s;

    uint32_t frames = kFramesPerPacket;
    AudioBufferList input{};
    input.mNumberBuffers = 1;
    input.mBuffers[0].mNumberChannels = c->channels;
    AudioStreamPacketDescription* ignored = nullptr;
    // An error ends the call before the procedure's PCM is added; samples and packets from earlier
    // calls stay queued.
    if (const OSStatus s = proc(c, &frames, &input, &ignored, inUserData); s != 0) return s;
    const AudioBuffer& given = input.mBuffers[0];
    // Never read past what the procedure handed over, whatever frame count it claims.
    frames = std::min<uint32_t>(frames, given.mData ? given.mDataByteSize / (2 * c->channels) : 0);
    const auto* values = static_cast<const int16_t*>(given.mData);
    // A stereo buffer of 2048 bytes counts as 512 frames even if 1024 were claimed, and adds 1024
    // values. Short deliveries wait in pcm: 600 frames and then 600 more fill one packet and leave
    // 176.
    if (frames) c->pcm.insert(c->pcm.end(), values, values + size_t(frames) * c->channels);
    if (const OSStatus s = c->encode_held(); s != 0) return s;

    if (c->packets.empty()) return 0;  // the encoder's look-ahead: nothing yet
    // p refers into the deque, so pop_front has to come after its last use.
    const std::vector<uint8_t>& p = c->packets.front();
    if (p.size() > c->max_packet()) {
        // Dropped, as it would otherwise stay at the front and block the packets behind it.
        c->packets.pop_front();
        return kAacConverterErrPacketTooLarge;
    }
    // A retry calls the input procedure again before it reaches this packet, so more PCM is taken
    // in meanwhile.
    if (p.size() > capacity) return kAacConverterErrPacketTooLarge;  // kept for a larger buffer
    std::memcpy(outOutputData->mBuffers[0].mData, p.data(), p.size());
    outOutputData->mBuffers[0].mDataByteSize = uint32_t(p.size());
    if (outPacketDescription) outPacketDescription->mDataByteSize = uint32_t(p.size());
    *ioOutputDataPacketSize = 1;
    c->packets.pop_front();
    return 0;
}

OSStatus AudioConverterDispose(AudioConverterRef c) {
    if (!c) return kAacConverterErrParam;
    delete c;
    return 0;
}
