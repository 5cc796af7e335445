// Encoding statistics and stream metadata: the per-stream figures from the session's
// multiplexers, stream data rates, the server message byte for byte, and the keys every
// multiplexer receives.
#include <gtest/gtest.h>

#include <cstring>

#include "base/formats/ecma_array.h"
#include "capture/source_config.h"
#include "engine/control/stream_metadata.h"
#include "engine/control/video_encoder_values.h"
#include "engine/core/tidewell_core.h"
#include "engine/engine_test_support.h"
#include "engine/graphs/filter_factories.h"
#include "engine/graphs/mux_stream_pin.h"
#include "graph/test_filters.h"
#include "mux/flv_mux_filter.h"
#include "mux/flv_mux_interfaces.h"
#include "mux/flv_reader.h"
#include "video_encoders/h264_encoder_interfaces.h"
#include "video_encoders/vp6_encoder_interfaces.h"

#include "engine/control_peer.h"

namespace {

using namespace engine_test;
using kaze::com_ptr;
using Peer = TWCore::TidewellCoreTestPeer;

// Each test starts from the same small session, one VP6 stream with mono sound, and a core whose
// graph SetUp has just created. A test edits config and calls apply() to hand the change to the
// core. Multiplexers and encoders are not there at the start: a test that needs them adds them
// through Peer::Graph, and several tests first check what the core returns without them.
class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The defaults go in first, so that the values set below win. The metadata is cleared
        // right after, because the message tests compare key lists and leading keys, which entries
        // left by the defaults would upset.
        config.ApplyDefaults();
        config.metadata.clear();
        config.presetName = std::wstring(L"Evening");
        config.hasVideo = true;
        config.videoinfo.deviceName = std::wstring(L"Halvane Test Pattern");
        config.videoinfo.frameRate = 15;
        config.videoinfo.format = 1;
        // The setting counts from zero: 2 means a key frame every 3 seconds, the value the server
        // message test expects under "videokeyframe_frequency".
        config.videoinfo.encoderSettings.vp6.keyframeFrequency = 2;
        config.videoinfo.encVideoInfo = {{200, 320, 240}};
        config.hasAudio = true;
        config.audioinfo.deviceName = std::wstring(L"Halvane Test Tone");
        config.audioinfo.format = 1;
        config.audioinfo.sampleRate = 22050;
        config.audioinfo.channels = 1;
        config.audioinfo.volume = 75;
        config.audioinfo.bitrate = 48;
        core->TWSetConfig(config);
        // The graph must exist before addMuxes or a test adds filters to it. A fatal failure in
        // SetUp makes GoogleTest skip the test body, so no test goes on with a missing graph.
        ASSERT_EQ(Peer::CreateGraph(*core), S_OK);
    }
    // The core works from the configuration it was last given, so call this after an edit and
    // before asking the core for anything. Tests that pass config straight to BuildServerMetadata
    // do not need it.
    void apply() { core->TWSetConfig(config); }
    // Multiplexers "Mux", "Mux1", ... in the graph, their output channels numbered from 11.
    std::vector<com_ptr<IBaseFilter>> addMuxes(size_t n) {
        std::vector<com_ptr<IBaseFilter>> out;
        for (size_t i = 0; i < n; ++i) {
            com_ptr<IBaseFilter> mux;
            EXPECT_EQ(BrixFlvSDK::FlvMuxCreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(mux.out())), S_OK);
            velkor::common::TWString<wchar_t> name;
            // The name comes from the core itself, so the filter stands in the graph under the
            // name the core uses for stream i.
            core->GetMuxNameByIndex(i, name);
            EXPECT_EQ(Peer::Graph(*core)->AddFilter(mux, name.c_str()), S_OK);
            com_ptr<IPin> pin;
            mux->FindPin(L"stream", pin.out());
            com_ptr<BrixFlvSDK::IFlvMuxConfig> muxConfig;
            pin->QueryInterface(BrixFlvSDK::IID_IFlvMuxConfig, reinterpret_cast<void**>(muxConfig.out()));
            // Channels start at 11, not 0, so that code which takes a stream index for a channel
            // number fails the channel look-ups in the metadata test. The callback drops the
            // packet and reports success.
            muxConfig->SetOutputChannel(unsigned(11 + i), [](BrixFlvSDK::tPacket&) { return 0L; });
            // The returned pointers are the test's own references, beside the one the graph takes.
            // Removing a filter from the graph does not free it while the vector holds it, and
            // shrinking the vector takes nothing out of the graph.
            out.push_back(mux);
        }
        return out;
    }
    // The pin and metadata references taken here are released on return and the array comes back
    // as a bare pointer. Callers therefore keep the multiplexer referenced for as long as they
    // read from it.
    static BrixGlint::IEcmaArray* ArrayOf(IBaseFilter* mux) {
        com_ptr<IPin> pin;
        mux->FindPin(L"stream", pin.out());
        com_ptr<BrixGlint::IMetadata> metadata;
        pin->QueryInterface(BrixGlint::IID_IMetadata, reinterpret_cast<void**>(metadata.out()));
        return metadata->GetIEcmArray();
    }
    static std::string StringOf(BrixGlint::IEcmaArray* array, const char* key) {
        char* value = nullptr;
        // The marker keeps a failed look-up apart from a key whose text is empty.
        if (array->GetString(key, &value) != S_OK || !value) return "<none>";
        std::string out = value;
        // The string handed out by GetString belongs to the caller and is released with free, so
        // it is copied first.
        std::free(value);
        return out;
    }

    // Members are destroyed in reverse order, so the sink must stay declared before the core: the
    // core was given its address and has to go first.
    RecordingSink sink;
    CorePtr core{new TWCore::TidewellCore(&sink)};
    TWCore::tTidewellCoreConfig config;
};

