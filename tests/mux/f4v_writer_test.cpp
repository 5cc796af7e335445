// The F4V file writer front: packet kinds, media times and byte counts, metadata items, the
// file's life from FWOpen to FWClose, and write errors reaching the engine.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_size_limit.h"
#include "mux/f4v/f4v_file_writer.h"
#include "mux/f4v_reader.h"
#include "mux/file_writer_manager.h"
#include "mux/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Writer {
    mux_test::TempDir dir;
    FileWriterManager manager;
    IFileWriter* w = manager.GetFileWriter(F4V);
    tFileInfo info{};

    HRESULT open(const std::string& name) {
        const HRESULT hr = w->FWOpen(dir.wide(name).c_str());
        return FAILED(hr) ? hr : w->FWSetParameters(&info);
    }
    HRESULT write(unsigned kind, Bytes body, unsigned time) {
        return w->FWWrite(kind, 0, body.data(), body.size(), time);
    }
    HRESULT pair(const char* key, const std::string& value) {
        tMetadataPair p{key, value.c_str()};
        return w->FWWrite(5, 0, reinterpret_cast<unsigned char*>(&p), sizeof p, 0);
    }
};

const Bytes kAvcConfig = {0x17, 0x00, 0, 0, 0, 0x01, 0x42, 0x00, 0x1E, 0xFF, 0xE1, 0, 0};
const Bytes kIdr = {0x17, 0x01, 0, 0, 0, 0, 0, 0, 2, 0x65, 0x88};
const Bytes kP = {0x27, 0x01, 0, 0, 0, 0, 0, 0, 2, 0x41, 0xC0};

// Kinds the writer takes and refuses, and what moves the media times and the byte count.
TEST(F4vWriterTest, KindsTimesAndCounts) {
    Writer t;
    ASSERT_NE(t.w, nullptr);
    EXPECT_EQ(t.write(2, kIdr, 0), E_FAIL);  // before FWSetParameters
    EXPECT_EQ(t.w->FWOpen(nullptr), E_FAIL);
    EXPECT_EQ(t.w->FWSetParameters(nullptr), E_FAIL);
    EXPECT_FALSE(t.w->FWIsOpen());
    ASSERT_EQ(t.open("a.f4v"), S_OK);
    EXPECT_TRUE(t.w->FWIsOpen());

    struct Row {
        const char* what;
        unsigned kind;
        Bytes body;
        unsigned time;
        HRESULT hr;
        uint64_t size;      // byte count after
        double duration;    // FWGetFileDuration after
    } rows[] = {
        {"final onMetaData", 4, {0x02, 0x00}, 0, S_OK, 0, 0},
        {"kind 0", 0, {0x17, 0x00}, 0, E_FAIL, 0, 0},
        {"kind 6", 6, {0x17, 0x00}, 0, E_FAIL, 0, 0},
        {"one byte", 2, {0x17}, 0, E_FAIL, 0, 0},
        {"screen video", 2, {0x13, 0x00, 1}, 0, E_FAIL, 0, 0},
        {"PCM", 1, {0x0F, 0x00, 1}, 0, E_FAIL, 0, 0},
        {"AVC configuration", 2, kAvcConfig, 500, S_OK, 13, 0},
        {"AAC configuration", 1, {0xAF, 0x00, 0x12, 0x10}, 600, S_OK, 17, 0},
        {"first picture", 2, kIdr, 1000, S_OK, 28, 0},
        {"AAC frame", 1, {0xAF, 0x01, 1, 2}, 30000, S_OK, 32, 29.0},
        {"onFI", 3, {0x02, 0x00, 0x04, 'o', 'n', 'F', 'I'}, 90000, S_OK, 39, 29.0},
        {"picture", 2, kP, 61000, S_OK, 50, 60.0},
        {"empty body", 2, {}, 62000, E_FAIL, 50, 60.0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(t.write(r.kind, r.body, r.time), r.hr) << r.what;
        EXPECT_EQ(t.w->FWGetFileSize(), r.size) << r.what;
        EXPECT_DOUBLE_EQ(t.w->FWGetFileDuration(), r.duration) << r.what;
    }
    EXPECT_EQ(t.w->FWWrite(2, 7, nullptr, 11, 0), E_FAIL);

    // A closed file keeps its counts for the engine; the next piece starts its own times.
    EXPECT_EQ(t.w->FWClose(), S_OK);
    EXPECT_FALSE(t.w->FWIsOpen());
    EXPECT_EQ(t.w->FWGetFileSize(), 50u);
    EXPECT_EQ(t.write(2, kP, 63000), E_FAIL);
    t.w->FWSetFileSize(0);
    ASSERT_EQ(t.open("b.f4v"), S_OK);
    ASSERT_EQ(t.write(2, kAvcConfig, 0), S_OK);
    ASSERT_EQ(t.write(2, kIdr, 70000), S_OK);
    EXPECT_DOUBLE_EQ(t.w->FWGetFileDuration(), 0.0);
    EXPECT_EQ(t.w->FWGetFileSize(), 24u);
    EXPECT_EQ(t.w->FWClose(), S_OK);

    const f4v_test::File a = f4v_test::readF4v(t.dir.file("a.f4v"));
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.track(1).size(), 2u);
    EXPECT_EQ(a.track(2).size(), 1u);
    EXPECT_EQ(a.track(3).size(), 1u);
    const f4v_test::File b = f4v_test::readF4v(t.dir.file("b.f4v"));
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(b.track(1).size(), 1u);
}

