// CH264Encoder: setting rules, decoder configuration, chunk order, preview ring, and a stream
// the system's decoder plays.
#include "video_encoders/h264_encoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "h264_test_support.h"

namespace {

using brixds::CH264Encoder;
using brixds::tUIDAndConfRecord;

// Both codes have the top bit set, so as int32_t they are negative and can't be mistaken for the 0
// that the setters return on success.
constexpr int32_t kFail = int32_t(0x80000008u);
constexpr int32_t kInvalidArg = int32_t(0x80000003u);
constexpr unsigned kYV12 = h264_fourcc('Y', 'V', '1', '2');
constexpr unsigned kI420 = h264_fourcc('I', '4', '2', '0');
constexpr unsigned kYUYV = h264_fourcc('Y', 'U', 'Y', 'V');

// One delivery from the encoder's callback. The bytes are a copy, so they stay valid whatever the
// encoder does with its own buffer after the callback returns.
struct Output {
    uint32_t uid;
    bool config;
    std::vector<uint8_t> bytes;
};

// Collects the callback's deliveries in the order they arrive. The callback holds a pointer to the
// recorder, so a recorder must stay in place and outlive its encoder; the tests get this by
// declaring it first. The list has no lock, and the tests read it after UnInitialize has returned.
struct Recorder {
    std::vector<Output> outputs;
    brixds::tH264OutputCallback callback() {
        return [this](tUIDAndConfRecord r, tCallbackInfo c) {
            outputs.push_back({r.uid, r.bConfRecord, {c.pData, c.pData + c.length}});
        };
    }
};

// Shared setup at 30 frames per second with level 31 and a key frame interval of 30. The profile
// goes first because its preset overwrites the level. A failed ASSERT here leaves this helper but
// not the calling test, which carries on and normally fails at its next step.
void Configure(CH264Encoder& e, H264Profiles profile, unsigned w, unsigned h, unsigned bps = 400000) {
    ASSERT_EQ(e.SetProfile(profile), 0);
    ASSERT_EQ(e.SetLevel(31), 0);
    ASSERT_EQ(e.SetWidthHeight(w, h), 0);
    ASSERT_EQ(e.SetFrameRate(30.0), 0);
    ASSERT_EQ(e.SetBitrate(bps), 0);
    ASSERT_EQ(e.SetKeyFrameInterval(30), 0);
}

// The processor-count thresholds of the full-pel rule, edges included.
TEST(H264EncoderSettings, SubPelRuleTable) {
    struct Row {
        int32_t profile;
        uint32_t w, h;
        int processors;
        int expected;
    };
    // The rows bracket each threshold from both sides, and the picture must be strictly above it
    // to get full-pel. The same 704x480 picture gives full on 1 or 2 processors and quarter on 4,
    // while the baseline row stays at quarter even for 1920x1080 on one processor.
    const Row rows[] = {
        {H264_PROFILE_MAIN, 640, 480, 2, H264_SUBPEL_QUARTER},    // 307200, not above
        {H264_PROFILE_MAIN, 704, 480, 2, H264_SUBPEL_FULL},       // 337920
        {H264_PROFILE_MAIN, 704, 480, 1, H264_SUBPEL_FULL},
        {H264_PROFILE_MAIN, 704, 480, 4, H264_SUBPEL_QUARTER},
        {H264_PROFILE_MAIN, 768, 576, 3, H264_SUBPEL_QUARTER},    // 442368, not above
        {H264_PROFILE_MAIN, 800, 600, 4, H264_SUBPEL_FULL},       // 480000
        {H264_PROFILE_MAIN, 1024, 768, 8, H264_SUBPEL_QUARTER},   // 786432, not above
        {H264_PROFILE_MAIN, 1280, 720, 8, H264_SUBPEL_FULL},      // 921600
        {H264_PROFILE_MAIN, 1280, 720, 5, H264_SUBPEL_FULL},
        {H264_PROFILE_MAIN, 1024, 768, 0, H264_SUBPEL_QUARTER},   // unknown count: largest threshold
        {H264_PROFILE_BASELINE, 1920, 1080, 1, H264_SUBPEL_QUARTER},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " on " << r.processors << " profile " << r.profile);
        // The processor count is passed in, so the whole table can be checked on any machine and
        // without creating an encoder.
        EXPECT_EQ(CH264Encoder::SubPelPrecisionFor(r.profile, r.w, r.h, r.processors), r.expected);
    }
}

