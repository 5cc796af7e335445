// The preview chains on the real graph with the built-in devices: which filter feeds which, by
// name, in the preview and the encoding shape; failures that leave no half chain; the sound level
// meter; the removal of both chains; the output preview selection and the H.264 encoder's settings
// through a recording encoder.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "common/scoped_env.h"
#include "engine/control_peer.h"
#include "engine/engine_test_support.h"
#include "engine/graphs/filter_factories.h"
#include "engine/core/graph_probe.h"
#include "audio_encoders/mp3_filter.h"
#include "filters/audio_level.h"
#include "graph/published_ids.h"
#include "graph/test_filters.h"
#include "video_encoders/h264_encoder_interfaces.h"

namespace {

using namespace engine_test;
using kaze::com_ptr;
using Peer = TWCore::TidewellCoreTestPeer;
using test_support::ScopedEnv;

// Drives a real core through preview set-up, chain removal, encoder settings and requests to a
// running session, then judges the outcome from outside. The evidence comes from three places:
// filter names in the graph, events in the recording sink, and the calls kept by a recording
// encoder. The fixture prepares a core, a configuration and a graph, and the tests then swap
// factories or rebuild the graph to reach a given case. Edits to the fixture's configuration reach
// the core only through apply(). The sink must be drained before a step whose messages are to be
// checked alone.
const std::wstring kPattern = L"Halvane Test Pattern";
const std::wstring kTone = L"Halvane Test Tone";

// Shared by the factory function and the tests, so a test sets it right before each set-up it
// wants to fail; what an earlier set-up left behind does not count.
std::atomic<int> g_renderersLeft{0};
// Real renderers while g_renderersLeft lasts, then pinless ones.
HRESULT RenderersThenPinless(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
    // The comparison uses the value before the decrement: with 1, the first call sees 1 and gets a
    // real renderer, the second sees 0 and gets a pinless one. Further calls push the counter
    // below zero and stay pinless.
    if (g_renderersLeft-- > 0) return BrixFlvSDK::CreateInstance_NullRenderer(clsid, outer, context, iid, out);
    return MakePinless(out);
}

// An H.264 encoder that records what it is given and refuses one setter on request.
class RecordingH264 : public graph_test::TestFilter, public brixds::IH264Compressor {
public:
    RecordingH264() : TestFilter(nullptr, L"h264") {}

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        // Only the compressor interface is answered here; other ids go to TestFilter, so the
        // object still works as an ordinary filter in the graph.
        if (ppv && iid == brixds::IID_H264Compressor) {
            *ppv = static_cast<brixds::IH264Compressor*>(this);
            // COM hands out an interface pointer together with a reference. Without this the
            // caller's Release would take away a reference that somebody else holds.
            AddRef();
            return S_OK;
        }
        return TestFilter::QueryInterface(iid, ppv);
    }
    // References taken through either base class end up in TestFilter's single count, so the
    // object lives until both kinds of holder have let go.
    ULONG AddRef() override { return TestFilter::AddRef(); }
    ULONG Release() override { return TestFilter::Release(); }

