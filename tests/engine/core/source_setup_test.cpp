// Capture source setup through the real graph and capture filters with the built-in devices: the
// capture format and its frame-rate fall-back, the bit-rate checks, the sound source with its
// resampler, the encoder's bit rate, the volume, device names, and timecode to the multiplexers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "capture/dshow_utils.h"
#include "common/scoped_env.h"
#include "engine/engine_test_support.h"
#include "engine/graphs/filter_factories.h"
#include "engine/core/tidewell_core.h"
#include "graph/media_type.h"
#include "graph/own_ids.h"
#include "graph/published_ids.h"
#include "graph/test_filters.h"
#include "audio_encoders/mp3_filter.h"
#include "mux/flv_mux_filter.h"
#include "platform/capture_devices/device_settings_presenter.h"

namespace TWCore {
struct TidewellCoreTestPeer {
    static HRESULT CreateGraph(TidewellCore& core) { return core.CreateGraph(); }
    static HRESULT RemoveGraph(TidewellCore& core) { return core.RemoveGraph(); }
    static kaze::com_ptr<IGraphBuilder> Graph(TidewellCore& core) { return core.Graph(); }
    static kaze::com_ptr<ICaptureGraphBuilder2> Builder(TidewellCore& core) { return core.CaptureGraph(); }
    static bool NeedYV12(TidewellCore& core) { return core.m_bNeedYV12; }
    static void DeviceTypes(TidewellCore& core, int video, int audio) {
        core.m_nVideoDeviceType = video;
        core.m_nAudioDeviceType = audio;
    }
    static tTidewellCoreConfig Config(TidewellCore& core) { return core.ConfigCopy(); }
};
}  // namespace TWCore

namespace {

using namespace engine_test;
using kaze::com_ptr;
using Peer = TWCore::TidewellCoreTestPeer;
using test_support::ScopedEnv;

const std::wstring kPattern = L"Halvane Test Pattern";
const std::wstring kTone = L"Halvane Test Tone";

class SourceSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(core->TWInit(), S_OK);
        config.ApplyDefaults();
        config.hasVideo = true;
        config.videoinfo.deviceName = kPattern;
        config.videoinfo.frameRate = 30;
        config.videoinfo.inputSize = {320, 240};
        config.videoinfo.format = 1;
        config.videoinfo.encVideoInfo = {{400, 320, 240}};
        config.hasAudio = true;
        config.audioinfo.deviceName = kTone;
        config.audioinfo.sampleRate = 22050;
        config.audioinfo.channels = 2;
        config.audioinfo.format = 1;
        config.audioinfo.bitrate = 64;
        config.audioinfo.volume = 40;
        apply();
    }
    void apply() { core->TWSetConfig(config); }
    // A fresh graph, so the next source opens the device with the settings of the moment.
    void newGraph() {
        Peer::RemoveGraph(*core);
        ASSERT_EQ(Peer::CreateGraph(*core), S_OK);
        Peer::DeviceTypes(*core, 1, 1);
    }
    // The video source's capture format (subtype, width, frames per second).
    void CaptureFormat(IBaseFilter* source, GUID& subtype, int& width, double& fps) {
        com_ptr<IPin> pin;
        ASSERT_EQ(Peer::Builder(*core)->FindPin(source, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 0, pin.out()), S_OK);
        com_ptr<IAMStreamConfig> config;
        ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(config.out())), S_OK);
        TWCore::DShowUtils::ScopedMediaType mt;
        ASSERT_EQ(config->GetFormat(&mt.p), S_OK);
        subtype = mt.p->subtype;
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.p->pbFormat);
        width = vih->bmiHeader.biWidth;
        fps = 1e7 / double(vih->AvgTimePerFrame);
    }
    std::vector<std::wstring> displayLog() {
        std::vector<std::wstring> out;
        for (const auto& s : sink.take())
            if (s.event == L"DisplayLog") out.push_back(s.text1.substr(s.text1.find(L" : ") + 3));
        return out;
    }
    int errors() {
        int n = 0;
        for (const auto& s : sink.take()) n += s.event == L"Error";
        return n;
    }
    long previewVideo() {
        com_ptr<IBaseFilter> source;
        try {
            return core->SetupVideoSourceForPreview(kPattern, &source);
        } catch (long code) {
            return code;
        }
    }

    RecordingSink sink;
    CorePtr core{new TWCore::TidewellCore(&sink)};
    TWCore::tTidewellCoreConfig config;
};