// A stream's rate is its video rate plus the shared audio rate: 500 + 64 = 564.
TEST_F(ControlTest, StreamDataRates) {
    config.videoinfo.encVideoInfo = {{500, 320, 240}};
    config.audioinfo.bitrate = 64;
    apply();
    int total = -1;
    EXPECT_EQ(core->ComputeTotalDatarateOfStream(0, total), S_OK);
    EXPECT_EQ(total, 564);
    EXPECT_EQ(core->ComputeTotalDatarateOfStream(1, total), E_FAIL);
    // The failed call has overwritten the 564 from the call before, so a caller that ignores the
    // result does not read an old total.
    EXPECT_EQ(total, 0);
    config.hasVideo = false;
    apply();
    // Without video, index 0 is still a valid stream and its total is the audio rate alone.
    EXPECT_EQ(core->ComputeTotalDatarateOfStream(0, total), S_OK);
    EXPECT_EQ(total, 64);
}

// The one road to a multiplexer's "stream" pin tells which step stopped it: the multiplexer
// (absent, or no graph), the pin (a filter without one) or the pin's interface.
TEST_F(ControlTest, MuxStreamInterfaceSteps) {
    // The returned references are dropped at once; the graph's own reference keeps "Mux" alive for
    // the look-ups below.
    addMuxes(1);
    com_ptr<IBaseFilter> plain;
    plain.attach(new graph_test::TestFilter(nullptr, L"plain"));
    ASSERT_EQ(Peer::Graph(*core)->AddFilter(plain, L"Plain"), S_OK);
    const com_ptr<IGraphBuilder> graph = Peer::Graph(*core);
    using TWCore::eMuxStep;
    struct Case {
        const char* label;
        IGraphBuilder* graph;
        const wchar_t* name;
        eMuxStep failed;
    } cases[] = {{"multiplexer", graph.get(), L"Mux", eMuxStep::kNone},
                 {"absent", graph.get(), L"Missing", eMuxStep::kFilter},
                 {"no graph", nullptr, L"Mux", eMuxStep::kFilter},
                 {"no stream pin", graph.get(), L"Plain", eMuxStep::kPin}};
    for (const Case& c : cases) {
        com_ptr<BrixFlvSDK::IFlvMuxConfig> muxConfig;
        // This starting value is one that no row expects, so each row passes only if the function
        // writes the step itself, including kNone on success.
        eMuxStep failed = eMuxStep::kInterface;
        const HRESULT hr = TWCore::MuxStreamInterface(c.graph, c.name, muxConfig, &failed);
        EXPECT_EQ(failed, c.failed) << c.label;
        EXPECT_EQ(SUCCEEDED(hr), c.failed == eMuxStep::kNone);
        EXPECT_EQ(muxConfig != nullptr, c.failed == eMuxStep::kNone);
    }
    // The multiplexer and its pin are found this time, but the pin does not offer this interface,
    // so the search gets to the last step and fails there. The step starts at kNone to show that
    // it was written.
    com_ptr<ISourceConfig> notThere;
    eMuxStep failed = eMuxStep::kNone;
    EXPECT_TRUE(FAILED(TWCore::MuxStreamInterface(graph.get(), L"Mux", notThere, &failed)));
    EXPECT_EQ(failed, eMuxStep::kInterface);
}

