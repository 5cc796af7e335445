// The AAC filter on the engine's sound branch into an FLV file: the built-in test tone through the
// resampler and the AAC filter into the multiplexer beside H.264, with the filter's configuration
// handed to the multiplexer as the engine does; checked by our walker, ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include "audio_encoders/aac_filter.h"
#include "pcm_graph.h"
#include "sound_flv_rig.h"

namespace {

using kaze::com_ptr;

TEST(AacEncoderFlv, TestToneIntoAnFlvFile) {
    if (!media_probe::Available()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    mux_test::TempDir dir;
    const std::string path = dir.path + "/aac.flv";
    const sound_flv::Encoder aac{
        [] {
            com_ptr<IBaseFilter> f;
            EXPECT_EQ(BrixFlvSDK::AACTransCreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
            audio_test::aac_lc(f);
            return f;
        },
        [](IBaseFilter* encoder, BrixFlvMux::Outpin& mux) {
            com_ptr<IPin> out;
            encoder->FindPin(L"Output", out.out());
            com_ptr<IAMStreamConfig> config;
            ASSERT_EQ(out.QueryInterface(config), S_OK);
            ASSERT_EQ(audio_test::select_bitrate(config, 128, 2), S_OK);
            com_ptr<AACTrans::IAACparams> params;
            ASSERT_EQ(encoder->QueryInterface(IID_IAACParams, reinterpret_cast<void**>(params.out())), S_OK);
            int length = 0;
            char* bytes = nullptr;
            ASSERT_EQ(params->GetAACConfig(length, bytes), S_OK);
            com_ptr<BrixFlvSDK::IAACConfig> asc;
            ASSERT_EQ(mux.QueryInterface(BrixFlvSDK::IID_IAACConfig, reinterpret_cast<void**>(asc.out())), S_OK);
            EXPECT_EQ(asc->SetASCHeader(reinterpret_cast<const unsigned char*>(bytes), length), S_OK);
        }};
    {
        sound_flv::SoundFlvRig rig(aac, 44100, 2, path);
        rig.run(75);
    }
    const sound_flv::Checked c = sound_flv::check_file(path, dir.path);
    const nlohmann::json audio = c.probe.stream("audio");
    ASSERT_FALSE(audio.is_null());
    EXPECT_EQ(audio.value("codec_name", ""), "aac");
    EXPECT_EQ(audio.value("profile", ""), "LC");
    EXPECT_EQ(audio.value("sample_rate", ""), "44100");
    EXPECT_EQ(audio.value("channels", 0), 2);

    // The sequence header first, with the filter's configuration; then non-empty raw frames.
    ASSERT_GE(c.audio.size(), 2u);
    EXPECT_EQ(c.audio[0].aacPacketType(), 0);
    EXPECT_EQ(c.audio[0].body, (std::vector<uint8_t>{0xAF, 0x00, 0x12, 0x10}));
    for (size_t i = 1; i < c.audio.size(); ++i) {
        EXPECT_EQ(c.audio[i].aacPacketType(), 1) << i;
        EXPECT_GT(c.audio[i].body.size(), 2u) << i;
    }
    for (const auto& p : c.probe.packets("audio")) EXPECT_GT(std::stol(p.value("size", "0")), 0L);
    EXPECT_GE(c.audio.size(), size_t(2.8 * 44100 / 1024));
}

}  // namespace