    HRESULT set_OutputStreams(int n) override { return record("streams", n); }
    HRESULT set_TargetBitRates(int n, int* kbps) override { return record("bitrates", n, kbps); }
    // Gives back what the last dynamic change stored, 0 before the first one. The -1 for other
    // streams lets a test notice when the wrong stream was asked for.
    HRESULT get_TargetBitRate(int stream, int* kbps) override {
        *kbps = stream == 0 ? dynamicKbps : -1;
        return S_OK;
    }
    // The rate is stored before record() runs, so it is kept even when "dynamic" is the refused
    // setter. The stream index and the flag are not recorded.
    HRESULT set_TargetBitRatesDynamic(int, int* kbps, bool) override {
        dynamicKbps = *kbps;
        return record("dynamic", *kbps);
    }
    // The call list holds integers only, so the fractional rates go into `rates` and the entry
    // itself carries just the number of streams.
    HRESULT set_FrameRates(int n, double* fps) override {
        rates.assign(fps, fps + n);
        return record("framerates", n);
    }
    // Getters without a recorded value answer E_NOTIMPL and leave their output arguments
    // unwritten.
    HRESULT get_FrameRate(int, double*) override { return E_NOTIMPL; }
    HRESULT set_OutputFrameRateDynamic(int, int percent) override { return record("fps", percent); }
    HRESULT get_EncoderFramerateCurr(double&) override { return E_NOTIMPL; }
    HRESULT get_EncoderFramerateAvg(double&) override { return E_NOTIMPL; }
    HRESULT get_EncoderDroppedFrameCurr(double&) override { return E_NOTIMPL; }
    HRESULT get_EncoderDroppedFrameAvg(double&) override { return E_NOTIMPL; }
    // Sizes are flattened to width, height pairs. The count 2 * n is passed explicitly, because
    // the default would copy only n integers: two streams of 320x240 and 160x120 give {2, 320,
    // 240, 160, 120}.
    HRESULT set_OutputVideoSizes(int n, tSize* sizes) override {
        std::vector<int> flat;
        for (int i = 0; i < n; ++i) flat.insert(flat.end(), {sizes[i].width, sizes[i].height});
        return record("sizes", n, flat.data(), 2 * n);
    }
    HRESULT set_KeyFrameIntervals(int n, int* frames) override { return record("keyframes", n, frames); }
    HRESULT get_KeyFrameInterval(int, int*) override { return E_NOTIMPL; }
    // The enum values are copied into integers first, since record() reads its list through an int
    // pointer.
    HRESULT set_Profiles(int n, H264Profiles* profiles) override {
        std::vector<int> v(profiles, profiles + n);
        return record("profiles", n, v.data());
    }
    HRESULT get_Profile(int, H264Profiles*) override { return E_NOTIMPL; }
    HRESULT set_Levels(int n, H264Levels* levels) override { return record("levels", n, levels); }
    HRESULT get_Level(int, H264Levels*) override { return E_NOTIMPL; }
    HRESULT set_PreviewIndex(int stream) override { return record("preview", stream); }
    HRESULT get_AVCDecoderConfig(int, unsigned char**, int*) override { return E_NOTIMPL; }

    std::string refuse;  // the setter that answers E_INVALIDARG
    // Setter name and arguments in the order of the calls. Refused calls are entered too, so the
    // last entry shows where a sequence stopped.
    std::vector<std::pair<std::string, std::vector<int>>> calls;
    std::vector<double> rates;
    int dynamicKbps = 0;

private:
    // Builds an entry from n followed by the values: `count` of them when it is given, otherwise
    // n. Three bitrates thus become {3, 400, 200, 100}, and a call without a list becomes {n}. The
    // entry is added before the refusal is decided.
    HRESULT record(const std::string& what, int n, const int* values = nullptr, int count = -1) {
        std::vector<int> v{n};
        if (values) v.insert(v.end(), values, values + (count < 0 ? n : count));
        calls.emplace_back(what, v);
        return what == refuse ? E_INVALIDARG : S_OK;
    }
};

// A borrowed pointer that holds no reference. It is usable only while the test keeps its own
// com_ptr to the same filter, and the next factory call overwrites it.
RecordingH264* g_lastH264 = nullptr;
HRESULT RecordingH264Factory(IUnknown*, REFIID iid, void** out) {
    com_ptr<RecordingH264> f;
    f.attach(new RecordingH264());
    // Taken before the local com_ptr lets go on return; from then on the reference that
    // QueryInterface gave the caller keeps the object alive.
    g_lastH264 = f.get();
    return f->QueryInterface(iid, out);
}