// The rule applied by InitEncoder, at sizes whose answer does not depend on this machine.
TEST(H264EncoderSettings, InitEncoderAppliesTheSubPelRule) {
    struct Row {
        H264Profiles profile;
        unsigned w, h;
        int expected;
    };
    // In the main profile, 1920x1080 is 2073600 pixels, above even the largest threshold, and
    // 320x240 is 76800, below the smallest. The processor count therefore can't change either
    // answer.
    const Row rows[] = {{H264_MAIN, 1920, 1080, H264_SUBPEL_FULL},
                        {H264_MAIN, 320, 240, H264_SUBPEL_QUARTER},
                        {H264_BASELINE, 1920, 1080, H264_SUBPEL_QUARTER}};
    for (const Row& r : rows) {
        Recorder rec;
        CH264Encoder e(0, rec.callback());
        Configure(e, r.profile, r.w, r.h, 2000000);
        // Raises the level that Configure set to 31: a 1920x1080 picture has 120 x 68 = 8160
        // macroblocks, more than the 3600 that level 3.1 allows and within the 8192 of level 4.
        ASSERT_EQ(e.SetLevel(40), 0);
        ASSERT_EQ(e.InitEncoder(), 0);
        int mode = -1;
        e.GetSubPelMode(&mode);
        EXPECT_EQ(mode, r.expected) << r.w << "x" << r.h;
    }
}

// The profile's preset replaces the level, so the level must be set after the profile.
TEST(H264EncoderSettings, ProfileResetsTheLevelSoLevelComesAfter) {
    Recorder rec;
    CH264Encoder e(0, rec.callback());
    ASSERT_EQ(e.SetLevel(41), 0);
    ASSERT_EQ(e.SetProfile(H264_MAIN), 0);
    // The requested level lives in two places: the kit settings, which the preset overwrites, and
    // the encoder's own member, which GetLevel reports. Reading GetLevel alone would not show that
    // the setting was lost.
    EXPECT_NE(e.Config().settings.level_id, 41);
    H264Levels level = 0;
    e.GetLevel(level);
    EXPECT_EQ(level, 41);  // the member keeps what was asked
    ASSERT_EQ(e.SetLevel(41), 0);
    EXPECT_EQ(e.Config().settings.level_id, 41);
    EXPECT_EQ(e.Config().settings.profile_id, H264_PROFILE_MAIN);
    EXPECT_EQ(e.Config().settings.hrd_mode, 0);
    EXPECT_EQ(e.Config().settings.bit_rate_mode, 0);
}

TEST(H264EncoderSettings, KeyFrameIntervalClamps) {
    Recorder rec;
    CH264Encoder e(0, rec.callback());
    // Zero and negative intervals become 33, and anything above 300 becomes 300. The pairs 0 and
    // 1, and 300 and 301, pin the two edges. The getter and the kit settings must agree on the
    // clamped value.
    const std::pair<int, int> rows[] = {{0, 33}, {-5, 33}, {1, 1}, {300, 300}, {301, 300}, {500, 300}};
    for (auto [in, expected] : rows) {
        ASSERT_EQ(e.SetKeyFrameInterval(in), 0);
        int got = 0;
        e.GetKeyFrameInterval(&got);
        EXPECT_EQ(got, expected) << in;
        EXPECT_EQ(e.Config().settings.idr_interval, expected) << in;
    }
}

TEST(H264EncoderSettings, SettersRefuseMeaninglessValues) {
    Recorder rec;
    CH264Encoder e(0, rec.callback());
    // A zero level has its own error code, unlike the other refusals in this test.
    EXPECT_EQ(e.SetLevel(0), kInvalidArg);
    EXPECT_EQ(e.SetWidthHeight(0, 240), kFail);
    EXPECT_EQ(e.SetFrameRate(0.0), kFail);
    EXPECT_EQ(e.SetBitrate(0), kFail);
    EXPECT_EQ(e.SetProfile(H264Profiles(2)), kFail);
    EXPECT_EQ(e.SetPreviewFourcc(h264_fourcc('R', 'G', 'B', 'A')), kFail);
    // A 2x2 I420 picture takes 6 bytes, so these 16 are enough and the refusal does not come from
    // a short buffer.
    uint8_t frame[16] = {};
    unsigned length = 0;
    EXPECT_EQ(e.PutFrame(frame, 2, 2, kI420, nullptr, length), kFail);  // not initialised
    // A size the kit would have to change is refused, and the settings are left as they were.
    ASSERT_EQ(e.SetWidthHeight(321, 240), 0);
    // SetWidthHeight accepts the odd width; the refusal comes later, from CheckSettings and then
    // InitEncoder. The width is read back as 321 to show that the check did not leave an adjusted
    // size behind.
    EXPECT_FALSE(e.CheckSettings(e.Config()));
    EXPECT_EQ(e.Config().settings.def_horizontal_size, 321);
    EXPECT_EQ(e.InitEncoder(), kFail);
}

