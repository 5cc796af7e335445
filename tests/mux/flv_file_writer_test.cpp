// FLV file writer: bytes on disk, time rebasing, the reserved onMetaData tag, failures, and a
// decoder's view of a written file.
#include "mux/flv_file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_size_limit.h"
#include "common/private_test_folder.h"
#include "mux/flv_reader.h"
#include "mux/media_probe.h"

namespace {

using Bytes = std::vector<uint8_t>;

using test_support::CrashLog;

// The onMetaData body the engine writes: the name, then an ECMA array with one number "duration".
Bytes metadataBody(double duration) {
    Bytes b = {0x02, 0x00, 0x0A};
    for (char c : std::string("onMetaData")) b.push_back(static_cast<uint8_t>(c));
    b.insert(b.end(), {0x08, 0, 0, 0, 1, 0x00, 0x08});
    for (char c : std::string("duration")) b.push_back(static_cast<uint8_t>(c));
    b.push_back(0x00);
    uint64_t bits;
    std::memcpy(&bits, &duration, 8);
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    b.insert(b.end(), {0x00, 0x00, 0x09});
    return b;
}

class FlvFileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_support::TempFolder("halvane_flv_");
        ASSERT_FALSE(dir.empty());
        path = dir + "/out.flv";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::wstring wide(const std::string& p) const { return std::wstring(p.begin(), p.end()); }

    // FWOpen and FWSetParameters as the engine calls them at the start of a file; a file the
    // test made before is removed first, since the writer never replaces one.
    void start(FlvFileWriter& w, uint32_t video, uint32_t audio, const std::string& file = "") {
        tFileInfo info{};
        info.videoPresent = video;
        info.audioPresent = audio;
        std::error_code ec;
        std::filesystem::remove(file.empty() ? path : file, ec);
        ASSERT_EQ(w.FWOpen(wide(file.empty() ? path : file).c_str()), S_OK);
        ASSERT_EQ(w.FWSetParameters(&info), S_OK);
    }
    static HRESULT put(FlvFileWriter& w, unsigned kind, Bytes body, unsigned time) {
        return w.FWWrite(kind, 0, body.data(), body.size(), time);
    }

    std::string dir, path;
};

// The flags byte follows the two presence words (low byte only); unsupported kinds are refused
// but still put the header in place.
TEST_F(FlvFileWriterTest, HeaderFlagsAndRefusedKinds) {
    struct Case {
        uint32_t video, audio;
        unsigned kind;
        uint8_t flags;
    } cases[] = {{1, 0, 5, 0x01}, {1, 1, 0, 0x05}, {0, 1, 7, 0x04}, {0, 0, 5, 0x00}, {0x100, 0x201, 5, 0x04}};
    for (const Case& c : cases) {
        FlvFileWriter w;
        start(w, c.video, c.audio);
        unsigned char byte = 0xAA;
        EXPECT_EQ(w.FWWrite(c.kind, 0, &byte, 1, 0), E_FAIL);
        w.FWClose();
        EXPECT_EQ(flv_test::readBytes(path), (Bytes{'F', 'L', 'V', 1, c.flags, 0, 0, 0, 9, 0, 0, 0, 0}))
            << "video " << c.video << " audio " << c.audio;
        EXPECT_EQ(w.FWGetFileSize(), 13u);
    }
}

