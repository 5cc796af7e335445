// The H.264 encoder filter with a scripted kit: its settings, frame classification, the packet
// bodies with their composition-time offsets, in-step delivery, frame dropping and the refusals
// of its input pin.
#include <gtest/gtest.h>

#include <map>

#include "common/finishes_within.h"
#include "common/private_test_folder.h"
#include "h264_filter_rig.h"

namespace {

using brixds::FilterH264Compressor;
using kaze::com_ptr;
using h264filter_test::b_slice;
using h264filter_test::H264Rig;
using h264filter_test::idr;
using h264filter_test::nal;
using h264filter_test::p_slice;
using h264filter_test::Packet;
using h264filter_test::packet;
namespace kit = h264filter_test::kit;

constexpr REFERENCE_TIME kFrame = 400000;  // 25 frames per second: 40 ms

TEST(H264EncoderFilter, NewFilterPinsAndSettings) {
    H264Rig rig(true);
    EXPECT_EQ(rig.impl().pins(), 3);
    for (const wchar_t* id : {L"Input", L"Preview", L"Output1"}) EXPECT_TRUE(rig.pin(id)) << id;

    auto& f = *rig.h264;
    int kbps[11] = {500, 0, 300, 1, 1, 1, 1, 1, 1, 1, 1};
    int got = 0;
    H264Profiles profiles[2] = {H264_MAIN, H264Profiles(2)};
    brixds::IH264Compressor::tSize sizes[2] = {{64, 48}, {32, 24}};
    EXPECT_EQ(f.set_OutputStreams(0), E_FAIL);
    EXPECT_EQ(f.set_OutputStreams(11), E_FAIL);  // the tables hold ten streams
    EXPECT_EQ(f.set_TargetBitRates(11, kbps), E_INVALIDARG);
    EXPECT_EQ(f.set_TargetBitRates(2, kbps), E_FAIL);  // stops at the 0, the entry before it kept
    EXPECT_EQ(f.get_TargetBitRate(0, &got), S_OK);
    EXPECT_EQ(got, 500);
    EXPECT_EQ(f.get_TargetBitRate(1, &got), E_POINTER);  // one stream
    EXPECT_EQ(f.set_OutputVideoSizes(2, sizes), E_INVALIDARG);
    EXPECT_EQ(f.set_Profiles(2, profiles), E_FAIL);
    EXPECT_EQ(f.set_TargetBitRatesDynamic(1, &kbps[1], false), E_INVALIDARG);
    EXPECT_EQ(f.set_PreviewIndex(1), E_INVALIDARG);
    EXPECT_EQ(f.set_OutputStreams(2), S_OK);
    EXPECT_EQ(f.set_PreviewIndex(1), S_OK);

    // Nothing streams without the first output connected.
    EXPECT_EQ(rig.filter->Pause(), VFW_E_NOT_CONNECTED);
    FILTER_STATE s;
    rig.filter->GetState(0, &s);
    EXPECT_EQ(s, State_Stopped);
}

// Slices are classified by their type; everything else is no picture, whatever its length says.
TEST(H264EncoderFilter, FrameTypes) {
    struct Case {
        std::vector<uint8_t> data;
        int type;
    } cases[] = {
        {idr(0), FilterH264Compressor::kIdrPicture},
        {nal(1, 0), FilterH264Compressor::kReferencePicture},
        {nal(1, 5), FilterH264Compressor::kReferencePicture},
        {nal(1, 1), FilterH264Compressor::kBPicture},
        {nal(1, 6), FilterH264Compressor::kBPicture},
        {nal(1, 2), FilterH264Compressor::kReferencePicture},  // an I slice outside an IDR unit
        {nal(1, 7), FilterH264Compressor::kReferencePicture},
        {nal(7), FilterH264Compressor::kNoPicture},
        {nal(8), FilterH264Compressor::kNoPicture},
        {nal(6), FilterH264Compressor::kNoPicture},
        {nal(9), FilterH264Compressor::kNoPicture},
        {nal(10, -1, 0, 0), FilterH264Compressor::kNoPicture},
        {{0, 0, 0, 1}, FilterH264Compressor::kNoPicture},
        // A slice whose header ends with the data: its numbers are not read past it.
        {{0, 0, 0, 1, 0x41, 0x00}, FilterH264Compressor::kNoPicture},
        {{0, 0, 0, 1, 0x41}, FilterH264Compressor::kNoPicture},
        // Length-prefixed: a parameter set, then a B slice.
        {{0, 0, 0, 2, 0x68, 0xCE, 0, 0, 0, 3, 0x01, 0x9F, 0x00}, FilterH264Compressor::kBPicture},
        // A length that runs past the data.
        {{0, 0, 0, 9, 0x68, 0xCE, 0, 0}, FilterH264Compressor::kNoPicture},
    };
    for (const Case& c : cases) {
        // An exact-size copy, so a read past the end is seen by the address checker.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.data.size()]);
        std::copy(c.data.begin(), c.data.end(), copy.get());
        EXPECT_EQ(FilterH264Compressor::FindFrameType(copy.get(), long(c.data.size())), c.type)
            << "first bytes " << int(c.data.size() > 4 ? c.data[4] : 0) << " length " << c.data.size();
    }
}

// Pictures tagged with the source frame they show: every picture's presentation time (its input
// time plus its offset) is the input time of the frame after its source frame, so presentation
// times are unique and rise in source order whatever the spacing of the input times.
void expect_source_order(const std::vector<Packet>& pictures, const std::vector<vp6filter_test::Got>& got,
                         const std::vector<REFERENCE_TIME>& inputs) {
    std::map<int64_t, int> shown;  // presentation time (ms) -> source frame
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        const Packet& p = pictures[k];
        ASSERT_GE(p.body.size(), 3u);
        const uint8_t source = p.body[2];
        ASSERT_LT(std::size_t(source) + 1, inputs.size());
        const int64_t presentation = got[k + 1].start / 10000 + p.offset;
        EXPECT_EQ(presentation, inputs[source + 1] / 10000) << "picture " << k << " of frame " << int(source);
        EXPECT_TRUE(shown.emplace(presentation, source).second) << "two pictures shown at " << presentation;
    }
    int last = -1;
    for (const auto& [time, source] : shown) {
        EXPECT_GT(source, last) << "frame " << source << " shown at " << time;
        last = source;
    }
}