// The record's exact bytes for known sets, its indications taken from the SPS.
TEST(H264EncoderConfig, RecordBytesForGivenParameterSets) {
    brixds::AVCDecoderConfigurationRecord record;
    const std::vector<uint8_t> sps = {0x67, 0x42, 0xD0, 0x0B, 0xA6, 0x0A, 0x0F, 0xC8, 0x80, 0x01};
    const std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
    auto s = std::make_unique<brixds::SequenceParameterSet>();
    // The record stores each set's length in two bytes, hence the 16-bit field. The set owns its
    // buffer, and moving the pointer into the list hands both to the record.
    s->length = uint16_t(sps.size());
    s->data = std::make_unique<uint8_t[]>(sps.size());
    std::copy(sps.begin(), sps.end(), s->data.get());
    record.sequenceParameterSets.push_back(std::move(s));
    auto p = std::make_unique<brixds::PictureParameterSet>();
    p->length = uint16_t(pps.size());
    p->data = std::make_unique<uint8_t[]>(pps.size());
    std::copy(pps.begin(), pps.end(), p->data.get());
    record.pictureParameterSets.push_back(std::move(p));
    // Must come before GetByteArray, because the profile, compatibility and level bytes near the
    // front of the record are taken from the stored SPS.
    ASSERT_TRUE(record.CopyIndicationsFromSequenceParameterSet());

    long len = 0;
    const uint8_t* bytes = record.GetByteArray(len);
    // Bytes 1 to 3 repeat the SPS bytes that follow its header byte. The low five bits of 0xE1
    // give the SPS count, 1, and then comes the length, 10, high byte first. In total 8 bytes of
    // header, 10 of SPS, 3 for the PPS count and length, and 4 of PPS make 25.
    std::vector<uint8_t> expected = {1, 0x42, 0xD0, 0x0B, 0xFF, 0xE1, 0, 10};
    expected.insert(expected.end(), sps.begin(), sps.end());
    expected.insert(expected.end(), {1, 0, 4});
    expected.insert(expected.end(), pps.begin(), pps.end());
    ASSERT_EQ(len, 25);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + len), expected);

    // With no SPS in the list there is nothing to copy the indications from, and the call reports
    // that by returning false.
    brixds::AVCDecoderConfigurationRecord empty;
    EXPECT_FALSE(empty.CopyIndicationsFromSequenceParameterSet());
}

TEST(H264EncoderConfig, ExtractParameterSetsSplitsOnFourByteStartCodes) {
    // Four units, of NAL types 7, 8, 6 and 5 in the low five bits of their first bytes; just the
    // first two are parameter sets. The single zero inside the SPS must not end it early.
    const std::vector<uint8_t> data = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1F, 0, 0, 0, 1, 0x68, 0xCE, 0x38,
                                       0, 0, 0, 1, 0x06, 0x05, 0x01, 0, 0, 0, 1, 0x65, 0x88};
    std::list<std::unique_ptr<brixds::PictureParameterSet>> pictures;
    std::list<std::unique_ptr<brixds::SequenceParameterSet>> sequences;
    // The picture sets come before the sequence sets in the argument list, the reverse of their
    // order in the stream.
    EXPECT_TRUE(CH264Encoder::ExtractParameterSets(data.data(), int(data.size()), pictures, sequences));
    ASSERT_EQ(sequences.size(), 1u);
    ASSERT_EQ(pictures.size(), 1u);
    const auto& sps = *sequences.front();
    EXPECT_EQ(std::vector<uint8_t>(sps.data.get(), sps.data.get() + sps.length),
              (std::vector<uint8_t>{0x67, 0x42, 0x00, 0x1F}));
    const auto& pps = *pictures.front();
    EXPECT_EQ(std::vector<uint8_t>(pps.data.get(), pps.data.get() + pps.length),
              (std::vector<uint8_t>{0x68, 0xCE, 0x38}));

    // Three-byte start codes are not recognised.
    const std::vector<uint8_t> short_codes = {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE};
    // Emptied first, so that what the lists hold afterwards comes from the second call alone.
    pictures.clear();
    sequences.clear();
    CH264Encoder::ExtractParameterSets(short_codes.data(), int(short_codes.size()), pictures, sequences);
    EXPECT_TRUE(sequences.empty());
    EXPECT_TRUE(pictures.empty());
}

