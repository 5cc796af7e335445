// File adapters through the output manager with a recording writer and a set clock: when pieces
// are cut, how they are named, and what each new piece begins with.
#include "engine/outputs/file_adapter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "base/formats/ecma_array.h"
#include "engine/output_rig.h"
#include "engine/outputs/output_manager.h"

namespace {

using namespace engine_test;
using TWCore::COutputManager;

// 24 November 2009, 18:30:05 local time.
std::time_t PieceTime() {
    std::tm t{};
    t.tm_year = 109;
    t.tm_mon = 10;
    t.tm_mday = 24;
    t.tm_hour = 18;
    t.tm_min = 30;
    t.tm_sec = 5;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class FileAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        for (MediaFormat f : {FLV, F4V}) ASSERT_TRUE(manager.FileWriters().SetFactory(f, new RecordingWriterFactory(&writers)));
        manager.SetClock([this] { return now; });
        ASSERT_TRUE(manager.CreateChannel(receiver, channel));
        metadata = new BrixFlvSDK::CEcmaArray();
        metadata->AddRef();
        metadata->PutNumber("width", 320);
        metadata->PutNumber("duration", 0);
        metadata->PutNumber("lasttimestamp", 0);
        metadata->PutString("title", "Evening show");
        metadata->PutString("author", "Desk 2");
    }
    void TearDown() override { metadata->Release(); }

    // A file on the channel; returns its writer.
    RecordingWriter* create(const std::string& name, uint32_t format, bool video, uint32_t maxMB, uint32_t maxSeconds) {
        tFileInfo info{};
        info.videoPresent = video;
        info.audioPresent = 1;
        uint32_t id = 0;
        EXPECT_EQ(manager.CreateFile(dir.wide(name), format, info, id, channel, maxMB, maxSeconds), S_OK);
        fileId = id;
        manager.SetChIDToMetaData(channel, metadata);
        return writers.back();
    }
    void send(int32_t kind, int32_t codec, Bytes body, uint32_t time) {
        auto p = Packet(kind, codec, body, time);
        receiver(p);
    }
    void key(uint32_t time) { send(2, 2, {0x14, 0x00, 0xAA}, time); }
    void inter(uint32_t time) { send(2, 2, {0x24, 0x00, 0xBB}, time); }
    void sound(uint32_t time) { send(1, 4, {0x2F, 0xFF}, time); }
    std::wstring dated(const std::string& stem, const std::string& ext, const std::string& counter = "") {
        char stamp[32];
        const std::time_t t = PieceTime();
        std::tm local{};
        localtime_r(&t, &local);
        std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
        return dir.wide(stem + "." + stamp + counter + ext);
    }
    static std::vector<unsigned> kinds(const std::vector<WriterCall>& calls) {
        std::vector<unsigned> out;
        for (const auto& c : calls) out.push_back(c.kind);
        return out;
    }

    TempDir dir;
    RecordingManagerSink sink;
    COutputManager manager{&sink};
    std::vector<RecordingWriter*> writers;
    TWCore::PacketReceiver receiver;
    uint32_t channel = 0, fileId = 0;
    std::time_t now = PieceTime();
    BrixGlint::IEcmaArray* metadata = nullptr;
};

// Without limits a file is never cut, however large or long it grows; the first packet opens it.
TEST_F(FileAdapterTest, NoLimitsNeverCut) {
    RecordingWriter* w = create("show.flv", 1, true, 0, 0);
    EXPECT_TRUE(w->calls.empty());
    key(0);
    w->size = uint64_t(10) << 30;
    w->duration = 1e6;
    for (uint32_t t = 40; t < 4000; t += 40) t % 400 ? inter(t) : key(t);
    EXPECT_EQ(w->opened(), std::vector<std::wstring>{dir.wide("show.flv")});
    EXPECT_EQ(manager.GetFileState(dir.wide("show.flv")), TWCore::kFileOpen);
    EXPECT_EQ(manager.GetFileSize(fileId), uint64_t(10) << 30);
    EXPECT_EQ(manager.ReleaseFile(fileId), S_OK);
    EXPECT_EQ(manager.GetFileState(dir.wide("show.flv")), TWCore::kFileClosed);
    EXPECT_EQ(manager.GetFileSize(fileId), COutputManager::kNoFileSize);
    EXPECT_EQ(manager.GetFileDuration(fileId), -1.0);
    EXPECT_EQ(manager.ReleaseFile(fileId), E_FAIL);
}

