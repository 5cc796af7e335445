// Device managers and the device questions over the synthetic devices: probed sizes in order, the
// offered frame rates, a busy device keeping what was learned before, sound rates per channel
// count, the uniqueness-suffix rule, and queries running while a refresh replaces the lists.
#include "capture/audio_device_manager.h"
#include "capture/device_query.h"
#include "capture/dshow_utils.h"
#include "capture/video_device_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "graph/media_type.h"
#include "graph/own_ids.h"
#include "graph/published_ids.h"
#include "common/scoped_env.h"

namespace {

using test_support::ScopedEnv;
using TWCore::AudioDeviceManager;
using TWCore::DeviceName;
using TWCore::VideoDeviceManager;
namespace du = TWCore::DShowUtils;
using Sizes = std::vector<std::pair<int, int>>;

// Drives the two device-manager singletons: Initialize probes the devices, and the getters and
// DShowUtils questions then answer from what that probe stored. The managers are process-wide
// state, so the fixture destroys both after each test, and a test that needs one creates and
// initialises it itself. Environment variables held by ScopedEnv make the synthetic devices busy
// or narrow their sound formats; they have to be set before the Initialize call they are meant to
// affect. List results are mostly compared whole, so order counts as well as content.
const DeviceName kPattern(L"Halvane Test Pattern");
const DeviceName kTone(L"Halvane Test Tone");

class DeviceManagers : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT, so details learned in one test cannot reach the next; a
    // manager keeps earlier details of a device it cannot open, which would otherwise hide a
    // failed probe. Some tests never create a manager, so DestroyInstance also has to work without
    // an instance.
    void TearDown() override {
        VideoDeviceManager::DestroyInstance();
        AudioDeviceManager::DestroyInstance();
    }
    // Asks for presence only, so the tests hold when a list contains further devices.
    static bool Listed(const std::vector<DeviceName>& names, const DeviceName& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
};

TEST_F(DeviceManagers, VideoProbeListsEveryAcceptedSizeInOrder) {
    VideoDeviceManager* video = VideoDeviceManager::GetInstance();
    EXPECT_TRUE(video->GetAttachedVideoDeviceList().empty());  // nothing before the first refresh
    video->Initialize(L"");
    ASSERT_TRUE(Listed(video->GetAttachedVideoDeviceList(), kPattern));
    EXPECT_EQ(video->GetVideoDeviceFormat(kPattern), TWCore::kFormatUncompressed);

    // The test pattern takes every table size (32 x 32 up to 1920 x 1080).
    Sizes expected = VideoDeviceManager::commonVideoSizes();
    // The expectation comes from the manager's own two tables, so a size added there changes both
    // sides; the fixed count of 37 and the spot checks below then need updating by hand.
    for (const auto& s : VideoDeviceManager::commonHDVideoSizes()) expected.push_back(s);
    // Pairs sort by width first and then by height, which is the order the getter has to deliver.
    std::sort(expected.begin(), expected.end());
    const Sizes sizes = video->GetSupportedVideoFrameSizes(kPattern);
    EXPECT_EQ(sizes, expected);
    // Stops the test here on a wrong count, because front, sizes[1] and back are undefined on an
    // empty list.
    ASSERT_EQ(sizes.size(), 37u);
    EXPECT_EQ(sizes.front(), std::make_pair(80, 60));
    EXPECT_EQ(sizes[1], std::make_pair(88, 72));
    // Equal widths, so the height decides. If 160 x 80 were missing, its find would give end,
    // which is less than nothing in the list, and the check would fail.
    EXPECT_LT(std::find(sizes.begin(), sizes.end(), std::make_pair(160, 80)),
              std::find(sizes.begin(), sizes.end(), std::make_pair(160, 120)));
    EXPECT_EQ(sizes.back(), std::make_pair(1920, 1080));

    // Highest rate first. The doubles are compared exactly, so the manager has to store 59.94
    // itself and not a computed 60000/1001.
    const std::vector<double> rates{60, 59.94, 30, 29.97, 25, 24, 20, 15, 14.98, 12, 10, 8, 6, 5, 4, 1};
    EXPECT_EQ(video->GetSupportedVideoFramerate(kPattern), rates);

    // The sound fields of a camera stay empty; unknown names answer the defaults.
    std::vector<int> mono{1}, stereo{2};
    // Both vectors start with an entry, so a call that left them untouched would fail the
    // emptiness check.
    video->GetSupportedSamplerates(kPattern, mono, stereo);
    EXPECT_TRUE(mono.empty() && stereo.empty());
    EXPECT_FALSE(video->IsAudioFromVideoDevice(kPattern));
    EXPECT_EQ(video->GetAudioDeviceFormat(kPattern), TWCore::kFormatUnknown);
    EXPECT_EQ(video->GetVideoDeviceFormat(L"Nobody"), TWCore::kFormatUnknown);
    EXPECT_TRUE(video->GetSupportedVideoFrameSizes(L"Nobody").empty());
    EXPECT_TRUE(video->GetSupportedVideoFramerate(L"Nobody").empty());
}

TEST_F(DeviceManagers, BusyDevicesKeepTheirEarlierDetails) {
    VideoDeviceManager* video = VideoDeviceManager::GetInstance();
    AudioDeviceManager* audio = AudioDeviceManager::GetInstance();
    video->Initialize(kPattern);
    audio->Initialize(kTone);
    // Held by value, so the later refresh cannot change what it is compared with.
    const Sizes sizes = video->GetSupportedVideoFrameSizes(kPattern);
    const std::vector<int> stereo = audio->GetSupportedSamplerates(kTone, 2);
    // Without these two checks, the comparisons after the busy refresh could pass with both sides
    // empty.
    ASSERT_FALSE(sizes.empty());
    ASSERT_FALSE(stereo.empty());

    // Set only after the first probe has succeeded, and in force to the end of the test, so it
    // also covers the new video manager created further down.
    ScopedEnv busy("HALVANE_TEST_BUSY", "all");
    video->Initialize(L"Never Seen Camera");
    audio->Initialize(L"Never Seen Microphone");
    EXPECT_EQ(video->GetSupportedVideoFrameSizes(kPattern), sizes);
    EXPECT_EQ(video->GetVideoDeviceFormat(kPattern), TWCore::kFormatUncompressed);
    EXPECT_EQ(audio->GetSupportedSamplerates(kTone, 2), stereo);
    EXPECT_EQ(audio->GetAudioDeviceFormat(kTone), TWCore::kFormatUncompressed);
    // A selected device that could never be opened gets no entry.
    EXPECT_FALSE(Listed(video->GetAttachedVideoDeviceList(), L"Never Seen Camera"));
    EXPECT_FALSE(Listed(audio->GetAttachedAudioDeviceList(), L"Never Seen Microphone"));

    // Busy before it was ever probed: no entry either.
    VideoDeviceManager::DestroyInstance();
    // Destroying the manager dropped what it had learned, so the new one has nothing to fall back
    // on. The pointer in video is dangling by now, which is why GetInstance is called again.
    VideoDeviceManager::GetInstance()->Initialize(L"");
    EXPECT_FALSE(Listed(VideoDeviceManager::GetInstance()->GetAttachedVideoDeviceList(), kPattern));
}

TEST_F(DeviceManagers, SoundRatesPerChannelCount) {
    struct Case {
        const char* formats;  // what the test tone keeps; empty: everything
        std::vector<int> mono, stereo;
    };
    // Highest rate first; the same rates in another order would fail the vector comparison.
    const std::vector<int> all{48000, 44100, 22050, 11025, 8000, 5512};
    // Each entry is rate x channels: "48000x1,22050x1,22050x2" leaves two mono rates but only
    // 22050 in stereo. The cases share one manager, so each refresh must also drop old results:
    // mono goes from six rates in the first case to none in the second.
    const Case cases[] = {
        {"", all, all},
        {"44100x2", {}, {44100}},
        {"8000x1,8000x2", {8000}, {8000}},
        {"48000x1,22050x1,22050x2", {48000, 22050}, {22050}},
    };
    for (const Case& c : cases) {
        std::optional<ScopedEnv> formats;
        // The first case leaves the variable alone. The optional lives inside the loop, so each
        // setting is undone before the next case begins.
        if (*c.formats) formats.emplace("HALVANE_TEST_SOUND_FORMATS", c.formats);
        AudioDeviceManager* audio = AudioDeviceManager::GetInstance();
        audio->Initialize(L"");
        ASSERT_TRUE(Listed(audio->GetAttachedAudioDeviceList(), kTone)) << c.formats;
        EXPECT_EQ(audio->GetAudioDeviceFormat(kTone), TWCore::kFormatUncompressed) << c.formats;
        EXPECT_EQ(audio->GetSupportedSamplerates(kTone, 1), c.mono) << c.formats;
        EXPECT_EQ(audio->GetSupportedSamplerates(kTone, 2), c.stereo) << c.formats;
        // Lists exist for one and two channels; counts on either side of that answer empty.
        for (int channels : {0, 3}) EXPECT_TRUE(audio->GetSupportedSamplerates(kTone, channels).empty());
        EXPECT_TRUE(audio->GetSupportedSamplerates(L"Nobody", 2).empty());
    }
}

TEST_F(DeviceManagers, FormatCodesOfCapabilities) {
    struct Case {
        GUID major, sub, format;
        int video, sound;
    };
    // 8 is the answer when a type does not fit the question, such as a video type asked for its
    // sound code. Program and transport streams give the same code to both questions. PCM counts
    // as sound only with the wave format type: with GUID_NULL it falls back to 8.
    const Case cases[] = {
        {MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 1, 8},
        {MEDIATYPE_Video, MEDIASUBTYPE_I420, FORMAT_VideoInfo, 1, 8},
        {MEDIATYPE_Video, MEDIASUBTYPE_MJPG, FORMAT_VideoInfo, 8, 8},
        {MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo, 3, 8},
        {MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, 4, 8},
        {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM, GUID_NULL, 5, 5},
        {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT_STRIDE, GUID_NULL, 6, 6},
        {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 8, 1},
        {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL, 8, 8},
        {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, FORMAT_WaveFormatEx, 8, 3},
        {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, FORMAT_WaveFormatEx, 8, 4},
    };
    for (const Case& c : cases) {
        // Zeroed, so there is no format block: the codes have to come from the three GUIDs alone.
        AM_MEDIA_TYPE t{};
        t.majortype = c.major;
        t.subtype = c.sub;
        t.formattype = c.format;
        EXPECT_EQ(TWCore::VideoFormatCodeOf(t), c.video) << c.video << " " << c.sound;
        EXPECT_EQ(TWCore::SoundFormatCodeOf(t), c.sound) << c.video << " " << c.sound;
    }
}

TEST_F(DeviceManagers, DeviceQuestions) {
    VideoDeviceManager::GetInstance()->Initialize(L"");
    AudioDeviceManager::GetInstance()->Initialize(L"");
    std::vector<DeviceName> videos, sounds;
    ASSERT_EQ(du::GetAttachedVideoDevices(videos), S_OK);
    ASSERT_EQ(du::GetAttachedAudioDevices(sounds), S_OK);
    ASSERT_TRUE(Listed(videos, kPattern));
    ASSERT_TRUE(Listed(sounds, kTone));

    // A marker value: a failed lookup must leave it as it was. Valid indexes run from 0 to size -
    // 1, so -1 and size are the nearest wrong ones.
    DeviceName name(L"unchanged");
    EXPECT_FALSE(du::GetAttachedVideoDeviceNameFromIndex(-1, name));
    EXPECT_FALSE(du::GetAttachedVideoDeviceNameFromIndex(int(videos.size()), name));
    EXPECT_FALSE(du::GetAttachedAudioDeviceNameFromIndex(int(sounds.size()), name));
    EXPECT_EQ(name, L"unchanged");
    const int last = int(videos.size()) - 1;
    ASSERT_TRUE(du::GetAttachedVideoDeviceNameFromIndex(last, name));
    EXPECT_EQ(name, videos.back());

    // The name is passed by reference, and after is what the call must leave in it.
    struct Case {
        const wchar_t* asked;
        bool attached;
        const wchar_t* after;
    };
    // A match found by dropping the suffix is written back in the caller's own letter case; a
    // failed one leaves the name whole. "Halvane Test Tone [2]: Line" shortens to "Halvane Test
    // Tone: Line", which is not attached, so it keeps its suffix.
    const Case cases[] = {
        {L"halvane test TONE", true, L"halvane test TONE"},  // letter case alone: name kept as given
        {L"Halvane Test Tone [2]", true, L"Halvane Test Tone"},  // the second of its name, now alone
        {L"HALVANE TEST TONE [3]", true, L"HALVANE TEST TONE"},
        {L"Halvane Test Tone [2]: Line", false, L"Halvane Test Tone [2]: Line"},
        {L"[2]", false, L"[2]"},
        {L"Microphone [2]", false, L"Microphone [2]"},
    };
    for (const Case& c : cases) {
        DeviceName asked(c.asked);
        EXPECT_EQ(du::IsAttachedAudioDevice(asked), c.attached) << c.asked;
        EXPECT_EQ(asked, c.after);
    }
    DeviceName camera(L"Halvane Test Pattern [4]");
    EXPECT_TRUE(du::IsAttachedVideoDevice(camera));
    EXPECT_EQ(camera, kPattern);

    // Starts with one entry, so a result of 16 and not 17 shows that the list is replaced and not
    // appended to.
    std::vector<double> rates{99};
    du::GetSupportedFrameRate(kPattern, rates);
    EXPECT_EQ(rates.size(), 16u);
    Sizes sizes;
    du::GetSupportedVideoSize(kPattern, sizes);
    EXPECT_EQ(sizes.size(), 37u);
    std::vector<int> sampleRates{1};
    du::GetSupportedSampleRate(kTone, sampleRates, 3);
    EXPECT_TRUE(sampleRates.empty());
    EXPECT_EQ(du::GetVideoSourceFormat(kPattern), 1);
    EXPECT_EQ(du::GetAudioSourceFormat(kTone, false), 1);
    EXPECT_EQ(du::GetAudioSourceFormat(L"Nobody", true), 8);
}

TEST_F(DeviceManagers, UniquenessSuffixRule) {
    // An empty result means there is no suffix to drop, so a caller must test for it before using
    // the shorter name. The space before the bracket goes too, while text after it stays. "[2]"
    // alone has no name in front and so does not count as suffixed.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"Cam [2]", L"Cam"},
        {L"Cam [2]: Composite", L"Cam: Composite"},
        {L"Cam", L""},
        {L"Cam [2", L""},
        {L"[2]", L""},
        {L"Caméra [2]", L"Caméra"},
    };
    for (const auto& [name, shorter] : cases) EXPECT_EQ(du::NameWithoutUniqueSuffix(name), shorter) << du::NarrowDeviceName(name);
}

