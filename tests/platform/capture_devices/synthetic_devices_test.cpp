// Synthetic capture devices and the backend list: pacing, time stamps, formats and the test hooks.
#include "platform/capture_devices/capture_backend.h"
#include "platform/capture_devices/synthetic_devices.h"
#include "platform/capture_devices/test_pattern.h"

#include <gtest/gtest.h>

#include "common/scoped_env.h"

#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>

namespace capdev {
namespace {

using test_support::ScopedEnv;

std::unique_ptr<CaptureChannel> open(MediaKind kind, const char* input, std::shared_ptr<ManualCaptureClock> clock) {
    std::unique_ptr<CaptureChannel> ch;
    EXPECT_EQ(OpenCaptureChannel(kind, input, &ch), kCaptureOk);
    if (ch) ch->SetClock(clock);
    return ch;
}

TEST(SyntheticDevices, ListedLastUnderTheirNames) {
    auto video = ListCaptureDevices(MediaKind::Video);
    auto sound = ListCaptureDevices(MediaKind::Sound);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(sound.empty());
    EXPECT_EQ(video.back().name, kTestPatternName);
    EXPECT_EQ(sound.back().name, kTestToneName);
    ScopedEnv dv("HALVANE_TEST_DV", "1");
    EXPECT_EQ(ListCaptureDevices(MediaKind::Video).back().name, "DV Video");
    EXPECT_EQ(ListCaptureDevices(MediaKind::Sound).back().inputs.at(0), kTestToneName);
}

// Frames are paced by the clock and stamped in the channel's time scale. Frames that fell due
// between two calls all come at the second, in order, as many as a camera's buffers hold; the
// numbers they carry show the frames skipped beyond that.
TEST(SyntheticDevices, PatternFramesFollowTheClock) {
    auto clock = std::make_shared<ManualCaptureClock>();
    auto ch = open(MediaKind::Video, kTestPatternName, clock);
    ASSERT_EQ(ch->SetVideoSize(64, 48), kCaptureOk);
    EXPECT_EQ(ch->SetVideoSize(16, 16), kCaptureUnsupported);
    ch->SetFrameRate(30u << 16);
    ASSERT_EQ(ch->Start(), kCaptureOk);
    std::vector<std::pair<int32_t, int64_t>> seen;
    CaptureCallbacks cb;
    cb.onFrame = [&](const VideoFrame& f) {
        EXPECT_EQ(f.length, 64u * 48 * 4);
        EXPECT_EQ(f.stride, 256);
        seen.emplace_back(f.time, ReadFrameNumber(f.data, f.width, f.height));
        EXPECT_EQ(f.number, seen.back().second);  // the device numbers its frames, skipped ones too
    };
    ch->Idle(cb);  // frame 0 is due at once
    clock->Advance(20000);
    ch->Idle(cb);  // nothing new
    clock->Advance(80000);
    ch->Idle(cb);  // 100 ms: frames 1, 2 and 3
    clock->Advance(300000);
    ch->Idle(cb);  // 400 ms: frames 9 to 12, the four held; 4 to 8 skipped
    std::vector<std::pair<int32_t, int64_t>> expected;
    for (int64_t n : {0, 1, 2, 3, 9, 10, 11, 12})
        expected.emplace_back(static_cast<int32_t>(n * kSyntheticVideoTimeScale / 30), n);
    EXPECT_EQ(seen, expected);

    uint8_t tc[4];
    ASSERT_TRUE(ch->SupportsTimecode());
    ch->GetTimecode(95 * 1000, tc);  // frame 95 at 30 fps: 00:00:03:05
    EXPECT_EQ(tc[2], 3);
    EXPECT_EQ(tc[3], 5);
}

// The capture filter tries every size it lists: a size is only noted, and the picture is painted,
// whole and exact, when a frame at that size is due; later frames at it are brought up to date.
// Catches a device that paints or clears a picture for every size tried, or a first frame at a new
// size that starts from another size's picture.
TEST(SyntheticDevices, PatternPaintsOnlyWhenAFrameIsDue) {
    auto clock = std::make_shared<ManualCaptureClock>();
    auto ch = open(MediaKind::Video, kTestPatternName, clock);
    ASSERT_EQ(ch->Start(), kCaptureOk);
    struct Size {
        int w, h;
    };
    const std::vector<std::vector<Size>> probes = {
        {{1920, 1080}, {1280, 720}, {640, 480}, {160, 120}},  // the last one tried is kept
        {{320, 240}, {1920, 1080}, {64, 48}},
        {{48, 64}},  // as many bytes as the size before
    };
    for (const auto& tried : probes) {
        const uint64_t before = TestPatternWholePaints();
        for (const Size& s : tried) ASSERT_EQ(ch->SetVideoSize(s.w, s.h), kCaptureOk);
        EXPECT_EQ(ch->SetVideoSize(16, 16), kCaptureUnsupported);
        EXPECT_EQ(TestPatternWholePaints(), before) << "sizes tried, no frame taken";

        const Size kept = tried.back();
        for (int k = 0; k < 2; ++k) {
            std::vector<uint8_t> got, drawn, expected;
            int64_t number = -1;
            CaptureCallbacks cb;
            cb.onFrame = [&](const VideoFrame& f) {
                got.assign(f.data, f.data + f.length);
                number = f.number;
                ASSERT_NE(f.draw, nullptr);
                drawn.assign(f.length, 0x5A);  // a consumer's buffer that holds nothing of the pattern
                (*f.draw)(drawn.data(), 0);
            };
            ch->Idle(cb);
            clock->Advance(1000000 / 30 + 1);
            ASSERT_EQ(got.size(), size_t(kept.w) * kept.h * 4);
            expected.resize(got.size());
            DrawTestPattern(expected.data(), kept.w, kept.h, static_cast<uint32_t>(number));
            EXPECT_EQ(got, expected) << kept.w << "x" << kept.h << " frame " << k;
            EXPECT_EQ(drawn, expected) << kept.w << "x" << kept.h << " frame " << k;
            // The first frame at a size is drawn whole, the next only where it changed.
            EXPECT_EQ(TestPatternWholePaints(), before + 1) << kept.w << "x" << kept.h << " frame " << k;
        }
    }
}

// Grain changes every frame, repeats for the same index, and leaves the frame number readable.
TEST(SyntheticDevices, GrainIsPerFrameAndSparesTheFrameNumber) {
    const int w = 160, h = 120;
    std::vector<uint8_t> plain(w * h * 4), a(plain.size()), b(plain.size()), c(plain.size());
    DrawTestPattern(plain.data(), w, h, 42);
    a = plain;
    b = plain;
    AddTestGrain(a.data(), w, h, 42);
    AddTestGrain(b.data(), w, h, 42);
    DrawTestPattern(c.data(), w, h, 43);
    AddTestGrain(c.data(), w, h, 43);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, plain);
    EXPECT_EQ(ReadFrameNumber(a.data(), w, h), 42);
    EXPECT_EQ(ReadFrameNumber(c.data(), w, h), 43);
    size_t differing = 0;  // the grain itself differs between frames, not only the moving parts
    for (size_t i = size_t(w) * 4 * (h - 1); i < a.size(); i += 4) differing += a[i] != c[i];
    EXPECT_GT(differing, size_t(w) / 2);
}

// The painter repaints only what moves, yet every frame is byte for byte the pattern drawn whole.
// Catches: a box left behind where it was, a stale digit, a colour painted without the adjustment,
// and a new size or adjustment painted over the old picture.
TEST(SyntheticDevices, PainterGivesTheWholePatternEveryFrame) {
    struct Run {
        int w, h;
        uint32_t from, to;  // frames [from, to), one after another
        PictureAdjustment a;
    };
    const PictureAdjustment plain, bright{40, 100, 100}, grey{-20, 150, 0};
    const Run runs[] = {
        {320, 240, 0, 80, plain},         // the box turns back at the right edge (frame 36)
        {320, 240, 95, 115, plain},       // a skip, then tens and hundreds roll over
        {320, 240, 9990, 10010, bright},  // a new adjustment, four digits rolling over at once
        {320, 240, 10010, 10020, grey},
        {320, 240, 0, 5, grey},           // the count starts again (a restart)
        {1280, 720, 7, 12, plain},        // a new size
        {1920, 240, 0, 10, plain},        // so wide the box reaches the frame number's rows
        {32, 32, 0, 10, bright},          // the smallest picture
    };
    TestPatternPainter painter;
    std::vector<uint8_t> picture, expected;
    for (const Run& r : runs) {
        picture.resize(size_t(r.w) * r.h * 4);
        expected.resize(picture.size());
        for (uint32_t k = r.from; k < r.to; ++k) {
            painter.Paint(picture.data(), r.w, r.h, k, r.a);
            DrawTestPattern(expected.data(), r.w, r.h, k);
            AdjustPicture(expected.data(), r.w, r.h, r.a);
            ASSERT_EQ(picture, expected) << r.w << "x" << r.h << " frame " << k;
        }
    }
}

// Pictures elsewhere, named by what they hold (a pool's samples taking turns): each is brought up
// to date from the frame it last got, however old, and drawn whole when its name is 0 or unknown
// or after Forget. Catches a named picture painted from another picture's state, or from the
// device's own.
TEST(SyntheticDevices, PainterBringsNamedPicturesUpToDate) {
    constexpr int kW = 320, kH = 240;
    const PictureAdjustment plain, bright{40, 100, 100};
    struct Step {
        uint64_t name;
        uint32_t frame;
        const PictureAdjustment* a;
        bool forget = false;
    };
    const Step steps[] = {
        {1, 0, &plain}, {2, 1, &plain},  {3, 2, &plain},   {1, 3, &plain},  {2, 4, &plain},   // three in turn
        {3, 5, &plain}, {1, 9, &plain},  {0, 10, &plain},  {2, 11, &plain},  {7, 12, &plain},  // 0 and a new name
        {3, 30, &plain}, {1, 31, &bright}, {2, 32, &bright}, {3, 33, &plain},                   // adjustments apart
        {1, 99, &plain, true}, {2, 100, &plain},                                               // forgotten
    };
    TestPatternPainter painter;
    std::vector<uint8_t> own(size_t(kW) * kH * 4);
    std::map<uint64_t, std::vector<uint8_t>> pictures;
    std::vector<uint8_t> expected(own.size());
    for (const Step& step : steps) {
        if (step.forget) painter.Forget();
        painter.Paint(own.data(), kW, kH, step.frame + 1000, plain);  // the device's own picture moves on
        std::vector<uint8_t>& picture = pictures[step.name];
        if (picture.empty() || step.forget) picture.assign(own.size(), 0x5A);  // what was there is not the pattern
        painter.Paint(step.name, picture.data(), kW, kH, step.frame, *step.a);
        DrawTestPattern(expected.data(), kW, kH, step.frame);
        AdjustPicture(expected.data(), kW, kH, *step.a);
        ASSERT_EQ(picture, expected) << "picture " << step.name << " frame " << step.frame;
    }
}

// Quarter-second chunks of the tone, stamped in samples; nothing is lost when Idle runs late.
// The pattern's picture controls: listed with their current values, out-of-range values refused,
// and applied to the pixels it delivers. Catches: defaults that touch the picture, a control that
// changes nothing or the wrong thing, or ListControls reporting values the picture does not show.
TEST(SyntheticDevices, PatternPictureControls) {
    auto clock = std::make_shared<ManualCaptureClock>();
    auto ch = open(MediaKind::Video, kTestPatternName, clock);
    constexpr int kW = 64, kH = 48;
    ASSERT_EQ(ch->SetVideoSize(kW, kH), kCaptureOk);
    ASSERT_EQ(ch->Start(), kCaptureOk);
    std::vector<uint8_t> frame;
    int64_t number = -1;
    const auto next = [&] {
        CaptureCallbacks cb;
        cb.onFrame = [&](const VideoFrame& f) {
            frame.assign(f.data, f.data + f.length);
            number = ReadFrameNumber(f.data, f.width, f.height);
        };
        frame.clear();
        ch->Idle(cb);
        clock->Advance(1000000 / 30 + 1);
        ASSERT_EQ(frame.size(), size_t{kW} * kH * 4);
    };
    // Bar b's colour (B, G, R) in the middle row, clear of the frame number and the moving box.
    const auto bar = [&](int b) {
        const uint8_t* p = &frame[(size_t{kH} / 2 * kW + (2 * b + 1) * kW / 16) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };

    const std::vector<PictureControl> defaults = ch->ListControls();
    ASSERT_EQ(defaults.size(), 3u);
    const std::tuple<const char*, int, int, int> expected[] = {
        {"brightness", -128, 127, 0}, {"contrast", 0, 200, 100}, {"saturation", 0, 200, 100}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& [name, lo, hi, def] = expected[i];
        EXPECT_EQ(defaults[i].name, name);
        EXPECT_FALSE(defaults[i].label.empty());
        EXPECT_EQ(defaults[i].minimum, lo);
        EXPECT_EQ(defaults[i].maximum, hi);
        EXPECT_EQ(defaults[i].defaultValue, def);
        EXPECT_EQ(defaults[i].value, def);
        EXPECT_EQ(ch->SetControl(name, hi + 1), kCaptureUnsupported);
        EXPECT_EQ(ch->SetControl(name, lo - 1), kCaptureUnsupported);
    }
    EXPECT_EQ(ch->SetControl("hue", 0), kCaptureUnsupported);

    next();
    std::vector<uint8_t> drawn(frame.size());
    DrawTestPattern(drawn.data(), kW, kH, static_cast<uint32_t>(number));
    EXPECT_EQ(frame, drawn);  // defaults: byte for byte the drawn picture
    std::array<std::array<int, 3>, 8> plain;
    for (int b = 0; b < 8; ++b) plain[b] = bar(b);

    ASSERT_EQ(ch->SetControl("brightness", 40), kCaptureOk);
    EXPECT_EQ(ch->ListControls()[0].value, 40);
    next();
    for (int b = 0; b < 8; ++b)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(bar(b)[c], std::min(255, plain[b][c] + 40)) << b << c;
    EXPECT_EQ(number, 1);  // still legible

    ASSERT_EQ(ch->SetControl("brightness", 0), kCaptureOk);
    ASSERT_EQ(ch->SetControl("saturation", 0), kCaptureOk);
    next();
    for (size_t i = 0; i < frame.size(); i += 4) {
        ASSERT_EQ(frame[i], frame[i + 1]) << i;
        ASSERT_EQ(frame[i], frame[i + 2]) << i;
    }
    EXPECT_GT(bar(0)[0], bar(7)[0]);  // grey, yet white still lighter than black

    ASSERT_EQ(ch->SetControl("saturation", 100), kCaptureOk);
    ASSERT_EQ(ch->SetControl("contrast", 200), kCaptureOk);
    next();
    EXPECT_EQ(bar(0), (std::array<int, 3>{254, 254, 254}));  // 191 twice as far from 128
    EXPECT_EQ(bar(7), (std::array<int, 3>{0, 0, 0}));
    ASSERT_EQ(ch->SetControl("contrast", 100), kCaptureOk);
    next();
    DrawTestPattern(drawn.data(), kW, kH, static_cast<uint32_t>(number));
    EXPECT_EQ(frame, drawn);  // back at the defaults
}

TEST(SyntheticDevices, ToneChunksInSampleTime) {
    auto clock = std::make_shared<ManualCaptureClock>();
    auto ch = open(MediaKind::Sound, kTestToneName, clock);
    SoundFormat f{44100, 2, 16};
    ch->SetSoundFormat(f);
    SoundFormat back;
    ch->GetSoundFormat(&back);
    EXPECT_EQ(back, f);
    EXPECT_EQ(ch->TimeScale(), 44100);
    ch->SetChunkSeconds(0.25f);
    ch->Start();
    std::vector<int32_t> times;
    int peak = 0;
    CaptureCallbacks cb;
    cb.onSound = [&](const SoundChunk& c) {
        EXPECT_EQ(c.length, 11025u * 4);
        times.push_back(c.time);
        for (size_t i = 0; i + 1 < c.length; i += 2) peak = std::max(peak, std::abs(int(int16_t(c.data[i] | c.data[i + 1] << 8))));
    };
    clock->Advance(600000);
    ch->Idle(cb);
    EXPECT_EQ(times, (std::vector<int32_t>{0, 11025}));
    EXPECT_NEAR(peak, 8225, 10);  // -12 dBFS
}

// The test hooks: a device that keeps only one format, a busy device, a lost device, a time jump and
// a start near the 32-bit wrap.
TEST(SyntheticDevices, NarrowFormatsReadBackWhatIsKept) {
    ScopedEnv formats("HALVANE_TEST_SOUND_FORMATS", "44100x2");
    auto ch = open(MediaKind::Sound, kTestToneName, std::make_shared<ManualCaptureClock>());
    ch->SetSoundFormat(SoundFormat{22050, 1, 16});
    SoundFormat back;
    ch->GetSoundFormat(&back);
    EXPECT_EQ(back, (SoundFormat{44100, 2, 16}));
}

TEST(SyntheticDevices, BusyDeviceRefusesToOpen) {
    ScopedEnv busy("HALVANE_TEST_BUSY", "video");
    std::unique_ptr<CaptureChannel> ch;
    EXPECT_EQ(OpenCaptureChannel(MediaKind::Video, kTestPatternName, &ch), kCaptureBusy);
    EXPECT_EQ(OpenCaptureChannel(MediaKind::Sound, kTestToneName, &ch), kCaptureOk);
    EXPECT_EQ(OpenCaptureChannel(MediaKind::Video, "No Such Camera", &ch), kCaptureNoDevice);
}

TEST(SyntheticDevices, LostDeviceNotifiesOnceAndStaysLost) {
    ScopedEnv lose("HALVANE_TEST_LOSE_AFTER_MS", "500");
    auto clock = std::make_shared<ManualCaptureClock>();
    auto ch = open(MediaKind::Sound, kTestToneName, clock);
    int lost = 0;
    ch->SetDeviceLostListener([&] { ++lost; });
    ch->Start();
    CaptureCallbacks cb;
    clock->Advance(400000);
    EXPECT_EQ(ch->Idle(cb), kCaptureOk);
    clock->Advance(200000);
    EXPECT_EQ(ch->Idle(cb), kCaptureDeviceLost);
    EXPECT_EQ(ch->Idle(cb), kCaptureDeviceLost);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(ch->Start(), kCaptureDeviceLost);
}

// Catches: a loss told to one kind of device reaching the other, and a loss switch read before
// the capture starts (a session's devices are opened by the preview before it).
TEST(SyntheticDevices, LossIsToldToOneKindAsCaptureStarts) {
    auto clock = std::make_shared<ManualCaptureClock>();
    std::unique_ptr<CaptureChannel> tone, pattern, later;
    {
        ScopedEnv lose("HALVANE_TEST_LOSE_AFTER_MS", "100");
        ScopedEnv kind("HALVANE_TEST_LOSE_KIND", "sound");
        tone = open(MediaKind::Sound, kTestToneName, clock);
        pattern = open(MediaKind::Video, kTestPatternName, clock);
        later = open(MediaKind::Sound, kTestToneName, clock);
        tone->Start();
        pattern->Start();
    }
    later->Start();
    clock->Advance(200000);
    CaptureCallbacks cb;
    EXPECT_EQ(tone->Idle(cb), kCaptureDeviceLost);
    EXPECT_EQ(pattern->Idle(cb), kCaptureOk);
    EXPECT_EQ(later->Idle(cb), kCaptureOk);
}

// Catches: a switch set by call not winning over the environment, or not taken back.
TEST(SyntheticDevices, SwitchSetByCallWinsOverTheEnvironment) {
    auto clock = std::make_shared<ManualCaptureClock>();
    ScopedEnv kind("HALVANE_TEST_LOSE_KIND", "video");
    ScopedEnv lose("HALVANE_TEST_LOSE_AFTER_MS", "100");
    auto tone = open(MediaKind::Sound, kTestToneName, clock);
    SetTestSwitch("HALVANE_TEST_LOSE_KIND", "sound");
    tone->Start();
    SetTestSwitch("HALVANE_TEST_LOSE_KIND", nullptr);
    auto again = open(MediaKind::Sound, kTestToneName, clock);
    again->Start();
    clock->Advance(200000);
    CaptureCallbacks cb;
    EXPECT_EQ(tone->Idle(cb), kCaptureDeviceLost);
    EXPECT_EQ(again->Idle(cb), kCaptureOk) << "back to the environment's \"video\"";
}

TEST(SyntheticDevices, TimeJumpAndWrap) {
    ScopedEnv jump("HALVANE_TEST_DV_JUMP", "2:500");
    ScopedEnv start("HALVANE_TEST_START_TICKS", "2147483000");
    auto clock = std::make_shared<ManualCaptureClock>();
    auto ch = open(MediaKind::Video, kTestPatternName, clock);
    ch->SetFrameRate(30u << 16);
    ch->Start();
    std::vector<int32_t> times;
    CaptureCallbacks cb;
    cb.onFrame = [&](const VideoFrame& f) { times.push_back(f.time); };
    for (int i = 0; i < 3; ++i) {
        ch->Idle(cb);
        clock->Advance(33334);
    }
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[0], 2147483000);
    EXPECT_LT(times[1], 0);  // past 2^31: wrapped like a 32-bit grabber time
    EXPECT_EQ(uint32_t(times[2]) - uint32_t(times[1]), 1000u + 500u * kSyntheticVideoTimeScale / 1000);
}

TEST(DeviceNames, UniqueSuffixAndItsRemoval) {
    std::vector<DeviceInfo> d(3);
    d[0].name = d[1].name = "USB Camera";
    d[2].name = "Other";
    MakeNamesUnique(d);
    EXPECT_EQ(d[0].name, "USB Camera");
    EXPECT_EQ(d[1].name, "USB Camera [2]");
    const std::pair<const char*, const char*> cases[] = {
        {"USB Camera [2]", "USB Camera"}, {"USB Camera", "USB Camera"}, {"Cam [x", "Cam [x"}, {"[2]", "[2]"}, {"", ""}};
    for (auto [in, out] : cases) EXPECT_EQ(NameWithoutSuffix(in), out) << in;
}

// Real backends must list and fail cleanly on a machine without devices.
TEST(RealBackends, OpeningAMissingDeviceFailsCleanly) {
    std::unique_ptr<CaptureChannel> ch;
    EXPECT_NE(OpenCaptureChannel(MediaKind::Video, "Camera That Is Not There", &ch), kCaptureOk);
    EXPECT_EQ(ch, nullptr);
}

}  // namespace
}  // namespace capdev