// The session's normal course: placeholder, media rebased to the first audio/video packet, onFI,
// the final onMetaData written over the placeholder, and later tags still appended at the end.
TEST_F(FlvFileWriterTest, PlaceholderMediaAndFinalMetadata) {
    FlvFileWriter w;
    start(w, 1, 1);
    const Bytes meta = metadataBody(60.0);
    const unsigned L = static_cast<unsigned>(meta.size());
    ASSERT_EQ(w.FWWrite(6, 0, nullptr, L, 0), S_OK);

    // The placeholder tag, byte for byte.
    Bytes expected = {0x12, 0, 0, static_cast<uint8_t>(L), 0, 0, 0, 0, 0, 0, 0, 0x02};
    expected.resize(11 + L, 0);
    expected.insert(expected.end(), {0, 0, 0, static_cast<uint8_t>(11 + L)});
    Bytes file = flv_test::readBytes(path);
    ASSERT_EQ(file.size(), 13 + 15 + L);
    EXPECT_EQ(Bytes(file.begin() + 13, file.end()), expected);

    EXPECT_EQ(put(w, 2, {0x22, 1, 2, 3}, 5000), S_OK);
    EXPECT_EQ(put(w, 1, {0x2F, 9}, 5040), S_OK);
    EXPECT_EQ(put(w, 3, {0x02, 0, 4, 'o', 'n', 'F', 'I'}, 5100), S_OK);
    EXPECT_EQ(w.FWWrite(4, 0, const_cast<uint8_t*>(meta.data()), L, 0), S_OK);
    EXPECT_EQ(put(w, 1, {0x2F, 7, 7}, 65000), S_OK);
    const uint64_t size = w.FWGetFileSize();
    EXPECT_DOUBLE_EQ(w.FWGetFileDuration(), 60.0);
    w.FWClose();

    const flv_test::File f = flv_test::readFlv(path);
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(size, f.bytes.size());
    struct Want {
        uint8_t type;
        uint32_t time;
        Bytes body;
    } want[] = {{18, 0, meta}, {9, 0, {0x22, 1, 2, 3}}, {8, 40, {0x2F, 9}},
                {18, 100, {0x02, 0, 4, 'o', 'n', 'F', 'I'}}, {8, 60000, {0x2F, 7, 7}}};
    ASSERT_EQ(f.tags.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(f.tags[i].type, want[i].type) << i;
        EXPECT_EQ(f.tags[i].time, want[i].time) << i;
        EXPECT_EQ(f.tags[i].streamId, 0u) << i;
        EXPECT_EQ(f.tags[i].body, want[i].body) << i;
    }
    EXPECT_EQ(f.tags[0].offset, 13u);
}

// The top byte of a time stamp goes after the low 24 bits.
TEST_F(FlvFileWriterTest, TimeStampExtensionByte) {
    FlvFileWriter w;
    start(w, 1, 0);
    ASSERT_EQ(put(w, 2, {0x22}, 0), S_OK);
    ASSERT_EQ(put(w, 2, {0x22}, 0x01020304), S_OK);
    w.FWClose();
    const Bytes b = flv_test::readBytes(path);
    const size_t second = 13 + 16;
    EXPECT_EQ(Bytes(b.begin() + second + 4, b.begin() + second + 8), (Bytes{0x02, 0x03, 0x04, 0x01}));
    EXPECT_EQ(flv_test::readFlv(path).tags.at(1).time, 0x01020304u);
}

// Tags earlier than the file's first audio or video packet (a late sound sample, an onFI from
// before) start at 0 instead of wrapping to about 49 days.
TEST_F(FlvFileWriterTest, EarlierTagsClampToTheStart) {
    FlvFileWriter w;
    start(w, 1, 1);
    ASSERT_EQ(put(w, 2, {0x22}, 5000), S_OK);
    ASSERT_EQ(put(w, 1, {0x2F}, 4990), S_OK);
    ASSERT_EQ(put(w, 3, {0x02, 0, 4, 'o', 'n', 'F', 'I'}, 1000), S_OK);
    ASSERT_EQ(put(w, 1, {0x2F}, 5040), S_OK);
    w.FWClose();
    const flv_test::File f = flv_test::readFlv(path);
    ASSERT_EQ(f.tags.size(), 4u);
    EXPECT_EQ(f.tags[1].time, 0u);
    EXPECT_EQ(f.tags[2].time, 0u);
    EXPECT_EQ(f.tags[3].time, 40u);
    EXPECT_EQ(w.FWGetFileSize(), f.bytes.size());
}