// Readers on another thread while refreshes replace the lists: each answer is one whole list.
TEST_F(DeviceManagers, QueriesDuringARefreshSeeWholeLists) {
    // Both instances are fetched before the thread starts and destroyed only in TearDown, after
    // the join, so the reader's pointers stay valid throughout.
    VideoDeviceManager* video = VideoDeviceManager::GetInstance();
    AudioDeviceManager* audio = AudioDeviceManager::GetInstance();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const Sizes sizes = video->GetSupportedVideoFrameSizes(kPattern);
            // Empty is allowed, because the reader may ask before the first refresh has stored
            // anything. Any other length would be a half-built list.
            if (!sizes.empty() && sizes.size() != 37u) ++torn;
            const std::vector<int> rates = audio->GetSupportedSamplerates(kTone, 2);
            if (!rates.empty() && rates.size() != 6u) ++torn;
            for (const DeviceName& n : video->GetAttachedVideoDeviceList())
                if (n.empty()) ++torn;
        }
    });
    // The first round goes from empty lists to full ones; the later two replace full lists while
    // they are being read.
    for (int i = 0; i < 3; ++i) {
        video->Initialize(L"");
        audio->Initialize(L"");
    }
    // Nothing between starting the thread and joining it may leave the test early: destroying a
    // joinable thread ends the whole program. That is why the reader only counts and the check
    // waits until after the join.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(video->GetSupportedVideoFrameSizes(kPattern).size(), 37u);
}

}  // namespace
