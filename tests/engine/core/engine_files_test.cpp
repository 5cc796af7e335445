// The engine's file operations in a temporary folder: moving an existing file aside, new files on
// a channel, real FLV pieces with their final onMetaData, and the end of file writing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/formats/ecma_array.h"
#include "engine/core/tidewell_core.h"
#include "engine/engine_test_support.h"
#include "engine/output_rig.h"
#include "mux/flv_reader.h"

namespace TWCore {
struct TidewellCoreTestPeer {
    static COutputManager& Output(TidewellCore& core) { return core.m_OutputManager; }
    static void ListFile(TidewellCore& core, uint32_t id, const std::wstring& name) {
        std::lock_guard<std::mutex> lock(core.m_filesLock);
        core.m_listOpenFiles[id] = {name, 1, 320, 240};
    }
    static size_t OpenFiles(TidewellCore& core) {
        std::lock_guard<std::mutex> lock(core.m_filesLock);
        return core.m_listOpenFiles.size();
    }
    static const tFilterFactories& Factories(TidewellCore& core) { return core.m_Factories; }
};
}  // namespace TWCore

namespace {

using namespace engine_test;
using Peer = TWCore::TidewellCoreTestPeer;
namespace fs = std::filesystem;


class EngineFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        setFormat(true, 1, 1);
    }
    void setFormat(bool video, uint16_t videoFormat, uint16_t audioFormat) {
        TWCore::tTidewellCoreConfig config;
        config.ApplyDefaults();
        config.hasVideo = video;
        config.videoinfo.format = videoFormat;
        config.hasAudio = true;
        config.audioinfo.format = audioFormat;
        core->TWSetConfig(config);
    }
    // The display-log texts since the last call, without their time stamps.
    std::vector<std::wstring> displayLog() {
        std::vector<std::wstring> out;
        for (const auto& s : sink.take())
            if (s.event == L"DisplayLog") out.push_back(s.text1.substr(s.text1.find(L" : ") + 3));
        return out;
    }
    void touch(const std::string& name, const std::string& text = "old") { std::ofstream(dir.path + "/" + name) << text; }
    std::string read(const std::string& name) {
        std::ifstream in(dir.path + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir dir;
    RecordingSink sink;
    CorePtr core{new TWCore::TidewellCore(&sink)};
};

TEST(MediaFormatTest, FormatRuleAndParameterRecord) {
    struct Case {
        bool video;
        uint16_t videoFormat;
        bool audio;
        uint16_t audioFormat;
        uint32_t format;
    } cases[] = {{true, 1, true, 3, 1}, {true, 2, true, 1, 2}, {true, 7, true, 1, 3}, {false, 1, true, 1, 1},
                 {false, 1, true, 2, 1}, {false, 2, true, 3, 2}, {false, 2, true, 4, 2}, {false, 1, true, 9, 3},
                 {false, 2, false, 3, 1}};
    for (const auto& c : cases) {
        TWCore::tTidewellCoreConfig config;
        config.hasVideo = c.video;
        config.videoinfo.format = c.videoFormat;
        config.hasAudio = c.audio;
        config.audioinfo.format = c.audioFormat;
        EXPECT_EQ(TWCore::MediaFormatOf(config), c.format) << c.video << c.videoFormat << c.audio << c.audioFormat;
    }
    TWCore::tTidewellCoreConfig config;
    config.hasVideo = true;
    config.videoinfo.format = 2;
    config.videoinfo.frameRate = 29.97;
    config.hasAudio = true;
    config.audioinfo = {{}, 4, 50, 3, 44100, 48, 0};
    const tFileInfo info = TWCore::MakeFileInfo(config, 640, 360);
    EXPECT_EQ(info.videoPresent, 1u);
    EXPECT_EQ(info.videoCodec, 1u);
    EXPECT_EQ(info.videoWidth, 640u);
    EXPECT_EQ(info.videoHeight, 360u);
    double rate = 0;
    std::memcpy(&rate, info.videoSetting, sizeof rate);
    EXPECT_EQ(rate, 29.97);
    EXPECT_EQ(info.audioCodec, 5u);
    EXPECT_EQ(info.audioSetting[0], 44100u);
    EXPECT_EQ(info.audioSetting[1], 2u);
    EXPECT_EQ(info.audioSetting[2], 48u);
    config.hasVideo = false;
    config.audioinfo.format = 2;
    config.audioinfo.channels = 1;
    const tFileInfo sound = TWCore::MakeFileInfo(config, 640, 360);
    EXPECT_EQ(sound.videoPresent, 0u);
    EXPECT_EQ(sound.videoWidth, 0u);
    EXPECT_EQ(sound.audioCodec, 3u);
    EXPECT_EQ(sound.audioSetting[1], 1u);
}

// An existing file moves to the first free counter in front of its own extension; nothing in the
// way is followed or replaced, and folders are left alone.
TEST_F(EngineFilesTest, ExistingFilesMoveAside) {
    EXPECT_EQ(core->RenameFileIfExist(dir.wide("absent.flv")), S_OK);

    touch("show.flv", "current");
    touch("show.0.flv", "older");
    EXPECT_EQ(core->RenameFileIfExist(dir.wide("show.flv")), S_OK);
    EXPECT_FALSE(fs::exists(dir.path + "/show.flv"));
    EXPECT_EQ(read("show.1.flv"), "current");
    EXPECT_EQ(read("show.0.flv"), "older");
    EXPECT_EQ(displayLog(), std::vector<std::wstring>{L"Renaming existing file from " + dir.wide("show.flv") + L" to " +
                                                      dir.wide("show.1.flv")});

    // A link planted at the first free name counts as taken and keeps pointing where it did.
    touch("clip.flv", "current");
    touch("target.txt", "keep");
    ASSERT_EQ(::symlink((dir.path + "/target.txt").c_str(), (dir.path + "/clip.0.flv").c_str()), 0);
    EXPECT_EQ(core->RenameFileIfExist(dir.wide("clip.flv")), S_OK);
    EXPECT_EQ(read("clip.1.flv"), "current");
    EXPECT_TRUE(fs::is_symlink(dir.path + "/clip.0.flv"));
    EXPECT_EQ(read("target.txt"), "keep");

    ASSERT_TRUE(fs::create_directory(dir.path + "/rec.flv"));
    touch("rec.flv/show.flv", "inner");
    EXPECT_EQ(core->RenameFileIfExist(dir.wide("rec.flv/show.flv")), S_OK);
    EXPECT_EQ(read("rec.flv/show.0.flv"), "inner");
    EXPECT_TRUE(fs::is_directory(dir.path + "/rec.flv"));

    setFormat(true, 2, 3);
    touch("show.F4V", "f4v");
    EXPECT_EQ(core->RenameFileIfExist(dir.wide("show.F4V")), S_OK);
    EXPECT_EQ(read("show.0.F4V"), "f4v");
    displayLog();

    // The counter makes the name too long for the file system: the move fails and says so.
    const std::string longName = std::string(251, 'x') + ".f4v";
    touch(longName);
    EXPECT_EQ(core->RenameFileIfExist(dir.wide(longName)), E_FAIL);
    EXPECT_TRUE(fs::exists(dir.path + "/" + longName));
    EXPECT_EQ(displayLog(), std::vector<std::wstring>{L"Unable to rename existing file " + dir.wide(longName) +
                                                      L". Close any program that might be using the file and try again."});

    setFormat(true, 9, 1);
    EXPECT_EQ(core->RenameFileIfExist(dir.wide("show.0.F4V")), E_FAIL);
    EXPECT_EQ(displayLog(), std::vector<std::wstring>{L"Unknown file format."});

    // Only a recording is moved aside: a FIFO at the name is refused and stays.
    setFormat(true, 1, 1);
    ASSERT_EQ(::mkfifo((dir.path + "/pipe.flv").c_str(), 0600), 0);
    EXPECT_EQ(core->RenameFileIfExist(dir.wide("pipe.flv")), E_FAIL);
    EXPECT_EQ(displayLog(), std::vector<std::wstring>{L"Unable to use " + dir.wide("pipe.flv") + L": it is not a regular file."});
    EXPECT_TRUE(fs::is_fifo(dir.path + "/pipe.flv"));
    EXPECT_FALSE(fs::exists(dir.path + "/pipe.0.flv"));
}

// A session's file through a channel with the real FLV writer: the older file is moved aside, the
// file is cut by duration, each piece walks cleanly and carries its own duration in onMetaData,
// written in place over the reserve.
TEST_F(EngineFilesTest, RealFlvPiecesThroughAChannel) {
    touch("show.flv", "yesterday");
    TWCore::COutputManager& output = Peer::Output(*core);
    TWCore::PacketReceiver receiver;
    uint32_t channel = 0;
    ASSERT_TRUE(output.CreateChannel(receiver, channel));
    EXPECT_EQ(core->CreateNewFile(dir.wide("show.flv"), channel, 0, 2, 320, 240), S_OK);
    EXPECT_EQ(read("show.0.flv"), "yesterday");
    EXPECT_EQ(Peer::OpenFiles(*core), 1u);

    BrixGlint::IEcmaArray* metadata = new BrixFlvSDK::CEcmaArray();
    metadata->AddRef();
    metadata->PutNumber("width", 320);
    metadata->PutNumber("height", 240);
    metadata->PutNumber("duration", 0);
    metadata->PutNumber("lasttimestamp", 0);
    output.SetChIDToMetaData(channel, metadata);

    auto send = [&](int32_t kind, int32_t codec, Bytes body, uint32_t time) {
        auto p = Packet(kind, codec, body, time);
        receiver(p);
    };
    BrixFlvSDK::tPacket reserve{6, 0, nullptr, 13 + metadata->GetSize() + 4096, 0};
    receiver(reserve);
    for (uint32_t t = 0; t <= 3000; t += 100) {
        send(2, 2, {uint8_t(t % 1000 ? 0x24 : 0x14), 0x00, 0x11, 0x22}, t);
        send(1, 4, {0x2F, 0xFF, 0xFB}, t + 20);
    }
    EXPECT_EQ(output.GetFileState(dir.wide("show.flv")), TWCore::kFileOpen);
    EXPECT_EQ(core->StopAllFileWriting(), S_OK);
    EXPECT_EQ(Peer::OpenFiles(*core), 0u);
    EXPECT_EQ(core->StopAllFileWriting(), E_FAIL);  // nothing left
    metadata->Release();

    std::vector<std::string> pieces;
    for (const auto& name : dir.names())
        if (name != "show.0.flv") pieces.push_back(name);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1], "show.flv");
    EXPECT_EQ(pieces[0].substr(0, 5), "show.");
    // The limit is reached with the key frame at 2.0 s; the piece ends before the next, at 3.0 s.
    struct Want {
        std::string name;
        double duration;
    } wants[] = {{"show.flv", 2.92}, {pieces[0], 0.02}};
    for (const auto& want : wants) {
        const flv_test::File f = flv_test::readFlv(dir.path + "/" + want.name);
        ASSERT_EQ(f.error, "") << want.name;
        ASSERT_FALSE(f.tags.empty());
        EXPECT_EQ(f.tags[0].type, 18) << want.name;
        EXPECT_EQ(f.tags[1].type, 9) << want.name;
        EXPECT_EQ(f.tags[1].frameType(), 1) << want.name;
        const flv_test::Script script = flv_test::parseScript(f.tags[0].body);
        EXPECT_EQ(script.name, "onMetaData");
        const flv_test::Value* duration = script.value.find("duration");
        const flv_test::Value* last = script.value.find("lasttimestamp");
        ASSERT_TRUE(duration && last) << want.name;
        EXPECT_NEAR(duration->number, want.duration, 1e-9) << want.name;
        EXPECT_NEAR(last->number, want.duration * 1000, 1e-6) << want.name;
    }
}