// Googletest builds a new fixture for each test, so the core, sink and configuration start afresh,
// while the factory counter and the last encoder pointer are globals that carry over.
class PreviewChainsTest : public ::testing::Test {
protected:
    // The configuration is filled and applied before the graph is created, so every test starts in
    // mode 1 with the pattern and the tone as its devices.
    void SetUp() override {
        ASSERT_EQ(core->TWInit(), S_OK);
        config.ApplyDefaults();
        config.hasVideo = true;
        config.videoinfo.deviceName = kPattern;
        config.videoinfo.frameRate = 30;
        config.videoinfo.inputSize = {320, 240};
        config.videoinfo.format = 2;
        // The encoder test derives its expected lists from these settings: level 3.1 is expected
        // as 31, and the three stream entries below give lists of three.
        config.videoinfo.encoderSettings.h264 = {2, 3.1f, 1};
        config.videoinfo.encVideoInfo = {{400, 320, 240}, {200, 160, 120}, {100, 160, 120}};
        config.hasAudio = true;
        config.audioinfo.deviceName = kTone;
        config.audioinfo.sampleRate = 22050;
        config.audioinfo.channels = 2;
        config.audioinfo.format = 1;
        config.audioinfo.bitrate = 64;
        apply();
        newGraph(1);
    }
    void apply() { core->TWSetConfig(config); }
    // Mode 1 gives the preview shape, mode 2 the encoding shape. The old graph is removed first,
    // so filters from an earlier case cannot show up in the names; a source has to be set up again
    // afterwards.
    void newGraph(int mode) {
        Peer::RemoveGraph(*core);
        ASSERT_EQ(Peer::CreateGraph(*core), S_OK);
        Peer::SetMode(*core, mode);
        Peer::DeviceTypes(*core, 1, 1);
    }
    // Set-up can report a failure by throwing a long. It is turned into a test failure here, and
    // the caller then receives whatever `source` holds, which is why the chain test asserts on it.
    com_ptr<IBaseFilter> videoSource() {
        com_ptr<IBaseFilter> source;
        try {
            // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns
            // void.
            EXPECT_EQ(core->SetupVideoSourceForPreview(kPattern, &source), S_OK);
        } catch (long code) {
            ADD_FAILURE() << "video source set-up threw " << code;
        }
        return source;
    }
    // The result of the lookup is not checked: the pointer starts out null, and callers read null
    // as "no such filter".
    com_ptr<IBaseFilter> find(const std::wstring& name) {
        com_ptr<IBaseFilter> f;
        Peer::Graph(*core)->FindFilterByName(name.c_str(), f.out());
        return f;
    }
    // The filter feeding `name`'s first input pin.
    std::wstring upstream(const std::wstring& name) {
        // The failures stay apart in the test output: "<missing>" means no filter of that name,
        // "<no input>" one without input pins, and "<unconnected>" from the probe an input pin
        // with no peer.
        const com_ptr<IBaseFilter> f = find(name);
        if (!f) return L"<missing>";
        const std::vector<std::wstring> inputs = PeersOf(f, PINDIR_INPUT);
        return inputs.empty() ? L"<no input>" : inputs.front();
    }
    std::vector<std::wstring> names() { return FilterNames(Peer::Graph(*core)); }
    // Empties the sink as a side effect, so entries of other events are gone after the call. Text
    // up to and including the first " : " is cut off (3 characters for the separator), which keeps
    // the leading part out of the comparison; text without it stays whole.
    std::vector<std::wstring> log(const wchar_t* event) {
        std::vector<std::wstring> out;
        for (const auto& s : sink.take())
            if (s.event == event) out.push_back(s.text1.substr(s.text1.find(L" : ") == std::wstring::npos ? 0 : s.text1.find(L" : ") + 3) + s.text2);
        return out;
    }

    // Declared before the core, which is given its address: members are destroyed in reverse
    // order, so the sink outlives the core that reports to it.
    RecordingSink sink;
    CorePtr core{new TWCore::TidewellCore(&sink)};
    TWCore::tTidewellCoreConfig config;
};