// The first pixel format the device takes decides whether a conversion to YV12 is needed; with
// deinterlacing I420 is tried last. A size of 0 asks for 320 x 240. The preview continues from
// the source, which reads timecode itself.
TEST_F(SourceSetupTest, AcceptedSubtypeDecidesTheConversion) {
    struct Case {
        const char* accepted;
        bool deinterlace;
        GUID subtype;
        bool needYV12;
    } cases[] = {
        {"", false, MEDIASUBTYPE_RGB32, true},          {"YUY2,RGB32", false, MEDIASUBTYPE_YUY2, true},
        {"I420,YUY2", false, MEDIASUBTYPE_I420, false}, {"YV12,I420", false, MEDIASUBTYPE_I420, false},
        {"YV12,I420", true, MEDIASUBTYPE_YV12, false},  {"I420", true, MEDIASUBTYPE_I420, false},
    };
    for (const auto& c : cases) {
        ScopedEnv formats("HALVANE_TEST_VIDEO_SUBTYPES", c.accepted);
        config.videoinfo.deinterlace = c.deinterlace;
        config.videoinfo.inputSize = {0, 0};
        apply();
        newGraph();
        com_ptr<IBaseFilter> source;
        ASSERT_EQ(core->SetupVideoSourceForPreview(kPattern, &source), S_OK) << c.accepted;
        ASSERT_TRUE(source);
        GUID subtype{};
        int width = 0;
        double fps = 0;
        CaptureFormat(source, subtype, width, fps);
        EXPECT_TRUE(IsEqualGUID(subtype, c.subtype)) << c.accepted << " deinterlace " << c.deinterlace;
        EXPECT_EQ(width, 320);
        EXPECT_EQ(Peer::NeedYV12(*core), c.needYV12) << c.accepted;
        TWCore::tTimecodeInfo info;
        core->GetTimecodeInfo(info);
        EXPECT_TRUE(info.timecodeSupported);
        EXPECT_FALSE(info.burnSupported);
    }
    // The capture set-up negotiates again on the source kept from the preview.
    com_ptr<IBaseFilter> source;
    ASSERT_EQ(Peer::Graph(*core)->FindFilterByName(L"SOURCE", source.out()), S_OK);
    const GUID* category = &PIN_CATEGORY_CAPTURE;
    EXPECT_EQ(core->SetupVideoSourceForCapture(kPattern, &source, &category), S_OK);
    EXPECT_EQ(category, &PIN_CATEGORY_CAPTURE);  // no timecode configured
}

// A refused frame rate falls back to the nearest one the device takes from its list; a tie goes
// upward; a rate that is not in the list is not replaced.
TEST_F(SourceSetupTest, FrameRateFallback) {
    struct Case {
        const char* accepted;
        double requested;
        long result;
        double chosen;
    } cases[] = {{"59.94,29.97", 30, S_OK, 29.97},
                 {"30,20", 25, S_OK, 30},
                 {"15", 30, S_OK, 15},
                 {"59.94,29.97", 23, -122, 23},
                 {"", 29.97, S_OK, 29.97}};
    for (const auto& c : cases) {
        ScopedEnv rates("HALVANE_TEST_FRAME_RATES", c.accepted);
        config.videoinfo.frameRate = c.requested;
        apply();
        newGraph();
        sink.take();
        EXPECT_EQ(previewVideo(), c.result) << c.accepted << " at " << c.requested;
        EXPECT_NEAR(Peer::Config(*core).videoinfo.frameRate, c.chosen, 1e-9) << c.accepted;
        std::vector<engine_test::Status> statuses = sink.take();
        const bool changed = c.result == S_OK && c.chosen != c.requested;
        bool update = false;
        std::wstring line;
        for (const auto& s : statuses) {
            if (s.event == L"Core.Update.Framerate") {
                update = true;
                EXPECT_EQ(s.category, L"CoreEvent");
                EXPECT_EQ(s.text1, velkor::common::TWString<wchar_t>().Format(L"%.2f", c.chosen));
            }
            if (s.event == L"DisplayLog") line = s.text1.substr(s.text1.find(L" : ") + 3);
        }
        EXPECT_EQ(update, changed) << c.accepted;
        if (changed) {
            EXPECT_EQ(line, velkor::common::TWString<wchar_t>().Format(
                                L"The selected video device doesn't support framerate of %.2f fps. Changing the "
                                L"framerate to supported value, %.2f fps.",
                                c.requested, c.chosen));
        }
    }
}