// A final onMetaData that does not fit the reservation never touches the tags after it: no
// placeholder means nothing is written; a shorter body (the normal case: room is reserved for
// what the final record adds) is padded without an alarm; a longer one is refused.
TEST_F(FlvFileWriterTest, FinalMetadataThatDoesNotFit) {
    const Bytes meta = metadataBody(1.0);
    struct Case {
        const char* name;
        bool reserve;
        size_t reserved, given;
        HRESULT result;
        bool replaced;
        const char* alarm;  // the check the crash log gets, if any
    } cases[] = {{"no placeholder", false, 0, meta.size(), S_OK, false, "Condition=m_bMetadataWritten"},
                 {"shorter", true, meta.size() + 5, meta.size(), S_OK, true, nullptr},
                 {"longer", true, meta.size() - 1, meta.size(), E_FAIL, false, "Condition=m_MetadataSize == bufLen"}};
    for (const Case& c : cases) {
        const size_t logged = CrashLog().size();
        FlvFileWriter w;
        start(w, 0, 1);
        if (c.reserve) {
            ASSERT_EQ(w.FWWrite(6, 0, nullptr, c.reserved, 0), S_OK);
        }
        ASSERT_EQ(put(w, 1, {0x2F, 1}, 10), S_OK);
        EXPECT_EQ(w.FWWrite(4, 0, const_cast<uint8_t*>(meta.data()), c.given, 0), c.result) << c.name;
        ASSERT_EQ(put(w, 1, {0x2F, 2}, 20), S_OK);
        w.FWClose();
        const flv_test::File f = flv_test::readFlv(path);
        ASSERT_EQ(f.error, "") << c.name;
        ASSERT_EQ(f.tags.size(), c.reserve ? 3u : 2u) << c.name;
        EXPECT_EQ(f.tags.back().body, (Bytes{0x2F, 2})) << c.name;
        const std::string alarms = CrashLog().substr(logged);
        if (c.alarm)
            EXPECT_NE(alarms.find(c.alarm), std::string::npos) << c.name;
        else
            EXPECT_EQ(alarms, "") << c.name;
        if (!c.reserve) continue;
        Bytes body = f.tags[0].body;
        ASSERT_EQ(body.size(), c.reserved) << c.name;
        if (c.replaced) {
            EXPECT_EQ(Bytes(body.begin(), body.begin() + meta.size()), meta) << c.name;
            EXPECT_EQ(Bytes(body.begin() + meta.size(), body.end()), Bytes(5, 0)) << c.name;
        } else {
            EXPECT_EQ(body[0], 0x02) << c.name;
        }
    }
}

// A file cut into pieces: each piece has its own header, starts its times at 0 again, and a final
// onMetaData in a piece without a placeholder cannot land on that piece's header.
TEST_F(FlvFileWriterTest, NextPieceOfACutFile) {
    FlvFileWriter w;
    start(w, 1, 1);
    ASSERT_EQ(w.FWWrite(6, 0, nullptr, 30, 0), S_OK);
    ASSERT_EQ(put(w, 2, {0x22}, 7000), S_OK);
    ASSERT_EQ(put(w, 2, {0x22}, 9000), S_OK);
    w.FWClose();
    w.FWSetFileSize(0);
    w.FWSetFileDuration(0, 0);
    EXPECT_EQ(w.FWGetFileDuration(), 0.0);

    const std::string second = dir + "/piece2.flv";
    start(w, 1, 1, second);
    const Bytes meta = metadataBody(2.0);
    ASSERT_EQ(put(w, 3, {0x02, 0, 1, 'x'}, 50), S_OK);  // before any media: the held first time, 0
    EXPECT_EQ(w.FWWrite(4, 0, const_cast<uint8_t*>(meta.data()), meta.size(), 0), S_OK);
    ASSERT_EQ(put(w, 1, {0x2F}, 9500), S_OK);
    ASSERT_EQ(put(w, 2, {0x22}, 9540), S_OK);
    EXPECT_EQ(w.FWGetFileSize(), 13u + 15 + 4 + 15 + 1 + 15 + 1);
    EXPECT_DOUBLE_EQ(w.FWGetFileDuration(), 0.04);
    w.FWClose();

    const flv_test::File f = flv_test::readFlv(second);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.tags.size(), 3u);
    EXPECT_EQ(f.tags[0].time, 50u);
    EXPECT_EQ(f.tags[1].time, 0u);
    EXPECT_EQ(f.tags[2].time, 40u);
    EXPECT_EQ(flv_test::readFlv(path).tags.size(), 3u);
}