struct PatternCase {
    const char* name;
    std::vector<REFERENCE_TIME> inputs;  // the frames' start times
    std::function<kit::Chunks(int, int)> script;
    std::function<h264_picture_times(int)> times;  // the kit's; null: no reordering
    std::size_t pictures;                           // delivered before the stop
    std::vector<uint32_t> offsets;                  // of the first pictures, in delivery order
};

class H264Offsets : public ::testing::TestWithParam<PatternCase> {};

TEST_P(H264Offsets, PicturesShowOneInputAfterTheirOwn) {
    const PatternCase& c = GetParam();
    kit::reset(c.script, c.times);
    H264Rig rig(true);
    ASSERT_EQ(rig.connect({{64, 48}}), S_OK);
    ASSERT_EQ(rig.run(), S_OK);  // no preview connected
    for (std::size_t k = 0; k < c.inputs.size(); ++k) {
        const REFERENCE_TIME next = k + 1 < c.inputs.size() ? c.inputs[k + 1] : c.inputs[k] + kFrame;
        ASSERT_EQ(rig.push(c.inputs[k], next, int(k)), S_OK);
    }
    const auto got = rig.wait_for(0, c.pictures + 1);
    rig.stop();
    ASSERT_EQ(got.size(), c.pictures + 1);

    // The configuration first, at the first input time, then only pictures at the input times.
    const Packet config = packet(got[0]);
    EXPECT_EQ(config.type, 0);
    EXPECT_EQ(config.offset, 0u);
    ASSERT_GT(config.body.size(), 6u);
    EXPECT_EQ(config.body[0], 1);  // configuration version
    EXPECT_TRUE(got[0].sync);
    EXPECT_EQ(got[0].start, c.inputs[0]);
    std::vector<Packet> pictures;
    for (std::size_t k = 1; k < got.size(); ++k) {
        pictures.push_back(packet(got[k]));
        EXPECT_EQ(pictures.back().type, 1);
        EXPECT_EQ(got[k].start, c.inputs[k - 1]) << "sample " << k;
        EXPECT_EQ(got[k].sync, (pictures.back().body[0] & 0x1F) == 5);
    }
    for (std::size_t k = 0; k < c.offsets.size(); ++k) EXPECT_EQ(pictures[k].offset, c.offsets[k]) << "picture " << k;
    expect_source_order(pictures, got, c.inputs);

    // Output while stopped is dropped.
    std::vector<uint8_t> late = p_slice(99);
    rig.impl().GetEncoderOutput(brixds::tUIDAndConfRecord{0, false}, tCallbackInfo{late.data(), uint32_t(late.size())});
    EXPECT_EQ(rig.sinks[0]->got().size(), got.size());
}

