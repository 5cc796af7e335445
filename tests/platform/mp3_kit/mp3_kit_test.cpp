// The MP3 kit over LAME: what the filter relies on. Every capability row opens at its own rate
// with a legal constant bit rate; only whole frames come out, however the input is cut and however
// small the output buffer; nothing precedes the audio; libavcodec decodes the stream back to the
// tone that went in; refused arguments answer their codes.
#include "platform/mp3_kit/mp3_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio_encoders/mp3_capabilities.h"
#include "common/av_audio_decoder.h"
#include "platform/mp3_kit/mpeg_audio_header.h"

namespace {

struct Kit {
    Kit(uint32_t rate, uint32_t bitRate, uint32_t channels) {
        open = IIS_Mp3sEnc_Open(&h, rate, bitRate, channels, 0, 0);
        if (open == IIS_MP3S_ENC_OK) init = IIS_Mp3sEnc_Init(h, &first);
    }
    ~Kit() { IIS_Mp3sEnc_Free(h); }
    IIS_MP3S_ENC_HANDLE h = nullptr;
    int32_t open = -1, init = -1;
    uint32_t first = 0;
};

std::vector<float> tone(int frames, int channels, int rate, double hz = 1000.0, double amplitude = 0.5) {
    std::vector<float> v(size_t(frames) * size_t(channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i) * size_t(channels) + size_t(c)] =
                float(amplitude * std::sin(2.0 * M_PI * hz * (c ? 1.5 : 1.0) * i / rate));
    return v;
}

// Splits a byte stream into frames by their headers; fails the test on anything else.
std::vector<std::vector<uint8_t>> frames_of(const std::vector<uint8_t>& bytes, mpeg_audio::Header* firstHeader = nullptr) {
    std::vector<std::vector<uint8_t>> frames;
    size_t pos = 0;
    while (pos < bytes.size()) {
        mpeg_audio::Header h;
        EXPECT_TRUE(mpeg_audio::read_header(bytes.data() + pos, bytes.size() - pos, h)) << "at byte " << pos;
        const int len = mpeg_audio::frame_length(h);
        EXPECT_GT(len, 0);
        if (len <= 0 || pos + size_t(len) > bytes.size()) {
            ADD_FAILURE() << "cut frame at byte " << pos;
            break;
        }
        if (firstHeader && frames.empty()) *firstHeader = h;
        frames.emplace_back(bytes.begin() + std::ptrdiff_t(pos), bytes.begin() + std::ptrdiff_t(pos) + len);
        pos += size_t(len);
    }
    return frames;
}

// Hands `pcm` to the kit in chunks of the sizes in `cuts` (cycled), with an output buffer of
// `outSize`; every call's output must be whole frames. Returns all bytes.
std::vector<uint8_t> encode(Kit& kit, const std::vector<float>& pcm, std::vector<uint32_t> cuts, uint32_t outSize,
                            uint32_t extraCalls = 8) {
    std::vector<uint8_t> all, out(outSize);
    size_t pos = 0, cut = 0;
    uint64_t total = 0;
    const uint32_t frame = kit.first;
    while (pos < pcm.size() || extraCalls > 0) {
        uint32_t n = 0;
        if (pos < pcm.size()) {
            n = uint32_t(std::min<size_t>(cuts[cut++ % cuts.size()], pcm.size() - pos));
        } else {
            --extraCalls;  // empty calls hand out what is still inside
        }
        uint32_t left = n, next = 0, bytes = 0;
        EXPECT_EQ(IIS_Mp3sEnc_EncodeFrame(kit.h, n ? pcm.data() + pos : nullptr, &left, &next, outSize, out.data(), &bytes),
                  IIS_MP3S_ENC_OK);
        EXPECT_EQ(left, 0u);
        pos += n;
        total += n;
        EXPECT_EQ(next, frame - uint32_t(total % frame)) << "after " << total << " values";
        const std::vector<uint8_t> chunk(out.begin(), out.begin() + bytes);
        frames_of(chunk);  // whole frames in every call
        all.insert(all.end(), chunk.begin(), chunk.end());
    }
    return all;
}

// Faults caught: a row LAME cannot encode at its own rate, a bit rate that is not the nearest
// legal one, a variable rate, a frame size that is not the version's, a wrong rate in the headers.
TEST(Mp3Kit, EveryCapabilityRowEncodesAtItsRateWithTheNearestLegalBitRate) {
    for (const MP3Trans::Capability& row : MP3Trans::capabilities()) {
        SCOPED_TRACE(testing::Message() << row.channels << " ch " << row.sample_rate << " Hz " << row.bit_rate);
        Kit kit(uint32_t(row.sample_rate), uint32_t(row.bit_rate), uint32_t(row.channels));
        ASSERT_EQ(kit.open, IIS_MP3S_ENC_OK);
        ASSERT_EQ(kit.init, IIS_MP3S_ENC_OK);
        const IIS_MP3S_ENC_INFO* info = IIS_Mp3sEnc_GetInfo(kit.h);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->nSampleRate, uint32_t(row.sample_rate));
        EXPECT_EQ(info->nChannels, uint32_t(row.channels));
        const int version = mpeg_audio::version_for_rate(row.sample_rate);
        EXPECT_EQ(info->nBitRate, uint32_t(mpeg_audio::nearest_layer3_bitrate(version, row.bit_rate)));
        EXPECT_EQ(kit.first, (version == mpeg_audio::kMpeg1 ? 1152u : 576u) * uint32_t(row.channels));
        EXPECT_EQ(info->nFrameValues, kit.first);

        const std::vector<uint8_t> bytes =
            encode(kit, tone(row.sample_rate / 2, row.channels, row.sample_rate), {kit.first}, 8192);
        const auto frames = frames_of(bytes);
        ASSERT_GE(frames.size(), 3u);
        for (const auto& f : frames) {
            mpeg_audio::Header h;
            ASSERT_TRUE(mpeg_audio::read_header(f.data(), f.size(), h));
            EXPECT_EQ(h.sample_rate, row.sample_rate);
            EXPECT_EQ(h.bitrate_kbps * 1000, int(info->nBitRate));
            EXPECT_EQ(h.layer, mpeg_audio::kLayer3);
            EXPECT_EQ(h.channel_mode == 3, row.channels == 1);
        }
    }
}