// The engine's bit-rate checks: the H.264 limit, level 1b and its rank, demands beyond every level,
// and the VP6 range; each refusal is reported once.
TEST_F(SourceSetupTest, BitrateTable) {
    struct Case {
        uint16_t format;
        uint8_t profile;
        float level;
        uint16_t width, height;
        double fps;
        uint32_t kbps;
        HRESULT result;
    } cases[] = {
        {2, 1, 5.1f, 1920, 1080, 30, 240000, S_OK},
        {2, 1, 5.1f, 1920, 1080, 30, 240001, E_FAIL},
        {2, 1, 1.6f, 128, 96, 15, 64, S_OK},      // nearest 1.0
        {2, 1, 1.6f, 128, 96, 15, 150, E_FAIL},   // nearest 1.1
        {2, 1, 1.1f, 128, 96, 15, 150, S_OK},
        // Levels rank by the level list, where 1b lies below 1.1 although its number is 1.6.
        {2, 1, 1.1f, 176, 144, 15, 100, S_OK},    // nearest 1b
        {2, 1, 1.3f, 176, 144, 15, 100, S_OK},    // nearest 1b
        {2, 1, 1.0f, 176, 144, 15, 100, E_FAIL},  // nearest 1b
        {2, 1, 5.1f, 1920, 1080, 240, 1000, E_FAIL},  // beyond 5.1
        {2, 3, 5.1f, 320, 240, 30, 400, E_FAIL},      // no profile
        {2, 1, -1.0f, 320, 240, 30, 400, E_FAIL},     // no level
        {1, 1, 5.1f, 320, 240, 30, 1, S_OK},
        {1, 1, 5.1f, 320, 240, 30, 20000, S_OK},
        {1, 1, 5.1f, 320, 240, 30, 0, E_FAIL},
        {1, 1, 5.1f, 320, 240, 30, 20001, E_FAIL},
        {7, 1, 5.1f, 320, 240, 30, 400, E_FAIL},  // no such format: no report
    };
    for (const auto& c : cases) {
        config.videoinfo.format = c.format;
        config.videoinfo.encoderSettings.h264.profile = c.profile;
        config.videoinfo.encoderSettings.h264.level = c.level;
        config.videoinfo.frameRate = c.fps;
        config.videoinfo.encVideoInfo = {{c.kbps, c.width, c.height}, {100, 160, 120}};
        apply();
        sink.take();
        EXPECT_EQ(core->ValidateVideoBitate(), c.result) << c.format << " " << c.level << " " << c.kbps;
        EXPECT_EQ(errors(), c.result == S_OK || c.format == 7 ? 0 : 1) << c.format << " " << c.level << " " << c.kbps;
    }
    config.videoinfo.format = 2;
    config.videoinfo.encoderSettings.h264.level = 5.1f;
    config.videoinfo.frameRate = 30;
    config.videoinfo.encVideoInfo = {{240001, 320, 240}};
    apply();
    sink.take();
    core->ValidateVideoBitate();
    bool named = false;
    for (const auto& s : sink.take())
        if (s.event == L"Error" && s.text2.find(L"240000") != std::wstring::npos) named = true;
    EXPECT_TRUE(named);
}