// The first chunk of every encoder comes after its decoder configuration, which matches the
// stream's own parameter sets; a re-initialisation for a new rate sends the configuration again.
TEST(H264EncoderOutput, DecoderConfigurationPrecedesTheFirstChunk) {
    for (H264Profiles profile : {H264_BASELINE, H264_MAIN}) {
        SCOPED_TRACE(profile);
        Recorder rec;
        // The 3 is the encoder's id, which comes back as the uid of each delivery checked below.
        CH264Encoder e(3, rec.callback());
        Configure(e, profile, 160, 120);
        ASSERT_EQ(e.InitEncoder(), 0);
        unsigned length = 0;
        for (int f = 0; f < 5; ++f) {
            auto pic = h264test::MakeI420(160, 120, f);
            ASSERT_EQ(e.PutFrame(pic.data(), 160, 120, kI420, nullptr, length), 0);
        }
        // Ends the stream before the outputs are examined, so that pictures the encoder still
        // holds are delivered first.
        ASSERT_EQ(e.UnInitialize(), 0);

        ASSERT_GE(rec.outputs.size(), 3u);
        const Output& config = rec.outputs[0];
        EXPECT_TRUE(config.config);
        EXPECT_EQ(config.uid, 3u);
        ASSERT_GT(config.bytes.size(), 11u);
        // Four zero bytes stand before the record, which shifts its fields by 4: version at 4,
        // profile at 5, compatibility at 6, level at 7, SPS length at 10 and 11, and the SPS
        // itself from 12.
        EXPECT_EQ(std::vector<uint8_t>(config.bytes.begin(), config.bytes.begin() + 4), std::vector<uint8_t>(4, 0));
        EXPECT_EQ(config.bytes[4], 1);
        EXPECT_EQ(config.bytes[5], profile == H264_MAIN ? 77 : 66);
        EXPECT_EQ(config.bytes[7], 31);
        for (size_t i = 1; i < rec.outputs.size(); ++i) {
            EXPECT_FALSE(rec.outputs[i].config);
            EXPECT_TRUE(h264test::HasStartCode(rec.outputs[i].bytes));
        }
        // The record's SPS is the one in the stream, compatibility byte included.
        const Output& sps = rec.outputs[1];
        ASSERT_EQ(h264test::NalType(sps.bytes), 7);
        const size_t sps_length = size_t(config.bytes[10]) << 8 | config.bytes[11];
        // The chunk's SPS follows a four-byte start code that the record does not carry, so the
        // comparison starts at byte 4. For the same reason the compatibility byte is at 6 in both:
        // after the start code, the NAL header and the profile.
        EXPECT_EQ(std::vector<uint8_t>(config.bytes.begin() + 12, config.bytes.begin() + 12 + sps_length),
                  std::vector<uint8_t>(sps.bytes.begin() + 4, sps.bytes.end()));
        EXPECT_EQ(config.bytes[6], sps.bytes[6]);

        // Cleared so that outputs[0] below belongs to the second run. The same encoder is
        // initialised again after UnInitialize, then given a new rate before its first picture,
        // and the configuration must still come first.
        rec.outputs.clear();
        ASSERT_EQ(e.InitEncoder(), 0);
        ASSERT_EQ(e.SetPreviewFourcc(kYV12), 0);
        ASSERT_EQ(e.ReintWithNewParams(600000), 0);
        auto pic = h264test::MakeI420(160, 120, 0);
        ASSERT_EQ(e.PutFrame(pic.data(), 160, 120, kI420, nullptr, length), 0);
        ASSERT_EQ(e.UnInitialize(), 0);
        ASSERT_FALSE(rec.outputs.empty());
        EXPECT_TRUE(rec.outputs[0].config);
        unsigned bps = 0;
        e.GetBitrate(bps);
        EXPECT_EQ(bps, 600000u);
    }
}