// VP6 bodies carry no configuration: a second byte of 0 (no adjustment) still moves the times.
TEST(F4vWriterTest, Vp6MovesTimesWhateverItsSecondByte) {
    Writer t;
    t.info.videoPresent = 1;
    t.info.videoWidth = 640;
    t.info.videoHeight = 360;
    ASSERT_EQ(t.open("v.f4v"), S_OK);
    ASSERT_EQ(t.write(2, {0x14, 0x00, 1, 2, 3}, 1000), S_OK);
    ASSERT_EQ(t.write(2, {0x24, 0x00, 4, 5}, 3500), S_OK);
    EXPECT_DOUBLE_EQ(t.w->FWGetFileDuration(), 2.5);
    ASSERT_EQ(t.w->FWClose(), S_OK);
    const f4v_test::File f = f4v_test::readF4v(t.dir.file("v.f4v"));
    ASSERT_EQ(f.error, "");
    iso_test::FieldReader tkhd(f.iso.bytes, *f.trak(1)->child("tkhd"), 4 + 72);
    EXPECT_EQ(tkhd.u32(), 640u << 16);
    EXPECT_EQ(tkhd.u32(), 360u << 16);
}

// Metadata pairs become items of the file's list: known keys only, values cut to 254 bytes.
TEST(F4vWriterTest, MetadataItems) {
    Writer t;
    ASSERT_EQ(t.open("m.f4v"), S_OK);
    ASSERT_EQ(t.write(1, {0x2F, 1, 2}, 0), S_OK);
    EXPECT_EQ(t.pair("title", "x"), S_OK);
    EXPECT_EQ(t.pair("Title", "y"), S_OK);  // no item type: skipped
    EXPECT_EQ(t.pair("description", std::string(300, 'd')), S_OK);
    EXPECT_EQ(t.pair("author", ""), S_OK);
    tMetadataPair none{nullptr, "v"};
    EXPECT_EQ(t.w->FWWrite(5, 0, reinterpret_cast<unsigned char*>(&none), sizeof none, 0), E_FAIL);
    EXPECT_EQ(t.w->FWWrite(5, 0, nullptr, 16, 0), E_FAIL);
    ASSERT_EQ(t.w->FWClose(), S_OK);

    const f4v_test::File f = f4v_test::readF4v(t.dir.file("m.f4v"));
    ASSERT_EQ(f.error, "");
    const iso_test::Box* ilst = f.iso.find("moov/udta/meta/ilst");
    ASSERT_NE(ilst, nullptr);
    std::vector<std::pair<std::string, size_t>> items;
    for (const iso_test::Box& item : ilst->children) {
        if (item.name() == "skip") continue;
        const iso_test::Box* data = item.child("data");
        ASSERT_NE(data, nullptr);
        items.emplace_back(item.name(), data->size - 16);
    }
    const std::vector<std::pair<std::string, size_t>> want = {
        {"\xA9nam", 1}, {"desc", 254}, {"\xA9" "art", 0}};
    EXPECT_EQ(items, want);
    EXPECT_EQ(f.moov()->size, 690344u);
}