// The 18 and 20 kbit/s rows are not Layer III rates: the nearest legal rate, ties going down.
TEST(Mp3Kit, RatesThatAreNotLayer3RatesBecomeTheNearestLegalOne) {
    const struct {
        int version, asked, legal;
    } rows[] = {{mpeg_audio::kMpeg25, 18000, 16000}, {mpeg_audio::kMpeg25, 20000, 16000},
                {mpeg_audio::kMpeg2, 18000, 16000},  {mpeg_audio::kMpeg2, 20000, 16000},
                {mpeg_audio::kMpeg1, 20000, 32000},  {mpeg_audio::kMpeg1, 100000, 96000},
                {mpeg_audio::kMpeg2, 320000, 160000}, {mpeg_audio::kMpeg1, 128000, 128000}};
    for (const auto& r : rows)
        EXPECT_EQ(mpeg_audio::nearest_layer3_bitrate(r.version, r.asked), r.legal) << r.version << " " << r.asked;
}

// Faults caught: a stereo value lost or doubled when a call ends between the channels, frames held
// back or reordered when the output buffer is small, a stream that depends on how PCM is cut.
TEST(Mp3Kit, OutputIsTheSameHoweverInputAndOutputAreCut) {
    const std::vector<float> pcm = tone(44100, 2, 44100);
    Kit whole(44100, 128000, 2), odd(44100, 128000, 2), small(44100, 128000, 2);
    ASSERT_EQ(whole.init, IIS_MP3S_ENC_OK);
    ASSERT_EQ(odd.init, IIS_MP3S_ENC_OK);
    ASSERT_EQ(small.init, IIS_MP3S_ENC_OK);
    const std::vector<uint8_t> reference = encode(whole, pcm, {2304}, 8192);
    const std::vector<uint8_t> oddCuts = encode(odd, pcm, {1, 999, 3, 2048, 7}, 8192);
    const std::vector<uint8_t> smallOut = encode(small, pcm, {6000}, IIS_MP3S_ENC_MIN_OUTPUT, 64);
    EXPECT_EQ(oddCuts, reference);
    EXPECT_EQ(smallOut, reference);
    // One second at 44100 Hz is 38.3 frames; the encoder keeps about two inside.
    const auto frames = frames_of(reference);
    EXPECT_GE(frames.size(), 35u);
    EXPECT_LE(frames.size(), 39u);
}