// A tag the file cannot take is reported with the system's reason and cut off again, so the file
// stays whole and the next tag follows the last whole one; bodies the tag header cannot describe
// are refused before anything is written.
TEST_F(FlvFileWriterTest, FailedWritesLeaveAReadableFile) {
    FlvFileWriter w;
    start(w, 0, 1);
    ASSERT_EQ(put(w, 1, {0x2F, 1}, 0), S_OK);
    const uint32_t before = w.FWGetFileSize();

    Bytes small(4);
    EXPECT_EQ(w.FWWrite(1, 0, small.data(), 0x1000000, 10), E_FAIL);
    EXPECT_EQ(w.FWWrite(2, 0, nullptr, 4, 10), E_FAIL);

    // Cap the file size so the next body is cut short by the kernel.
    HRESULT cut;
    {
        test_support::FileSizeLimit capped(before + 20);
        ASSERT_TRUE(capped.Set());
        cut = put(w, 1, Bytes(100, 0x2F), 20);
    }
    EXPECT_EQ(cut, E_FAIL);
    EXPECT_EQ(w.FWLastError(), EFBIG);
    EXPECT_EQ(w.FWGetFileSize(), before);
    // What part of the tag landed is gone again: the file ends with its last whole tag.
    EXPECT_EQ(std::filesystem::file_size(path), before);
    EXPECT_EQ(flv_test::readFlv(path).error, "");

    ASSERT_EQ(put(w, 1, Bytes(200, 0x2E), 30), S_OK);
    w.FWClose();
    const flv_test::File f = flv_test::readFlv(path);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.tags.size(), 2u);
    EXPECT_EQ(f.tags[1].body, Bytes(200, 0x2E));
    EXPECT_EQ(f.tags[1].time, 30u);

    FlvFileWriter closed;  // never opened: the header cannot be written
    EXPECT_EQ(put(closed, 1, {0x2F}, 0), E_FAIL);
}

// Wherever a full disk stops the file (in its header, or in a tag's header, body or back-pointer,
// the reserved onMetaData tag included), the write is refused with the system's reason and the
// file ends at its last whole tag; a header that did not fit leaves it empty.
TEST_F(FlvFileWriterTest, FileEndsAtAWholeTagWhereverTheDiskFills) {
    std::vector<std::pair<unsigned, Bytes>> packets = {
        {6, Bytes(metadataBody(1.0).size())}, {2, Bytes(40, 0x22)}, {1, Bytes(30, 0x2F)}, {2, Bytes(60, 0x12)}};
    // Where the whole pieces end in a file with room: the header, then each tag.
    std::vector<uint64_t> ends = {13};
    for (const auto& p : packets) ends.push_back(ends.back() + 11 + p.second.size() + 4);
    std::vector<uint64_t> limits = {5};
    for (size_t i = 1; i < ends.size(); ++i)
        for (const uint64_t at : {ends[i - 1] + 5, ends[i - 1] + 13, ends[i] - 2}) limits.push_back(at);
    for (const uint64_t limit : limits) {
        SCOPED_TRACE(limit);
        FlvFileWriter w;
        start(w, 1, 1);
        HRESULT hr = S_OK;
        {
            test_support::FileSizeLimit full(limit);
            ASSERT_TRUE(full.Set());
            for (auto& [kind, body] : packets)
                if ((hr = w.FWWrite(kind, 0, body.data(), body.size(), 0)) != S_OK) break;
        }
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(w.FWLastError(), EFBIG);
        w.FWClose();
        const uint64_t whole = limit < ends[0] ? 0 : *(std::upper_bound(ends.begin(), ends.end(), limit) - 1);
        EXPECT_EQ(std::filesystem::file_size(path), whole);
        if (whole) {
            EXPECT_EQ(flv_test::readFlv(path).error, "");
        }
    }
}