// Figures come from each stream's multiplexer; entries beyond the session's streams and the
// frame-rate figures of a graph without frame-rate controllers keep what they held; a missing
// multiplexer ends the refresh with the streams before it done.
TEST_F(ControlTest, EncodingStatistics) {
    TWCore::tEncodingStats stats;
    // A wrong count goes in, to show that the call overwrites it even before the first refresh.
    stats.nStreams = 5;
    EXPECT_EQ(core->GetEncodingStatistics(stats), S_OK);
    EXPECT_EQ(stats.nStreams, 0);
    EXPECT_EQ(stats.current[0].videoBitrate, 0);

    config.videoinfo.encVideoInfo = {{500, 320, 240}, {300, 160, 120}, {100, 160, 120}};
    apply();
    // An idle multiplexer reports 0, so the table is filled with -1 first: a 0 afterwards was
    // written by the refresh, and a -1 was left alone.
    Peer::FillStats(*core, -1);
    auto muxes = addMuxes(3);
    EXPECT_EQ(core->UpdateEncodingStats(), S_OK);
    ASSERT_EQ(core->GetEncodingStatistics(stats), S_OK);
    EXPECT_EQ(stats.nStreams, 3);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(stats.current[i].videoBitrate, i < 3 ? 0 : -1) << i;
        EXPECT_EQ(stats.average[i].videoBitrate, i < 3 ? 0 : -1) << i;
        EXPECT_EQ(stats.current[i].inputFrameRate, -1) << i;  // no frame-rate controllers
    }

    Peer::FillStats(*core, -1);
    // Taking out the middle multiplexer shows the order of the refresh: stream 0 is updated, the
    // search for stream 1 fails and the call returns E_FAIL, with entry 1 still at -1.
    ASSERT_EQ(Peer::Graph(*core)->RemoveFilter(muxes[1]), S_OK);
    EXPECT_EQ(core->UpdateEncodingStats(), E_FAIL);
    core->GetEncodingStatistics(stats);
    EXPECT_EQ(stats.current[0].videoBitrate, 0);
    EXPECT_EQ(stats.current[1].videoBitrate, -1);

    // A session with sound only counts as one stream although three video streams are still
    // configured. The refresh succeeds with the second multiplexer gone because it needs just the
    // first.
    config.hasVideo = false;
    apply();
    EXPECT_EQ(core->UpdateEncodingStats(), S_OK);
    core->GetEncodingStatistics(stats);
    EXPECT_EQ(stats.nStreams, 1);
    core->ResetEncodingStats();
    core->GetEncodingStatistics(stats);
    EXPECT_EQ(stats.nStreams, 0);
    // Entry 5 lies beyond the session's streams and still held -1 from the fill, so the reset
    // clears the whole table and not just the entries in use.
    EXPECT_EQ(stats.current[5].videoBitrate, 0);
}

