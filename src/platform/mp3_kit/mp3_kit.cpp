// The MP3 encoder kit's calls over LAME: constant bit rate, no header frame, output cut into whole
// frames at their headers.
#include "platform/mp3_kit/mp3_kit.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/mp3_kit/mpeg_audio_header.h"

struct IIS_Mp3sEnc {
    lame_global_flags* lame = nullptr;
    IIS_MP3S_ENC_INFO info{};
    bool initialised = false;
    uint64_t values_taken = 0;     // all values handed in since Init
    bool has_half = false;         // stereo: a left value waiting for its right one
    float half = 0.0f;
    std::vector<float> pairs;      // whole interleaved frames for LAME
    std::vector<uint8_t> encoded;  // LAME's output not yet handed out, from a frame header on
    std::vector<uint8_t> scratch;  // LAME's output of one call
};

namespace {

int32_t version_code(int version) {
    return version == mpeg_audio::kMpeg1 ? 1 : version == mpeg_audio::kMpeg2 ? 2 : 25;
}

// Drops bytes before the first frame header whose length can be read, so `encoded` always starts
// at a frame. LAME writes nothing between frames; this only guards against a surprise.
void align_to_header(std::vector<uint8_t>& encoded) {
    size_t skip = 0;
    while (skip + 4 <= encoded.size()) {
        mpeg_audio::Header h;
        if (mpeg_audio::read_header(encoded.data() + skip, encoded.size() - skip, h) && h.layer == mpeg_audio::kLayer3 &&
            mpeg_audio::frame_length(h) > 0)
            break;
        ++skip;
    }
    if (skip + 4 > encoded.size()) skip = encoded.size() >= 3 ? encoded.size() - 3 : 0;
    encoded.erase(encoded.begin(), encoded.begin() + std::ptrdiff_t(skip));
}

// Moves whole frames from `encoded` into out[0, size); answers the bytes moved.
uint32_t take_frames(std::vector<uint8_t>& encoded, uint8_t* out, uint32_t size) {
    uint32_t written = 0;
    size_t pos = 0;
    for (;;) {
        mpeg_audio::Header h;
        if (!mpeg_audio::read_header(encoded.data() + pos, encoded.size() - pos, h)) break;
        const int length = mpeg_audio::frame_length(h);
        if (length <= 0 || pos + size_t(length) > encoded.size()) break;  // not complete yet
        if (written + uint32_t(length) > size) break;                      // stays for the next call
        std::memcpy(out + written, encoded.data() + pos, size_t(length));
        written += uint32_t(length);
        pos += size_t(length);
    }
    encoded.erase(encoded.begin(), encoded.begin() + std::ptrdiff_t(pos));
    return written;
}

}  // namespace

int32_t IIS_Mp3sEnc_GetLibraryInfo(IIS_MP3S_LIBRARY_INFO* info) {
    if (!info) return IIS_MP3S_ENC_E_ARGUMENT;
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->date, sizeof info->date, "%s", __DATE__);
    std::snprintf(info->version, sizeof info->version, "1.0/%s", get_lame_short_version());
    return IIS_MP3S_ENC_OK;
}