// A source that does not deliver planar 4:2:0 gets "YV12" before "Input RGB", in both shapes.
TEST_F(PreviewChainsTest, ChainsByName) {
    struct Case {
        const char* subtypes;
        bool yv12;
    } cases[] = {{"YUY2", true}, {"", true}, {"I420", false}};
    for (const auto& c : cases) {
        // Has to be in place before the source is set up, and stays for both modes of this case.
        ScopedEnv formats("HALVANE_TEST_VIDEO_SUBTYPES", c.subtypes);
        for (int mode : {1, 2}) {
            SCOPED_TRACE(std::string(c.subtypes) + " mode " + std::to_string(mode));
            newGraph(mode);
            const com_ptr<IBaseFilter> source = videoSource();
            ASSERT_TRUE(source);
            // The need for a conversion is already settled by the source set-up, before any
            // preview chain exists.
            ASSERT_EQ(Peer::NeedYV12(*core), c.yv12);
            ASSERT_EQ(core->SetupVideoPreview(source), S_OK);
            // In the preview shape one conversion sits ahead of the tee and both renderers share
            // its output, hence no "Output RGB".
            if (mode == 1) {
                EXPECT_EQ(upstream(L"Input RGB"), c.yv12 ? L"YV12" : L"SOURCE");
                if (c.yv12) {
                    EXPECT_EQ(upstream(L"YV12"), L"SOURCE");
                }
                EXPECT_EQ(upstream(L"Video Tee"), L"Input RGB");
                EXPECT_EQ(upstream(L"Input Video Renderer"), L"Video Tee");
                EXPECT_EQ(upstream(L"Output Video Renderer"), L"Video Tee");
                EXPECT_FALSE(find(L"Output RGB"));
            } else {
                // In the encoding shape the tee splits the source's own format, so each renderer's
                // branch converts for itself behind it.
                EXPECT_EQ(upstream(L"Video Tee"), L"SOURCE");
                EXPECT_EQ(upstream(L"Input RGB"), c.yv12 ? L"YV12" : L"Video Tee");
                if (c.yv12) {
                    EXPECT_EQ(upstream(L"YV12"), L"Video Tee");
                }
                EXPECT_EQ(upstream(L"Input Video Renderer"), L"Input RGB");
                // The output side has a conversion of its own under the next free name.
                EXPECT_EQ(upstream(L"Output RGB"), c.yv12 ? L"YV121" : L"Video Tee");
                EXPECT_EQ(upstream(L"Output Video Renderer"), L"Output RGB");
            }
        }
    }
}

// A renderer that cannot connect: its exact text on the display log, and none of the filters the
// set-up added stays in the graph.
TEST_F(PreviewChainsTest, FailingRendererLeavesNoHalfChain) {
    ScopedEnv formats("HALVANE_TEST_VIDEO_SUBTYPES", "YUY2");
    Peer::Factories(*core).nullRenderer = RenderersThenPinless;
    // `renderers` is the number of working renderers handed out: with 0 the input side already
    // fails, with 1 the input side connects and the output side fails.
    struct Case {
        int mode, renderers;
        const wchar_t* text;
    } cases[] = {{1, 0, L"Error connecting input preview renderer filter."},
                 {2, 0, L"Error connecting input preview renderer filter."},
                 {1, 1, L"Error connecting output preview renderer filter."},
                 {2, 1, L"Error connecting output preview renderer filter."}};
    for (const auto& c : cases) {
        // Packs both values into one number for the failure message: 21 is mode 2 with one working
        // renderer.
        SCOPED_TRACE(c.mode * 10 + c.renderers);
        newGraph(c.mode);
        const com_ptr<IBaseFilter> source = videoSource();
        // Drops the messages of the source set-up, so that the comparison below sees only those of
        // the preview.
        sink.take();
        g_renderersLeft = c.renderers;
        // The two sides report differently: a failure on the input side comes back as -105, one on
        // the output side as E_FAIL.
        EXPECT_EQ(core->SetupVideoPreview(source), c.renderers ? E_FAIL : -105);
        EXPECT_EQ(log(L"DisplayLog"), std::vector<std::wstring>{c.text});
        // With one working renderer the complete input chain has been built by the time the output
        // side fails, and it has to go as well. Only the source, added by the separate call,
        // remains.
        EXPECT_EQ(names(), std::vector<std::wstring>{L"SOURCE"});
    }
    // The input chain alone, in both shapes, with the failure returned as it came.
    for (int mode : {1, 2}) {
        newGraph(mode);
        const com_ptr<IBaseFilter> source = videoSource();
        // Set again for each mode, because the previous set-up has taken the counter below zero.
        g_renderersLeft = 0;
        EXPECT_TRUE(FAILED(core->SetupInputVideoPreview(source, &PIN_CATEGORY_CAPTURE)));
        EXPECT_EQ(names(), std::vector<std::wstring>{L"SOURCE"});
    }
}