// The message of the session described above, read back key by key, with one property's bytes.
TEST_F(ControlTest, ServerMessageOfTheExampleSession) {
    // The date is passed in and not read from the clock, which keeps the message the same on each
    // run. Its closing line break is part of the value and must come back unchanged.
    const std::string created = "Tue Nov 24 18:30:05 2009\n";
    const std::vector<unsigned char> message = TWCore::BuildServerMetadata(config, 0, created);
    const flv_test::Script script = flv_test::parseScript(message);
    ASSERT_EQ(script.error, "");
    EXPECT_EQ(script.name, "onMetaData");
    // The parser used up the whole message, so nothing follows the object end.
    EXPECT_EQ(script.size, message.size());
    ASSERT_EQ(script.value.kind, flv_test::Value::Object);
    // The keys are compared as a list, so their order counts as well as their presence. A key
    // added to the message has to be added here at its place.
    EXPECT_EQ(script.value.keys,
              (std::vector<std::string>{"presetname", "creationdate", "videodevice", "framerate", "width", "height",
                                        "videocodecid", "videodatarate", "videokeyframe_frequency", "audiodevice",
                                        "audiosamplerate", "audiochannels", "audioinputvolume", "audiocodecid",
                                        "audiodatarate"}));
    const auto& v = script.value;
    EXPECT_EQ(v.find("presetname")->text, "Evening");
    EXPECT_EQ(v.find("creationdate")->text, created);
    EXPECT_EQ(v.find("videodevice")->text, "Halvane Test Pattern");
    EXPECT_EQ(v.find("framerate")->number, 15);
    EXPECT_EQ(v.find("width")->number, 320);
    EXPECT_EQ(v.find("height")->number, 240);
    EXPECT_EQ(v.find("videocodecid")->text, "VP62");
    EXPECT_EQ(v.find("videodatarate")->number, 200);
    // The configured 2 counts from zero, so the message says 3 seconds.
    EXPECT_EQ(v.find("videokeyframe_frequency")->number, 3);
    EXPECT_EQ(v.find("audiosamplerate")->number, 22050);
    EXPECT_EQ(v.find("audiochannels")->number, 1);
    EXPECT_EQ(v.find("audioinputvolume")->number, 75);
    EXPECT_EQ(v.find("audiocodecid")->text, ".mp3");
    EXPECT_EQ(v.find("audiodatarate")->number, 48);
    // The head and "width" 320 byte for byte, and the object end.
    const unsigned char head[] = {0x02, 0x00, 0x0A, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a', 0x03, 0x00, 0x0A};
    EXPECT_EQ(std::memcmp(message.data(), head, sizeof head), 0);
    const unsigned char width[] = {0x00, 0x05, 'w', 'i', 'd', 't', 'h', 0x00, 0x40, 0x74, 0, 0, 0, 0, 0, 0};
    // The bytes are searched for, not compared at a fixed offset, because their place depends on
    // the lengths of the texts before them. The number is a big-endian double, as AMF0 demands.
    EXPECT_NE(std::search(message.begin(), message.end(), std::begin(width), std::end(width)), message.end());
    EXPECT_EQ(std::vector<unsigned char>(message.end() - 3, message.end()), (std::vector<unsigned char>{0, 0, 9}));
}

// H.264 keys, channel counts, sound only, user keys first, UTF-8 texts, long values and keys.
TEST_F(ControlTest, ServerMessageVariants) {
    struct Level {
        float level;
        int code;
    } levels[] = {{3.1f, 31}, {1.6f, 11}, {1.0f, 10}, {5.1f, 51}, {2.2f, 22}};
    // The odd row is 1.6, which stands for level 1b in the level tables: the message gives it code
    // 11, while H264LevelCode gives 16 for the same value.
    for (const auto& l : levels) EXPECT_EQ(TWCore::AvcLevelCode(l.level), l.code) << l.level;
    config.videoinfo.format = 2;
    config.videoinfo.encoderSettings.h264 = {2, 3.1f, 4};
    // Three channels are asked for to show the upper end: the message reports 2.
    config.audioinfo.channels = 3;
    config.audioinfo.format = 3;
    // The first user key has the same name as one of the engine's own. It must stay in front and
    // must not be merged with the engine's entry.
    config.metadata = {{L"width", L"wide"}, {L"title", L"Caf\u00e9 \u266b"}};
    // The lambda holds config by reference, so the edits further down take effect at the next
    // parse without apply().
    auto parse = [&](size_t stream) { return flv_test::parseScript(TWCore::BuildServerMetadata(config, stream, "x\n")); };
    flv_test::Script s = parse(0);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(std::vector<std::string>(s.value.keys.begin(), s.value.keys.begin() + 3),
              (std::vector<std::string>{"width", "title", "presetname"}));
    EXPECT_EQ(s.value.find("title")->text, "Caf\xC3\xA9 \xE2\x99\xAB");
    EXPECT_EQ(s.value.find("avclevel")->number, 31);
    // Profile setting 2 is the main profile, which the H.264 standard numbers 77.
    EXPECT_EQ(s.value.find("avcprofile")->number, 77);
    EXPECT_EQ(s.value.find("videokeyframe_frequency")->number, 5);
    EXPECT_EQ(s.value.find("videocodecid")->text, "avc1");
    EXPECT_EQ(s.value.find("audiochannels")->number, 2);
    EXPECT_EQ(s.value.find("audiocodecid")->text, "mp4a");
    const auto& keys = s.value.keys;
    const auto at = std::find(keys.begin(), keys.end(), "videodatarate");
    ASSERT_NE(at, keys.end());
    EXPECT_EQ(std::vector<std::string>(at, at + 4),
              (std::vector<std::string>{"videodatarate", "avclevel", "avcprofile", "videokeyframe_frequency"}));

    config.hasVideo = false;
    s = parse(0);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.value.find("videodevice"), nullptr);
    EXPECT_EQ(s.value.find("avclevel"), nullptr);
    EXPECT_NE(s.value.find("audiodevice"), nullptr);

    // A long preset and device name become long strings; a key too long for AMF0 is left out.
    config.hasVideo = true;
    // A plain AMF0 string has a 16-bit length and ends at 65535 bytes, so 100000 characters need
    // the long string form.
    config.presetName = std::wstring(100000, L'p');
    config.videoinfo.deviceName = std::wstring(100000, L'\u00e9');
    // Object keys have a 16-bit length too but no long form, so a 70000-character key cannot be
    // written. It is skipped and the entry after it becomes the first key.
    config.metadata = {{std::wstring(70000, L'k'), L"v"}, {L"after", L"yes"}};
    s = parse(0);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.value.find("presetname")->text.size(), 100000u);
    // The length is counted in UTF-8 bytes: 100000 characters of two bytes each give 200000.
    EXPECT_EQ(s.value.find("videodevice")->text.size(), 200000u);
    EXPECT_EQ(s.value.keys.front(), "after");
}

