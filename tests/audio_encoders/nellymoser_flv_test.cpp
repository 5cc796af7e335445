// The Nellymoser filter on the engine's sound branch into FLV files at 22050 and 8000 Hz: the
// built-in test tone through the resampler and the filter into the multiplexer beside H.264;
// checked by our walker, ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include "audio_encoders/nellymoser_filter.h"
#include "sound_flv_rig.h"

namespace {

using kaze::com_ptr;

const sound_flv::Encoder kNellymoser{[] {
                                         com_ptr<IBaseFilter> f;
                                         EXPECT_EQ(BrixFlvSDK::FlvEncNMCreateInstance(
                                                       nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())),
                                                   S_OK);
                                         return f;
                                     },
                                     nullptr};

struct Row {
    int rate;
    uint8_t sound_byte;  // the first byte of every audio tag
    size_t packets_per_tag;
};

class NellymoserFlv : public ::testing::TestWithParam<Row> {};

TEST_P(NellymoserFlv, TestToneIntoAnFlvFile) {
    if (!media_probe::Available()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    const Row row = GetParam();
    mux_test::TempDir dir;
    const std::string path = dir.path + "/nellymoser.flv";
    {
        sound_flv::SoundFlvRig rig(kNellymoser, row.rate, 1, path);
        rig.run(75);
    }
    const sound_flv::Checked c = sound_flv::check_file(path, dir.path);
    const nlohmann::json audio = c.probe.stream("audio");
    ASSERT_FALSE(audio.is_null());
    EXPECT_EQ(audio.value("codec_name", ""), "nellymoser");
    EXPECT_EQ(audio.value("sample_rate", ""), std::to_string(row.rate));
    EXPECT_EQ(audio.value("channels", 0), 1);
    ASSERT_FALSE(c.audio.empty());
    // Tags interleaved with the pictures gather the rate's number of packets; the sound left after
    // the last picture goes out a packet a tag.
    uint32_t lastPicture = 0;
    for (const flv_test::Tag& t : c.file.tags)
        if (t.type == 9) lastPicture = t.time;
    size_t gathered = 0;
    for (size_t i = 0; i < c.audio.size(); ++i) {
        const flv_test::Tag& t = c.audio[i];
        EXPECT_EQ(t.body[0], row.sound_byte) << i;
        if (t.time < lastPicture) {
            EXPECT_EQ(t.body.size(), 1 + 64 * row.packets_per_tag) << i;
            ++gathered;
        } else {
            EXPECT_EQ(t.body.size(), 1u + 64) << i;
        }
    }
    EXPECT_GT(gathered, c.audio.size() / 2);
    // About three seconds of 256-sample packets.
    EXPECT_GE(c.audio.size() * row.packets_per_tag, size_t(2.8 * row.rate / 256));
}

INSTANTIATE_TEST_SUITE_P(Rates, NellymoserFlv, ::testing::Values(Row{22050, 0x6A, 2}, Row{8000, 0x52, 1}),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::to_string(i.param.rate); });

}  // namespace