// The level meter behind a tee, its settings applied; the encoder fed from the same tee; an
// encoder that cannot connect gives -115 and leaves no tee; both chains removed.
TEST_F(PreviewChainsTest, SoundChainAndRemoval) {
    const com_ptr<IBaseFilter> video = videoSource();
    ASSERT_EQ(core->SetupVideoPreview(video), S_OK);
    com_ptr<IBaseFilter> sound;
    ASSERT_EQ(core->SetupAudioSourceForPreview(kTone, &sound, L"", false), S_OK);
    // The sound source's name is read from the graph instead of being written out, so the check
    // does not depend on what the set-up calls it.
    const std::wstring start = NameOf(sound);
    ASSERT_EQ(core->SetupAudioPreview(sound), S_OK);
    EXPECT_EQ(upstream(L"Audio Tee"), start);
    EXPECT_EQ(upstream(L"Audio Monitor"), L"Audio Tee");
    com_ptr<brixds::IAudioLevel> level;
    ASSERT_EQ(find(L"Audio Monitor")->QueryInterface(brixds::IID_IAudioLevel, reinterpret_cast<void**>(level.out())), S_OK);
    uint32_t flags = 0, off = 0, low = 0, mid = 0, high = 0, color = 0;
    int32_t segment = 0;
    // The meter is read back through its own interface, which shows that the set-up passed the
    // settings on and did not merely connect the filter.
    level->get_flags(0, &flags);
    level->get_color(0, &off, &low, &mid, &high);
    level->get_segment(0, &segment, &color);
    EXPECT_EQ(flags, 0x103u);
    EXPECT_EQ(std::vector<uint32_t>({off, low, mid, high}), std::vector<uint32_t>({222, 208, 340, 420}));
    EXPECT_EQ(segment, 4);
    EXPECT_EQ(color, 135u);

    // Removing the video chain takes the source and its tee along but must not touch the sound
    // chain in the same graph.
    core->RemoveVideoPreviewGraph();
    const auto left = names();
    EXPECT_EQ(std::count(left.begin(), left.end(), L"SOURCE"), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), L"Video Tee"), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), L"Audio Monitor"), 1);
    core->RemoveAudioPreviewGraph();
    // An empty list means the sound source went too, not just the tee and the meter.
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(core->RemoveAudioPreviewGraph(), S_OK);  // nothing left to remove

    // Encoding: the sound encoder and the meter both behind the tee.
    newGraph(2);
    ASSERT_EQ(core->SetupAudioSourceForPreview(kTone, &sound, L"", false), S_OK);
    com_ptr<IBaseFilter> encoder;
    ASSERT_EQ(BrixFlvSDK::MP3TransCreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(encoder.out())), S_OK);
    // Both ends of a direct connection must belong to the same graph, so the encoder is added
    // before the set-up that links it to the tee.
    ASSERT_EQ(Peer::Graph(*core)->AddFilter(encoder, L"Audio Encoder"), S_OK);
    ASSERT_EQ(core->SetupAudioPreview2(sound, encoder), S_OK);
    EXPECT_EQ(upstream(L"Audio Encoder"), L"Audio Tee");
    EXPECT_EQ(upstream(L"Audio Monitor"), L"Audio Tee");

    newGraph(2);
    ASSERT_EQ(core->SetupAudioSourceForPreview(kTone, &sound, L"", false), S_OK);
    com_ptr<IBaseFilter> pinless;
    // A filter without pins gives the tee nothing to connect to, which forces the failure at
    // exactly the encoder step.
    ASSERT_EQ(MakePinless(reinterpret_cast<void**>(pinless.out())), S_OK);
    ASSERT_EQ(Peer::Graph(*core)->AddFilter(pinless, L"Audio Encoder"), S_OK);
    sink.take();
    EXPECT_EQ(core->SetupAudioPreview2(sound, pinless), -115);
    EXPECT_FALSE(find(L"Audio Tee"));
    EXPECT_FALSE(find(L"Audio Monitor"));
    const auto files = log(L"FileLog");
    // Exactly one line is expected, and the search looks for the failed call inside it, so the
    // text around the call is left open.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].find(L"ConnectDirect(m_pGraphBuilder, pFilterTee, pAudioEncoder)"), std::wstring::npos);
}