// Each call hands out at most the oldest finished picture: after the encoder's delay the pictures
// come out oldest first, none skipped or repeated, and never so late that the ring overruns.
TEST(H264EncoderPreview, RingReturnsOldestFirstAfterTheDelay) {
    constexpr int kW = 96, kH = 64, kFrames = 30;
    Recorder rec;
    CH264Encoder e(0, rec.callback());
    Configure(e, H264_MAIN, kW, kH);
    ASSERT_EQ(e.InitEncoder(), 0);
    ASSERT_EQ(e.SetPreviewFourcc(kYV12), 0);
    std::vector<uint8_t> preview(kW * kH * 3 / 2);
    // Reads the luma sample at row 32, column 48, the middle of the picture, and turns it back
    // into a frame number. Levels are 7 apart and adding 3 absorbs coding errors of up to 3 either
    // way: frame 2 has level 34, and 31 to 37 all give 2. The last level, 20 + 7 * 29 = 223, still
    // fits a byte.
    auto shown = [&] { return (int(preview[kW * kH / 2 + kW / 2]) - 20 + 3) / 7; };  // frame by its level
    int next = 0;
    int first_call = -1;
    for (int f = 0; f < kFrames; ++f) {
        auto pic = h264test::MakeFlatI420(kW, kH, uint8_t(20 + 7 * f));
        // Goes in as the size of the preview buffer and comes back as the bytes written, 0 when no
        // picture is ready. It has to be set again for each call.
        unsigned length = unsigned(preview.size());
        ASSERT_EQ(e.PutFrame(pic.data(), kW, kH, kYV12, preview.data(), length), 0);
        if (length == 0) continue;
        ASSERT_EQ(length, preview.size());
        if (first_call < 0) first_call = f;
        EXPECT_EQ(shown(), next) << "call " << f;
        ++next;
        // The distance between the picture put in and the one shown is the number of records in
        // use, which must stay below the size of the ring.
        EXPECT_LT(f - shown(), CH264Encoder::kPreviewRecords) << "call " << f;
    }
    EXPECT_GT(first_call, 0);  // the main preset codes B pictures: something is held back
    EXPECT_LT(first_call, CH264Encoder::kPreviewRecords);
    EXPECT_GT(next, kFrames - CH264Encoder::kPreviewRecords);

    // A preview buffer too small gets nothing, and that picture is skipped rather than kept.
    auto pic = h264test::MakeFlatI420(kW, kH, 20);
    // The short buffer uses up picture number next, so the following call shows next + 1. Both
    // extra inputs have level 20 and would read as frame 0, so the check relies on that picture
    // being one of the 30 from the loop.
    unsigned small = 10;
    ASSERT_EQ(e.PutFrame(pic.data(), kW, kH, kYV12, preview.data(), small), 0);
    EXPECT_EQ(small, 0u);
    unsigned length = unsigned(preview.size());
    ASSERT_EQ(e.PutFrame(pic.data(), kW, kH, kYV12, preview.data(), length), 0);
    ASSERT_EQ(length, preview.size());
    EXPECT_EQ(shown(), next + 1);
}

