// The buffered-stream writer: chunks reach the callback as confirmed, the buffer restarts, and
// nothing is ever passed on from past its end or written to a file.
#include "video_encoders/buffered_stream_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "h264_test_support.h"

namespace {

struct Chunk {
    const uint8_t* data;
    uint32_t length;
    std::vector<uint8_t> bytes;
};

struct Writer {
    std::vector<Chunk> chunks;
    bufstream* bs;
    explicit Writer(uint32_t size, const char* name = "C:\\tolvoutput.264") {
        bs = open_file_buf_write(name, size, nullptr,
                                 [this](tCallbackInfo c) {
                                     chunks.push_back({c.pData, c.length, {c.pData, c.pData + c.length}});
                                 },
                                 0);
    }
    ~Writer() {
        if (bs) bs->free(bs);
    }
    uint64_t Total() {
        uint64_t total = 0;
        bs->auxinfo(bs, 0, BS_AUX_TOTAL_BYTES, &total, sizeof total);
        return total;
    }
};

// The table the kit relies on: words, and every function in its slot.
TEST(BufferedStreamWriter, OpenFillsTheRecord) {
    Writer w(1000);
    ASSERT_NE(w.bs, nullptr);
    EXPECT_EQ(w.bs->words[0], 0u);
    EXPECT_EQ(w.bs->words[2], 1u);
    EXPECT_EQ(w.bs->usable_bytes(w.bs), 1000u);
    EXPECT_EQ(w.bs->chunksize(w.bs), 1000u);
    EXPECT_EQ(w.bs->Buf_IO_struct->file, nullptr);
}

// The request/confirm cycle and the restart: chunk addresses, lengths and running total.
TEST(BufferedStreamWriter, PassesConfirmedChunksAndRestartsTheBuffer) {
    Writer w(1000);
    uint8_t* start = w.bs->request(w.bs, 100);
    ASSERT_NE(start, nullptr);
    std::memset(start, 7, 60);
    EXPECT_EQ(w.bs->confirm(w.bs, 60), 60u);
    ASSERT_EQ(w.chunks.size(), 1u);
    EXPECT_EQ(w.chunks[0].data, start);
    EXPECT_EQ(w.chunks[0].bytes, std::vector<uint8_t>(60, 7));
    EXPECT_EQ(w.bs->request(w.bs, 100), start + 60);

    EXPECT_EQ(w.bs->confirm(w.bs, 0), 0u);  // nothing confirmed, nothing passed on
    EXPECT_EQ(w.chunks.size(), 1u);

    ASSERT_EQ(w.bs->request(w.bs, 840), start + 60);
    w.bs->confirm(w.bs, 840);  // 900 used
    EXPECT_EQ(w.bs->usable_bytes(w.bs), 100u);
    EXPECT_EQ(w.bs->request(w.bs, 200), start);  // does not fit behind: starts again
    w.bs->confirm(w.bs, 200);
    ASSERT_EQ(w.chunks.size(), 3u);
    EXPECT_EQ(w.chunks[2].data, start);
    EXPECT_EQ(w.chunks[2].length, 200u);
    EXPECT_EQ(w.Total(), 1100u);

    EXPECT_EQ(w.bs->request(w.bs, 1001), nullptr);
}

// A confirm beyond the room that was there would hand the callback bytes past the buffer.
TEST(BufferedStreamWriter, RefusesAChunkThatDoesNotFit) {
    Writer w(1000);
    w.bs->request(w.bs, 900);
    w.bs->confirm(w.bs, 900);
    EXPECT_EQ(w.bs->confirm(w.bs, 101), 0u);
    EXPECT_EQ(w.bs->confirm(w.bs, 5000), 0u);
    EXPECT_EQ(w.chunks.size(), 1u);
    EXPECT_EQ(w.Total(), 900u);
    EXPECT_EQ(w.bs->confirm(w.bs, 100), 100u);
    EXPECT_EQ(w.chunks.size(), 2u);
}

TEST(BufferedStreamWriter, AuxiliaryCodes) {
    Writer w(1000);
    w.bs->request(w.bs, 10);
    w.bs->confirm(w.bs, 10);
    EXPECT_EQ(w.chunks.back().bytes.size(), 10u);

    EXPECT_EQ(w.bs->auxinfo(w.bs, 0, BS_AUX_FLAG_ON, nullptr, 0), 0);
    std::vector<uint8_t> flags;
    w.bs->Buf_IO_struct->callback = [&](tCallbackInfo c) { flags.push_back(c.flag); };
    w.bs->request(w.bs, 10);
    w.bs->confirm(w.bs, 10);
    EXPECT_EQ(flags, std::vector<uint8_t>{1});

    const std::string name = "C:\\tolvoutput.264";
    std::vector<char> out(name.size() + 1, 'x');
    EXPECT_EQ(w.bs->auxinfo(w.bs, 0, BS_AUX_FILE_NAME, out.data(), uint32_t(out.size())), 0);
    EXPECT_EQ(std::string(out.data()), name);
    EXPECT_EQ(w.bs->auxinfo(w.bs, 0, BS_AUX_FILE_NAME, out.data(), uint32_t(name.size())), -1);
    EXPECT_EQ(w.bs->auxinfo(w.bs, 0, BS_AUX_FILE_NAME, nullptr, 100), -1);

    uint32_t piece = 99;
    w.bs->auxinfo(w.bs, 0, BS_AUX_PIECE_NUMBER, &piece, sizeof piece);
    EXPECT_EQ(piece, 0u);
    EXPECT_EQ(w.bs->auxinfo(w.bs, 0, 256, nullptr, 0), 0);
    EXPECT_EQ(w.bs->copybytes(w.bs, nullptr, 5), 0u);  // no file to copy into

    w.bs->done(w.bs, 0);
    EXPECT_EQ(w.bs->Buf_IO_struct, nullptr);
}

// The label looks like a path but is never opened: no file of that name may appear.
TEST(BufferedStreamWriter, NeverOpensItsLabel) {
    const std::string dir = h264test::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    {
        Writer w(100, "out.264");
        w.bs->request(w.bs, 10);
        w.bs->confirm(w.bs, 10);
        w.bs->auxinfo(w.bs, 0, BS_AUX_FLUSH, nullptr, 0);
        w.bs->auxinfo(w.bs, 0, BS_AUX_SPLIT, nullptr, 0);
    }
    EXPECT_NE(access("out.264", F_OK), 0);
    EXPECT_NE(access("out001.264", F_OK), 0);
    ASSERT_EQ(chdir(previous), 0);
    rmdir(dir.c_str());
}

TEST(BufferedStreamWriter, RefusesOverlongNamesAndEmptyBuffers) {
    const std::string longest(2047, 'n');
    Writer fits(10, longest.c_str());
    EXPECT_NE(fits.bs, nullptr);
    const std::string too_long(2048, 'n');
    Writer refused(10, too_long.c_str());
    EXPECT_EQ(refused.bs, nullptr);
    Writer empty(0);
    EXPECT_EQ(empty.bs, nullptr);
}

}  // namespace