// Size limits cut before the first key frame after the limit was reached; the key frame begins a
// dated piece with an onMetaData reserve; a second cut in the same second gets a counter, and
// every piece is a new file. Limits count whole megabytes of a 64-bit size.
TEST_F(FileAdapterTest, SizeLimitCutsAtTheNextKeyFrame) {
    RecordingWriter* w = create("show.flv", 1, true, 1, 0);
    key(0);
    w->size = (1u << 20) - 1;
    inter(40);  // just below 1 MB: no limit yet
    w->size = 1u << 20;
    inter(80);  // the limit is reached with this packet
    inter(120);
    EXPECT_EQ(w->opened().size(), 1u);
    key(160);
    ASSERT_EQ(w->opened().size(), 2u);
    EXPECT_EQ(w->opened()[1], dated("show", ".flv"));
    EXPECT_EQ(kinds(w->piece(0)), (std::vector<unsigned>{2, 2, 2, 2, 4}));
    const auto second = w->piece(1);
    ASSERT_EQ(kinds(second), (std::vector<unsigned>{6, 2}));
    EXPECT_EQ(second[0].length, 13 + metadata->GetSize() + 4096);
    EXPECT_EQ(second[1].time, 160u);

    w->size = 2u << 20;
    inter(200);
    key(240);  // the same second: a counter keeps the earlier piece
    ASSERT_EQ(w->opened().size(), 3u);
    EXPECT_EQ(w->opened()[2], dated("show", ".flv", ".1"));
    EXPECT_EQ(dir.names().size(), 3u);

    const auto messages = sink.take();
    ASSERT_EQ(messages.size(), 2u);
    const std::wstring first = dated("show", ".flv");
    EXPECT_EQ(messages[0], "New chunk file " + std::string(first.begin(), first.end()) + " created for original file " +
                               dir.path + "/show.flv.");

    struct Case {
        uint32_t limitMB;
        uint64_t size;
        bool cut;
    } cases[] = {{4500, uint64_t(5) << 30, true}, {4500, uint64_t(4499) << 20, false}, {4096, uint64_t(4096) << 20, true}};
    for (const auto& c : cases) {
        TWCore::PacketReceiver r;
        uint32_t ch = 0;
        ASSERT_TRUE(manager.CreateChannel(r, ch));
        tFileInfo info{};
        info.videoPresent = 1;
        uint32_t id = 0;
        ASSERT_EQ(manager.CreateFile(dir.wide("big" + std::to_string(ch) + ".flv"), 1, info, id, ch, c.limitMB, 0), S_OK);
        RecordingWriter* big = writers.back();
        Bytes k{0x14, 0, 1};
        auto p = Packet(2, 2, k, 0);
        r(p);
        big->size = c.size;
        r(p);
        r(p);
        EXPECT_EQ(big->opened().size(), c.cut ? 2u : 1u) << c.limitMB << " MB at " << c.size;
    }
}

// Without video every packet is a cut point: the piece ends at the first packet after the one
// with which the duration reached the limit.
TEST_F(FileAdapterTest, SoundOnlyCutsAfterTheDuration) {
    RecordingWriter* w = create("talk.flv", 1, false, 0, 10);
    sound(0);
    w->duration = 9.97;
    sound(9970);
    EXPECT_EQ(w->opened().size(), 1u);
    w->duration = 10.0;
    sound(10000);
    EXPECT_EQ(w->opened().size(), 1u);
    sound(10026);
    ASSERT_EQ(w->opened().size(), 2u);
    EXPECT_EQ(kinds(w->piece(1)), (std::vector<unsigned>{6, 1}));
    EXPECT_EQ(w->piece(1)[1].time, 10026u);
}

// A full F4V sample-description table: the next new AVC configuration starts a piece that begins
// with the cached AAC header, then that configuration itself; the ended piece gets its final
// onMetaData and the untimed pairs.
TEST_F(FileAdapterTest, FullSampleDescriptionsCutAtTheNextAVCConfiguration) {
    RecordingWriter* w = create("show.f4v", 2, true, 0, 0);
    const Bytes avc1{0x17, 0x00, 0, 0, 0, 1, 0x42}, avc2{0x17, 0x00, 0, 0, 0, 1, 0x4D}, aac{0xAF, 0x00, 0x12, 0x10};
    send(2, 1, avc1, 0);
    send(1, 5, aac, 0);
    send(2, 1, {0x17, 0x01, 0, 0, 0, 5}, 0);
    w->sampleDescFull = true;
    send(2, 1, {0x27, 0x01, 0, 0, 0, 6}, 40);  // the table is found full after this packet
    EXPECT_EQ(w->opened().size(), 1u);
    send(2, 1, avc2, 80);
    ASSERT_EQ(w->opened().size(), 2u);
    EXPECT_EQ(w->opened()[1], dated("show", ".f4v"));
    const auto first = w->piece(0);
    ASSERT_EQ(kinds(first), (std::vector<unsigned>{2, 1, 2, 2, 4, 5, 5}));
    EXPECT_EQ(first[5].key, "author");
    EXPECT_EQ(first[5].value, "Desk 2");
    EXPECT_EQ(first[6].key, "title");
    const auto second = w->piece(1);
    ASSERT_EQ(kinds(second), (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(second[0].body, aac);
    EXPECT_EQ(second[1].body, avc2);
}

// The dated name keeps the user's spelling of the extension; a name whose file part has no
// extension cannot be cut: one message, nothing more written, and the engine hears.
TEST_F(FileAdapterTest, PieceNamesFromTheConfiguredName) {
    RecordingWriter* w = create("OUT.FLV", 1, true, 1, 0);
    key(0);
    w->size = 1u << 20;
    key(40);
    key(80);
    ASSERT_EQ(w->opened().size(), 2u);
    EXPECT_EQ(w->opened()[1], dated("OUT", ".FLV"));

    ASSERT_TRUE(std::filesystem::create_directory(dir.path + "/rec.flv"));
    TWCore::PacketReceiver r;
    uint32_t ch = 0;
    ASSERT_TRUE(manager.CreateChannel(r, ch));
    tFileInfo info{};
    info.videoPresent = 1;
    uint32_t id = 0;
    ASSERT_EQ(manager.CreateFile(dir.wide("rec.flv/show"), 1, info, id, ch, 1, 0), S_OK);
    RecordingWriter* bad = writers.back();
    manager.SetChIDToMetaData(ch, metadata);
    sink.take();
    Bytes k{0x14, 0, 1};
    auto p = Packet(2, 2, k, 0);
    r(p);
    bad->size = 1u << 20;
    r(p);
    r(p);
    r(p);
    EXPECT_EQ(bad->opened().size(), 1u);
    EXPECT_EQ(sink.createFailures, 1);
    const auto messages = sink.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Error creating new chunk file for original file " + dir.path +
                               "/rec.flv/show. From now, No data would be written for this channel to file.");
    EXPECT_EQ(kinds(bad->piece(0)), (std::vector<unsigned>{2, 2, 4}));
    const std::wstring piece = dated("OUT", ".FLV");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{std::string(piece.begin() + long(dir.path.size()) + 1, piece.end()), "OUT.FLV", "rec.flv"}));
}

