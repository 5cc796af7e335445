// Sessions through the engine with the real filters and the built-in devices: the preview graph
// and its two independent chains, the encoding graph by filter names and pin links, the build's
// refusals, the multiplexer sinks, and whole headless sessions into files read back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/file_size_limit.h"
#include "common/finishes_within.h"
#include "common/scoped_env.h"
#include "common/scoped_test_switch.h"
#include "common/vp6_mp3_flv_check.h"
#include "engine/control_peer.h"
#include "engine/engine_test_support.h"
#include "engine/graphs/filter_factories.h"
#include "engine/core/graph_probe.h"
#include "engine/publish_rig.h"
#include "filters/crop.h"
#include "graph/published_ids.h"
#include "graph/test_filters.h"
#include "mux/media_probe.h"
#include "mux/temp_dir.h"

namespace {

using namespace engine_test;
using kaze::com_ptr;
using Peer = TWCore::TidewellCoreTestPeer;
using test_support::ScopedEnv;

const std::wstring kPattern = L"Halvane Test Pattern";
const std::wstring kTone = L"Halvane Test Tone";

HRESULT PinlessFactory(IUnknown*, REFIID, void** out) { return MakePinless(out); }
HRESULT ThrowingFactory(IUnknown*, REFIID, void**) { throw std::runtime_error("factory broke"); }

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(core->TWInit(), S_OK);
        defaults();
    }
    void defaults() {
        config = TWCore::tTidewellCoreConfig();
        config.ApplyDefaults();
        config.interactive = false;
        config.hasVideo = true;
        config.videoinfo.deviceName = kPattern;
        config.videoinfo.frameRate = 15;
        config.videoinfo.inputSize = {320, 240};
        config.videoinfo.format = 1;
        config.videoinfo.encVideoInfo = {{300, 320, 240}};
        config.hasAudio = true;
        config.audioinfo.deviceName = kTone;
        config.audioinfo.format = 1;
        config.audioinfo.sampleRate = 22050;
        config.audioinfo.channels = 1;
        config.audioinfo.bitrate = 48;
        config.streamToServer = false;
        config.rtmpinfo.connections.clear();
        config.saveToFile = false;
        config.fileNames.clear();
        config.metadata.clear();
    }
    void apply() { ASSERT_EQ(core->TWSetConfig(config), S_OK); }
    HRESULT preview(HRESULT* video = nullptr, HRESULT* audio = nullptr, bool show = true) {
        return core->TWPreview(show, video, audio);
    }
    com_ptr<IBaseFilter> find(const std::wstring& name) {
        com_ptr<IBaseFilter> f;
        if (const auto graph = Peer::Graph(*core)) graph->FindFilterByName(name.c_str(), f.out());
        return f;
    }
    std::wstring feeding(const std::wstring& filter, const wchar_t* pin) {
        const com_ptr<IBaseFilter> f = find(filter);
        if (!f) return L"<missing>";
        com_ptr<IPin> p;
        if (FAILED(f->FindPin(pin, p.out()))) return L"<no pin>";
        return PeerFilterOf(p);
    }
    // The filters the output pins of `filter` feed, in pin order.
    std::vector<std::wstring> outputs(const std::wstring& filter) { return PeersOf(find(filter), PINDIR_OUTPUT); }
    size_t filterCount() { return FilterNames(Peer::Graph(*core)).size(); }
    std::vector<std::wstring> errors() {
        std::vector<std::wstring> out;
        for (const auto& s : sink.take())
            if (s.event == L"Error") out.push_back(s.text1);
        return out;
    }
    // Whether the engine said it met a full queue (the line it logs only for 0x8001) before `until`.
    bool full_queue_said(std::chrono::steady_clock::time_point until) {
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& s : sink.take())
                if (s.event == L"DisplayLog" &&
                    s.text1.find(L"Unexpected error encountered in encoding process.") != std::wstring::npos)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The FLV files in the test folder: each reopening leaves the piece before it moved aside.
    size_t flv_pieces() const {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path)) n += entry.path().extension() == ".flv";
        return n;
    }
    void stall_then_stop(const char* medium);

    RecordingSink sink;
    CorePtr core{new TWCore::TidewellCore(&sink)};
    TWCore::tTidewellCoreConfig config;
    mux_test::TempDir dir;
};