kit::Chunks baseline(int, int frame) {
    if (frame == 0) return {nal(9), nal(7), nal(8), nal(6), idr(0)};  // only the IDR makes a sample
    if (frame == 5) return {nal(6), p_slice(uint8_t(frame)), nal(10, -1, 0, 0)};
    return {p_slice(uint8_t(frame))};
}

// Coding order I0 P3 B1 B2 P6 B4 B5 ...: a P picture and the two B pictures before it leave
// together. The kit decodes one picture behind: the first picture's decoding time is -1.
kit::Chunks ibbp(int, int frame) {
    if (frame == 0) return {idr(0)};
    if (frame % 3) return {};
    return {p_slice(uint8_t(frame)), b_slice(uint8_t(frame - 2)), b_slice(uint8_t(frame - 1))};
}
h264_picture_times ibbp_times(int coded) {
    const int group = (coded - 1) / 3, place = (coded - 1) % 3;
    const int64_t pts = coded == 0 ? 0 : place == 0 ? 3 * (group + 1) : 3 * group + place;
    return {pts, coded - 1};
}

// An IDR after P pictures: the last P before it and the IDR itself are one frame each.
kit::Chunks with_idr(int, int frame) {
    if (frame % 4 == 0) return {idr(uint8_t(frame))};
    return {p_slice(uint8_t(frame))};
}

// `n` input times `kFrame` apart from `start`.
std::vector<REFERENCE_TIME> even(int n, REFERENCE_TIME start = 0) {
    std::vector<REFERENCE_TIME> t;
    for (int k = 0; k < n; ++k) t.push_back(start + k * kFrame);
    return t;
}
// As a loaded machine's camera gives them: a frame skipped after the second (a doubled interval),
// a short interval, and another frame skipped later.
std::vector<REFERENCE_TIME> uneven(int n) {
    std::vector<REFERENCE_TIME> t;
    REFERENCE_TIME at = 0;
    for (int k = 0; k < n; ++k) {
        t.push_back(at);
        at += k == 1 || k == 6 ? 2 * kFrame : k == 3 ? kFrame / 4 : kFrame;
    }
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, H264Offsets,
    ::testing::Values(PatternCase{"baseline", even(10), baseline, nullptr, 9, {40, 40, 40, 40, 40, 40, 40, 40}},
                      // Times that do not start at 0: the first offset is still one frame.
                      PatternCase{"late_start", even(6, 10 * 10000000LL), baseline, nullptr, 5, {40, 40, 40, 40}},
                      PatternCase{"ibbp", even(13), ibbp, ibbp_times, 10, {40, 120, 0, 0, 120, 0, 0, 120, 0, 0}},
                      PatternCase{"idr_every_4", even(11), with_idr, nullptr, 10, {40, 40, 40, 40, 40, 40, 40, 40, 40}},
                      PatternCase{"baseline_uneven", uneven(10), baseline, nullptr, 9, {40, 80, 40, 10, 40, 40, 80, 40, 40}},
                      PatternCase{"ibbp_uneven", uneven(13), ibbp, ibbp_times, 10, {40, 130, 0, 0, 160, 0, 0, 120, 0, 0}}),
    [](const ::testing::TestParamInfo<PatternCase>& i) { return std::string(i.param.name); });