// The sound source: a rate it takes needs no resampler in preview; otherwise the nearest rate at or
// above (else the highest below) is set and a resampler converts; capture always resamples except
// for a DV pair; parametric stereo asks for two channels.
TEST_F(SourceSetupTest, SoundSourceAndResampler) {
    struct Case {
        const char* formats;
        uint16_t channels;
        bool capture;
        bool dv;
        uint32_t deviceRate;
        bool resampler;
    } cases[] = {
        {"22050x2", 2, false, false, 22050, false}, {"11025x2,44100x2,48000x2", 2, false, false, 44100, true},
        {"8000x2,11025x2", 2, false, false, 11025, true}, {"22050x2", 3, false, false, 22050, false},
        {"22050x2", 2, true, false, 22050, true},  {"22050x2", 2, true, true, 22050, false},
    };
    for (const auto& c : cases) {
        ScopedEnv formats("HALVANE_TEST_SOUND_FORMATS", c.formats);
        ScopedEnv dv("HALVANE_TEST_DV", c.dv ? "1" : "0");
        // A DV digitizer lists its inputs under the built-in devices' names.
        const std::wstring tone = kTone;
        config.audioinfo.deviceName = tone;
        config.audioinfo.channels = c.channels;
        apply();
        core->TWRefreshAudioDevicesList(L"");
        core->TWRefreshVideoDevicesList(L"");
        newGraph();
        sink.take();
        com_ptr<IBaseFilter> source;
        ASSERT_EQ(core->SetupAudioSourceForPreview(tone, &source, L"", false), S_OK) << c.formats;
        if (c.capture) {
            com_ptr<IBaseFilter> video;
            if (c.dv) {
                ASSERT_EQ(core->GetVideoSourceFilter(video.out(), true), S_OK);
            }
            com_ptr<IBaseFilter> sound;
            ASSERT_EQ(core->GetAudioSourceFilter(sound.out(), false), S_OK);
            // The preview's resampler, if any, goes; the capture set-up starts at the source.
            source = sound;
            ASSERT_EQ(core->SetupAudioSourceForCapture(tone, &source, L"", false), S_OK) << c.formats;
        }
        com_ptr<IBaseFilter> resampler;
        const bool inserted = SUCCEEDED(Peer::Graph(*core)->FindFilterByName(L"Audio Resampler", resampler.out()));
        EXPECT_EQ(inserted, c.resampler) << c.formats << (c.capture ? " capture" : " preview");
        EXPECT_EQ(source == resampler.get(), c.resampler) << c.formats;
        com_ptr<IBaseFilter> sound;
        ASSERT_EQ(core->GetAudioSourceFilter(sound.out(), false), S_OK);
        com_ptr<IPin> pin;
        ASSERT_EQ(Peer::Builder(*core)->FindPin(sound, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, FALSE, 0, pin.out()), S_OK);
        com_ptr<IAMStreamConfig> stream;
        ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(stream.out())), S_OK);
        TWCore::DShowUtils::ScopedMediaType mt;
        ASSERT_EQ(stream->GetFormat(&mt.p), S_OK);
        const auto* wfx = kaze::ds_waveformatex(*mt.p);
        ASSERT_NE(wfx, nullptr);
        EXPECT_EQ(wfx->nSamplesPerSec, c.deviceRate) << c.formats;
        EXPECT_EQ(wfx->nChannels, 2) << c.formats;
        const auto lines = displayLog();
        const bool said = std::find(lines.begin(), lines.end(),
                                    L"Audio source does not support the selected sample rate and/or channels. "
                                    L"Re-sampling the audio to desired setting.") != lines.end();
        EXPECT_EQ(said, !c.capture && c.resampler) << c.formats;
    }
}

