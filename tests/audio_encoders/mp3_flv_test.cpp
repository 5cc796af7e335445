// The MP3 filter on the engine's sound branch into an FLV file: the built-in test tone through the
// resampler and the MP3 filter into the multiplexer beside H.264, checked by our walker, ffprobe
// and ffmpeg.
#include <gtest/gtest.h>

#include "audio_encoders/mp3_filter.h"
#include "pcm_graph.h"
#include "platform/mp3_kit/mpeg_audio_header.h"
#include "sound_flv_rig.h"

namespace {

using kaze::com_ptr;

TEST(Mp3Flv, TestToneIntoAnFlvFile) {
    if (!media_probe::Available()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    mux_test::TempDir dir;
    const std::string path = dir.path + "/mp3.flv";
    const sound_flv::Encoder mp3{
        [] {
            com_ptr<IBaseFilter> f;
            EXPECT_EQ(BrixFlvSDK::MP3TransCreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
            return f;
        },
        [](IBaseFilter* encoder, BrixFlvMux::Outpin&) {
            com_ptr<IPin> out;
            encoder->FindPin(L"Output", out.out());
            com_ptr<IAMStreamConfig> config;
            ASSERT_EQ(out.QueryInterface(config), S_OK);
            EXPECT_EQ(audio_test::select_bitrate(config, 128, 2), S_OK);
        }};
    constexpr int kFrames = 75;  // 3 s of pictures
    {
        sound_flv::SoundFlvRig rig(mp3, 44100, 2, path);
        rig.run(kFrames);
    }
    const sound_flv::Checked c = sound_flv::check_file(path, dir.path);
    const nlohmann::json audio = c.probe.stream("audio");
    ASSERT_FALSE(audio.is_null());
    EXPECT_EQ(audio.value("codec_name", ""), "mp3");
    EXPECT_EQ(audio.value("sample_rate", ""), "44100");
    EXPECT_EQ(audio.value("channels", 0), 2);

    // One MP3 frame a tag, each whole, stamped in order; as many as ffprobe counts.
    ASSERT_FALSE(c.audio.empty());
    EXPECT_EQ(c.probe.packets("audio").size(), c.audio.size());
    uint32_t last = 0;
    for (size_t i = 0; i < c.audio.size(); ++i) {
        const flv_test::Tag& t = c.audio[i];
        ASSERT_GE(t.body.size(), 5u);
        EXPECT_EQ(t.body[0], 0x2F) << i;  // MP3, 44 kHz, 16-bit, stereo
        mpeg_audio::Header h;
        ASSERT_TRUE(mpeg_audio::read_header(t.body.data() + 1, t.body.size() - 1, h)) << i;
        EXPECT_EQ(size_t(mpeg_audio::frame_length(h)), t.body.size() - 1) << i;
        EXPECT_EQ(h.sample_rate, 44100);
        EXPECT_EQ(h.bitrate_kbps, 128);
        if (i) {
            EXPECT_GE(t.time, last) << i;
        }
        last = t.time;
    }
    // The tone ran for the whole session: a frame every 26.1 ms over about three seconds.
    EXPECT_GE(c.audio.size(), size_t(2.8 * 44100 / 1152));
    EXPECT_LE(c.audio.size(), size_t(3.8 * 44100 / 1152));
}

}  // namespace