// Every multiplexer gets the engine's keys except the names it fills itself; each stream's server
// message goes to its own channel.
TEST_F(ControlTest, MetadataToMultiplexersAndChannels) {
    // One key clashes with a name the multiplexer fills itself and the other does not, so the same
    // list shows both the filter and the pass-through.
    config.metadata = {{L"width", L"wide"}, {L"copyright", L"Halvane"}};
    config.videoinfo.encVideoInfo = {{500, 640, 360}, {300, 320, 180}, {100, 160, 90}};
    apply();
    EXPECT_EQ(core->SendMetadataToMux(), E_FAIL);  // no multiplexer yet
    auto muxes = addMuxes(3);
    EXPECT_EQ(core->SendMetadataToMux(), S_OK);
    for (size_t i = 0; i < 3; ++i) {
        BrixGlint::IEcmaArray* array = ArrayOf(muxes[i]);
        EXPECT_EQ(StringOf(array, "copyright"), "Halvane");
        EXPECT_EQ(StringOf(array, "presetname"), "Evening");
        EXPECT_EQ(StringOf(array, "videocodecid"), "VP62");
        EXPECT_EQ(StringOf(array, "audiocodecid"), ".mp3");
        EXPECT_NE(StringOf(array, "width"), "wide");  // the multiplexer's own key
        double rate = 0;
        EXPECT_EQ(array->GetNumber("videodatarate", &rate), S_OK);
        // Each multiplexer gets the rate of its own stream, not that of the first.
        EXPECT_EQ(rate, i == 0 ? 500 : i == 1 ? 300 : 100);
    }

    EXPECT_EQ(core->SendMetadataToOutputManager(), S_OK);
    for (uint32_t i = 0; i < 3; ++i) {
        TWCore::ServerMetadataRef message;
        // The message is looked up by the channel that addMuxes gave the multiplexer, not by the
        // stream index.
        ASSERT_TRUE(Peer::Output(*core).GetMetadata(11 + i, message)) << i;
        EXPECT_EQ(message->handlerName, "@setDataFrame");
        const flv_test::Script s = flv_test::parseScript(message->data);
        ASSERT_EQ(s.error, "");
        // The user key comes first and is accepted here; the engine's own "width" follows.
        ASSERT_EQ(s.value.keys.front(), "width");
        EXPECT_EQ(s.value.values.front().text, "wide");
        double width = 0;
        // The search starts at 1 to pass over the user's "width" at the front: both entries have
        // the same name, and here the engine's number is wanted.
        for (size_t k = 1; k < s.value.keys.size(); ++k)
            if (s.value.keys[k] == "width") width = s.value.values[k].number;
        EXPECT_EQ(width, i == 0 ? 640 : i == 1 ? 320 : 160);
    }

    config.hasVideo = false;
    apply();
    // This drops just the test's references; the three filters stay in the graph. The session with
    // sound only uses the first.
    muxes.resize(1);
    EXPECT_EQ(core->SendMetadataToMux(), S_OK);
    EXPECT_EQ(StringOf(ArrayOf(muxes[0]), "audiodevice"), "Halvane Test Tone");
}