// The MP3 encoder's bit rate is a capability of the current sample rate and channel count;
// without one of exactly the configured rate nothing changes.
TEST_F(SourceSetupTest, EncoderBitrateCapability) {
    ScopedEnv formats("HALVANE_TEST_SOUND_FORMATS", "44100x2");
    config.audioinfo.sampleRate = 44100;
    apply();
    core->TWRefreshAudioDevicesList(L"");
    newGraph();
    com_ptr<IBaseFilter> source;
    ASSERT_EQ(core->SetupAudioSourceForPreview(kTone, &source, L"", false), S_OK);
    ASSERT_EQ(core->SetupAudioSourceForCapture(kTone, &source, L"", false), S_OK);
    com_ptr<IBaseFilter> encoder;
    ASSERT_EQ(BrixFlvSDK::MP3TransCreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(encoder.out())), S_OK);
    const auto graph = Peer::Graph(*core);
    ASSERT_EQ(graph->AddFilter(encoder, L"Audio Encoder"), S_OK);
    ASSERT_EQ(TWCore::DShowUtils::ConnectDirect(graph, source, encoder), S_OK);
    const auto builder = Peer::Builder(*core);
    config.audioinfo.bitrate = 128;
    apply();
    EXPECT_EQ(core->AudioBitRate(builder), S_OK);
    config.audioinfo.bitrate = 7;
    apply();
    EXPECT_EQ(core->AudioBitRate(builder), E_FAIL);
    EXPECT_EQ(core->AudioBitRate(nullptr), E_FAIL);
}

// A mixer that records what it is told.
class MixerPin : public graph_test::TestOutputPin, public IAMAudioInputMixer {
public:
    using TestOutputPin::TestOutputPin;
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (ppv && iid == IID_IAMAudioInputMixer) {
            *ppv = static_cast<IAMAudioInputMixer*>(this);
            AddRef();
            return S_OK;
        }
        return TestOutputPin::QueryInterface(iid, ppv);
    }
    ULONG AddRef() override { return TestOutputPin::AddRef(); }
    ULONG Release() override { return TestOutputPin::Release(); }
    HRESULT put_Enable(BOOL) override { return E_NOTIMPL; }
    HRESULT get_Enable(BOOL* on) override { return *on = TRUE, S_OK; }
    HRESULT put_Mono(BOOL) override { return E_NOTIMPL; }
    HRESULT get_Mono(BOOL*) override { return E_NOTIMPL; }
    HRESULT put_MixLevel(double level) override { return set = level, S_OK; }
    HRESULT get_MixLevel(double* level) override {
        if (reports) *level = set;
        return S_OK;
    }
    HRESULT put_Pan(double) override { return E_NOTIMPL; }
    HRESULT get_Pan(double*) override { return E_NOTIMPL; }
    HRESULT put_Loudness(BOOL) override { return E_NOTIMPL; }
    HRESULT get_Loudness(BOOL*) override { return E_NOTIMPL; }
    HRESULT put_Treble(double) override { return E_NOTIMPL; }
    HRESULT get_Treble(double*) override { return E_NOTIMPL; }
    HRESULT get_TrebleRange(double*) override { return E_NOTIMPL; }
    HRESULT put_Bass(double) override { return E_NOTIMPL; }
    HRESULT get_Bass(double*) override { return E_NOTIMPL; }
    HRESULT get_BassRange(double*) override { return E_NOTIMPL; }
    double set = -1;
    bool reports = false;
};

class MixerSource : public graph_test::TestFilter {
public:
    MixerSource() : TestFilter(nullptr, L"mixer") {
        mixer = new MixerPin(this, L"Audio");
        m_pins.push_back(mixer);
        increment_pins_version();
    }
    MixerPin* mixer;
};

// Volumes reach the first enabled mixer as a fraction, clamped to 0..100; a mixer that reports no
// level reads back as the configured volume.
TEST_F(SourceSetupTest, InputVolume) {
    newGraph();
    int volume = -1;
    EXPECT_EQ(core->SetAudioVolume(75), E_FAIL);  // no sound source
    EXPECT_EQ(core->GetAudioVolume(volume), E_FAIL);
    auto* fake = new MixerSource();
    ASSERT_EQ(Peer::Graph(*core)->AddFilter(fake, L"AUDIO SOURCE"), S_OK);
    fake->Release();
    EXPECT_EQ(core->SetAudioVolume(75), S_OK);
    EXPECT_DOUBLE_EQ(fake->mixer->set, 0.75);
    EXPECT_EQ(core->GetAudioVolume(volume), S_OK);
    EXPECT_EQ(volume, 40);  // the configured volume
    fake->mixer->reports = true;
    EXPECT_EQ(core->SetAudioVolume(130), S_OK);
    EXPECT_DOUBLE_EQ(fake->mixer->set, 1.0);
    EXPECT_EQ(core->GetAudioVolume(volume), S_OK);
    EXPECT_EQ(volume, 100);
    EXPECT_EQ(core->SetAudioVolume(-5), S_OK);
    EXPECT_DOUBLE_EQ(fake->mixer->set, 0.0);

    // The real source's mixer pin takes the level too.
    Peer::RemoveGraph(*core);
    newGraph();
    com_ptr<IBaseFilter> source;
    ASSERT_EQ(core->SetupAudioSourceForPreview(kTone, &source, L"", false), S_OK);
    EXPECT_EQ(core->SetAudioVolume(75), S_OK);
}

