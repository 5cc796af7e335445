// The audio converter layer over libavcodec: what the AAC filter relies on. The format list, the
// descriptions it refuses, discrete ascending bit-rate ranges, a cookie whose configuration
// matches the rate and channels, one input call per FillComplexBuffer with the look-ahead
// answered by an empty call, packets within the maximum, and a stream libavcodec decodes back.
#include "platform/aac_converter/aac_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio_encoders/esds_reader.h"
#include "common/av_audio_decoder.h"

namespace {

AudioStreamBasicDescription pcm_desc(double rate, uint32_t channels) {
    return {rate, kAudioFormatLinearPCM, kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked,
            2 * channels, 1, 2 * channels, channels, 16, 0};
}

AudioStreamBasicDescription aac_desc(double rate, uint32_t channels) {
    return {rate, kAudioFormatMPEG4AAC, 0, 0, 1024, 0, channels, 0, 0};
}

struct Feed {
    std::vector<int16_t> pcm;  // one packet, handed out by every call
    int calls = 0;
    static OSStatus proc(AudioConverterRef, uint32_t* packets, AudioBufferList* io, AudioStreamPacketDescription**,
                         void* user) {
        auto* f = static_cast<Feed*>(user);
        ++f->calls;
        io->mBuffers[0].mData = f->pcm.data();
        io->mBuffers[0].mDataByteSize = uint32_t(f->pcm.size() * 2);
        *packets = 1024;
        return 0;
    }
};

std::vector<uint8_t> config_of(AudioConverterRef c) {
    uint32_t size = 0;
    EXPECT_EQ(AudioConverterGetPropertyInfo(c, kAudioConverterCompressionMagicCookie, &size, nullptr), 0);
    std::vector<uint8_t> cookie(size);
    EXPECT_EQ(AudioConverterGetProperty(c, kAudioConverterCompressionMagicCookie, &size, cookie.data()), 0);
    BYTE* out = nullptr;
    int length = 0;
    AACTrans::ReadESDSDescExt(cookie.data(), size, &out, &length, 0);
    std::vector<uint8_t> config(out, out + length);
    std::free(out);
    return config;
}

TEST(AacConverter, FormatListAndRefusedDescriptions) {
    uint32_t size = 0;
    ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_EncodeFormatIDs, 0, nullptr, &size), 0);
    ASSERT_EQ(size, 4u);
    AudioFormatID id = 0;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_EncodeFormatIDs, 0, nullptr, &size, &id), 0);
    EXPECT_EQ(id, kAudioFormatMPEG4AAC);

    const struct {
        const char* what;
        AudioStreamBasicDescription in, out;
    } refused[] = {
        {"three channels", pcm_desc(44100, 3), aac_desc(44100, 3)},
        {"5512 Hz", pcm_desc(5512, 1), aac_desc(5512, 1)},
        {"rates differ", pcm_desc(44100, 2), aac_desc(48000, 2)},
        {"channels differ", pcm_desc(44100, 2), aac_desc(44100, 1)},
        {"HE-AAC", pcm_desc(44100, 2), {44100, kAudioFormatMPEG4AAC_HE, 0, 0, 1024, 0, 2, 0, 0}},
        {"8-bit", {44100, kAudioFormatLinearPCM, 12, 1, 1, 1, 1, 8, 0}, aac_desc(44100, 1)},
    };
    for (const auto& r : refused) {
        AudioConverterRef c = reinterpret_cast<AudioConverterRef>(1);
        EXPECT_EQ(AudioConverterNew(&r.in, &r.out, &c), kAacConverterErrFormatNotSupported) << r.what;
        EXPECT_EQ(c, nullptr) << r.what;
    }
}

