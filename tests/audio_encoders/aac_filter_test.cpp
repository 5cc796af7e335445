// The AAC encoder filter with the real converter: the descriptor reader, profiles and their rates,
// the capability table, the bit-rate clamp, and a run whose packets libavcodec's AAC decoder turns
// back into the tones that went in, with the configuration the filter hands out.
#include "audio_encoders/aac_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "audio_encoders/esds_reader.h"
#include "common/av_audio_decoder.h"
#include "pcm_graph.h"

namespace {

using audio_test::AudioGraph;
using audio_test::FilterCase;
using audio_test::pcm;
using kaze::com_ptr;
using kaze::DS::MediaType;


com_ptr<IBaseFilter> make_filter() {
    com_ptr<IBaseFilter> f;
    EXPECT_EQ(AACTrans::CreateInstance(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    return f;
}

com_ptr<AACTrans::IAACparams> params_of(IBaseFilter* f) {
    com_ptr<AACTrans::IAACparams> p;
    EXPECT_EQ(f->QueryInterface(IID_IAACParams, reinterpret_cast<void**>(p.out())), S_OK);
    return p;
}

std::vector<BYTE> hex(const char* text) {
    std::vector<BYTE> out;
    for (const char* p = text; p[0] && p[1];) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(BYTE(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return out;
}

// Faults caught: the ES header skipped by the wrong count, four-byte lengths misread, a second tag
// other than 4 taken, a length that reaches past the cookie copied.
TEST(AacEsdsReader, DecoderSpecificInfoFromCookies) {
    const struct {
        const char* what;
        const char* cookie;
        const char* config;  // "" for none
        int skip;
    } rows[] = {
        {"one-byte lengths", "03 19 00 01 00 04 11 40 15 00 00 00 00 01 F4 00 00 01 F4 00 05 02 12 10 06 01 02", "12 10", 0},
        {"four-byte lengths",
         "03 80 80 80 19 00 01 00 04 80 80 80 11 40 15 00 00 00 00 01 F4 00 00 01 F4 00 05 80 80 80 02 12 10 06 80 80 80 01 02",
         "12 10", 0},
        {"skip of four bytes", "AA BB CC DD 03 19 00 01 00 04 11 40 15 00 00 00 00 01 F4 00 00 01 F4 00 05 02 11 90", "11 90", 1},
        {"a leading tag other than 3", "09 03 00 00 04 11 40 15 00 00 00 00 01 F4 00 00 01 F4 00 05 01 13", "13", 0},
        {"second tag not 4", "03 19 00 01 00 05 11 40 15 00 00 00 00 01 F4 00 00 01 F4 00 05 02 12 10", "", 0},
        {"third tag not 5", "03 19 00 01 00 04 11 40 15 00 00 00 00 01 F4 00 00 01 F4 00 06 02 12 10", "", 0},
        {"length past the end", "03 19 00 01 00 04 11 40 15 00 00 00 00 01 F4 00 00 01 F4 00 05 09 12 10", "", 0},
        {"cut inside the configuration descriptor", "03 19 00 01 00 04 11 40 15 00 00", "", 0},
        {"empty", "", "", 0},
    };
    for (const auto& r : rows) {
        const std::vector<BYTE> cookie = hex(r.cookie), expected = hex(r.config);
        BYTE* out = reinterpret_cast<BYTE*>(1);
        int length = -1;
        EXPECT_EQ(AACTrans::ReadESDSDescExt(cookie.data(), ULONG(cookie.size()), &out, &length, r.skip), S_OK) << r.what;
        EXPECT_EQ(length, int(expected.size())) << r.what;
        if (!expected.empty()) {
            ASSERT_NE(out, nullptr) << r.what;
            EXPECT_EQ(std::vector<BYTE>(out, out + length), expected) << r.what;
        } else {
            EXPECT_EQ(out, nullptr) << r.what;
        }
        std::free(out);
    }
}

// Faults caught: a profile kept although the platform cannot encode it, enable values other than
// 1 acting, rates not following the profile.
TEST(AacFilter, ProfilesAndTheirRates) {
    com_ptr<IBaseFilter> f = make_filter();
    com_ptr<AACTrans::IAACparams> p = params_of(f);
    auto* filter = static_cast<AACTrans::Filter*>(f.get());
    EXPECT_EQ(p->SetAACParams(0, 2), E_FAIL);  // nothing set yet
    EXPECT_EQ(filter->profile(), AACTrans::kProfileNone);
    EXPECT_EQ(p->SetAACParams(1, 1), S_OK);
    EXPECT_EQ(p->SetAACParams(0, 2), S_OK);  // changes nothing
    EXPECT_EQ(filter->profile(), AACTrans::kProfileLC);
    EXPECT_EQ(p->SetAACParams(1, 2), E_FAIL);  // the platform lists no HE-AAC encoder
    EXPECT_EQ(filter->profile(), AACTrans::kProfileNone);
    EXPECT_EQ(p->SetAACParams(1, 5), E_FAIL);
    EXPECT_EQ(filter->profile(), AACTrans::kProfileNone);

    com_ptr<IPin> in;
    f->FindPin(L"Input", in.out());
    graph_test::TestFilter upstream(nullptr, L"up");
    upstream.AddRef();
    auto* up = upstream.add_output(L"Out");
    MediaType at8000 = pcm(8000, 1), at16000 = pcm(16000, 1);
    EXPECT_EQ(in->ReceiveConnection(up, &at8000), VFW_E_TYPE_NOT_ACCEPTED);  // profile 4: no rate
    ASSERT_EQ(p->SetAACParams(1, 1), S_OK);
    EXPECT_EQ(in->ReceiveConnection(up, &at16000), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(in->ReceiveConnection(up, &at8000), S_OK);
    EXPECT_EQ(in->Disconnect(), S_OK);

    const struct {
        unsigned long rate;
        long profile;
        bool bad;
    } rates[] = {{8000, 1, false},  {11025, 1, false}, {16000, 1, true},  {48000, 1, false},
                 {8000, 2, true},   {11025, 2, true},  {22050, 2, false}, {44100, 3, false},
                 {44100, 4, true},  {12000, 1, true}};
    for (const auto& r : rates) EXPECT_EQ(AACTrans::bad_samplerate(r.rate, r.profile), r.bad) << r.rate << " " << r.profile;
}

// Faults caught: the index formula of the LC table, the wrong byte rate or block size, an index
// past the table answered.
TEST(AacFilter, CapabilityTables) {
    const struct {
        long profile;
        size_t index;
        int channels, rate, bitRate;
    } rows[] = {{1, 0, 1, 48000, 320000},   {1, 17, 1, 48000, 16000},  {1, 18, 1, 44100, 320000},
                {1, 107, 1, 8000, 16000},   {1, 108, 2, 48000, 320000}, {1, 215, 2, 8000, 16000},
                {1, 131, 2, 44100, 128000}, {2, 0, 1, 48000, 64000},   {2, 26, 1, 22050, 48000},
                {2, 35, 1, 22050, 10000},   {2, 36, 2, 48000, 96000},  {2, 65, 2, 22050, 16000}};
    EXPECT_EQ(AACTrans::capabilities(1).size(), 216u);
    EXPECT_EQ(AACTrans::capabilities(2).size(), 66u);
    EXPECT_TRUE(AACTrans::capabilities(3).empty());
    for (const auto& r : rows) {
        const AACTrans::Capability& c = AACTrans::capabilities(r.profile)[r.index];
        EXPECT_EQ(c.channels, r.channels) << r.profile << "/" << r.index;
        EXPECT_EQ(c.sample_rate, r.rate) << r.profile << "/" << r.index;
        EXPECT_EQ(c.bit_rate, r.bitRate) << r.profile << "/" << r.index;
    }

    com_ptr<IBaseFilter> f = make_filter();
    com_ptr<IPin> out;
    f->FindPin(L"Output", out.out());
    com_ptr<IAMStreamConfig> config;
    ASSERT_EQ(out.QueryInterface(config), S_OK);
    int count = -1, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 0);  // no profile yet
    ASSERT_EQ(params_of(f)->SetAACParams(1, 1), S_OK);
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 216);
    AM_MEDIA_TYPE* mt = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    EXPECT_EQ(config->GetStreamCaps(216, &mt, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);
    ASSERT_EQ(config->GetStreamCaps(0, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_EQ(mt->subtype, AACTrans::MEDIASUBTYPE_AAC);
    EXPECT_EQ(mt->cbFormat, 44u);
    EXPECT_EQ(mt->lSampleSize, 1);
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
    EXPECT_EQ(w->wFormatTag, 0xFF);
    EXPECT_EQ(w->nChannels, 1);
    EXPECT_EQ(w->nSamplesPerSec, 48000u);
    EXPECT_EQ(w->nAvgBytesPerSec, 40000u);
    EXPECT_EQ(w->nBlockAlign, 1);
    EXPECT_EQ(w->cbSize, 0);
    EXPECT_EQ(caps.MinimumSampleFrequency, 22050u);
    EXPECT_EQ(caps.MaximumSampleFrequency, 48000u);
    EXPECT_EQ(caps.MaximumChannels, 2u);
    kaze::ds_delete(mt);
}

// Faults caught: the clamp taking the last range's maximum, a rate in range moved, the order of
// the two steps.
TEST(AacFilter, BitRateClamp) {
    const AudioValueRange upTo256[] = {{16000, 16000}, {64000, 64000}, {256000, 256000}};
    const AudioValueRange wide[] = {{16000, 20000}, {32000, 320000}};
    EXPECT_EQ(AACTrans::clamp_bit_rate(320000, upTo256, 3), 256000u);
    EXPECT_EQ(AACTrans::clamp_bit_rate(8000, upTo256, 3), 16000u);
    EXPECT_EQ(AACTrans::clamp_bit_rate(96000, upTo256, 3), 96000u);
    EXPECT_EQ(AACTrans::clamp_bit_rate(100000, wide, 2), 32000u);  // the last minimum is the ceiling
}

// Stereo 44100 Hz, a different tone on each channel, through the real converter: the handed-out
// configuration is 12 10, every packet is non-empty and at most the maximum size, stamps follow
// the input's time line, and libavcodec's decoder gives each tone back on its own channel.
TEST(AacFilter, PacketsDecodeBackToTheTones) {
    AudioGraph g(audio_test::aac_case(44100, 2, 128));
    com_ptr<AACTrans::IAACparams> p = params_of(g.filter);
    int length = 0;
    char* config = nullptr;
    ASSERT_EQ(p->GetAACConfig(length, config), S_OK);
    ASSERT_EQ(length, 2);
    EXPECT_EQ(BYTE(config[0]), 0x12);
    EXPECT_EQ(BYTE(config[1]), 0x10);
    auto* f = static_cast<AACTrans::Filter*>(g.filter.get());
    EXPECT_EQ(f->max_packet(), 1536u);

    ASSERT_EQ(g.control->Run(), S_OK);
    constexpr int kFrames = 4410;  // 100 ms a sample, not a multiple of 1024
    long long phase = 0;
    for (int i = 0; i < 20; ++i) {
        std::vector<short> v(size_t(kFrames) * 2);
        for (int k = 0; k < kFrames; ++k, ++phase) {
            v[size_t(k) * 2] = short(std::lround(12000.0 * std::sin(2.0 * M_PI * 1000.0 * double(phase) / 44100)));
            v[size_t(k) * 2 + 1] = short(std::lround(12000.0 * std::sin(2.0 * M_PI * 1500.0 * double(phase) / 44100)));
        }
        ASSERT_EQ(g.source->push(v, REFERENCE_TIME(i) * 1000000, REFERENCE_TIME(i + 1) * 1000000), S_OK);
    }
    const auto& got = g.sink->got;
    // 20 x 4410 frames make 86 whole packets; the first stays inside the converter.
    ASSERT_EQ(got.size(), 85u);
    std::vector<std::vector<uint8_t>> packets;
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_GT(got[k].bytes, 0) << k;
        EXPECT_LE(got[k].bytes, 1536) << k;
        // Packet k + 1 of the stream: its first value is frame (k + 1) x 1024.
        EXPECT_NEAR(double(got[k].start), double(k + 1) * 1024 * 1e7 / 44100, 3.0) << k;
        EXPECT_EQ(got[k].stop - got[k].start, 232199) << k;
        packets.emplace_back(got[k].data.begin(), got[k].data.end());
    }
    av_test::DecodedAudio decoded;
    std::string error;
    ASSERT_TRUE(av_test::decode(av_test::Codec::aac, packets, decoded, error, {0x12, 0x10})) << error;
    EXPECT_EQ(decoded.sample_rate, 44100);
    ASSERT_EQ(decoded.channels, 2);
    EXPECT_GT(av_test::sine_correlation(decoded.samples, 2, 0, 44100, 1000.0, 4096, 60000), 0.98);
    EXPECT_GT(av_test::sine_correlation(decoded.samples, 2, 1, 44100, 1500.0, 4096, 60000), 0.98);
    EXPECT_LT(av_test::sine_correlation(decoded.samples, 2, 0, 44100, 1500.0, 4096, 60000), 0.1);
}

// The converter lives across runs; PCM held at Stop is dropped; GetAACConfig before SetFormat
// answers E_FAIL without touching its arguments.
TEST(AacFilter, ConfigurationAndRuns) {
    com_ptr<IBaseFilter> f = make_filter();
    int length = 7;
    char* config = reinterpret_cast<char*>(3);
    EXPECT_EQ(params_of(f)->GetAACConfig(length, config), E_FAIL);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(config, reinterpret_cast<char*>(3));

    AudioGraph g(audio_test::aac_case(22050, 1, 32));
    auto* filter = static_cast<AACTrans::Filter*>(g.filter.get());
    ASSERT_TRUE(filter->has_converter());
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.source->push_tone(1500, 0, 680272), S_OK);
    EXPECT_EQ(filter->held(), 1500 - 1024);
    ASSERT_EQ(g.control->Stop(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(filter->held(), 0);
    EXPECT_TRUE(filter->has_converter());
    ASSERT_EQ(g.source->push_tone(3000, 0, 1360544), S_OK);
    EXPECT_EQ(filter->held(), 3000 - 2048);
    ASSERT_FALSE(g.sink->got.empty());
}

}  // namespace