// The device's settings page through the engine: answered by the installed presenter with the
// test pattern's controls; with none installed (the command-line program) E_NOTIMPL and the "no
// property pages" report; without video, the "please try again" report.
TEST_F(SourceSetupTest, DevicePropertyPage) {
    const auto errorTexts = [&] {
        std::vector<std::wstring> out;
        for (const auto& s : sink.take())
            if (s.event == L"Error") out.push_back(s.text2 + L": " + s.text1);  // title: message
        return out;
    };
    newGraph();
    ASSERT_EQ(previewVideo(), 0);
    sink.take();
    EXPECT_EQ(core->ShowPropertyPage(true), E_NOTIMPL);
    EXPECT_EQ(errorTexts(), std::vector<std::wstring>{
        L"Device Settings: Problem showing device properties. The device does not expose any property pages."});

    std::vector<std::string> shown;
    capdev::SetDeviceSettingsPresenter([&](const std::string& device, std::vector<capdev::PictureControl>& controls) {
        shown.push_back(device + " " + std::to_string(controls.size()));
        return false;
    });
    EXPECT_EQ(core->ShowPropertyPage(true), S_OK);
    capdev::SetDeviceSettingsPresenter({});
    EXPECT_EQ(shown, std::vector<std::string>{"Halvane Test Pattern 3"});
    EXPECT_TRUE(errorTexts().empty());

    config.hasVideo = false;
    apply();
    sink.take();
    EXPECT_EQ(core->ShowPropertyPage(true), static_cast<HRESULT>(0x80000008));
    EXPECT_EQ(errorTexts(), std::vector<std::wstring>{L"Device Settings: Problem showing device properties. Please try again"});
}

// Names that are not devices the managers list never reach a device: nothing is opened or made.
TEST_F(SourceSetupTest, OnlyListedDevicesAreOpened) {
    for (const std::wstring& name : {std::wstring(L"/dev/video0"), std::wstring(L"file:'out.raw'"), std::wstring(L"No Such Camera")}) {
        newGraph();
        com_ptr<IBaseFilter> source;
        long code = 0;
        try {
            core->SetupVideoSourceForPreview(name, &source);
        } catch (long c) {
            code = c;
        }
        EXPECT_EQ(code, -114);
        EXPECT_EQ(core->SetupAudioSourceForPreview(name, &source, L"", false), -115);
        com_ptr<IBaseFilter> none;
        EXPECT_TRUE(FAILED(Peer::Graph(*core)->FindFilterByName(L"SOURCE", none.out())));
        EXPECT_TRUE(FAILED(Peer::Graph(*core)->FindFilterByName(L"AUDIO SOURCE", none.out())));
        EXPECT_EQ(core->TWRefreshVideoDevicesList(name), -114);
        EXPECT_EQ(core->TWRefreshAudioDevicesList(name), -115);
        EXPECT_FALSE(std::filesystem::exists("out.raw"));
    }
    EXPECT_EQ(core->TWRefreshVideoDevicesList(kPattern), S_OK);
    EXPECT_EQ(core->TWRefreshAudioDevicesList(kTone), S_OK);
}