// Ending file writing goes through every listed file once, even when one cannot be released.
TEST_F(EngineFilesTest, StopAllFileWritingEndsWhenAReleaseFails) {
    EXPECT_EQ(core->StopAllFileWriting(), E_FAIL);
    TWCore::PacketReceiver receiver;
    uint32_t channel = 0;
    ASSERT_TRUE(Peer::Output(*core).CreateChannel(receiver, channel));
    ASSERT_EQ(core->CreateNewFile(dir.wide("a.flv"), channel, 0, 0, 320, 240), S_OK);
    Peer::ListFile(*core, 77, dir.wide("ghost.flv"));
    displayLog();
    EXPECT_EQ(core->StopAllFileWriting(), S_OK);
    EXPECT_EQ(Peer::OpenFiles(*core), 1u);  // the one that could not be released stays listed
    EXPECT_EQ(displayLog(), std::vector<std::wstring>{L"Unable to close file " + dir.wide("ghost.flv") + L"."});
    EXPECT_EQ(core->StopAllFileWriting(), E_FAIL);
    EXPECT_EQ(core->StopFileWriting(12345), S_OK);  // unknown: nothing to do

    // No such channel: the file is not made and the call is logged.
    EXPECT_EQ(core->CreateNewFile(dir.wide("b.flv"), 99, 0, 0, 320, 240), E_FAIL);
    bool logged = false;
    for (const auto& s : sink.take())
        if (s.event == L"FileLog" && s.text1.find(L"m_OutputManager.CreateFile(") != std::wstring::npos) logged = true;
    EXPECT_TRUE(logged);
}