// Catches: preview memory held by a stream nobody previews, and a stale reconstruction coming out
// when previews are asked for again (a picture from before the pause shown after it).
TEST(H264EncoderPreview, RingOnlyWhileAskedForAndNothingStaleAfterAPause) {
    constexpr int kW = 96, kH = 64;
    Recorder rec;
    CH264Encoder e(0, rec.callback());
    Configure(e, H264_MAIN, kW, kH);  // B pictures: the kit holds some back
    ASSERT_EQ(e.InitEncoder(), 0);
    ASSERT_EQ(e.SetPreviewFourcc(kYV12), 0);
    std::vector<uint8_t> preview(kW * kH * 3 / 2);
    // As in the test above but with levels 3 apart, because 60 frames have to fit in a byte: the
    // last is 16 + 3 * 59 = 193. An error of 1 either way is absorbed, so levels 45 to 47 all give
    // frame 10.
    auto shown = [&] { return (int(preview[kW * kH / 2 + kW / 2]) - 16 + 1) / 3; };  // frame by its level
    int f = 0;
    // Frames [from, to) with previews asked for or not; the frames of the pictures that came out.
    auto run = [&](int to, bool asked) {
        std::vector<int> out;
        for (; f < to; ++f) {
            auto pic = h264test::MakeFlatI420(kW, kH, uint8_t(16 + 3 * f));
            unsigned length = asked ? unsigned(preview.size()) : 0;
            EXPECT_EQ(e.PutFrame(pic.data(), kW, kH, kYV12, asked ? preview.data() : nullptr, length, asked), 0);
            if (length) out.push_back(shown());
        }
        return out;
    };
    EXPECT_TRUE(run(10, false).empty());
    EXPECT_FALSE(e.HoldsPreviewBuffers());
    const std::vector<int> first = run(20, true);
    EXPECT_TRUE(e.HoldsPreviewBuffers());
    ASSERT_FALSE(first.empty());
    // The kit may still hold pictures from frames 0 to 9 when previews begin. The first one shown
    // must nevertheless be 10, the first frame put in with a preview asked for.
    EXPECT_EQ(first.front(), 10);
    // Twenty frames without a preview give the kit time to finish the pictures it held from the
    // previous run, which is what lets the buffers go.
    run(40, false);
    EXPECT_FALSE(e.HoldsPreviewBuffers());  // the records came back, the memory went
    const std::vector<int> again = run(60, true);
    ASSERT_FALSE(again.empty());
    // Neither a leftover from frames 10 to 19 nor a picture from the pause may appear; from 40 on,
    // the numbers must run without a gap.
    EXPECT_EQ(again.front(), 40);
    for (std::size_t k = 1; k < again.size(); ++k) EXPECT_EQ(again[k], again[k - 1] + 1);
    ASSERT_EQ(e.UnInitialize(), 0);
}

// Noise at a rate far above what the picture needs: a NAL unit larger than one raw picture must
// still arrive whole, with every picture accounted for.
TEST(H264EncoderOutput, NalLargerThanARawPictureArrivesWhole) {
    constexpr int kW = 32, kH = 32, kFrames = 6;
    Recorder rec;
    CH264Encoder e(0, rec.callback());
    // At 30 frames per second, 20000000 bits per second allow about 83000 bytes a picture, while a
    // raw 32x32 picture has 1536. The interval of 1 set next makes every picture a key picture, so
    // none is made smaller by predicting from an earlier one.
    Configure(e, H264_BASELINE, kW, kH, 20000000);
    ASSERT_EQ(e.SetKeyFrameInterval(1), 0);
    ASSERT_EQ(e.InitEncoder(), 0);
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> pic(kW * kH * 3 / 2);
        for (auto& b : pic) b = uint8_t(random());
        unsigned length = 0;
        ASSERT_EQ(e.PutFrame(pic.data(), kW, kH, kI420, nullptr, length), 0);
    }
    ASSERT_EQ(e.UnInitialize(), 0);
    int pictures = 0;
    size_t largest = 0;
    for (const Output& o : rec.outputs) {
        if (o.config) continue;
        const int type = h264test::NalType(o.bytes);
        // Types 1 and 5 are coded slices, of ordinary and of key pictures. Each such unit counts
        // as one picture, which holds as long as a picture is coded as a single slice.
        if (type == 1 || type == 5) ++pictures, largest = std::max(largest, o.bytes.size());
    }
    EXPECT_EQ(pictures, kFrames);
    EXPECT_GT(largest, size_t(kW * kH * 3 / 2));
    // The raw size alone would give 1536 bytes here, too few for the units just measured, so small
    // pictures need the fixed minimum of 64 KiB.
    EXPECT_GE(CH264Encoder::WriterBufferSize(kW, kH), 64u * 1024);
    EXPECT_GE(CH264Encoder::WriterBufferSize(1920, 1080), 1920u * 1080 * 3 / 2);
}

struct DecodeCase {
    H264Profiles profile;
    unsigned fourcc;
    int width, height, frames;
};

class H264EncoderDecode : public ::testing::TestWithParam<DecodeCase> {};