// The two chains are independent: each failure has its own result and its own report.
TEST_F(SessionTest, PreviewChains) {
    config.hasAudio = false;
    apply();
    HRESULT video = 1, audio = 1;
    EXPECT_EQ(preview(&video, &audio), S_OK);
    EXPECT_EQ(video, 1);
    EXPECT_EQ(audio, 1);  // untouched: the chain is off
    EXPECT_TRUE(find(L"Input Video Renderer"));
    EXPECT_TRUE(find(L"Output Video Renderer"));

    config.hasAudio = true;
    config.videoinfo.deviceName = std::wstring();
    apply();
    sink.take();
    video = audio = 1;
    EXPECT_EQ(preview(&video, &audio), S_OK);
    EXPECT_EQ(video, -118);
    EXPECT_EQ(audio, 1);
    EXPECT_EQ(errors().size(), 1u);
    EXPECT_TRUE(find(L"Audio Monitor"));
    EXPECT_FALSE(find(L"Video Tee"));

    config.audioinfo.deviceName = std::wstring(L"No Such Microphone");
    apply();
    video = audio = 1;
    EXPECT_EQ(preview(&video, &audio), S_OK);  // callers read the results
    EXPECT_EQ(video, -118);
    EXPECT_LT(audio, 0);
    EXPECT_EQ(errors().size(), 2u);
    EXPECT_EQ(filterCount(), 0u);

    video = audio = 1;
    EXPECT_EQ(preview(&video, &audio, false), S_OK);
    EXPECT_EQ(video, -118);
    EXPECT_LT(audio, 0);
    EXPECT_TRUE(errors().empty());
}

// The encoding graph by names and links, for the shapes a session can take.
TEST_F(SessionTest, EncodingTopology) {
    // H.264, one stream, no sound.
    config.hasAudio = false;
    config.videoinfo.format = 2;
    config.videoinfo.encoderSettings.h264 = {1, 3.1f, 1};
    apply();
    ASSERT_EQ(preview(), S_OK);
    ASSERT_EQ(core->TWEncode(), S_OK) << ::testing::PrintToString(errors());
    EXPECT_EQ(feeding(L"Mux", L"video"), L"H264 Compressor");
    EXPECT_EQ(feeding(L"Mux", L"audio"), L"<unconnected>");
    EXPECT_EQ(feeding(L"Video Tee", L"Input"), L"SOURCE");
    EXPECT_EQ(feeding(L"FPS Controller Resize", L"Input"), L"Video Tee");
    EXPECT_EQ(feeding(L"H264 Compressor", L"Input"), L"FPS Controller Encoder");
    EXPECT_EQ(core->MuxAudioBufferMaxSize(), 120.0);
    EXPECT_EQ(core->TWStop(), S_OK);

    // Three VP6 streams with MP3 into three files.
    config.hasAudio = true;
    config.videoinfo.format = 1;
    config.videoinfo.encVideoInfo = {{400, 320, 240}, {200, 160, 120}, {100, 160, 120}};
    config.saveToFile = true;
    config.fileNames = {dir.wide("a.flv"), dir.wide("b.flv"), dir.wide("c.flv")};
    apply();
    ASSERT_EQ(preview(), S_OK);
    ASSERT_EQ(core->TWEncode(), S_OK) << ::testing::PrintToString(errors());
    EXPECT_EQ(core->MuxAudioBufferMaxSize(), 30.0);
    const std::vector<std::wstring> muxes = {L"Mux", L"Mux1", L"Mux2"};
    // Stream i's output feeds multiplexer i; the preview output feeds the output preview.
    std::vector<std::wstring> encoderOut = outputs(L"VP62_GL8 Compressor");
    const auto renderer = std::find(encoderOut.begin(), encoderOut.end(), L"Output Video Renderer");
    ASSERT_NE(renderer, encoderOut.end());
    encoderOut.erase(renderer);
    encoderOut.resize(3);  // a spare output stays free
    EXPECT_EQ(encoderOut, muxes);
    std::vector<std::wstring> teeOut = outputs(L"Audio Encoder Tee");
    teeOut.resize(3);
    EXPECT_EQ(teeOut, muxes);
    EXPECT_EQ(feeding(L"Audio Encoder", L"Input"), L"Audio Tee");
    for (const auto& mux : muxes) EXPECT_EQ(feeding(mux, L"audio"), L"Audio Encoder Tee");
    EXPECT_EQ(Peer::Channels(*core).size(), 3u);
    EXPECT_EQ(Peer::FileSize(*core, dir.wide("a.flv")), std::make_pair(320, 240));
    EXPECT_EQ(Peer::FileSize(*core, dir.wide("b.flv")), std::make_pair(160, 120));
    EXPECT_EQ(Peer::FileSize(*core, dir.wide("c.flv")), std::make_pair(160, 120));
    EXPECT_EQ(core->TWStop(), S_OK);

    // Sound only: one multiplexer fed by the tee alone, its file sized 320 x 240.
    config.hasVideo = false;
    config.fileNames = {dir.wide("sound.flv")};
    apply();
    ASSERT_EQ(preview(), S_OK);
    ASSERT_EQ(core->TWEncode(), S_OK) << ::testing::PrintToString(errors());
    EXPECT_EQ(feeding(L"Mux", L"audio"), L"Audio Encoder Tee");
    EXPECT_FALSE(find(L"Mux1"));
    EXPECT_EQ(Peer::FileSize(*core, dir.wide("sound.flv")), std::make_pair(320, 240));
    EXPECT_EQ(core->TWStop(), S_OK);

    // Neither: one unconnected multiplexer with its channel and file.
    config.hasAudio = false;
    config.fileNames = {dir.wide("none.flv")};
    apply();
    ASSERT_EQ(preview(), S_OK);
    ASSERT_EQ(core->TWEncode(), S_OK);
    EXPECT_TRUE(find(L"Mux"));
    EXPECT_EQ(feeding(L"Mux", L"video"), L"<unconnected>");
    EXPECT_EQ(Peer::Channels(*core).size(), 1u);
    EXPECT_EQ(core->TWStop(), S_OK);
}