// Only a source of a changed format is rebuilt; without its decoder the session is told and the
// graph stays stopped.
TEST_F(PreviewChainsTest, FormatChangeWithoutDecoder) {
    sink.take();
    EXPECT_EQ(core->OnCmdDynamicFormatChange(), -140);
    // Taken once and scanned for both events, because a second take() would find the sink already
    // empty.
    const auto statuses = sink.take();
    bool error = false, restarted = false;
    for (const auto& s : statuses) {
        error |= s.event == L"Error";
        restarted |= s.event == L"Graph.Stopped.FormatChanged";
    }
    EXPECT_TRUE(error);
    EXPECT_FALSE(restarted);
}

// The H.264 encoder's settings from the session, each refused setter with its code and its log
// text, and the output preview selection checked against the streams.
TEST_F(PreviewChainsTest, H264EncoderThroughTheFactoryTable) {
    Peer::Factories(*core).h264Encoder = RecordingH264Factory;
    com_ptr<IBaseFilter> h264;
    // The test creates its encoder through the same table entry it has just replaced, so the swap
    // itself is exercised too.
    ASSERT_EQ(Peer::Factories(*core).h264Encoder(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(h264.out())), S_OK);
    // Stays valid for the rest of the test because `h264` holds a reference.
    RecordingH264* recorder = g_lastH264;
    EXPECT_EQ(core->OnCmdChangePreview(2), -101);  // not in the graph yet
    ASSERT_EQ(Peer::Graph(*core)->AddFilter(h264, L"H264 Compressor"), S_OK);

    ASSERT_EQ(core->ChangeVideoSettings(), S_OK);
    using Calls = std::vector<std::pair<std::string, std::vector<int>>>;
    // Order matters as much as content here: the stream count goes first, then the lists. Each
    // list begins with the number of streams. The key frame interval is in frames, 60 at 30 frames
    // a second being two seconds, and the sizes are width, height pairs.
    EXPECT_EQ(recorder->calls, (Calls{{"streams", {3}},
                                      {"bitrates", {3, 400, 200, 100}},
                                      {"profiles", {3, 1, 1, 1}},
                                      {"levels", {3, 31, 31, 31}},
                                      {"framerates", {3}},
                                      {"keyframes", {3, 60, 60, 60}},
                                      {"sizes", {3, 320, 240, 160, 120, 160, 120}}}));
    EXPECT_EQ(recorder->rates, (std::vector<double>{30, 30, 30}));

    // Bitrates, profiles and levels have codes of their own, while the last three setters share
    // E_FAIL and can be told apart only by the logged text.
    struct Refusal {
        const char* setter;
        HRESULT code;
        const wchar_t* text;
    } refusals[] = {
        {"bitrates", -126, L"pH264Interface->set_TargetBitRates((int)nStreams,pListBitrates)"},
        {"profiles", -128, L"pH264Interface->set_Profiles((int)nStreams, pListProfiles)"},
        {"levels", -129, L"pH264Interface->set_Levels((int)nStreams,pListLevels)"},
        {"framerates", E_FAIL, L"pH264Interface->set_FrameRates((int)nStreams,pListFrameRates)"},
        {"keyframes", E_FAIL, L"pH264Interface->set_KeyFrameIntervals((int)nStreams,pListKeyFrameInterval)"},
        {"sizes", E_FAIL, L"pH264Interface->set_OutputVideoSizes((int)nStreams, pListOutputSizes)"},
    };
    for (const auto& r : refusals) {
        recorder->refuse = r.setter;
        // Cleared for each refusal, so the last entry belongs to this run.
        recorder->calls.clear();
        sink.take();
        EXPECT_EQ(core->ChangeVideoSettings(), r.code) << r.setter;
        EXPECT_EQ(recorder->calls.back().first, r.setter);  // nothing after the refusal
        EXPECT_EQ(log(L"FileLog"), std::vector<std::wstring>{std::wstring(L"Failed with error 80000003:") + r.text});
    }
    // Lets all setters succeed again for the cases that follow.
    recorder->refuse.clear();

    // Level 1b goes as 16; no level, or no profile, is refused before any list is sent.
    const auto streams = config.videoinfo.encVideoInfo;
    // Levels are sent as ten times their value, 3.1 as 31 and 1.6 as 16. The stream is made small
    // to match: 176x144 is 11 by 9 macroblocks, and at 15 frames a second that is 1485, just what
    // level 1b allows.
    config.videoinfo.encoderSettings.h264.level = 1.6f;
    config.videoinfo.frameRate = 15;
    config.videoinfo.encVideoInfo = {{100, 176, 144}};
    apply();
    recorder->calls.clear();
    ASSERT_EQ(core->ChangeVideoSettings(), S_OK);
    // Index 3 is the levels entry, after streams, bitrates and profiles; {1, 16} is one stream
    // followed by its level.
    EXPECT_EQ(recorder->calls[3], (std::pair<std::string, std::vector<int>>{"levels", {1, 16}}));
    // The ordinary rate and streams come back, so that the next refusals can only be due to the
    // profile or the level.
    config.videoinfo.frameRate = 30;
    config.videoinfo.encVideoInfo = streams;
    // Each pair spoils one setting and leaves the other usable: first the level, then the profile.
    for (auto bad : {std::pair<int, float>{2, -1.0f}, std::pair<int, float>{3, 3.1f}}) {
        config.videoinfo.encoderSettings.h264.profile = bad.first;
        config.videoinfo.encoderSettings.h264.level = bad.second;
        apply();
        recorder->calls.clear();
        EXPECT_EQ(core->ChangeVideoSettings(), E_FAIL);
        EXPECT_TRUE(recorder->calls.empty());
    }

    // The controller's changes reach the first stream; the frame rate stays within 50..100 percent.
    EXPECT_EQ(core->SetVideoBitrateDynamic(0, 250), S_OK);
    int kbps = 0;
    // The recorder answers -1 for streams other than 0, so 250 shows that the 2 passed here is not
    // used as the encoder's stream index.
    EXPECT_EQ(core->GetCurrentVideoBitrate(2, &kbps), S_OK);
    EXPECT_EQ(kbps, 250);
    recorder->calls.clear();
    // The two ends behave differently: 30 is raised to 50 and sent, while 101 is refused and never
    // reaches the encoder, which leaves one recorded call.
    EXPECT_EQ(core->SetVideoOutputFPSDynamic(0, 30), S_OK);
    EXPECT_EQ(core->SetVideoOutputFPSDynamic(0, 101), E_FAIL);
    EXPECT_EQ(recorder->calls, (Calls{{"fps", {50}}}));

    // The output preview: stream 2 reaches the encoder, 3 and beyond are refused.
    recorder->calls.clear();
    // The configuration again has three streams with indexes 0 to 2, so 2 is the last valid one.
    EXPECT_EQ(core->OnCmdChangePreview(2), S_OK);
    EXPECT_EQ(core->OnCmdChangePreview(3), E_INVALIDARG);
    EXPECT_EQ(core->OnCmdChangePreview(11), E_INVALIDARG);
    EXPECT_EQ(core->OnCmdChangePreview(-1), E_INVALIDARG);
    EXPECT_EQ(recorder->calls, (Calls{{"preview", {2}}}));
}