// Closing: a piece never opened writes and reports nothing; an open one gets its final onMetaData
// (once) and a "closed" message; a piece whose file is taken is reported once, ends writing, and
// the engine hears it was not created.
TEST_F(FileAdapterTest, CloseAndOpenFailures) {
    RecordingWriter* idle = create("idle.flv", 1, true, 0, 0);
    const uint32_t idleId = fileId;
    EXPECT_EQ(manager.ReleaseFile(idleId), S_OK);
    EXPECT_TRUE(sink.take().empty());
    EXPECT_TRUE(idle->released);
    EXPECT_TRUE(idle->piece(0).empty());

    RecordingWriter* w = create("live.flv", 1, true, 0, 0);
    key(0);
    manager.WriteMetadataToFile(int32_t(channel));
    EXPECT_EQ(manager.ReleaseFile(fileId), S_OK);
    EXPECT_EQ(kinds(w->piece(0)), (std::vector<unsigned>{2, 4}));
    EXPECT_EQ(sink.take(), std::vector<std::string>{"File " + dir.path + "/live.flv closed."});

    { std::ofstream(dir.path + "/taken.flv") << "x"; }
    RecordingWriter* t = create("taken.flv", 1, true, 0, 0);
    key(0);
    key(40);
    EXPECT_EQ(t->opened().size(), 1u);
    EXPECT_TRUE(kinds(t->piece(0)).empty());
    EXPECT_EQ(sink.take(), std::vector<std::string>{"Error creating file " + dir.path + "/taken.flv"});
    EXPECT_EQ(sink.createFailures, 1);
    EXPECT_EQ(sink.writeFailures, 0);
}

// A write error is told at once with the system's text and ends the file: the FLV still gets its
// final onMetaData (in place), the writer is closed, nothing more is written and the engine hears.
// A metadata body the writer refuses for its size is told, and the file goes on.
TEST_F(FileAdapterTest, WriteErrorsAndRefusedMetadataAreTold) {
    RecordingWriter* w = create("big.flv", 1, true, 0, 0);
    w->refuseMetadata = true;
    send(6, 0, {}, 0);
    key(0);
    EXPECT_EQ(sink.take(), std::vector<std::string>{"The metadata of file " + dir.path +
                                                    "/big.flv cannot be written: it is larger than the file format allows."});
    EXPECT_EQ(sink.writeFailures, 0);
    EXPECT_EQ(manager.ReleaseFile(fileId), S_OK);
    sink.take();

    w = create("full.flv", 1, true, 0, 0);
    key(0);
    w->writeError = ENOSPC;
    inter(40);
    EXPECT_EQ(sink.take(), std::vector<std::string>{"Error writing file " + dir.path + "/full.flv: " +
                                                    std::strerror(ENOSPC) +
                                                    ". From now, No data would be written for this channel to file."});
    EXPECT_EQ(sink.writeFailures, 1);
    EXPECT_EQ(w->calls.back().op, "close");
    EXPECT_EQ(w->calls[w->calls.size() - 2].kind, 4u);
    const size_t calls = w->calls.size();
    w->writeError = 0;
    inter(80);
    EXPECT_EQ(w->calls.size(), calls);
    EXPECT_EQ(manager.ReleaseFile(fileId), S_OK);
    EXPECT_TRUE(sink.take().empty());
}

}  // namespace