// What the build refuses, each before the part it concerns is built, with its error reported by the
// nearest row (never "Unknown Error Occurred.") and the counts in the session log.
TEST_F(SessionTest, BuildRefusals) {
    struct Case {
        const char* what;
        std::function<void(TWCore::tTidewellCoreConfig&)> change;
        HRESULT code;
    } cases[] = {
        {"eleven streams", [](auto& c) { c.videoinfo.encVideoInfo.assign(11, {100, 160, 120}); }, -111},
        {"video format 0", [](auto& c) { c.videoinfo.format = 0; }, -101},
        {"sound format 5", [](auto& c) { c.audioinfo.format = 5; }, -107},
        {"two file names for three streams",
         [this](auto& c) {
             c.videoinfo.encVideoInfo.assign(3, {100, 160, 120});
             c.saveToFile = true;
             c.fileNames = {dir.wide("x.flv"), dir.wide("y.flv")};
         },
         -112},
        {"no stream", [](auto& c) { c.videoinfo.encVideoInfo.clear(); }, -111},
        {"three stream names for two streams",
         [](auto& c) {
             c.videoinfo.encVideoInfo.assign(2, {100, 160, 120});
             c.streamToServer = true;
             c.rtmpinfo.connections = {{L"rtmp://127.0.0.1:1/live", L"Primary", L"", {L"a", L"b", L"c?token=t"}}};
         },
         -133},
    };
    for (const auto& c : cases) {
        defaults();
        c.change(config);
        apply();
        ASSERT_EQ(preview(), S_OK) << c.what;
        const size_t before = filterCount();
        sink.take();
        EXPECT_EQ(core->TWEncode(), c.code) << c.what;
        const auto all = sink.take();
        std::vector<std::wstring> titles, texts;
        bool counted = false;
        for (const auto& s : all) {
            if (s.event == L"Error") titles.push_back(s.text1), texts.push_back(s.text2);
            counted |= s.event == L"FileLog" && s.text1.find(L" streams") != std::wstring::npos;
        }
        ASSERT_EQ(titles.size(), 1u) << c.what;
        EXPECT_EQ(titles[0].find(L"Unknown"), std::wstring::npos) << c.what;
        if (c.code != -101 && c.code != -107) {
            EXPECT_TRUE(counted) << c.what << ": the log names the count";
        }
        if (c.code == -133) {
            EXPECT_EQ(titles[0], L"Problem publishing at Primary Server.");
            EXPECT_EQ(texts[0].rfind(L"Unable to publish c stream ", 0), 0u);
        }
        if (c.code == -111 || c.code == -112 || c.code == -133) {
            EXPECT_LE(filterCount(), before) << c.what << ": nothing built";
        }
        EXPECT_EQ(Peer::FileSize(*core, dir.wide("x.flv")), std::make_pair(-1, -1));
        core->TWStop();
    }
}

