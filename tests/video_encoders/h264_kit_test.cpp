// The H.264 encoder kit's calls: presets, the settings check, and what its output guarantees.
#include "platform/h264_kit/h264_kit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "h264_test_support.h"

namespace {

using h264test::CapturingWriter;

constexpr uint32_t kI420 = h264_fourcc('I', '4', '2', '0');
constexpr uint32_t kYV12 = h264_fourcc('Y', 'V', '1', '2');
constexpr uint32_t kYUYV = h264_fourcc('Y', 'U', 'Y', 'V');

h264_v_settings Preset(int32_t preset, int w = 160, int h = 120) {
    h264_v_settings s;
    EXPECT_EQ(h264OutVideoDefaults(&s, preset, 0), H264ERROR_NONE);
    s.def_horizontal_size = w;
    s.def_vertical_size = h;
    s.hrd_mode = H264_HRD_NONE;
    return s;
}

struct Encoder {
    h264venc_tt* enc = nullptr;
    CapturingWriter out;
    explicit Encoder(const h264_v_settings& s) {
        enc = h264OutVideoNew(nullptr, &s, 0, 0xFFFFFFFF, 0, 0);
        if (enc) {
            EXPECT_EQ(h264OutVideoInit(enc, out.bs, 0, 0), H264ERROR_NONE);
        }
    }
    ~Encoder() {
        if (enc) h264OutVideoFree(enc);
    }
};

// Catches presets that disagree with the profile they stand for.
TEST(H264KitDefaults, PresetsFillTheirProfile) {
    h264_v_settings s;
    ASSERT_EQ(h264OutVideoDefaults(&s, H264_PRESET_BASELINE, 0), H264ERROR_NONE);
    EXPECT_EQ(s.profile_id, H264_PROFILE_BASELINE);
    EXPECT_EQ(s.num_b_frames, 0);
    EXPECT_EQ(s.entropy_coding_mode, 0);
    EXPECT_EQ(h264OutVideoChkSettings(nullptr, &s, 1, 0), H264ERROR_NONE);
    ASSERT_EQ(h264OutVideoDefaults(&s, H264_PRESET_MAIN, 0), H264ERROR_NONE);
    EXPECT_EQ(s.profile_id, H264_PROFILE_MAIN);
    EXPECT_EQ(s.entropy_coding_mode, 1);
    EXPECT_EQ(h264OutVideoChkSettings(nullptr, &s, 1, 0), H264ERROR_NONE);

    // The presets as they stand (rate signalling included) make a working encoder.
    for (int32_t preset : {H264_PRESET_BASELINE, H264_PRESET_MAIN}) {
        h264OutVideoDefaults(&s, preset, 0);
        h264venc_tt* enc = h264OutVideoNew(nullptr, &s, 0, 0xFFFFFFFF, 0, 0);
        EXPECT_NE(enc, nullptr) << preset;
        h264OutVideoFree(enc);
    }

    const h264_v_settings before = s;
    EXPECT_EQ(h264OutVideoDefaults(&s, 1, 0), H264ERROR_PARAM_INVALID);
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
}

// One row per rule of the check: "adjusted" only when something moved, refusals leave the record.
TEST(H264KitCheck, AnswersAdjustedOnlyForWhatItAdjusted) {
    struct Row {
        const char* name;
        int32_t preset;
        std::function<void(h264_v_settings&)> change;
        int32_t expected;
        std::function<bool(const h264_v_settings&)> holds;
    };
    const Row rows[] = {
        {"valid main", H264_PRESET_MAIN, [](auto&) {}, H264ERROR_NONE, nullptr},
        {"level 1b", H264_PRESET_BASELINE, [](auto& s) { s.level_id = 16; }, H264ERROR_NONE, nullptr},
        {"odd width", H264_PRESET_BASELINE, [](auto& s) { s.def_horizontal_size = 321; }, H264ERROR_PARAM_ADJUSTED,
         [](auto& s) { return s.def_horizontal_size == 320; }},
        {"B frames in baseline", H264_PRESET_BASELINE, [](auto& s) { s.num_b_frames = 1; }, H264ERROR_PARAM_ADJUSTED,
         [](auto& s) { return s.num_b_frames == 0; }},
        {"CABAC in baseline", H264_PRESET_BASELINE, [](auto& s) { s.entropy_coding_mode = 1; },
         H264ERROR_PARAM_ADJUSTED, [](auto& s) { return s.entropy_coding_mode == 0; }},
        {"pyramid with one B", H264_PRESET_MAIN, [](auto& s) { s.b_slice_pyramid = 1; }, H264ERROR_PARAM_ADJUSTED,
         [](auto& s) { return s.b_slice_pyramid == 0; }},
        {"pyramid with two B", H264_PRESET_MAIN, [](auto& s) { s.b_slice_pyramid = 1, s.num_b_frames = 2; },
         H264ERROR_NONE, [](auto& s) { return s.b_slice_pyramid == 1; }},
        {"peak below average", H264_PRESET_MAIN, [](auto& s) { s.max_bit_rate = s.bit_rate / 2; },
         H264ERROR_PARAM_ADJUSTED, [](auto& s) { return s.max_bit_rate == s.bit_rate; }},
        {"unknown rate mode", H264_PRESET_MAIN, [](auto& s) { s.bit_rate_mode = 3; }, H264ERROR_PARAM_ADJUSTED,
         [](auto& s) { return s.bit_rate_mode == H264_CBR; }},
        {"unknown precision", H264_PRESET_MAIN, [](auto& s) { s.me_subpel_mode = 5; }, H264ERROR_PARAM_ADJUSTED,
         [](auto& s) { return s.me_subpel_mode == H264_SUBPEL_QUARTER; }},
        {"unknown level", H264_PRESET_MAIN, [](auto& s) { s.level_id = 33; }, H264ERROR_PARAM_INVALID, nullptr},
        {"unknown profile", H264_PRESET_MAIN, [](auto& s) { s.profile_id = 2; }, H264ERROR_PARAM_INVALID, nullptr},
        {"no width", H264_PRESET_MAIN, [](auto& s) { s.def_horizontal_size = 0; }, H264ERROR_PARAM_INVALID, nullptr},
        {"no frame rate", H264_PRESET_MAIN, [](auto& s) { s.frame_rate = 0; }, H264ERROR_PARAM_INVALID, nullptr},
        {"no interval", H264_PRESET_MAIN, [](auto& s) { s.idr_interval = 0; }, H264ERROR_PARAM_INVALID, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        h264_v_settings s;
        h264OutVideoDefaults(&s, row.preset, 0);
        row.change(s);
        const h264_v_settings before = s;
        EXPECT_EQ(h264OutVideoChkSettings(nullptr, &s, 1, 0), row.expected);
        if (row.holds) {
            EXPECT_TRUE(row.holds(s));
        }
        if (row.expected != H264ERROR_PARAM_ADJUSTED) {
            EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
        }
    }
}

// The decoder configuration is built with an encoder that never gets a picture: anything it wrote
// would reach the stream as a stray chunk.
TEST(H264KitEncoder, EncoderWithoutPicturesWritesNothing) {
    for (int32_t preset : {H264_PRESET_BASELINE, H264_PRESET_MAIN}) {
        Encoder e(Preset(preset));
        ASSERT_NE(e.enc, nullptr);
        EXPECT_EQ(h264OutVideoDone(e.enc, 0), H264ERROR_NONE);
        EXPECT_TRUE(e.out.chunks.empty());
    }
}

// Refusals of New: a record that needs adjusting is not silently changed underneath the caller.
TEST(H264KitEncoder, NewRefusesRecordsThatFailTheCheck) {
    h264_v_settings s = Preset(H264_PRESET_BASELINE);
    s.def_horizontal_size = 161;
    EXPECT_EQ(h264OutVideoNew(nullptr, &s, 0, 0xFFFFFFFF, 0, 0), nullptr);
    s = Preset(H264_PRESET_BASELINE);
    s.level_id = 7;
    EXPECT_EQ(h264OutVideoNew(nullptr, &s, 0, 0xFFFFFFFF, 0, 0), nullptr);
}

struct StreamCase {
    int32_t preset;
    int expected_profile_idc;
};

class H264KitStream : public ::testing::TestWithParam<StreamCase> {};

// The guarantees the filter relies on: one NAL unit per chunk behind a four-byte start code, one
// slice per picture, IDR pictures exactly at the interval and no other intra picture, every picture
// delivered by the time the encoder is done, parameter sets equal to those in the stream, and every
// picture announced with its times: each input shown once, decoding in order and never after
// showing, decoding numbers a constant distance behind the coding order.
TEST_P(H264KitStream, DeliversOneNalPerChunkOneSlicePerPictureIdrAtInterval) {
    constexpr int kFrames = 40, kInterval = 10, kW = 160, kH = 120;
    h264_v_settings s = Preset(GetParam().preset, kW, kH);
    s.idr_interval = kInterval;
    Encoder e(s);
    ASSERT_NE(e.enc, nullptr);
    size_t chunks_before_done = 0;
    for (int f = 0; f < kFrames; ++f) {
        auto pic = h264test::MakeI420(kW, kH, f);
        ASSERT_EQ(h264OutVideoPutFrame(e.enc, pic.data(), kW, kW, kH, kI420, 0, nullptr), H264ERROR_NONE);
    }
    chunks_before_done = e.out.chunks.size();
    ASSERT_EQ(h264OutVideoDone(e.enc, 0), H264ERROR_NONE);
    // The main preset holds a picture back for its B pictures; Done is what brings it out.
    if (GetParam().preset == H264_PRESET_MAIN) {
        EXPECT_GT(e.out.chunks.size(), chunks_before_done);
    }

    int idr = 0, slices = 0, b_slices = 0;
    std::vector<uint8_t> sps, pps;
    std::vector<int64_t> shown;
    int64_t delay = 0;
    for (std::size_t k = 0; k < e.out.chunks.size(); ++k) {
        const auto& c = e.out.chunks[k];
        ASSERT_TRUE(h264test::HasStartCode(c));
        EXPECT_FALSE(h264test::HoldsSecondNal(c));
        const int type = h264test::NalType(c);
        EXPECT_NE(type, 6) << "the encoder's self-description or other SEI leaked into the stream";
        if (type == 7 && sps.empty()) sps = c;
        if (type == 8 && pps.empty()) pps = c;
        if (type != 1 && type != 5) continue;
        const h264_picture_times t = e.out.times[k];
        ASSERT_NE(t.pts, -1) << "picture " << slices << " without times";
        if (slices == 0) delay = -t.dts;
        EXPECT_EQ(t.dts, slices - delay) << "picture " << slices;
        EXPECT_LE(t.dts, t.pts) << "picture " << slices;
        shown.push_back(t.pts);
        ++slices;
        const auto [first_mb, slice_type] = h264test::SliceHeader(c);
        EXPECT_EQ(first_mb, 0u);
        if (type == 5) {
            ++idr;
            EXPECT_EQ(slice_type % 5, 2u);
        } else {
            EXPECT_NE(slice_type % 5, 2u) << "intra picture that is not IDR";
            if (slice_type % 5 == 1) ++b_slices;
        }
    }
    EXPECT_EQ(slices, kFrames);
    std::sort(shown.begin(), shown.end());
    for (int f = 0; f < int(shown.size()); ++f) EXPECT_EQ(shown[std::size_t(f)], f);
    EXPECT_EQ(delay, GetParam().preset == H264_PRESET_MAIN ? 1 : 0);
    EXPECT_EQ(idr, kFrames / kInterval);
    if (GetParam().preset == H264_PRESET_MAIN) {
        EXPECT_GT(b_slices, 0);
    } else {
        EXPECT_EQ(b_slices, 0);
    }

    ASSERT_FALSE(sps.empty());
    EXPECT_EQ(sps[5], GetParam().expected_profile_idc);
    uint8_t sets[1024];
    int32_t length = sizeof sets;
    ASSERT_EQ(h264OutVideoGetParSets(e.enc, &s, sets, &length), H264ERROR_NONE);
    std::vector<uint8_t> expected = sps;
    expected.insert(expected.end(), pps.begin(), pps.end());
    EXPECT_EQ(std::vector<uint8_t>(sets, sets + length), expected);
}

INSTANTIATE_TEST_SUITE_P(Presets, H264KitStream,
                         ::testing::Values(StreamCase{H264_PRESET_BASELINE, 66}, StreamCase{H264_PRESET_MAIN, 77}));

// Level 1b has its own code underneath; the stream must signal it as level 11 with the
// constraint flag that marks 1b in the baseline and main profiles.
TEST(H264KitEncoder, Level1bIsSignalledAsLevel11WithConstraintFlag) {
    h264_v_settings s = Preset(H264_PRESET_BASELINE, 128, 96);
    s.level_id = H264_LEVEL_1B;
    s.bit_rate = s.max_bit_rate = 100000;
    s.frame_rate = 15;
    Encoder e(s);
    ASSERT_NE(e.enc, nullptr);
    uint8_t sets[1024];
    int32_t length = sizeof sets;
    ASSERT_EQ(h264OutVideoGetParSets(e.enc, &s, sets, &length), H264ERROR_NONE);
    ASSERT_GT(length, 8);
    EXPECT_EQ(sets[4] & 0x1F, 7);
    EXPECT_EQ(sets[7], 11);
    EXPECT_TRUE(sets[6] & 0x10);  // constraint_set3_flag

    int32_t small = 4;
    EXPECT_EQ(h264OutVideoGetParSets(e.enc, &s, sets, &small), H264ERROR_FAILED);
    EXPECT_EQ(small, length);
}

// Preview records of every FourCC the kit writes: orientation, plane order and packing.
TEST(H264KitPreview, WritesEveryFourccInItsLayout) {
    constexpr int kW = 64, kH = 48;
    // Top half bright, bottom half dark; Cb low, Cr high, so swapped planes or a flipped picture show.
    std::vector<uint8_t> pic = h264test::MakeFlatI420(kW, kH, 200, 90, 170);
    std::fill(pic.begin() + kW * kH / 2, pic.begin() + kW * kH, uint8_t(50));

    struct Row {
        const char* fourcc;
        int bytes_per_pixel_x2;  // picture bytes x2 per pixel
        bool bottom_up;
        std::function<void(const std::vector<uint8_t>&, int stride)> check;
    };
    auto near = [](int value, int expected) { return std::abs(value - expected) <= 6; };
    const Row rows[] = {
        {"I420", 3, false,
         [&](const std::vector<uint8_t>& b, int) {
             EXPECT_TRUE(near(b[0], 200));
             EXPECT_TRUE(near(b[kW * (kH - 1)], 50));
             EXPECT_TRUE(near(b[kW * kH], 90));                      // U first
             EXPECT_TRUE(near(b[kW * kH + kW * kH / 4], 170));       // then V
         }},
        {"YV12", 3, false,
         [&](const std::vector<uint8_t>& b, int) {
             EXPECT_TRUE(near(b[kW * kH], 170));                     // V first
             EXPECT_TRUE(near(b[kW * kH + kW * kH / 4], 90));
         }},
        {"YUY2", 4, false,
         [&](const std::vector<uint8_t>& b, int) {
             EXPECT_TRUE(near(b[0], 200));
             EXPECT_TRUE(near(b[1], 90));
             EXPECT_TRUE(near(b[3], 170));
         }},
        {"UYVY", 4, false,
         [&](const std::vector<uint8_t>& b, int) {
             EXPECT_TRUE(near(b[0], 90));
             EXPECT_TRUE(near(b[1], 200));
         }},
        {"BGRA", 8, true,
         [&](const std::vector<uint8_t>& b, int stride) {
             // Bottom-up: the first row in memory is the picture's dark bottom row.
             EXPECT_LT(b[1], 100);
             const uint8_t* top = b.data() + size_t(stride) * (kH - 1);
             EXPECT_GT(top[1], 150);
             EXPECT_GT(top[2], top[0]);  // Cr high, Cb low: red above blue
             EXPECT_EQ(top[3], 255);
         }},
        {"BGR3", 6, true,
         [&](const std::vector<uint8_t>& b, int stride) {
             EXPECT_LT(b[1], 100);
             EXPECT_GT(b[size_t(stride) * (kH - 1) + 1], 150);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fourcc);
        Encoder e(Preset(H264_PRESET_MAIN, kW, kH));
        ASSERT_NE(e.enc, nullptr);
        const uint32_t fourcc = h264_fourcc(row.fourcc[0], row.fourcc[1], row.fourcc[2], row.fourcc[3]);
        const int stride = (kW * row.bytes_per_pixel_x2 / 2 + 3) & ~3;
        const bool planar = row.bytes_per_pixel_x2 == 3;
        std::vector<uint8_t> buffer(planar ? kW * kH * 3 / 2 : size_t(stride) * kH, 0);
        h264_preview_frame rec{};
        rec.width = kW;
        rec.height = kH;
        rec.fourcc = fourcc;
        if (planar) {
            rec.plane[0] = buffer.data();
            rec.plane[1] = buffer.data() + kW * kH;
            rec.plane[2] = rec.plane[1] + kW * kH / 4;
            rec.stride[0] = kW;
            rec.stride[1] = rec.stride[2] = kW / 2;
        } else if (row.bottom_up) {
            rec.plane[0] = buffer.data() + size_t(stride) * (kH - 1);
            rec.stride[0] = -stride;
        } else {
            rec.plane[0] = buffer.data();
            rec.stride[0] = stride;
        }
        void* ext[16] = {&rec};
        ASSERT_EQ(h264OutVideoPutFrame(e.enc, pic.data(), kW, kW, kH, kI420, H264_OPT_PREVIEW, ext), H264ERROR_NONE);
        ASSERT_EQ(h264OutVideoDone(e.enc, 0), H264ERROR_NONE);
        ASSERT_EQ(rec.flags, H264_PREVIEW_WRITTEN | H264_PREVIEW_COMPLETE);
        row.check(buffer, stride);
    }
}

// Records complete in the order they were handed over, each with its own picture, even though
// the main preset codes pictures out of order; and no later than the promised delay.
TEST(H264KitPreview, RecordsCompleteInHandOverOrderWithTheirOwnPicture) {
    constexpr int kW = 96, kH = 64, kFrames = 24;
    Encoder e(Preset(H264_PRESET_MAIN, kW, kH));
    ASSERT_NE(e.enc, nullptr);
    std::vector<std::vector<uint8_t>> buffers(kFrames, std::vector<uint8_t>(kW * kH * 3 / 2));
    std::vector<h264_preview_frame> recs(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        h264_preview_frame& r = recs[f];
        r = {};
        r.width = kW, r.height = kH, r.fourcc = kYV12;
        r.plane[0] = buffers[f].data();
        r.plane[1] = r.plane[0] + kW * kH;
        r.plane[2] = r.plane[1] + kW * kH / 4;
        r.stride[0] = kW, r.stride[1] = r.stride[2] = kW / 2;
        auto pic = h264test::MakeFlatI420(kW, kH, uint8_t(30 + 8 * f));
        void* ext[16] = {&r};
        ASSERT_EQ(h264OutVideoPutFrame(e.enc, pic.data(), kW, kW, kH, kYV12, H264_OPT_PREVIEW, ext), H264ERROR_NONE);
        // Completion never overtakes: a complete record has only complete records before it.
        bool gap = false;
        for (int k = 0; k <= f; ++k) {
            const bool done = recs[k].flags != 0;
            if (done) {
                EXPECT_FALSE(gap) << "record " << k << " completed before an earlier one";
            } else {
                gap = true;
            }
        }
        if (f >= H264_MAX_PREVIEW_DELAY) {
            EXPECT_NE(recs[f - H264_MAX_PREVIEW_DELAY].flags, 0u);
        }
    }
    ASSERT_EQ(h264OutVideoDone(e.enc, 0), H264ERROR_NONE);
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(recs[f].flags, H264_PREVIEW_WRITTEN | H264_PREVIEW_COMPLETE);
        EXPECT_NEAR(buffers[f][kW * kH / 2 + kW / 2], 30 + 8 * f, 4);
    }
}

// A stream holds back only the pictures its frame threads need to keep up: small streams come out
// of the call that handed the picture over (no delay, no extra picture buffers), large ones still
// get the threads that spread their work over the processors.
TEST(H264KitEncoder, HoldsBackOnlyWhatItsSizeNeeds) {
    struct Row {
        int w, h;
        double fps;
        int held;  // calls before the first coded picture, with enough processors
    };
    const int processors = int(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    const Row rows[] = {{320, 180, 30, 0}, {640, 360, 30, 0}, {1280, 720, 30, 1}, {1280, 720, 60, 3}, {1920, 1080, 30, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + "@" + std::to_string(int(row.fps)));
        h264_v_settings s = Preset(H264_PRESET_BASELINE, row.w, row.h);
        s.level_id = 51;
        s.frame_rate = row.fps;
        Encoder e(s);
        ASSERT_NE(e.enc, nullptr);
        const auto pic = h264test::MakeI420(row.w, row.h, 0);
        int calls = 0;
        auto coded = [&] {
            for (const auto& c : e.out.chunks)
                if (h264test::NalType(c) == 1 || h264test::NalType(c) == 5) return true;
            return false;
        };
        while (!coded() && calls < 8) {
            ASSERT_EQ(h264OutVideoPutFrame(e.enc, const_cast<uint8_t*>(pic.data()), row.w, row.w, row.h, kI420, 0, nullptr),
                      H264ERROR_NONE);
            ++calls;
        }
        EXPECT_EQ(calls - 1, std::min(row.held, processors - 1));
        ASSERT_EQ(h264OutVideoDone(e.enc, 0), H264ERROR_NONE);
    }
}

// Packed input is taken at twice the width per line; a shorter line is refused.
TEST(H264KitEncoder, PackedInputNeedsTwoBytesPerPixelLines) {
    constexpr int kW = 64, kH = 48;
    Encoder e(Preset(H264_PRESET_BASELINE, kW, kH));
    ASSERT_NE(e.enc, nullptr);
    std::vector<uint8_t> yuyv(kW * kH * 2);
    for (size_t i = 0; i < yuyv.size(); i += 4) yuyv[i] = 180, yuyv[i + 1] = 128, yuyv[i + 2] = 180, yuyv[i + 3] = 128;
    EXPECT_EQ(h264OutVideoPutFrame(e.enc, yuyv.data(), kW, kW, kH, kYUYV, 0, nullptr), H264ERROR_PARAM_INVALID);
    std::vector<uint8_t> buffer(kW * kH * 3 / 2);
    h264_preview_frame rec{};
    rec.width = kW, rec.height = kH, rec.fourcc = kI420;
    rec.plane[0] = buffer.data(), rec.plane[1] = buffer.data() + kW * kH, rec.plane[2] = rec.plane[1] + kW * kH / 4;
    rec.stride[0] = kW, rec.stride[1] = rec.stride[2] = kW / 2;
    void* ext[16] = {&rec};
    EXPECT_EQ(h264OutVideoPutFrame(e.enc, yuyv.data(), 2 * kW, kW, kH, kYUYV, H264_OPT_PREVIEW, ext), H264ERROR_NONE);
    EXPECT_EQ(h264OutVideoPutFrame(e.enc, yuyv.data(), 2 * kW, kW + 2, kH, kYUYV, 0, nullptr), H264ERROR_PARAM_INVALID);
    ASSERT_EQ(h264OutVideoDone(e.enc, 0), H264ERROR_NONE);
    EXPECT_NEAR(buffer[kW * 10 + 10], 180, 4);
    EXPECT_NEAR(buffer[kW * kH + 5], 128, 4);
}

}  // namespace