// No informational frame or tag comes first, and libavcodec decodes the stream back to the tones
// that went in, each on its own channel at full level.
TEST(Mp3Kit, StreamStartsWithAudioAndDecodesBackToTheTone) {
    for (const uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        Kit kit(44100, 128000, channels);
        ASSERT_EQ(kit.init, IIS_MP3S_ENC_OK);
        const std::vector<uint8_t> bytes = encode(kit, tone(44100, int(channels), 44100), {kit.first}, 8192);
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_NE(std::memcmp(bytes.data(), "ID3", 3), 0);
        const auto frames = frames_of(bytes);
        ASSERT_FALSE(frames.empty());
        for (const char* tag : {"Xing", "Info", "LAME"}) {
            const auto& f = frames[0];
            EXPECT_EQ(std::search(f.begin(), f.end(), tag, tag + 4), f.end()) << tag << " in the first frame";
        }
        av_test::DecodedAudio decoded;
        std::string error;
        ASSERT_TRUE(av_test::decode(av_test::Codec::mp3, frames, decoded, error)) << error;
        EXPECT_EQ(decoded.sample_rate, 44100);
        ASSERT_EQ(decoded.channels, int(channels));
        for (int c = 0; c < int(channels); ++c) {
            const double hz = 1000.0 * (c ? 1.5 : 1.0);
            EXPECT_GT(av_test::sine_correlation(decoded.samples, decoded.channels, c, 44100, hz, 4410, 30000), 0.98)
                << "channel " << c;
            double peak = 0;
            for (size_t i = 4410; i < 30000; ++i) peak = std::max(peak, double(std::fabs(decoded.samples[i * channels + size_t(c)])));
            EXPECT_NEAR(peak, 0.5, 0.05);
        }
    }
}

TEST(Mp3Kit, RefusedArgumentsAndStates) {
    IIS_MP3S_ENC_HANDLE h = reinterpret_cast<IIS_MP3S_ENC_HANDLE>(1);
    const struct {
        uint32_t rate, bitRate, channels, flags, preset;
        int32_t expected;
    } opens[] = {
        {5512, 32000, 1, 0, 0, IIS_MP3S_ENC_E_UNSUPPORTED},  {44100, 128000, 3, 0, 0, IIS_MP3S_ENC_E_UNSUPPORTED},
        {44100, 128000, 0, 0, 0, IIS_MP3S_ENC_E_UNSUPPORTED}, {44100, 0, 2, 0, 0, IIS_MP3S_ENC_E_ARGUMENT},
        {44100, 128000, 2, 1, 0, IIS_MP3S_ENC_E_ARGUMENT},    {44100, 128000, 2, 0, 3, IIS_MP3S_ENC_E_UNSUPPORTED},
    };
    for (const auto& o : opens) {
        EXPECT_EQ(IIS_Mp3sEnc_Open(&h, o.rate, o.bitRate, o.channels, o.flags, o.preset), o.expected) << o.rate;
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(IIS_Mp3sEnc_Open(nullptr, 44100, 128000, 2, 0, 0), IIS_MP3S_ENC_E_ARGUMENT);

    ASSERT_EQ(IIS_Mp3sEnc_Open(&h, 22050, 64000, 2, 0, 0), IIS_MP3S_ENC_OK);
    std::vector<uint8_t> out(8192);
    float pcm[4] = {};
    uint32_t left = 4, next = 0, bytes = 0;
    EXPECT_EQ(IIS_Mp3sEnc_EncodeFrame(h, pcm, &left, &next, 8192, out.data(), &bytes), IIS_MP3S_ENC_E_STATE);
    uint32_t first = 0;
    ASSERT_EQ(IIS_Mp3sEnc_Init(h, &first), IIS_MP3S_ENC_OK);
    EXPECT_EQ(first, 1152u);
    EXPECT_EQ(IIS_Mp3sEnc_Init(h, &first), IIS_MP3S_ENC_E_STATE);
    EXPECT_EQ(IIS_Mp3sEnc_EncodeFrame(h, pcm, &left, &next, IIS_MP3S_ENC_MIN_OUTPUT - 1, out.data(), &bytes),
              IIS_MP3S_ENC_E_ARGUMENT);
    EXPECT_EQ(IIS_Mp3sEnc_EncodeFrame(h, nullptr, &left, &next, 8192, out.data(), &bytes), IIS_MP3S_ENC_E_ARGUMENT);
    EXPECT_EQ(IIS_Mp3sEnc_EncodeFrame(h, pcm, &left, &next, 8192, out.data(), &bytes), IIS_MP3S_ENC_OK);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(next, 1148u);
    EXPECT_EQ(IIS_Mp3sEnc_Free(h), IIS_MP3S_ENC_OK);
    EXPECT_EQ(IIS_Mp3sEnc_Free(nullptr), IIS_MP3S_ENC_OK);
    EXPECT_EQ(IIS_Mp3sEnc_GetInfo(nullptr), nullptr);

    IIS_MP3S_LIBRARY_INFO lib{};
    ASSERT_EQ(IIS_Mp3sEnc_GetLibraryInfo(&lib), IIS_MP3S_ENC_OK);
    EXPECT_GT(std::strlen(lib.date), 0u);
    EXPECT_GT(std::strlen(lib.version), 0u);
    EXPECT_EQ(IIS_Mp3sEnc_GetLibraryInfo(nullptr), IIS_MP3S_ENC_E_ARGUMENT);
}

}  // namespace