// The system's decoder plays what we encode, without a single error, at our size and frame count.
TEST_P(H264EncoderDecode, SystemDecoderPlaysTheStream) {
    if (!h264test::ProgramAvailable("ffmpeg") || !h264test::ProgramAvailable("ffprobe"))
        GTEST_SKIP() << "ffmpeg/ffprobe not installed: cannot check that the stream decodes";
    const DecodeCase c = GetParam();
    Recorder rec;
    CH264Encoder e(0, rec.callback());
    Configure(e, c.profile, unsigned(c.width), unsigned(c.height));
    ASSERT_EQ(e.InitEncoder(), 0);
    for (int f = 0; f < c.frames; ++f) {
        auto pic = h264test::MakeI420(c.width, c.height, f);
        // Declared outside the branch because data may point into it until PutFrame has returned.
        std::vector<uint8_t> yuyv;
        // The I420 bytes are passed unchanged for kYV12 too. That exchanges the two chroma planes,
        // which has no effect on what is checked here: errors, size and frame count.
        uint8_t* data = pic.data();
        if (c.fourcc == kYUYV) {
            yuyv.resize(size_t(c.width) * c.height * 2);
            // The planes lie back to back without row padding: full-size luma, then U and V at
            // half the width and height.
            const uint8_t* u = pic.data() + c.width * c.height;
            const uint8_t* v = u + (c.width / 2) * (c.height / 2);
            for (int r = 0; r < c.height; ++r)
                for (int x = 0; x < c.width; x += 2) {
                    // Four bytes describe two neighbouring pixels, as Y, U, Y, V, so the width
                    // must be even. Two rows share one chroma row: at width 176, row 1, column 2,
                    // the bytes start at (176 + 2) * 2 = 356 and use chroma sample 1.
                    uint8_t* d = &yuyv[(size_t(r) * c.width + x) * 2];
                    d[0] = pic[r * c.width + x], d[1] = u[(r / 2) * (c.width / 2) + x / 2];
                    d[2] = pic[r * c.width + x + 1], d[3] = v[(r / 2) * (c.width / 2) + x / 2];
                }
            data = yuyv.data();
        }
        unsigned length = 0;
        ASSERT_EQ(e.PutFrame(data, c.width, c.height, c.fourcc, nullptr, length), 0);
    }
    ASSERT_EQ(e.UnInitialize(), 0);

    const std::string dir = h264test::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string file = dir + "/stream.264";
    {
        // The inner block closes the file, and so flushes it, before the decoder opens it.
        std::ofstream out(file, std::ios::binary);
        // Configuration records have no start codes and don't belong in an Annex B file. The
        // decoder gets its parameter sets from the chunks themselves.
        for (const Output& o : rec.outputs)
            if (!o.config) out.write(reinterpret_cast<const char*>(o.bytes.data()), std::streamsize(o.bytes.size()));
    }
    std::string log;
    EXPECT_EQ(h264test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"},
                                   dir + "/ffmpeg.txt", log),
              0)
        << log;
    // Stricter than the exit code: with the log level at error, any line printed is a decoding
    // complaint.
    EXPECT_EQ(log, "");
    std::string probe;
    // Counting makes ffprobe decode the whole stream rather than trust a header. The output is one
    // bare line, such as 320,240,45 for the first case.
    ASSERT_EQ(h264test::RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                    "-show_entries", "stream=width,height,nb_read_frames", "-of", "csv=p=0", file},
                                   dir + "/ffprobe.txt", probe),
              0)
        << probe;
    // The frame count matches only if UnInitialize also delivered the pictures held back for B
    // coding.
    EXPECT_EQ(probe, std::to_string(c.width) + "," + std::to_string(c.height) + "," + std::to_string(c.frames) + "\n");
    // The files go first because rmdir removes only an empty directory.
    std::remove(file.c_str());
    std::remove((dir + "/ffmpeg.txt").c_str());
    std::remove((dir + "/ffprobe.txt").c_str());
    rmdir(dir.c_str());
}

// The 45-frame streams run past the key frame interval of 30 and so include a second key picture.
// Each of the three input layouts is covered once, and both profiles are used.
INSTANTIATE_TEST_SUITE_P(Streams, H264EncoderDecode,
                         ::testing::Values(DecodeCase{H264_BASELINE, kI420, 320, 240, 45},
                                           DecodeCase{H264_MAIN, kYV12, 320, 240, 45},
                                           DecodeCase{H264_MAIN, kYUYV, 176, 144, 20}));

}  // namespace