int32_t IIS_Mp3sEnc_Open(IIS_MP3S_ENC_HANDLE* handle, uint32_t sampleRate, uint32_t bitRate, uint32_t channels,
                         uint32_t flags, uint32_t preset) {
    if (!handle) return IIS_MP3S_ENC_E_ARGUMENT;
    *handle = nullptr;
    if (bitRate == 0 || flags != 0) return IIS_MP3S_ENC_E_ARGUMENT;
    if (preset != 0 || (channels != 1 && channels != 2)) return IIS_MP3S_ENC_E_UNSUPPORTED;
    const int version = mpeg_audio::version_for_rate(int(sampleRate));
    if (version == mpeg_audio::kReservedVersion) return IIS_MP3S_ENC_E_UNSUPPORTED;
    const int legal = mpeg_audio::nearest_layer3_bitrate(version, int(std::min<uint32_t>(bitRate, 1000000)));

    auto* enc = new (std::nothrow) IIS_Mp3sEnc;
    if (!enc) return IIS_MP3S_ENC_E_MEMORY;
    enc->lame = lame_init();
    if (!enc->lame) {
        delete enc;
        return IIS_MP3S_ENC_E_MEMORY;
    }
    lame_global_flags* g = enc->lame;
    lame_set_num_channels(g, int(channels));
    lame_set_in_samplerate(g, int(sampleRate));
    lame_set_out_samplerate(g, int(sampleRate));
    lame_set_mode(g, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(g, vbr_off);
    lame_set_brate(g, legal / 1000);
    lame_set_bWriteVbrTag(g, 0);
    lame_set_write_id3tag_automatic(g, 0);
    lame_set_quality(g, 5);
    enc->info.nChannels = channels;
    enc->info.nSampleRate = sampleRate;
    enc->info.nBitRate = uint32_t(legal);
    enc->info.nMpegVersion = uint32_t(version_code(version));
    enc->info.nFrameValues = (version == mpeg_audio::kMpeg1 ? 1152u : 576u) * channels;
    *handle = enc;
    return IIS_MP3S_ENC_OK;
}

int32_t IIS_Mp3sEnc_Init(IIS_MP3S_ENC_HANDLE enc, uint32_t* pnSamplesFirst) {
    if (!enc || !pnSamplesFirst) return IIS_MP3S_ENC_E_ARGUMENT;
    if (enc->initialised) return IIS_MP3S_ENC_E_STATE;
    if (lame_init_params(enc->lame) < 0) return IIS_MP3S_ENC_E_UNSUPPORTED;
    // LAME may quietly settle on another rate or frame size; what it settled on must be what
    // was promised.
    if (lame_get_out_samplerate(enc->lame) != int(enc->info.nSampleRate) ||
        uint32_t(lame_get_brate(enc->lame)) * 1000 != enc->info.nBitRate ||
        uint32_t(lame_get_framesize(enc->lame)) * enc->info.nChannels != enc->info.nFrameValues)
        return IIS_MP3S_ENC_E_UNSUPPORTED;
    enc->info.nDelay = uint32_t(lame_get_encoder_delay(enc->lame));
    enc->initialised = true;
    *pnSamplesFirst = enc->info.nFrameValues;
    return IIS_MP3S_ENC_OK;
}

const IIS_MP3S_ENC_INFO* IIS_Mp3sEnc_GetInfo(IIS_MP3S_ENC_HANDLE enc) { return enc ? &enc->info : nullptr; }

int32_t IIS_Mp3sEnc_EncodeFrame(IIS_MP3S_ENC_HANDLE enc, const float* input, uint32_t* pnInputLeft,
                                uint32_t* pnSamplesNext, uint32_t outputSize, uint8_t* output,
                                uint32_t* pnOutputBytes) {
    if (!enc || !pnInputLeft || !pnSamplesNext || !pnOutputBytes || !output) return IIS_MP3S_ENC_E_ARGUMENT;
    if ((*pnInputLeft != 0 && !input) || outputSize < IIS_MP3S_ENC_MIN_OUTPUT) return IIS_MP3S_ENC_E_ARGUMENT;
    if (!enc->initialised) return IIS_MP3S_ENC_E_STATE;
    *pnOutputBytes = 0;
    const uint32_t count = *pnInputLeft;
    const uint32_t channels = enc->info.nChannels;

    // Whole interleaved frames go to LAME; a stereo left value without its right one waits.
    const float* frames = input;
    uint32_t values = count;
    if (channels == 2 && (enc->has_half || (count & 1))) {
        enc->pairs.clear();
        if (enc->has_half) enc->pairs.push_back(enc->half);
        enc->pairs.insert(enc->pairs.end(), input, input + count);
        enc->has_half = (enc->pairs.size() & 1) != 0;
        if (enc->has_half) {
            enc->half = enc->pairs.back();
            enc->pairs.pop_back();
        }
        frames = enc->pairs.data();
        values = uint32_t(enc->pairs.size());
    }
    const int perChannel = int(values / channels);
    if (perChannel > 0) {
        // LAME's own bound for one call's output: 1.25 x samples + 7200.
        enc->scratch.resize(size_t(perChannel) * 5 / 4 + 7200);
        const int n = channels == 2
                          ? lame_encode_buffer_interleaved_ieee_float(enc->lame, frames, perChannel, enc->scratch.data(),
                                                                      int(enc->scratch.size()))
                          : lame_encode_buffer_ieee_float(enc->lame, frames, frames, perChannel, enc->scratch.data(),
                                                          int(enc->scratch.size()));
        if (n < 0) return n == -1 ? IIS_MP3S_ENC_E_MEMORY : IIS_MP3S_ENC_E_ENCODER;
        enc->encoded.insert(enc->encoded.end(), enc->scratch.begin(), enc->scratch.begin() + n);
    }
    enc->values_taken += count;
    *pnInputLeft = 0;
    const uint32_t inFrame = uint32_t(enc->values_taken % enc->info.nFrameValues);
    *pnSamplesNext = enc->info.nFrameValues - inFrame;

    align_to_header(enc->encoded);
    *pnOutputBytes = take_frames(enc->encoded, output, outputSize);
    return IIS_MP3S_ENC_OK;
}

int32_t IIS_Mp3sEnc_Free(IIS_MP3S_ENC_HANDLE enc) {
    if (!enc) return IIS_MP3S_ENC_OK;
    lame_close(enc->lame);
    delete enc;
    return IIS_MP3S_ENC_OK;
}