// An exception that escapes the preview or the session start is logged with its text and reported
// as -101, not swallowed into a silent failure.
TEST_F(SessionTest, UnexpectedExceptionsAreReported) {
    apply();
    auto& factories = Peer::Factories(*core);
    const auto tee = factories.infTee;
    factories.infTee = ThrowingFactory;
    HRESULT video = S_OK, audio = S_OK;
    EXPECT_EQ(preview(&video, &audio), -101);
    EXPECT_EQ(video, -101);
    factories.infTee = tee;
    ASSERT_EQ(preview(), S_OK);
    factories.mp3Encoder = ThrowingFactory;
    sink.take();
    EXPECT_EQ(core->TWEncode(), -101);
    int reports = 0;
    bool logged = false;
    for (const auto& s : sink.take()) {
        reports += s.event == L"Error" && s.text1 == L"Problem with video encoder.";
        logged |= s.event == L"FileLog" && s.text1.find(L"TWEncode: factory broke") != std::wstring::npos;
    }
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(logged);
    core->TWStop();
}

// A deinterlace filter that cannot connect is dropped with its text; the crop keeps even spans.
TEST_F(SessionTest, DeinterlaceDroppedAndCropTrimmed) {
    config.hasAudio = false;
    config.videoinfo.deinterlace = true;
    config.videoinfo.crop = true;
    config.videoinfo.cropRect = {3, 2, 4, 2};
    config.videoinfo.inputSize = {320, 240};
    apply();
    Peer::Factories(*core).deinterlace = PinlessFactory;
    ASSERT_EQ(preview(), S_OK);
    sink.take();
    ASSERT_EQ(core->TWEncode(), S_OK);
    std::vector<std::wstring> display;
    for (const auto& s : sink.take())
        if (s.event == L"DisplayLog") display.push_back(s.text1.substr(s.text1.find(L" : ") + 3));
    EXPECT_NE(std::find(display.begin(), display.end(),
                        L"Error connecting Deinterlace filter. Proceeding without Deinterlace filter."),
              display.end());
    EXPECT_FALSE(find(L"Deinterlace"));
    com_ptr<brixds::ICrop> crop;
    ASSERT_EQ(find(L"Crop")->QueryInterface(brixds::IID_ICrop, reinterpret_cast<void**>(crop.out())), S_OK);
    RECT r{};
    crop->get_crop(&r);
    EXPECT_EQ(std::vector<long>({long(r.left), long(r.top), long(r.right), long(r.bottom)}), std::vector<long>({3, 2, 3, 2}));
    EXPECT_EQ(core->TWStop(), S_OK);
}