// Requests 6 to 9 reach the running session: the preview selection with its answer, the
// auto-adjust and DVR records written into the configuration, null records only logged; request 6
// replaces the auto-adjust controller, stops it with a buffer size of 0, and the stop ends it.
TEST_F(PreviewChainsTest, DynamicRequestsWhileRunning) {
    config.hasAudio = false;
    config.hasVideo = false;
    // Off at the start, so that a controller seen later can only come from request 6.
    config.videoinfo.autoAdjust = false;
    apply();
    com_ptr<IBaseFilter> h264;
    ASSERT_EQ(RecordingH264Factory(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(h264.out())), S_OK);
    RecordingH264* recorder = g_lastH264;
    ASSERT_EQ(Peer::Graph(*core)->AddFilter(h264, L"H264 Compressor"), S_OK);
    // Without capture sources the graph runs as it is; without video the session has one stream.
    ASSERT_EQ(core->TWRun(), S_OK);
    // The run is confirmed by an event, and the requests below are meant for a session that is
    // already running.
    ASSERT_TRUE(sink.wait_for(L"Graph.Run.Success"));

    // With a single stream 0 is the only valid index, and it is the one selection expected at the
    // encoder in the end.
    int32_t index = 0;
    EXPECT_EQ(core->TWDynamicRequest(7, &index), S_OK);
    index = 11;
    EXPECT_EQ(core->TWDynamicRequest(7, &index), E_INVALIDARG);
    EXPECT_EQ(core->TWDynamicRequest(7, nullptr), S_OK);

    TWCore::tTidewellCoreConfig::tAutoAdjustInfo adjust{};
    adjust.maxBufferSize = 3;
    adjust.dropFrames = true;
    adjust.minVideoBitrate = 150;
    EXPECT_EQ(core->TWDynamicRequest(6, &adjust), S_OK);
    // A copy of the configuration at this moment. It does not follow later requests, so it is
    // fetched again after each one that is checked.
    auto now = Peer::Config(*core);
    EXPECT_TRUE(now.videoinfo.autoAdjust);
    EXPECT_EQ(now.videoinfo.autoAdjustInfo.maxBufferSize, 3);
    EXPECT_TRUE(now.videoinfo.autoAdjustInfo.dropFrames);
    EXPECT_EQ(now.videoinfo.autoAdjustInfo.minVideoBitrate, 150);
    EXPECT_TRUE(Peer::HasAutoAdjust(*core));
    EXPECT_EQ(core->TWDynamicRequest(6, &adjust), S_OK);  // replaced by a new controller
    EXPECT_TRUE(Peer::HasAutoAdjust(*core));
    adjust.maxBufferSize = 0;  // off: the controller stops; the last values stay
    EXPECT_EQ(core->TWDynamicRequest(6, &adjust), S_OK);
    EXPECT_FALSE(Peer::HasAutoAdjust(*core));
    now = Peer::Config(*core);
    EXPECT_FALSE(now.videoinfo.autoAdjust);
    // The 0 that switches the controller off is not stored; the 3 from the earlier request
    // survives.
    EXPECT_EQ(now.videoinfo.autoAdjustInfo.maxBufferSize, 3);
    adjust.maxBufferSize = 2;  // on again until the session stops
    EXPECT_EQ(core->TWDynamicRequest(6, &adjust), S_OK);
    EXPECT_TRUE(Peer::HasAutoAdjust(*core));

    TWCore::tTidewellCoreConfig::tDVRInfo dvr{};
    dvr.startRecNow = true;
    dvr.maxLen = 3600;
    EXPECT_EQ(core->TWDynamicRequest(8, &dvr), S_OK);
    now = Peer::Config(*core);
    EXPECT_TRUE(now.rtmpinfo.dvr);
    EXPECT_TRUE(now.rtmpinfo.dvrInfo.startRecNow);
    EXPECT_EQ(now.rtmpinfo.dvrInfo.maxLen, 3600);
    EXPECT_EQ(core->TWDynamicRequest(9, nullptr), S_OK);
    EXPECT_EQ(core->TWDynamicRequest(6, nullptr), S_OK);

    EXPECT_EQ(core->TWStop(), S_OK);
    EXPECT_FALSE(Peer::HasAutoAdjust(*core));
    using Calls = std::vector<std::pair<std::string, std::vector<int>>>;
    // One entry for the whole session: neither index 11 nor the null request got through to the
    // encoder, and the controllers that came and went sent it nothing.
    EXPECT_EQ(recorder->calls, (Calls{{"preview", {0}}}));
}

}  // namespace