// Every rate and channel count the filter offers: ascending discrete ranges within what the
// encoder carries, and a configuration of object type 2 with the rate's index and the channels.
TEST(AacConverter, RangesAndConfigurationPerRate) {
    const struct {
        int rate, index;
    } rates[] = {{48000, 3}, {44100, 4}, {32000, 5}, {22050, 7}, {11025, 10}, {8000, 11}};
    for (const auto& r : rates) {
        for (uint32_t ch : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << r.rate << " Hz " << ch << " ch");
            const AudioStreamBasicDescription in = pcm_desc(r.rate, ch), out = aac_desc(r.rate, ch);
            AudioConverterRef c = nullptr;
            ASSERT_EQ(AudioConverterNew(&in, &out, &c), 0);
            uint32_t size = 0;
            ASSERT_EQ(AudioConverterGetPropertyInfo(c, kAudioConverterApplicableEncodeBitRates, &size, nullptr), 0);
            std::vector<AudioValueRange> ranges(size / sizeof(AudioValueRange));
            ASSERT_FALSE(ranges.empty());
            ASSERT_EQ(AudioConverterGetProperty(c, kAudioConverterApplicableEncodeBitRates, &size, ranges.data()), 0);
            for (size_t i = 0; i < ranges.size(); ++i) {
                EXPECT_EQ(ranges[i].mMinimum, ranges[i].mMaximum);
                if (i) {
                    EXPECT_GT(ranges[i].mMinimum, ranges[i - 1].mMinimum);
                }
            }
            EXPECT_EQ(ranges.front().mMinimum, 16000);
            EXPECT_LE(ranges.back().mMinimum, std::min(320000.0, 6.0 * r.rate * ch));
            const uint32_t top = uint32_t(ranges.back().mMinimum), tooHigh = top + 1;
            EXPECT_EQ(AudioConverterSetProperty(c, kAudioConverterEncodeBitRate, 4, &tooHigh), kAacConverterErrNotSettable);
            ASSERT_EQ(AudioConverterSetProperty(c, kAudioConverterEncodeBitRate, 4, &top), 0);
            uint32_t max = 0;
            size = 4;
            ASSERT_EQ(AudioConverterGetProperty(c, kAudioConverterPropertyMaximumOutputPacketSize, &size, &max), 0);
            EXPECT_EQ(max, 768 * ch);
            const std::vector<uint8_t> config = config_of(c);
            EXPECT_EQ(config, (std::vector<uint8_t>{uint8_t(2 << 3 | r.index >> 1), uint8_t((r.index & 1) << 7 | ch << 3)}));
            // Once the encoder is open the bit rate is fixed.
            EXPECT_EQ(AudioConverterSetProperty(c, kAudioConverterEncodeBitRate, 4, &top), kAacConverterErrNotSettable);
            EXPECT_EQ(AudioConverterDispose(c), 0);
        }
    }
}

// One input call per FillComplexBuffer, the first call answering no packet, every later one a
// packet within the maximum; a buffer too small keeps the packet for the next call; the stream
// decodes back to the tone.
TEST(AacConverter, FillingAndDecoding) {
    const AudioStreamBasicDescription in = pcm_desc(8000, 1), out = aac_desc(8000, 1);
    AudioConverterRef c = nullptr;
    ASSERT_EQ(AudioConverterNew(&in, &out, &c), 0);
    const uint32_t rate = 32000;
    ASSERT_EQ(AudioConverterSetProperty(c, kAudioConverterEncodeBitRate, 4, &rate), 0);
    Feed feed;
    feed.pcm.resize(1024);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> buffer(768);
    long long phase = 0;
    for (int call = 0; call < 40; ++call) {
        for (auto& v : feed.pcm) v = int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * 440.0 * double(phase++) / 8000)));
        uint32_t count = 1;
        AudioBufferList list{};
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {1, call == 5 ? 4u : uint32_t(buffer.size()), buffer.data()};
        AudioStreamPacketDescription d{};
        const OSStatus s = AudioConverterFillComplexBuffer(c, Feed::proc, &feed, &count, &list, &d);
        EXPECT_EQ(feed.calls, call + 1);
        if (call == 5) {
            EXPECT_EQ(s, kAacConverterErrPacketTooLarge);
            EXPECT_EQ(count, 0u);
            continue;
        }
        ASSERT_EQ(s, 0) << call;
        if (call == 0) {
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(d.mDataByteSize, 0u);
            continue;
        }
        ASSERT_EQ(count, 1u) << call;
        EXPECT_EQ(d.mDataByteSize, list.mBuffers[0].mDataByteSize);
        EXPECT_GT(d.mDataByteSize, 0u);
        EXPECT_LE(d.mDataByteSize, 768u);
        packets.emplace_back(buffer.begin(), buffer.begin() + d.mDataByteSize);
    }
    EXPECT_EQ(packets.size(), 38u);  // one held back by the look-ahead, one still queued
    av_test::DecodedAudio decoded;
    std::string error;
    ASSERT_TRUE(av_test::decode(av_test::Codec::aac, packets, decoded, error, config_of(c))) << error;
    EXPECT_EQ(decoded.sample_rate, 8000);
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_GT(av_test::sine_correlation(decoded.samples, 1, 0, 8000, 440.0, 2048, 30000), 0.98);
    EXPECT_EQ(AudioConverterDispose(c), 0);
}

}  // namespace