// Three streams: three sinks, only the first multiplexer's logs "Session Started".
TEST_F(SessionTest, SinksAndSessionLog) {
    config.videoinfo.encVideoInfo = {{300, 320, 240}, {150, 160, 120}, {100, 160, 120}};
    config.saveToFile = true;
    config.fileNames = {dir.wide("1.flv"), dir.wide("2.flv"), dir.wide("3.flv")};
    apply();
    ASSERT_EQ(preview(), S_OK);
    ASSERT_EQ(core->TWEncode(), S_OK);
    EXPECT_EQ(Peer::SinkCount(*core), 3);
    sink.take();
    ASSERT_EQ(core->TWRun(), S_OK);
    ASSERT_TRUE(sink.wait_for(L"Graph.Run.Success"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(core->TWStop(), S_OK);
    int started = 0;
    for (const auto& s : sink.take())
        if (s.event == L"DisplayLog" && s.text1.find(L" : Session Started") != std::wstring::npos) ++started;
    EXPECT_EQ(started, 1);
    EXPECT_EQ(Peer::SinkCount(*core), 0);
}

// A whole headless session: preview, encode, run, stop twice; VP6 with MP3 into an FLV that our
// walker reads and our VP6 decoder decodes.
TEST_F(SessionTest, HeadlessVP6SessionIntoFlv) {
    config.saveToFile = true;
    config.fileNames = {dir.wide("session.flv")};
    apply();
    ASSERT_EQ(preview(), S_OK);
    ASSERT_EQ(core->TWEncode(), S_OK) << ::testing::PrintToString(errors());
    ASSERT_EQ(core->TWRun(), S_OK);
    ASSERT_TRUE(sink.wait_for(L"Graph.Run.Success"));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // The loop refreshes the statistics while the session encodes.
    TWCore::tEncodingStats stats;
    core->GetEncodingStatistics(stats);
    EXPECT_EQ(stats.nStreams, 1);
    EXPECT_GT(stats.average[0].videoTimeEncoded, 2000);
    EXPECT_GT(stats.average[0].audioTimeEncoded, 2000);
    EXPECT_EQ(core->TWStop(), S_OK);
    core->TWStop();

    const test_support::FlvCounts counts = test_support::CheckVp6Mp3Flv(dir.file("session.flv"), 320, 240);
    EXPECT_GT(counts.video, 30);  // 15 frames/s for about 5 s
    EXPECT_GT(counts.audio, 50);
}

// H.264 (main, with B pictures) with AAC into an F4V that ffprobe reads with both streams at the
// configured size and ffmpeg decodes without an error, although the camera's times jump by a frame
// once (as after a skipped frame): no two pictures share a presentation time.
TEST_F(SessionTest, HeadlessH264SessionIntoF4v) {
    if (!media_probe::Available()) GTEST_SKIP() << "ffprobe not installed";
    test_support::ScopedTestSwitch jump("HALVANE_TEST_DV_JUMP", "20:67");
    config.videoinfo.format = 2;
    config.videoinfo.encoderSettings.h264 = {1, 3.1f, 1};
    config.videoinfo.encVideoInfo = {{300, 320, 240}};
    config.audioinfo.format = 3;
    config.audioinfo.sampleRate = 44100;
    config.audioinfo.channels = 2;
    config.audioinfo.bitrate = 96;
    config.saveToFile = true;
    config.fileNames = {dir.wide("session.f4v")};
    apply();
    ASSERT_EQ(preview(), S_OK);
    ASSERT_EQ(core->TWEncode(), S_OK) << ::testing::PrintToString(errors());
    ASSERT_EQ(core->TWRun(), S_OK);
    ASSERT_TRUE(sink.wait_for(L"Graph.Run.Success"));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(core->TWStop(), S_OK);
    core->TWStop();

    const media_probe::Probe probe = media_probe::RunFfprobe(dir.file("session.f4v"), dir.path);
    ASSERT_EQ(probe.error, "");
    EXPECT_EQ(probe.codec("video"), "h264");
    EXPECT_EQ(probe.codec("audio"), "aac");
    EXPECT_EQ(probe.stream("video").value("width", 0), 320);
    EXPECT_EQ(probe.stream("video").value("height", 0), 240);
    const auto packets = probe.packets("video");
    EXPECT_GT(packets.size(), 30u);
    std::set<long> shown;
    for (const auto& p : packets) EXPECT_TRUE(shown.insert(p.value("pts", -1L)).second) << "pts " << p.value("pts", -1L);
    std::string log;
    EXPECT_EQ(media_probe::RunFfmpegDecode(dir.file("session.f4v"), dir.path, log), 0) << log;
    EXPECT_EQ(log, "");
}

// A disk that takes no more: the write error is told at once with the system's text, the session
// (without a server) stops within a second with -134, and each file plays up to what fitted: the
// FLV walks and decodes, the F4V decodes with its last fragment closed.
TEST_F(SessionTest, WriteErrorsLeavePlayableFiles) {
    for (const bool h264 : {false, true}) {
        SCOPED_TRACE(h264 ? "F4V" : "FLV");
        if (h264 && !media_probe::Available()) continue;
        defaults();
        const std::string name = h264 ? "full.f4v" : "full.flv";
        if (h264) {
            config.videoinfo.format = 2;
            config.videoinfo.encoderSettings.h264 = {1, 3.1f, 1};
            config.audioinfo.format = 3;
            config.audioinfo.sampleRate = 44100;
            config.audioinfo.channels = 2;
            config.audioinfo.bitrate = 96;
        }
        config.saveToFile = true;
        config.fileNames = {dir.wide(name)};
        apply();
        ASSERT_EQ(preview(), S_OK);
        sink.take();
        {
            // F4V files begin with a movie box of about 690 KB.
            test_support::FileSizeLimit limit(h264 ? 820000 : 120000);
            ASSERT_TRUE(limit.Set());
            ASSERT_EQ(core->TWEncode(), S_OK) << ::testing::PrintToString(errors());
            ASSERT_EQ(core->TWRun(), S_OK);
            ASSERT_TRUE(sink.wait_until(
                [](const engine_test::Status& s) {
                    return s.event == L"DisplayLog" && s.text1.find(L"Error writing file ") != std::wstring::npos &&
                           s.text1.find(L": File too large.") != std::wstring::npos;
                },
                std::chrono::seconds(60)));
            EXPECT_TRUE(sink.wait_until([](const engine_test::Status& s) { return s.event == L"Graph.Stopped.InsufficientDiskSpace"; },
                                        std::chrono::milliseconds(1500)));
            core->TWStop();
        }
        EXPECT_EQ(errors(), std::vector<std::wstring>{L"Sufficient space not available on the disk."});
        if (h264) {
            std::string log;
            EXPECT_EQ(media_probe::RunFfmpegDecode(dir.file(name), dir.path, log), 0) << log;
            const media_probe::Probe probe = media_probe::RunFfprobe(dir.file(name), dir.path);
            ASSERT_EQ(probe.error, "");
            EXPECT_GT(probe.packets("video").size(), 10u);
            EXPECT_GT(probe.packets("audio").size(), 10u);
        } else {
            const test_support::FlvCounts counts = test_support::CheckVp6Mp3Flv(dir.file(name), 320, 240);
            EXPECT_GT(counts.video, 10);
            EXPECT_GT(counts.audio, 10);
        }
    }
}

// The graph's events while a session runs: each stop reason stops the graph, reports its error
// and sends its status; a device that came back ends the loop and leaves the graph running. A
// session with no output left is stopped.
TEST_F(SessionTest, GraphEventsAndNoOutput) {
    struct Case {
        long code, second;
        const wchar_t* status;
        bool error, running;
    } cases[] = {{0x1F, 0, L"Graph.Stopped.DeviceLost", false, false},
                 {0x1F, 1, L"Graph.Stopped.Attached", false, true},
                 {0x8003, 0, L"Graph.Stopped.WrongSampleTimestamp", true, false},
                 {0x8004, 0, L"Graph.Stopped.H264InternalError", true, false}};
    config.hasVideo = false;
    config.hasAudio = false;
    config.saveToFile = true;
    config.fileNames = {dir.wide("events.flv")};
    apply();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.status)));
        ASSERT_EQ(preview(), S_OK);
        ASSERT_EQ(core->TWEncode(), S_OK);
        ASSERT_EQ(core->TWRun(), S_OK);
        ASSERT_TRUE(sink.wait_for(L"Graph.Run.Success"));
        sink.take();
        com_ptr<IMediaEventSink> events;
        ASSERT_EQ(Peer::Graph(*core).QueryInterface(events), S_OK);
        events->Notify(c.code, 0, c.second);
        ASSERT_TRUE(sink.wait_for(c.status));
        bool error = false;
        for (const auto& s : sink.take()) error |= s.event == L"Error";
        EXPECT_EQ(error, c.error);
        FILTER_STATE state = State_Stopped;
        ASSERT_EQ(find(L"Mux")->GetState(0, &state), S_OK);
        EXPECT_EQ(state == State_Running, c.running) << state;
        core->TWStop();
    }

    // A disk short of space at the first pass, no server: the session stops.
    int queries = 0;
    Peer::SetFreeSpace(*core, [&](const std::wstring& folder, double& mb) {
        ++queries;
        EXPECT_EQ(folder, std::wstring(dir.wide("")).substr(0, dir.path.size()));
        mb = 10;
        return true;
    });
    ASSERT_EQ(preview(), S_OK);
    ASSERT_EQ(core->TWEncode(), S_OK);
    sink.take();
    ASSERT_EQ(core->TWRun(), S_OK);
    ASSERT_TRUE(sink.wait_for(L"Graph.Stopped.InsufficientDiskSpace"));
    EXPECT_EQ(errors().size(), 1u);
    EXPECT_EQ(queries, 1);
    core->TWStop();

    config.saveToFile = false;
    apply();
    ASSERT_EQ(preview(), S_OK);
    ASSERT_EQ(core->TWEncode(), S_OK);
    sink.take();
    ASSERT_EQ(core->TWRun(), S_OK);
    ASSERT_TRUE(sink.wait_for(L"Graph.Stopped.NoOutput"));
    EXPECT_EQ(errors().size(), 1u);
    core->TWStop();
}