// The output file is always new: it never replaces a file, follows a link or opens something else.
TEST_F(FlvFileWriterTest, CreatesTheFileSafely) {
    FlvFileWriter w;
    EXPECT_EQ(w.FWOpen(nullptr), E_FAIL);

    start(w, 0, 1);
    EXPECT_TRUE(w.FWIsOpen());
    w.FWClose();
    EXPECT_FALSE(w.FWIsOpen());
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    { std::ofstream(path) << "old contents"; }
    EXPECT_EQ(w.FWOpen(wide(path).c_str()), E_FAIL);
    EXPECT_FALSE(w.FWIsOpen());
    EXPECT_EQ(std::filesystem::file_size(path), 12u);

    const std::string target = dir + "/target.txt", link = dir + "/link.flv", fifo = dir + "/fifo.flv";
    { std::ofstream(target) << "keep me"; }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& bad : {link, fifo, dir, dir + "/missing/out.flv"}) {
        EXPECT_EQ(w.FWOpen(wide(bad).c_str()), E_FAIL) << bad;
        EXPECT_FALSE(w.FWIsOpen()) << bad;
    }
    EXPECT_EQ(std::filesystem::file_size(target), 7u);
}

// An independent decoder reads a written file to its end without an error: PCM sound, onFI and
// the final onMetaData over its placeholder.
TEST_F(FlvFileWriterTest, DecoderAcceptsTheFile) {
    if (!media_probe::Available()) GTEST_SKIP() << "ffmpeg not installed";
    FlvFileWriter w;
    start(w, 0, 1);
    const Bytes meta = metadataBody(2.0);
    ASSERT_EQ(w.FWWrite(6, 0, nullptr, meta.size(), 0), S_OK);
    // 16-bit stereo little-endian PCM at 44.1 kHz: 20 ms per tag, a quiet saw tooth.
    for (unsigned i = 0; i < 100; ++i) {
        Bytes body = {0x3F};
        for (unsigned s = 0; s < 882 * 2; ++s) {
            const int16_t v = static_cast<int16_t>((s * 37 + i) % 2000 - 1000);
            body.push_back(static_cast<uint8_t>(v));
            body.push_back(static_cast<uint8_t>(v >> 8));
        }
        ASSERT_EQ(put(w, 1, body, 3000 + i * 20), S_OK);
        if (i % 25 == 0) {
            const Bytes onFI = {0x02, 0, 4, 'o', 'n', 'F', 'I', 0x03, 0, 0, 9};
            ASSERT_EQ(put(w, 3, onFI, 3000 + i * 20), S_OK);
        }
    }
    ASSERT_EQ(w.FWWrite(4, 0, const_cast<uint8_t*>(meta.data()), meta.size(), 0), S_OK);
    w.FWClose();

    std::string log;
    EXPECT_EQ(media_probe::RunFfmpegDecode(path, dir, log), 0) << log;
    EXPECT_EQ(log, "");

    const media_probe::Probe probe = media_probe::RunFfprobe(path, dir);
    ASSERT_EQ(probe.error, "");
    const nlohmann::json audio = probe.stream("audio");
    ASSERT_FALSE(audio.is_null());
    EXPECT_EQ(audio.value("codec_name", ""), "pcm_s16le");
    EXPECT_EQ(audio.value("sample_rate", ""), "44100");
    EXPECT_EQ(audio.value("channels", 0), 2);
    EXPECT_EQ(probe.packets("audio").size(), 100u);
    EXPECT_NEAR(probe.duration(), 2.0, 0.001);
}

}  // namespace