// One reader callback reaches every multiplexer of the session in order; the interval is computed
// in 64 bits; a missing multiplexer ends the set-up with -117; two engines keep their own timecode.
TEST_F(SourceSetupTest, TimecodeToTheMultiplexers) {
    TWCore::CTimecodeManager& manager = core->TimecodeManager();
    std::vector<std::string> order;
    for (const char* name : {"Mux", "Mux1", "Mux2"})
        manager.Register([&order, name](long long time, char* tc) {
            order.push_back(std::string(name) + "@" + std::to_string(time) + " " + tc);
        });
    int64_t time = 400000;
    char text[] = "00:00:01:02";
    manager.ReaderFunction()(&time, reinterpret_cast<unsigned char*>(text));
    EXPECT_EQ(order, (std::vector<std::string>{"Mux@400000 00:00:01:02", "Mux1@400000 00:00:01:02", "Mux2@400000 00:00:01:02"}));
    TWCore::CTimecodeManager::TCReaderCallback(nullptr, &time, reinterpret_cast<unsigned char*>(text));
    EXPECT_EQ(order.size(), 3u);

    RecordingSink otherSink;
    CorePtr other(new TWCore::TidewellCore(&otherSink));
    int theirs = 0;
    other->TimecodeManager().Register([&](long long, char*) { ++theirs; });
    manager.ReaderFunction()(&time, reinterpret_cast<unsigned char*>(text));
    EXPECT_EQ(theirs, 0);
    EXPECT_EQ(order.size(), 6u);
    manager.Unregister();

    // The session's multiplexers, configured with device timecode from the pattern's reader.
    struct Case {
        uint8_t frames;
        double fps;
    } intervals[] = {{15, 15}, {1, 29.97}, {255, 1}};
    for (const auto& c : intervals) {
        config.videoinfo.timecode = true;
        config.videoinfo.timecodeinfo.deviceTimecode = true;
        config.videoinfo.timecodeinfo.systemTimecode = true;
        config.videoinfo.timecodeinfo.frameInterval = c.frames;
        config.videoinfo.frameRate = c.fps;
        config.videoinfo.encVideoInfo = {{400, 320, 240}, {300, 160, 120}, {200, 160, 120}};
        apply();
        newGraph();
        com_ptr<IBaseFilter> source;
        ASSERT_EQ(core->SetupVideoSourceForPreview(kPattern, &source), S_OK);
        for (const wchar_t* name : {L"Mux", L"Mux1", L"Mux2"}) {
            com_ptr<IBaseFilter> mux;
            ASSERT_EQ(BrixFlvSDK::FlvMuxCreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(mux.out())), S_OK);
            ASSERT_EQ(Peer::Graph(*core)->AddFilter(mux, name), S_OK);
        }
        const GUID* category = &PIN_CATEGORY_CAPTURE;
        EXPECT_EQ(core->ConfigureTimecodeSettings(&source, &category), S_OK);
        EXPECT_EQ(category, nullptr);
        EXPECT_EQ(manager.Count(), 3u);
        manager.Unregister();
    }
    EXPECT_EQ(TWCore::TimecodeInterval(15, 15), 10000000);
    EXPECT_EQ(TWCore::TimecodeInterval(1, 29.97), 333667);
    EXPECT_EQ(TWCore::TimecodeInterval(255, 1), 2550000000LL);

    com_ptr<IBaseFilter> mux1;
    ASSERT_EQ(Peer::Graph(*core)->FindFilterByName(L"Mux1", mux1.out()), S_OK);
    ASSERT_EQ(Peer::Graph(*core)->RemoveFilter(mux1), S_OK);
    com_ptr<IBaseFilter> source;
    ASSERT_EQ(Peer::Graph(*core)->FindFilterByName(L"SOURCE", source.out()), S_OK);
    long code = 0;
    try {
        core->ConfigureTimecodeSettings(&source, nullptr);
    } catch (long c) {
        code = c;
    }
    EXPECT_EQ(code, -117);

    config.videoinfo.frameRate = 0;
    apply();
    code = 0;
    try {
        core->ConfigureTimecodeSettings(&source, nullptr);
    } catch (long c) {
        code = c;
    }
    EXPECT_EQ(code, -117);
}

}  // namespace
