// PlatformCamera over the synthetic devices: preparation rules, sound packets and their times, the
// 32-bit wrap, device loss and the DV drift restart.
#include "capture/platform_camera.h"

#include <gtest/gtest.h>

#include "common/private_test_folder.h"
#include "common/scoped_env.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "capture/device_settings.h"
#include "platform/capture_devices/device_settings_presenter.h"
#include "platform/capture_devices/synthetic_devices.h"
#include "platform/capture_devices/test_pattern.h"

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
    EXPECT_EQ(video.ShowPropertyPage(), E_FAIL);  // no device open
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

// Video frames are stamped in milliseconds on the shared clock, each with its own time when
// several fell due between two calls.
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
    ASSERT_EQ(rec.frames.size(), 4u);
    EXPECT_EQ(rec.frames[1].time, 33);
    EXPECT_EQ(rec.frames[2].time, 66);
    EXPECT_EQ(rec.frames[3].time, 100);
    EXPECT_EQ(rec.frames[3].length, 64 * 48 * 4);
    EXPECT_EQ(rec.frames[3].stride, 256);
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

// The settings dialog of a capturing test pattern camera, with a presenter the test plays and the
// user's configuration in a private folder.
class CameraSettingsDialog : public ::testing::Test {
protected:
    struct Seen {
        double mean = 0;  // of every colour byte: brighter pictures give more
        int64_t time = -1;
        int frames = 0;
        std::vector<uint8_t> pixels;
        int width = 0, height = 0;
        // Whether the last frame is the pattern exactly as drawn, untouched by any control.
        bool Untouched() const {
            std::vector<uint8_t> drawn(pixels.size());
            const int64_t number = capdev::ReadFrameNumber(pixels.data(), width, height);
            capdev::DrawTestPattern(drawn.data(), width, height, static_cast<uint32_t>(number));
            return number >= 0 && drawn == pixels;
        }
    };
    static void OnFrame(const tCameraFrame& f) {
        auto* seen = static_cast<Seen*>(f.context);
        seen->pixels.assign(f.data, f.data + f.length);
        seen->width = f.width;
        seen->height = f.height;
        uint64_t sum = 0;
        for (size_t i = 0; i + 3 < seen->pixels.size(); i += 4) sum += seen->pixels[i] + seen->pixels[i + 1] + seen->pixels[i + 2];
        seen->mean = double(sum) / (double(f.length) / 4 * 3);
        seen->time = f.time;
        ++seen->frames;
    }