// Catches a start carried on past an encoder that could not start: that stream would never have
// a sample ready, and as the streams leave in step nothing would ever be delivered while the pools
// filled. The start fails instead and every kit encoder made is given back; an encoder whose kit
// refused to start reaches the kit no more (each frame used to write a check to the crash log).
TEST(H264EncoderFilter, EncoderThatCannotStartFailsTheStart) {
    kit::reset([](int, int frame) { return kit::Chunks{frame == 0 ? idr(0) : p_slice(uint8_t(frame))}; });
    {
        std::lock_guard<std::mutex> hold(kit::mutex());
        kit::failing_init() = {32};
    }
    {
        H264Rig rig(true);
        ASSERT_EQ(rig.connect({{64, 48}, {32, 24}}), S_OK);
        EXPECT_TRUE(FAILED(rig.run()));
        FILTER_STATE state = State_Running;
        rig.filter->GetState(0, &state);
        EXPECT_EQ(state, State_Stopped);
        EXPECT_EQ(kit::alive(), 0);
        EXPECT_EQ(rig.push(0, kFrame, 0), VFW_E_WRONG_STATE);
    }

    brixds::CH264Encoder encoder(0, [](brixds::tUIDAndConfRecord, tCallbackInfo) {}, kit::calls());
    ASSERT_EQ(encoder.SetWidthHeight(32, 24), 0);
    EXPECT_NE(encoder.InitEncoder(), 0);
    EXPECT_EQ(kit::alive(), 0);
    const std::size_t logged = test_support::CrashLog().size();
    std::vector<uint8_t> picture(32 * 24 * 3 / 2, 0x80);
    unsigned length = 0;
    for (int k = 0; k < 3; ++k)
        EXPECT_NE(encoder.PutFrame(picture.data(), 32, 24, h264_fourcc('Y', 'V', '1', '2'), nullptr, length), 0);
    EXPECT_EQ(test_support::CrashLog().size(), logged);
    std::lock_guard<std::mutex> hold(kit::mutex());
    EXPECT_EQ(kit::puts()[32], 0);
}