// A full multiplexer queue: the graph is stopped, the file moved aside and opened again, and the
// graph runs on.
TEST_F(SessionTest, FullQueueReopensTheFiles) {
    config.hasAudio = false;
    config.saveToFile = true;
    config.fileNames = {dir.wide("queue.flv")};
    apply();
    ASSERT_EQ(preview(), S_OK);
    ASSERT_EQ(core->TWEncode(), S_OK);
    ASSERT_EQ(core->TWRun(), S_OK);
    ASSERT_TRUE(sink.wait_for(L"Graph.Run.Success"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir.file("queue.flv")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sink.take();
    com_ptr<IMediaEventSink> events;
    ASSERT_EQ(Peer::Graph(*core).QueryInterface(events), S_OK);
    events->Notify(0x8001, 0, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    ASSERT_TRUE(full_queue_said(until));
    // The first piece moved aside, a new one open and written.
    while (flv_pieces() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(flv_pieces(), 2u);
    FILTER_STATE state = State_Stopped;
    ASSERT_EQ(find(L"Mux")->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(core->TWStop(), S_OK);
}

// A session into a file with the device of `medium` ("sound" or "video") stalled while the other
// flows, at the engine's own settings (30 s notify size): the medium that flows stays queued in the
// multiplexer, its pool growing with the queue, until the queue spans 30 s, and that counts as a
// full queue; not before, for a skew of a few seconds is a pause or a camera slow to start. The
// engine's reaction follows (stop, the file moved aside and opened again, run), and the Stop that
// ends the session must end within 20 s: no encoder may hold the lock that Stop needs while it
// waits for a buffer.
void SessionTest::stall_then_stop(const char* medium) {
    test_support::ScopedTestSwitch stall("HALVANE_TEST_STALL", medium);
    config.videoinfo.frameRate = 30;
    config.saveToFile = true;
    config.fileNames = {dir.wide("stalled.flv")};
    apply();
    EXPECT_EQ(preview(), S_OK);
    EXPECT_EQ(core->TWEncode(), S_OK) << ::testing::PrintToString(errors());
    EXPECT_EQ(core->TWRun(), S_OK);
    EXPECT_TRUE(sink.wait_for(L"Graph.Run.Success"));
    const auto ran = std::chrono::steady_clock::now();
    const auto until = ran + std::chrono::seconds(50);
    const bool reacted = full_queue_said(until);
    EXPECT_TRUE(reacted) << "no full queue within 50 s";
    // The queue spans 30 s of the flowing medium's own times, which come no faster than the clock.
    EXPECT_GE(std::chrono::steady_clock::now() - ran, std::chrono::seconds(29)) << "a full queue before it spanned 30 s";
    const auto running = [&] {
        FILTER_STATE state = State_Stopped;
        const com_ptr<IBaseFilter> mux = find(L"Mux");
        return mux && mux->GetState(0, &state) == S_OK && state == State_Running;
    };
    while (reacted && (flv_pieces() < 2 || !running()) && std::chrono::steady_clock::now() < until + std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (reacted) {
        EXPECT_GE(flv_pieces(), 2u) << "the file was not opened again";
        EXPECT_TRUE(running()) << "the graph did not run again";
    }
    test_support::FinishesWithin(std::chrono::seconds(20), "TWStop", [&] { EXPECT_EQ(core->TWStop(), S_OK); });
}

// Catches the silent stall of a session whose sound stops while the pictures go on: the pictures
// fill the multiplexer's own pool.
TEST_F(SessionTest, StalledSoundCountsAsAFullQueue) { stall_then_stop("sound"); }

// Catches a session whose pictures stop while the sound goes on and that then waits silently,
// sending nothing: the sound reaches the multiplexer through the tee in samples of the tee's pool,
// so the multiplexer's own pool never ran dry. Also catches a Stop that never ended: the sound
// encoder waited for a buffer of that pool holding the lock that Stop needs.
TEST_F(SessionTest, StalledPicturesLetTheSessionStop) { stall_then_stop("video"); }

// The servers' side of the session start against a scripted connection manager: what each
// outcome reports, which server is marked down, and when the start gives up.
// Catches: a missing backup reported as an error; a failed server or stream not reported, or
// reported with stream queries; a start without any output going on; servers left connected (and
// reconnecting) after a start that gave up.
TEST_F(SessionTest, ServerReportsAtSessionStart) {
    const std::string primary = "rtmp://primary.test/live", backup = "rtmp://backup.test/live";
    struct Case {
        const char* name;
        bool withBackup, primaryUp, backupUp, file;
        std::vector<std::string> refused;  // primary streams whose publish fails
        HRESULT result;
        std::vector<std::wstring> titles;
        const wchar_t* detail;  // a text the last error's message holds
        std::pair<bool, bool> down;
        bool disconnected;
    };
    const Case cases[] = {
        {"primary only", false, true, false, false, {}, S_OK, {}, nullptr, {false, true}, false},
        {"backup failing", true, true, false, false, {}, S_OK, {L"Problem with Backup Server."}, nullptr, {false, true}, false},
        {"streams failing", false, true, false, true, {"a?x=1", "b"}, S_OK, {L"Problem publishing at Primary Server."},
         L"Unable to publish a, b streams", {false, true}, false},
        {"nothing reachable", true, false, false, false, {}, E_FAIL,
         {L"Problem with Primary Server.", L"Problem with Backup Server."}, nullptr, {true, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.reset(new TWCore::TidewellCore(&sink));
        ASSERT_EQ(core->TWInit(), S_OK);
        defaults();
        config.videoinfo.encVideoInfo = {{300, 320, 240}, {150, 160, 120}};
        config.streamToServer = true;
        config.rtmpinfo.connections = {{std::wstring(primary.begin(), primary.end()), L"Primary", L"", {L"a?x=1", L"b"}}};
        if (c.withBackup)
            config.rtmpinfo.connections.push_back({std::wstring(backup.begin(), backup.end()), L"Backup", L"", {L"c"}});
        config.saveToFile = c.file;
        if (c.file) config.fileNames = {dir.wide("1.flv"), dir.wide("2.flv")};
        apply();
        auto fake = std::make_unique<RecordingConnections>();
        RecordingConnections* servers = fake.get();
        servers->servers[primary].connected = c.primaryUp;
        servers->servers[primary].refused = {c.refused.begin(), c.refused.end()};
        if (c.withBackup) servers->servers[backup].connected = c.backupUp;
        Peer::Output(*core).UseServerConnections(std::move(fake));
        ASSERT_EQ(preview(), S_OK);
        sink.take();
        EXPECT_EQ(core->TWEncode(), c.result);
        std::vector<std::wstring> titles;
        std::wstring lastMessage;
        for (const auto& s : sink.take())
            if (s.event == L"Error") {
                titles.push_back(s.text1);
                lastMessage = s.text2;
            }
        EXPECT_EQ(titles, c.titles);
        if (c.detail) {
            EXPECT_NE(lastMessage.find(c.detail), std::wstring::npos) << std::string(lastMessage.begin(), lastMessage.end());
        }
        EXPECT_EQ(Peer::ServersDown(*core), c.down);
        const auto calls = servers->Take();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "disconnectall"), c.disconnected ? 1 : 0);
        // The publish figures reached the connection manager: key frames every 2 s, the stream's rate.
        EXPECT_NE(std::find_if(calls.begin(), calls.end(), [&](const std::string& l) { return l.rfind("streams " + primary + " a?x=1:", 0) == 0; }),
                  calls.end());
        EXPECT_EQ(calls.front().rfind("config headless=1", 0), 0u);
    }
}

TEST(SessionValuesTest, CropKeepsEvenSpans) {
    struct Case {
        TWCore::tTidewellCoreConfig::tCropRect in;
        long left, top, right, bottom;
    } cases[] = {{{3, 2, 4, 2}, 3, 2, 3, 2},
                 {{0, 0, 0, 0}, 0, 0, 0, 0},
                 {{1, 1, 2, 4}, 1, 1, 1, 3},
                 // A far margin of 0 cannot give: the near one does, and nothing turns negative.
                 {{3, 1, 0, 0}, 2, 0, 0, 0},
                 {{0, 5, 7, 0}, 0, 4, 6, 0}};
    for (const auto& c : cases) {
        const RECT r = TWCore::TidewellCore::CropRectangle(c.in);
        EXPECT_EQ(std::vector<long>({long(r.left), long(r.top), long(r.right), long(r.bottom)}),
                  std::vector<long>({c.left, c.top, c.right, c.bottom}));
    }
}

}  // namespace