TEST(VideoEncoderValuesTest, DerivedValues) {
    // The spacing is the frame rate times the setting plus one, cut to a whole number: 15 * 5 =
    // 75, and 29.97 * 1 gives 29. A frame rate of 0 gives -1 in place of a spacing.
    EXPECT_EQ(TWCore::KeyFrameSpacing(15, 4), 75);
    EXPECT_EQ(TWCore::KeyFrameSpacing(29.97, 0), 29);
    EXPECT_EQ(TWCore::KeyFrameSpacing(30, 9), 300);
    EXPECT_EQ(TWCore::KeyFrameSpacing(0, 4), -1);
    EXPECT_EQ(TWCore::VP6KeyFrameIntervalMs(9), 10000);
    EXPECT_EQ(TWCore::H264LevelCode(3.1f), 31);
    EXPECT_EQ(TWCore::H264LevelCode(1.6f), 16);
    EXPECT_EQ(TWCore::H264LevelCode(5.1f), 51);
    EXPECT_EQ(TWCore::H264EncoderProfile(1), 0);
    EXPECT_EQ(TWCore::H264EncoderProfile(2), 1);
    const int speeds[] = {16, 12, 8, 0, 7}, noise[] = {0, 1, 2, 3, 6}, buffers[] = {500, 1000, 5000, 20000, 300000};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(TWCore::VP6Speed(i), speeds[i]) << i;
        EXPECT_EQ(TWCore::VP6NoiseSensitivity(i), noise[i]) << i;
        EXPECT_EQ(TWCore::VP6BufferLevelMs(i), buffers[i]) << i;
    }
    // The rows vary one thing at a time. At 640x480 and 700 kbit/s the limit goes from 35 at
    // quality 0 through 55 at 2 to 63 at 4, and at quality 2 the fall to 100 kbit/s raises it to
    // 62. A frame rate or width of 0 gives -1.
    struct Case {
        double kbps, fps;
        int width, height, quality, q;
    } cases[] = {{200, 15, 320, 240, 2, 45}, {700, 30, 640, 480, 2, 55}, {700, 30, 640, 480, 0, 35},
                 {700, 30, 640, 480, 4, 63}, {100, 30, 640, 480, 2, 62},  {100, 30, 640, 480, 3, 63},
                 {100, 0, 640, 480, 2, -1},  {100, 30, 0, 480, 2, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(TWCore::VP6MaxQuantizer(c.kbps, c.fps, c.width, c.height, c.quality), c.q) << c.kbps << " " << c.quality;
}

// One rate-control step: thresholds in single precision, the 0..63 range, a warning once per
// stream, and streams that do not share a size or report no rate left alone.
TEST(VideoEncoderValuesTest, RateControlStep) {
    // A rate of 600 against 500, 1.2 times the target, changes nothing, while 130 against 100
    // raises the quantizer. A rate of 400 against 500 lowers it from 40 to 35. At the ends 61
    // stops at 63 and 3 stops at 0. The warning comes when the rate is too high and the quantizer
    // already stands at 63.
    struct Case {
        int desired;
        long actual;
        bool shared;
        int q, after;
        bool warns;
    } cases[] = {{500, 600, true, 40, 40, false}, {500, 400, true, 40, 35, false}, {100, 130, true, 61, 63, false},
                 {100, 130, true, 63, 63, true},  {500, 0, true, 40, 40, false},   {500, 900, false, 40, 40, false},
                 {100, 50, true, 3, 0, false}};
    for (const auto& c : cases) {
        int q = c.q;
        bool warned = false;
        int calls = 0;
        // The call gets one stream, so each array argument is the address of a single value. The
        // callback captures nothing and reaches the counter through the pointer passed last.
        const bool changed = TWCore::VP6RateControlStep(1, &c.desired, &c.actual, &c.shared, &q, &warned,
                                                        [](void* n, int) { ++*static_cast<int*>(n); }, &calls);
        EXPECT_EQ(q, c.after) << c.desired << " " << c.actual << " " << c.q;
        // The result tells whether the quantizer moved, so the row that warns at 63 returns false.
        EXPECT_EQ(changed, c.after != c.q);
        EXPECT_EQ(calls, c.warns ? 1 : 0);
        if (c.warns) {
            // The warned flag still holds what the first call left in it, and that flag is what
            // keeps the second call silent.
            TWCore::VP6RateControlStep(1, &c.desired, &c.actual, &c.shared, &q, &warned,
                                       [](void* n, int) { ++*static_cast<int*>(n); }, &calls);
            EXPECT_EQ(calls, 1);  // once per stream
        }
    }
}

// The VP6 encoder configured from the session: streams that share a size are rate-controlled,
// the dynamic frame-rate change keeps within 50..100 percent, and a missing encoder gives -101.
TEST_F(ControlTest, VP6EncoderSettings) {
    config.videoinfo.frameRate = 30;
    config.videoinfo.encoderSettings.vp6 = {4, 2, 0, 2, 1};
    // The first two streams have the same size and the third does not, so the shared flags should
    // come out true, true, false.
    config.videoinfo.encVideoInfo = {{500, 640, 480}, {300, 640, 480}, {100, 320, 240}};
    apply();
    EXPECT_EQ(core->ChangeVideoSettings(), -101);
    com_ptr<IBaseFilter> vp6;
    ASSERT_EQ(BrixFlvSDK::FlvEncVP6CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(vp6.out())), S_OK);
    ASSERT_EQ(Peer::Graph(*core)->AddFilter(vp6, L"VP62_GL8 Compressor"), S_OK);
    ASSERT_EQ(core->ChangeVideoSettings(), S_OK);
    EXPECT_TRUE(Peer::Shared(*core, 0));
    EXPECT_TRUE(Peer::Shared(*core, 1));
    EXPECT_FALSE(Peer::Shared(*core, 2));
    com_ptr<brixds::IVP62Glint8E2> encoder;
    ASSERT_EQ(vp6->QueryInterface(brixds::IID_VP62Glint8E2, reinterpret_cast<void**>(encoder.out())), S_OK);
    int q[10] = {};
    ASSERT_EQ(encoder->get_QuantizerMax(q), S_OK);
    EXPECT_EQ(q[0], TWCore::VP6MaxQuantizer(500, 30, 640, 480, 2));
    // The limit is worked out from each stream's own rate and size, so the small stream is checked
    // against its own figures.
    EXPECT_EQ(q[2], TWCore::VP6MaxQuantizer(100, 30, 320, 240, 2));
    int interval = 0;
    encoder->get_KeyFrameInterval(&interval);
    // The setting 4 means 5 seconds, and the encoder takes the interval in milliseconds.
    EXPECT_EQ(interval, 5000);
    int kbps = 0;
    EXPECT_EQ(core->GetCurrentVideoBitrate(1, &kbps), S_OK);
    EXPECT_EQ(kbps, 300);

    // The events recorded during set-up are thrown away, so the lines gathered below come from the
    // frame-rate calls alone.
    sink.take();
    // The two ends behave differently: 30 is accepted and raised to 50, while 101 and -1 are
    // refused.
    EXPECT_EQ(core->SetVideoOutputFPSDynamic(0, 30), S_OK);
    EXPECT_EQ(core->SetVideoOutputFPSDynamic(0, 101), E_FAIL);
    EXPECT_EQ(core->SetVideoOutputFPSDynamic(0, -1), E_FAIL);
    std::vector<std::wstring> lines;
    // The text before the first " : " is cut off, with the three characters of the separator
    // itself. The message contains a second " : ", which stays because find stops at the first.
    for (const auto& st : sink.take())
        if (st.event == L"DisplayLog") lines.push_back(st.text1.substr(st.text1.find(L" : ") + 3));
    // The list holds exactly one line, so the two refused calls logged nothing, and the line names
    // the 50 percent in effect, not the 30 asked for.
    EXPECT_EQ(lines, std::vector<std::wstring>{L"Auto Adjust : Output frame rate set to 50 percent of input frame rate."});
    EXPECT_EQ(core->SetVideoBitrateDynamic(0, 400), S_OK);
    EXPECT_EQ(core->GetCurrentVideoBitrate(0, &kbps), S_OK);
    EXPECT_EQ(kbps, 400);

    // A session nobody validated: no frame rate, or an empty size, is refused before any division.
    config.videoinfo.frameRate = 0;
    apply();
    EXPECT_EQ(core->ChangeVideoSettings(), E_INVALIDARG);
    // The frame rate is put back so that the empty width is the one thing left to refuse. It sits
    // in the second stream, which shows that the check goes past the first.
    config.videoinfo.frameRate = 30;
    config.videoinfo.encVideoInfo[1].width = 0;
    apply();
    EXPECT_EQ(core->ChangeVideoSettings(), E_INVALIDARG);

    // An H.264 session finds no H.264 encoder here.
    config.videoinfo.format = 2;
    config.videoinfo.encoderSettings.h264 = {1, 3.1f, 4};
    // The width is made valid again; otherwise the size check could answer before the missing
    // encoder does.
    config.videoinfo.encVideoInfo[1].width = 640;
    apply();
    EXPECT_EQ(core->ChangeVideoSettings(), -101);
}