// Catches a wait for output buffers under the filter lock: a stream with no sample ready holds
// every other stream's samples (they leave in step), the pools reach their bound and the
// delivering thread waits for a buffer. Stop needs the filter lock and must still end that wait.
TEST(H264EncoderFilter, StopEndsAWaitForOutputBuffers) {
    kit::reset([](int width, int frame) {
        if (width != 64) return kit::Chunks{};
        return kit::Chunks{frame == 0 ? idr(0) : p_slice(uint8_t(frame))};
    });
    H264Rig rig(true);
    ASSERT_EQ(rig.connect({{64, 48}, {32, 24}}), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    constexpr int kFrames = 1000;
    std::atomic<int> pushed{0};
    std::atomic<HRESULT> last{S_OK};
    std::thread pusher([&] {
        for (int k = 0; k < kFrames; ++k) {
            last = rig.push(k * kFrame, (k + 1) * kFrame, k);
            if (FAILED(last.load())) return;
            ++pushed;
        }
    });
    // Pushing comes to a halt at the pools' bound.
    int seen = -1;
    for (int quiet = 0; quiet < 10 && pushed.load() < kFrames;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int now = pushed.load();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    EXPECT_LT(pushed.load(), kFrames);
    test_support::FinishesWithin(std::chrono::seconds(20), "the encoder's Stop", [&] { rig.filter->Stop(); });
    pusher.join();
    EXPECT_TRUE(FAILED(last.load()));
    EXPECT_TRUE(rig.sinks[0]->got().empty());
}

// Samples leave in step: nothing while one stream has nothing ready, then as many from each as the
// stream with fewest has.
TEST(H264EncoderFilter, StreamsLeaveInStep) {
    kit::reset([](int width, int frame) -> kit::Chunks {
        if (width == 64) return frame == 0 ? kit::Chunks{idr(0)} : frame == 1 ? kit::Chunks{p_slice(1)} : kit::Chunks{};
        return frame == 2 ? kit::Chunks{idr(0)} : kit::Chunks{};
    });
    H264Rig rig(true);
    ASSERT_EQ(rig.connect({{64, 48}, {32, 24}}), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    // Stream 0 has its configuration and IDR ready, stream 1 nothing.
    ASSERT_EQ(rig.push(0, kFrame, 0), S_OK);
    ASSERT_EQ(rig.push(kFrame, 2 * kFrame, 1), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few of the worker's passes
    EXPECT_TRUE(rig.sinks[0]->got().empty());
    EXPECT_TRUE(rig.sinks[1]->got().empty());
    // Stream 1 gets its configuration and a picture ready: two samples of each leave, and stream
    // 0's third waits.
    ASSERT_EQ(rig.push(2 * kFrame, 3 * kFrame, 2), S_OK);
    const auto second = rig.wait_for(1, 2);
    ASSERT_EQ(second.size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto first = rig.sinks[0]->got();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(packet(first[0]).type, 0);
    EXPECT_EQ(packet(second[0]).type, 0);
    EXPECT_EQ(rig.sinks[1]->got().size(), 2u);
    // The second stream's configuration went to its own slot: the pictures after it keep their times.
    rig.stop();
}

// Catches: the kit asked for reconstructed pictures of every stream, or of the previewed one while
// its renderer has nobody watching (each one a conversion for nothing).
TEST(H264EncoderFilter, PreviewRecordsOnlyForAWatchedStream) {
    kit::reset([](int, int frame) { return kit::Chunks{frame == 0 ? idr(0) : p_slice(uint8_t(frame))}; });
    H264Rig rig(true);
    ASSERT_EQ(rig.connect({{64, 48}, {32, 24}, {16, 12}}), S_OK);
    com_ptr<IBaseFilter> renderer;
    const com_ptr<IVideoWindow> window = rig.connect_renderer(renderer);
    ASSERT_TRUE(window);
    ASSERT_EQ(renderer->Run(0), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    int frame = 0;
    auto push_five = [&] {
        for (int k = 0; k < 5; ++k, ++frame) ASSERT_EQ(rig.push(frame * kFrame, (frame + 1) * kFrame, frame), S_OK);
    };
    auto records = [&] {
        std::lock_guard<std::mutex> hold(kit::mutex());
        return std::vector<int>{kit::previews()[64], kit::previews()[32], kit::previews()[16]};
    };
    push_five();  // a renderer without a consumer
    EXPECT_EQ(records(), (std::vector<int>{0, 0, 0}));
    window->SetDisplayCallback(true, nullptr, [](IMediaSample*) {});
    push_five();
    EXPECT_EQ(records(), (std::vector<int>{5, 0, 0}));
    ASSERT_EQ(rig.h264->set_PreviewIndex(1), S_OK);
    push_five();
    EXPECT_EQ(records(), (std::vector<int>{5, 5, 0}));
    window->SetDisplayCallback(false, nullptr, [](IMediaSample*) {});
    push_five();
    EXPECT_EQ(records(), (std::vector<int>{5, 5, 0}));
    rig.stop();
    renderer->Stop();
    rig.graph->RemoveFilter(renderer);
}

// One frame in five is dropped (the fifth, tenth, fifteenth that pass screening); the others are
// encoded with their own times.
TEST(H264EncoderFilter, OutputFrameRateDropsOneInFive) {
    kit::reset([](int, int frame) { return kit::Chunks{frame == 0 ? idr(0) : p_slice(uint8_t(frame))}; });
    H264Rig rig(true);
    ASSERT_EQ(rig.connect({{64, 48}}), S_OK);
    ASSERT_EQ(rig.h264->set_OutputFrameRateDynamic(0, 85), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    for (int k = 0; k < 16; ++k) ASSERT_EQ(rig.push(k * kFrame, (k + 1) * kFrame, k), S_OK);
    {
        std::lock_guard<std::mutex> hold(kit::mutex());
        EXPECT_EQ(kit::puts()[64], 13);
    }
    double dropped = 0;
    rig.h264->get_EncoderDroppedFrameAvg(dropped);
    EXPECT_EQ(dropped, 3.0);
    // 13 pictures, the last waiting for the input after it: the configuration and 12 pictures.
    const auto got = rig.wait_for(0, 13);
    rig.stop();
    ASSERT_EQ(got.size(), 13u);
    std::vector<REFERENCE_TIME> times;
    for (std::size_t k = 1; k < got.size(); ++k) times.push_back(got[k].start / kFrame);
    EXPECT_EQ(times, (std::vector<REFERENCE_TIME>{0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13}));
}

// A unit larger than its sample is dropped and counted; the pictures around it keep their places.
TEST(H264EncoderFilter, UnitLargerThanItsSampleIsDropped) {
    kit::reset([](int, int frame) {
        return kit::Chunks{frame == 0 ? idr(0) : p_slice(uint8_t(frame), frame == 2 ? 64 * 48 * 2 : 12)};
    });
    H264Rig rig(true);
    ASSERT_EQ(rig.connect({{64, 48}}), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    for (int k = 0; k < 6; ++k) ASSERT_EQ(rig.push(k * kFrame, (k + 1) * kFrame, k), S_OK);
    EXPECT_EQ(rig.impl().dropped_units(), 1);
    // Pictures 0..4 are ready; 2 went out empty and is not delivered.
    const auto got = rig.wait_for(0, 5);
    rig.stop();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(packet(got[1]).body[2], 0);
    EXPECT_EQ(packet(got[2]).body[2], 1);
    EXPECT_EQ(packet(got[3]).body[2], 3);
    EXPECT_EQ(got[3].start, 3 * kFrame);
    EXPECT_EQ(packet(got[4]).body[2], 4);
}

// A new bit rate starts stream 0's encoder again: what it had sent gets its final offsets, then
// the new decoder configuration and an IDR picture follow, every picture still one frame late.
TEST(H264EncoderFilter, DynamicBitRateStartsTheEncoderAgain) {
    static std::atomic<int> source{0};
    source = 0;
    kit::reset([](int, int frame) {
        const uint8_t tag = uint8_t(source++);
        return kit::Chunks{frame == 0 ? idr(tag) : p_slice(tag)};
    });
    H264Rig rig(true);
    ASSERT_EQ(rig.connect({{64, 48}}), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(rig.push(k * kFrame, (k + 1) * kFrame, k), S_OK);
    int kbps = 900;
    ASSERT_EQ(rig.h264->set_TargetBitRatesDynamic(1, &kbps, false), S_OK);
    for (int k = 4; k < 7; ++k) ASSERT_EQ(rig.push(k * kFrame, (k + 1) * kFrame, k), S_OK);
    // Configuration, pictures 0-3, the new configuration, pictures 4 and 5.
    const auto got = rig.wait_for(0, 8);
    rig.stop();
    ASSERT_EQ(got.size(), 8u);
    for (std::size_t k : {0u, 5u}) {
        EXPECT_EQ(packet(got[k]).type, 0) << k;
        EXPECT_TRUE(got[k].sync);
    }
    EXPECT_EQ(got[5].start, 4 * kFrame);
    for (std::size_t k : {1u, 2u, 3u, 4u, 6u, 7u}) {
        const Packet p = packet(got[k]);
        ASSERT_EQ(p.type, 1) << k;
        const uint8_t tag = p.body[2];
        EXPECT_EQ(got[k].start, tag * kFrame) << k;
        EXPECT_EQ(p.offset, 40u) << "picture " << int(tag);
    }
    EXPECT_EQ(packet(got[6]).body[0] & 0x1F, 5);
    std::lock_guard<std::mutex> hold(kit::mutex());
    EXPECT_EQ(kit::made()[64].bit_rate, 900000);
}

// The kit gets each stream's settings, the key-frame interval bounded.
TEST(H264EncoderFilter, StreamSettingsReachTheKit) {
    kit::reset(nullptr);
    H264Rig rig(true);
    int kbps[2] = {700, 200};
    int intervals[2] = {500, 12};
    H264Profiles profiles[2] = {H264_MAIN, H264_BASELINE};
    H264Levels levels[2] = {40, 21};
    ASSERT_EQ(rig.h264->set_OutputStreams(2), S_OK);
    ASSERT_EQ(rig.h264->set_TargetBitRates(2, kbps), S_OK);
    ASSERT_EQ(rig.h264->set_KeyFrameIntervals(2, intervals), S_OK);
    ASSERT_EQ(rig.h264->set_Profiles(2, profiles), S_OK);
    ASSERT_EQ(rig.h264->set_Levels(2, levels), S_OK);
    ASSERT_EQ(rig.connect({{64, 48}, {32, 24}}), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    rig.stop();
    std::lock_guard<std::mutex> hold(kit::mutex());
    const h264_v_settings& a = kit::made()[64];
    const h264_v_settings& b = kit::made()[32];
    EXPECT_EQ(a.idr_interval, 300);
    EXPECT_EQ(b.idr_interval, 12);
    EXPECT_EQ(a.bit_rate, 700000);
    EXPECT_EQ(b.bit_rate, 200000);
    EXPECT_EQ(a.level_id, 40);
    EXPECT_EQ(b.level_id, 21);
    EXPECT_EQ(a.def_vertical_size, 48);
    EXPECT_EQ(b.def_vertical_size, 24);
    EXPECT_EQ(a.profile_id, H264_PROFILE_MAIN);
    EXPECT_DOUBLE_EQ(a.frame_rate, 25.0);  // the input's, not the interface's 15
}

// A failing buffer in the middle of a frame gives back every buffer the frame had taken.
TEST(H264EncoderFilter, FailedBufferGivesTheOthersBack) {
    kit::reset(nullptr);
    H264Rig rig(true);
    ASSERT_EQ(rig.connect({{64, 48}, {32, 24}}), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    IMemAllocator* first = rig.sinks[0]->in->m_allocator.get();
    ASSERT_TRUE(first);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(first->GetProperties(&props), S_OK);
    ASSERT_EQ(rig.sinks[1]->in->m_allocator->Decommit(), S_OK);
    EXPECT_FALSE(SUCCEEDED(rig.push(0, kFrame, 0)));
    // Stream 0's configuration and picture buffers are free again.
    std::vector<com_ptr<IMediaSample>> taken(std::size_t(props.cBuffers));
    for (auto& s : taken) EXPECT_EQ(first->GetBuffer(s.out(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    taken.clear();
    double dropped = 0;
    rig.h264->get_EncoderDroppedFrameAvg(dropped);
    EXPECT_EQ(dropped, 1.0);
    rig.stop();
}

TEST(H264EncoderFilter, InputRefusals) {
    kit::reset(nullptr);
    {
        H264Rig rig(true);
        EXPECT_FALSE(SUCCEEDED(rig.connect({{64, 48}}, MEDIASUBTYPE_UYVY)));  // the kit cannot take it
    }
    H264Rig rig(true);
    ASSERT_EQ(rig.connect({{64, 48}, {32, 24}}), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    com_ptr<IMediaSample> c = rig.carrier(0, kFrame, 0, 1);
    EXPECT_EQ(rig.transport->Receive(c), E_INVALIDARG);  // one picture for two streams
    rig.pictures.clear();
    std::lock_guard<std::mutex> hold(kit::mutex());
    EXPECT_EQ(kit::puts()[64], 0);
}

}  // namespace
