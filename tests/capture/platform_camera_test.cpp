// PlatformCamera over the synthetic devices: preparation rules, sound packets and their times, the
// 32-bit wrap, device loss and the DV drift restart.
#include "capture/platform_camera.h"

#include <gtest/gtest.h>

#include "common/scoped_env.h"

#include <cstdlib>
#include <optional>

#include "platform/capture_devices/synthetic_devices.h"

namespace {

using test_support::ScopedEnv;

struct Recorder {
    std::vector<tCameraFrame> frames;
    std::vector<tCameraPacket> packets;
    static void OnFrame(const tCameraFrame& f) { static_cast<Recorder*>(f.context)->frames.push_back(f); }
    static void OnPacket(const tCameraPacket& p) { static_cast<Recorder*>(p.context)->packets.push_back(p); }
};

// A camera on a clock the test moves.
struct Rig {
    std::shared_ptr<capdev::ManualCaptureClock> clock = std::make_shared<capdev::ManualCaptureClock>();
    TimeBaseRecord tb{clock};
    void attach(PlatformCamera& cam) { cam.SetSoundTimeBase(&tb); }
};

TEST(PlatformCamera, PrepareRules) {
    PlatformCamera video(eSourceVideo);
    EXPECT_EQ(video.PrepareCapture("No Such Camera"), -1);
    ASSERT_EQ(video.PrepareCapture(capdev::kTestPatternName), 0);
    EXPECT_FALSE(video.IsDV());
    EXPECT_EQ(video.PrepareCapture(capdev::kTestPatternName), -1);  // already prepared: fails and unprepares
    EXPECT_EQ(video.StartCapture(), -1);
    EXPECT_EQ(video.StopCapture(), 0);
    EXPECT_EQ(video.ShowPropertyPage(), E_NOTIMPL);
    TimeBaseRecord* tb = nullptr;
    EXPECT_EQ(video.GetSoundTimeBase(tb), 0);
    EXPECT_EQ(tb, nullptr);

    ScopedEnv dv("HALVANE_TEST_DV", "1");
    PlatformCamera dvcam(eSourceVideo);
    ASSERT_EQ(dvcam.PrepareCapture(capdev::kTestPatternName), 0);
    EXPECT_TRUE(dvcam.IsDV());
}

TEST(PlatformCamera, AudioFormatMustReadBackExactly) {
    ScopedEnv formats("HALVANE_TEST_SOUND_FORMATS", "44100x2");
    PlatformCamera sound(eSourceAudio);
    ASSERT_EQ(sound.PrepareCapture(capdev::kTestToneName), 0);
    EXPECT_EQ(sound.AudioBufferCapacity(), 88200u);  // half a second of 44.1 kHz stereo
    EXPECT_EQ(sound.SetAudioBufferSize(0), -1);
    EXPECT_EQ(sound.AudioBufferCapacity(), 88200u);
    sound.SetSamplerate(48000);
    EXPECT_EQ(sound.ConfigureAudio(), -1);
    sound.SetSamplerate(44100);
    EXPECT_EQ(sound.ConfigureAudio(), 0);
    TimeBaseRecord* tb = nullptr;
    EXPECT_EQ(sound.GetSoundTimeBase(tb), 0);
    ASSERT_NE(tb, nullptr);
    EXPECT_NE(tb->clock, nullptr);
}

// Capacity 88,200: quarter-second chunks of 22,050 bytes make packets of three chunks, chunks of
// 44,100 bytes packets of two.
TEST(PlatformCamera, PacketSizesAndTimes) {
    for (auto [channels, expect] : {std::pair{1, 66150L}, std::pair{2, 88200L}}) {
        Rig rig;
        Recorder rec;
        PlatformCamera sound(eSourceAudio);
        sound.SetChannels(channels);
        ASSERT_EQ(sound.SetAudioBufferSize(88200), 0);
        ASSERT_EQ(sound.PrepareCapture(capdev::kTestToneName), 0);
        sound.SetSoundPacketFunction(&Recorder::OnPacket, &rec);
        rig.attach(sound);
        ASSERT_EQ(sound.StartCapture(), 0);
        for (int i = 0; i < 8; ++i) {
            rig.clock->Advance(250000);
            ASSERT_EQ(sound.Idle(), 0);
        }
        ASSERT_GE(rec.packets.size(), 2u) << channels;
        EXPECT_EQ(rec.packets[0].length, expect);
        EXPECT_EQ(rec.packets[0].start, 0);
        EXPECT_EQ(rec.packets[0].end, expect * 1000 / (88200 * channels / 1));
        EXPECT_EQ(rec.packets[1].start, rec.packets[0].end);
    }
}

// Grabber times that cross 2^31 keep growing; packets stay in order.
TEST(PlatformCamera, SoundTimeWidensAcrossTheWrap) {
    ScopedEnv start("HALVANE_TEST_START_TICKS", "2147430000");  // about 1.2 s of 44.1 kHz before the wrap
    Rig rig;
    Recorder rec;
    PlatformCamera sound(eSourceAudio);
    ASSERT_EQ(sound.PrepareCapture(capdev::kTestToneName), 0);
    sound.SetSoundPacketFunction(&Recorder::OnPacket, &rec);
    rig.attach(sound);
    ASSERT_EQ(sound.StartCapture(), 0);
    for (int i = 0; i < 12; ++i) {
        rig.clock->Advance(250000);
        sound.Idle();
    }
    ASSERT_GE(rec.packets.size(), 4u);
    for (size_t i = 1; i < rec.packets.size(); ++i) EXPECT_EQ(rec.packets[i].start, rec.packets[i - 1].end) << i;
    EXPECT_GT(rec.packets.back().start, int64_t{2147483648} * 1000 / 44100);
}

TEST(PlatformCamera, LostSoundDeviceRaisesTheEventOnce) {
    ScopedEnv lose("HALVANE_TEST_LOSE_AFTER_MS", "300");
    Rig rig;
    PlatformCamera sound(eSourceAudio);
    ASSERT_EQ(sound.PrepareCapture(capdev::kTestToneName), 0);
    std::vector<unsigned> events;
    sound.SetEventNotifyCallback([&](unsigned code) { events.push_back(code); });
    rig.attach(sound);
    ASSERT_EQ(sound.StartCapture(), 0);
    rig.clock->Advance(400000);
    EXPECT_NE(sound.Idle(), 0);
    sound.Idle();
    EXPECT_EQ(events, std::vector<unsigned>{1});
    EXPECT_TRUE(sound.IsDeviceLost());
    sound.StopCapture();
    EXPECT_EQ(sound.StartCapture(), -1);
}

// Video frames are stamped in milliseconds on the shared clock.
TEST(PlatformCamera, FramesInMilliseconds) {
    Rig rig;
    Recorder rec;
    PlatformCamera video(eSourceVideo);
    ASSERT_EQ(video.SetVideoSize(Rect{0, 0, 48, 64}), 0);
    ASSERT_EQ(video.PrepareCapture(capdev::kTestPatternName), 0);
    video.SetFramerate(30 << 16);
    video.SetFrameFunction(&Recorder::OnFrame, &rec);
    rig.attach(video);
    ASSERT_EQ(video.StartCapture(), 0);
    video.Idle();
    rig.clock->Advance(100000);
    video.Idle();
    ASSERT_EQ(rec.frames.size(), 2u);
    EXPECT_EQ(rec.frames[1].time, 100);
    EXPECT_EQ(rec.frames[1].length, 64 * 48 * 4);
    EXPECT_EQ(rec.frames[1].stride, 256);
    EXPECT_EQ(video.DecompressorKind(), 2);
}

// A DV pair whose video jumps half a second ahead: the sound camera stops and restarts both at one
// later time, and neither stream goes back in time.
TEST(PlatformCamera, DvDriftRestartsBothGrabbers) {
    ScopedEnv dv("HALVANE_TEST_DV", "1");
    ScopedEnv jump("HALVANE_TEST_DV_JUMP", "15:500");
    Rig rig;
    Recorder vrec, srec;
    PlatformCamera video(eSourceVideo), sound(eSourceAudio);
    ASSERT_EQ(video.PrepareCapture(capdev::kTestPatternName), 0);
    ASSERT_EQ(sound.PrepareCapture(capdev::kTestToneName), 0);
    ASSERT_TRUE(video.IsDV());
    ASSERT_TRUE(sound.IsDV());
    video.SetFramerate(30 << 16);
    video.SetFrameFunction(&Recorder::OnFrame, &vrec);
    sound.SetSoundPacketFunction(&Recorder::OnPacket, &srec);
    int fixes = 0;
    video.SetDVFixInvokedCallback([&] { ++fixes; });
    sound.SetRestartFunction(video.RestartFunction(), -100, 100);
    rig.attach(video);
    rig.attach(sound);
    ASSERT_EQ(sound.StartCapture(), 0);
    ASSERT_EQ(video.StartCapture(), 0);
    for (int i = 0; i < 60; ++i) {
        rig.clock->Advance(33333);
        video.Idle();
        sound.Idle();
    }
    EXPECT_GE(fixes, 1);
    for (size_t i = 1; i < vrec.frames.size(); ++i) EXPECT_GE(vrec.frames[i].time, vrec.frames[i - 1].time) << i;
    for (size_t i = 1; i < srec.packets.size(); ++i) EXPECT_GE(srec.packets[i].start, srec.packets[i - 1].start) << i;
}

}  // namespace