// The H.264 encoder of the default factory table takes the session's settings for every stream.
TEST_F(ControlTest, H264EncoderTakesTheSettings) {
    config.videoinfo.format = 2;
    config.videoinfo.encoderSettings.h264 = {2, 3.1f, 4};
    config.videoinfo.encVideoInfo = {{500, 640, 480}, {200, 320, 240}};
    apply();
    com_ptr<IBaseFilter> filter;
    ASSERT_EQ(TWCore::DefaultFilterFactories().h264Encoder(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.out())), S_OK);
    ASSERT_EQ(Peer::Graph(*core)->AddFilter(filter, L"H264 Compressor"), S_OK);
    ASSERT_EQ(core->ChangeVideoSettings(), S_OK);
    com_ptr<brixds::IH264Compressor> h264;
    ASSERT_EQ(filter->QueryInterface(brixds::IID_H264Compressor, reinterpret_cast<void**>(h264.out())), S_OK);
    int kbps = 0, spacing = 0;
    H264Profiles profile{};
    H264Levels level = 0;
    // The second stream is asked, since a mistake that gives each stream the first one's settings
    // would show there: it must report 200, not 500.
    EXPECT_EQ(h264->get_TargetBitRate(1, &kbps), S_OK);
    EXPECT_EQ(kbps, 200);
    EXPECT_EQ(h264->get_KeyFrameInterval(1, &spacing), S_OK);
    // The frame rate is still the 15 from SetUp, so the setting 4 gives 15 * 5 = 75 frames.
    EXPECT_EQ(spacing, 75);
    EXPECT_EQ(h264->get_Profile(0, &profile), S_OK);
    EXPECT_EQ(profile, H264_MAIN);
    EXPECT_EQ(h264->get_Level(1, &level), S_OK);
    // The encoder takes the level as a whole number, ten times the configured 3.1.
    EXPECT_EQ(level, 31);
    EXPECT_EQ(core->GetCurrentVideoBitrate(1, &kbps), S_OK);
    EXPECT_EQ(kbps, 500);  // the first stream's, whatever the index
    EXPECT_EQ(core->OnCmdChangePreview(1), S_OK);
}

}  // namespace