    void SetUp() override {
        ASSERT_EQ(StartCamera(camera, seen), 0);
        Frame(camera, seen);  // frame 0 at time 0
        ASSERT_TRUE(seen.Untouched());
        plain = seen.mean;
    }
    void TearDown() override {
        capdev::SetDeviceSettingsPresenter({});
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    int StartCamera(PlatformCamera& cam, Seen& into) {
        if (int rc = cam.PrepareCapture(capdev::kTestPatternName); rc != 0) return rc;
        cam.SetFramerate(30 << 16);
        cam.SetFrameFunction(&OnFrame, &into);
        rig.attach(cam);
        return cam.StartCapture();
    }
    // Idles the camera for the frames due now (the last of them is due now), then moves the clock
    // on by 100 ms.
    void Frame(PlatformCamera& cam, Seen& into) {
        const int before = into.frames;
        cam.Idle();
        EXPECT_GT(into.frames, before) << "no frame delivered";
        rig.clock->Advance(100000);
    }
    bool SettingsFileExists() const { return std::filesystem::exists(settingsFile); }

    std::filesystem::path home = test_support::TempFolder("halvane-camera-settings-");
    ScopedEnv configHome{"XDG_CONFIG_HOME", (home / "config").c_str()};
    ScopedEnv userHome{"HOME", home.c_str()};
    std::filesystem::path settingsFile = home / "config/Velkor/Halvane 3.1/devicesettings.xml";
    Rig rig;
    Seen seen;
    double plain = 0;
    PlatformCamera camera{eSourceVideo};
};

// OK with brightness raised: the pattern's three controls are offered at their values while
// capture is stopped and no lock is held; the choice is set at once, kept for the device (a camera
// opened later starts with it), and capture goes on with its times continuing past the dialog.
TEST_F(CameraSettingsDialog, OkSetsKeepsAndResumes) {
    Frame(camera, seen);  // time 100
    const int framesBefore = seen.frames;
    int calls = 0;
    capdev::SetDeviceSettingsPresenter([&](const std::string& device, std::vector<capdev::PictureControl>& controls) {
        ++calls;
        EXPECT_EQ(device, capdev::kTestPatternName);
        EXPECT_FALSE(camera.IsCapturing());
        std::vector<std::pair<std::string, int32_t>> offered;
        for (const auto& c : controls) offered.emplace_back(c.name, c.value);
        EXPECT_EQ(offered, (std::vector<std::pair<std::string, int32_t>>{{"brightness", 0}, {"contrast", 100}, {"saturation", 100}}));
        // A pin thread idling meanwhile gets through (no camera lock held) and is given nothing.
        std::thread pin([&] { camera.Idle(); });
        pin.join();
        rig.clock->Advance(300000);
        camera.Idle();
        EXPECT_EQ(seen.frames, framesBefore);
        controls[0].value = 60;
        return true;
    });
    EXPECT_EQ(camera.ShowPropertyPage(), S_OK);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(camera.IsCapturing());
    Frame(camera, seen);
    EXPECT_EQ(seen.time, 500);  // opened at 200, closed 300 ms later: no step back to 0
    EXPECT_GT(seen.mean, plain + 30);
    Frame(camera, seen);
    EXPECT_EQ(seen.time, 600);

    EXPECT_EQ(TWCore::LoadDeviceSettings(capdev::kTestPatternName),
              (TWCore::DeviceControls{{"brightness", 60}, {"contrast", 100}, {"saturation", 100}}));
    camera.UnprepareCapture();
    PlatformCamera later(eSourceVideo);
    Seen laterSeen;
    ASSERT_EQ(StartCamera(later, laterSeen), 0);
    Frame(later, laterSeen);
    EXPECT_GT(laterSeen.mean, plain + 30);
}

// Cancel changes nothing on the device and writes nothing, whatever the presenter did to the list;
// values outside a control's range are brought into it on OK.
TEST_F(CameraSettingsDialog, CancelChangesNothingAndOkKeepsToRanges) {
    capdev::SetDeviceSettingsPresenter([](const std::string&, std::vector<capdev::PictureControl>& controls) {
        controls[0].value = 100;
        return false;
    });
    EXPECT_EQ(camera.ShowPropertyPage(), S_OK);
    EXPECT_TRUE(camera.IsCapturing());
    Frame(camera, seen);
    EXPECT_TRUE(seen.Untouched());
    EXPECT_FALSE(SettingsFileExists());

    capdev::SetDeviceSettingsPresenter([](const std::string&, std::vector<capdev::PictureControl>& controls) {
        controls[0].value = 1000;
        controls[2].value = -5;
        controls.push_back(capdev::PictureControl{"hue", "Hue", 0, 10, 1, 0, 7});
        return true;
    });
    EXPECT_EQ(camera.ShowPropertyPage(), S_OK);
    EXPECT_EQ(TWCore::LoadDeviceSettings(capdev::kTestPatternName),
              (TWCore::DeviceControls{{"brightness", 127}, {"contrast", 100}, {"saturation", 0}}));
}

// No dialog can be shown: without a presenter the answer is E_NOTIMPL with capture running on
// untouched; off the UI thread, or on a camera that is not open, E_FAIL and the presenter is not
// asked; a camera that was not capturing is not started by the dialog.
TEST_F(CameraSettingsDialog, WhenNoDialogIsShown) {
    EXPECT_EQ(camera.ShowPropertyPage(), E_NOTIMPL);
    EXPECT_TRUE(camera.IsCapturing());
    Frame(camera, seen);
    EXPECT_EQ(seen.time, 100);

    int calls = 0;
    capdev::SetDeviceSettingsPresenter([&](const std::string&, std::vector<capdev::PictureControl>&) {
        ++calls;
        return true;
    });
    HRESULT offThread = S_OK;
    std::thread other([&] { offThread = camera.ShowPropertyPage(); });
    other.join();
    EXPECT_EQ(offThread, E_FAIL);
    EXPECT_TRUE(camera.IsCapturing());
    Frame(camera, seen);
    EXPECT_EQ(seen.time, 200);

    PlatformCamera closed(eSourceVideo), sound(eSourceAudio);
    EXPECT_EQ(closed.ShowPropertyPage(), E_FAIL);
    ASSERT_EQ(sound.PrepareCapture(capdev::kTestToneName), 0);
    EXPECT_EQ(sound.ShowPropertyPage(), E_FAIL);
    EXPECT_EQ(calls, 0);

    camera.StopCapture();
    EXPECT_EQ(camera.ShowPropertyPage(), S_OK);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(camera.IsCapturing());
    EXPECT_TRUE(SettingsFileExists());
}

}  // namespace