// The file is made once, new: an existing name is refused and left alone; a writer that never
// gets a chunk leaves an empty file; parameters without a file made are refused.
TEST(F4vWriterTest, FileLife) {
    Writer t;
    { std::ofstream(t.dir.file("old.f4v")) << "keep"; }
    EXPECT_EQ(t.w->FWOpen(t.dir.wide("old.f4v").c_str()), E_FAIL);
    EXPECT_EQ(std::filesystem::file_size(t.dir.file("old.f4v")), 4u);
    EXPECT_EQ(t.w->FWSetParameters(&t.info), E_FAIL);
    EXPECT_FALSE(t.w->FWIsOpen());

    ASSERT_EQ(t.open("empty.f4v"), S_OK);
    EXPECT_EQ(t.write(4, {0x02, 0x00}, 0), S_OK);
    EXPECT_EQ(t.w->FWClose(), S_OK);
    EXPECT_EQ(std::filesystem::file_size(t.dir.file("empty.f4v")), 0u);

    ASSERT_EQ(t.w->FWOpen(t.dir.wide("twice.f4v").c_str()), S_OK);
    ASSERT_EQ(t.open("again.f4v"), S_OK);  // a second FWOpen lets the first file go
    ASSERT_EQ(t.write(1, {0x2F, 1}, 0), S_OK);
    EXPECT_EQ(t.w->FWClose(), S_OK);
    EXPECT_EQ(std::filesystem::file_size(t.dir.file("twice.f4v")), 0u);
    EXPECT_GT(std::filesystem::file_size(t.dir.file("again.f4v")), 690344u);
}

// VP6 pictures of 2000 bytes, a key frame every other one, so the 21st key frame after the first
// flush opens a second fragment; with `limit` set, until a packet is refused. The index of the
// refused packet, or -1.
int WritePictures(Writer& t, const std::string& name, rlim_t limit) {
    if (t.open(name) != S_OK) return -2;
    std::unique_ptr<test_support::FileSizeLimit> scoped(limit ? new test_support::FileSizeLimit(limit) : nullptr);
    Bytes frame(2000, 0x5A);
    for (int i = 0; i < 120; ++i) {
        frame[0] = i % 2 ? 0x24 : 0x14;
        if (t.write(2, frame, unsigned(i * 40)) != S_OK) return i;
    }
    t.w->FWClose();
    return -1;
}

// A disk that fills midway: FWWrite answers E_FAIL from the packet whose bytes were refused on,
// FWLastError gives the system's reason, and the file is left whole, its last fragment closed with
// the samples that fit, wherever the limit falls: in a fragment's data, in its 'moof', in the
// next 'mdat' header. The close that follows says the file is not good. A limit inside the movie
// box, before any fragment, leaves no half box: only the 'ftyp' that landed whole.
TEST(F4vWriterTest, FullDiskLeavesAWholeFile) {
    Writer t;
    ASSERT_EQ(WritePictures(t, "roomy.f4v", 0), -1);
    const f4v_test::File roomy = f4v_test::readF4v(t.dir.file("roomy.f4v"));
    ASSERT_EQ(roomy.error, "");
    ASSERT_GE(roomy.fragments.size(), 2u);
    const uint64_t moovStart = roomy.moov()->offset;
    const uint64_t moofStart = roomy.fragments[0].moof->offset;
    const uint64_t moofEnd = moofStart + roomy.fragments[0].moof->size;
    struct Case {
        const char* what;
        uint64_t limit;
        bool movieLanded;  // else nothing of the media could be kept
    } cases[] = {
        {"in the movie box", moovStart + roomy.moov()->size / 2, false},
        {"in the first fragment's data", moofStart - 5000, true},
        {"in the first 'moof'", moofStart + 40, true},
        {"in the second 'mdat' header", moofEnd + 8, true},
        {"in the second fragment's data", moofEnd + 9000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::to_string(c.limit) + ".f4v";
        const int refused = WritePictures(t, name, c.limit);
        EXPECT_EQ(t.w->FWLastError(), EFBIG);
        EXPECT_EQ(t.w->FWClose(), E_FAIL);
        EXPECT_LE(std::filesystem::file_size(t.dir.file(name)), c.limit);
        const f4v_test::File file = f4v_test::readF4v(t.dir.file(name));
        if (!c.movieLanded) {
            EXPECT_EQ(refused, 0);
            EXPECT_EQ(file.iso.error, "");  // every box ends inside the file
            ASSERT_EQ(file.iso.boxes().size(), 1u);
            EXPECT_EQ(file.iso.boxes()[0].name(), "ftyp");
            EXPECT_EQ(std::filesystem::file_size(t.dir.file(name)), moovStart);
            continue;
        }
        EXPECT_GT(refused, 10);
        EXPECT_EQ(file.error, "");
        // Every sample that fitted before the limit is there, in order, as in the roomy file.
        ASSERT_GT(file.samples.size(), 10u);
        ASSERT_LE(file.samples.size(), roomy.samples.size());
        for (size_t i = 0; i < file.samples.size(); ++i) EXPECT_EQ(file.samples[i].offset, roomy.samples[i].offset);
        EXPECT_GT(file.samples.back().offset + file.samples.back().size + 2000, c.limit - 2200 - 16 * 60);
    }
}

}  // namespace