// The engine hands out the output manager's file face.
TEST_F(EngineFilesTest, FileConfigFace) {
    TWCore::IFileConfig* files = nullptr;
    ASSERT_EQ(core->QueryInterface(IID_IFileConfig, reinterpret_cast<void**>(&files)), S_OK);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->GetFileState(dir.wide("nothing.flv")), TWCore::kFileClosed);
}

// Each factory of the default table makes its filter with one reference; CoCreateInstance makes
// none of them.
TEST_F(EngineFilesTest, FilterFactoryTable) {
    const TWCore::tFilterFactories& f = Peer::Factories(*core);
    const TWCore::FilterFactory all[] = {f.flvMux, f.vp6Encoder, f.h264Encoder, f.nellymoserEncoder, f.mp3Encoder,
                                         f.aacEncoder, f.audioResampler, f.crop, f.yuv12Conversion, f.resize,
                                         f.yuv12, f.audioLevel, f.deinterlace, f.infTee, f.fpsController};
    int made = 0;
    for (size_t i = 0; i < std::size(all); ++i) {
        void* out = reinterpret_cast<void*>(0x1);
        ASSERT_EQ(all[i](nullptr, IID_IBaseFilter, &out), S_OK) << i;
        ASSERT_NE(out, nullptr) << i;
        EXPECT_EQ(static_cast<IBaseFilter*>(out)->Release(), 0u) << i;  // the caller's was the only one
        ++made;
    }
    EXPECT_EQ(made, 15);
    void* out = nullptr;
    ASSERT_EQ(f.nullRenderer(CLSID_NULL, nullptr, 0, IID_IBaseFilter, &out), S_OK);
    EXPECT_EQ(static_cast<IBaseFilter*>(out)->Release(), 0u);
    // Aggregation asks for IUnknown; anything else is refused and leaves nothing.
    struct Outer : IUnknown {
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 1; }
        ULONG Release() override { return 1; }
    } outer;
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(f.crop(&outer, IID_IBaseFilter, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_NULL, nullptr, 0, IID_IBaseFilter, &out), E_FAIL);
}

}  // namespace
