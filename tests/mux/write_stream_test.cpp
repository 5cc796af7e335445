// Write stream and ports: what reaches the port and where, byte order, in-place patches, and
// the file and memory ports' limits.
#include "mux/write_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/private_test_folder.h"
#include "mux/flv_reader.h"
#include "mux/memory_file_port.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace Quillon;

using RecordingPort = mux_test::MemoryFilePort;

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Small writes gather in the buffer; the remainder past a full buffer goes straight to the port
// only when it is larger than half the buffer.
TEST(WriteStreamTest, BufferingAndDirectWrites) {
    struct Case {
        const char* name;
        std::vector<unsigned long> writes;
        std::vector<RecordingPort::Call> calls;
        unsigned long long pos;
    } cases[] = {{"fills then keeps the rest", {4000, 200}, {{0, 4096}}, 4200},
                 {"large remainder goes direct", {7000}, {{0, 4096}, {4096, 2904}}, 7000},
                 {"small remainder waits", {5000}, {{0, 4096}}, 5000},
                 {"exactly full stays in memory", {4096}, {}, 4096}};
    for (const Case& c : cases) {
        RecordingPort port;
        Bytes all;
        {
            CWriteStream s(&port, L"", static_cast<ByteOrdering>(0), 4096, 0, 0);
            for (unsigned long n : c.writes) {
                const Bytes b = pattern(n, static_cast<uint8_t>(all.size()));
                all.insert(all.end(), b.begin(), b.end());
                EXPECT_EQ(s.Write(n, b.data()), 0u) << c.name;
            }
            EXPECT_EQ(port.calls, c.calls) << c.name;
            unsigned long long pos = 0;
            EXPECT_EQ(s.GetPos(&pos), 0u);
            EXPECT_EQ(pos, c.pos) << c.name;
            EXPECT_EQ(s.GetPos(nullptr), kQNullArgument);
        }  // destruction flushes what waits
        EXPECT_EQ(port.image, all) << c.name;
    }
}

// A field earlier in the file is patched in place; a move to the current position and a flush
// with nothing waiting cost nothing.
TEST(WriteStreamTest, SetPosPatchesInPlace) {
    RecordingPort port;
    CWriteStream s(&port, L"", static_cast<ByteOrdering>(0), 4096, 0, 0);
    const Bytes first = pattern(100, 1);
    ASSERT_EQ(s.Write(100, first.data()), 0u);
    EXPECT_EQ(s.SetPos(100), 0u);
    EXPECT_TRUE(port.calls.empty());
    ASSERT_EQ(s.SetPos(8), 0u);
    EXPECT_EQ(port.calls, (std::vector<RecordingPort::Call>{{0, 100}}));
    ASSERT_EQ(s.PutUInt(0x11223344), 0u);
    ASSERT_EQ(s.SetPos(100), 0u);
    EXPECT_EQ(port.calls.back(), (RecordingPort::Call{8, 4}));
    Bytes want = first;
    want[8] = 0x11, want[9] = 0x22, want[10] = 0x33, want[11] = 0x44;
    EXPECT_EQ(port.image, want);

    const int flushes = port.flushes;
    const size_t calls = port.calls.size();
    EXPECT_EQ(s.Flush(1), 0u);
    EXPECT_EQ(port.flushes, flushes);
    EXPECT_EQ(port.calls.size(), calls);
}

TEST(WriteStreamTest, ByteOrderOfValues) {
    struct Case {
        int32_t ordering;
        Bytes want;
    } cases[] = {
        {0, {1, 2, 3, 4, 1, 2, 0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x3F, 0x80, 0, 0, 0, 0, 0, 7}},
        {1, {4, 3, 2, 1, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0x80, 0x3F, 0, 0, 0, 7}},
    };
    for (const Case& c : cases) {
        RecordingPort port;
        {
            CWriteStream s(&port, L"", static_cast<ByteOrdering>(c.ordering), 64, 0, 0);
            EXPECT_EQ(s.FlipBytes(), c.ordering != 1);
            s.PutUInt(0x01020304);
            s.PutShort(0x0102);
            s.PutInt(-2);
            s.PutDouble(1.0);
            s.PutFloat(1.0f);
            EXPECT_EQ(s.PutZeroPadding(0), 0u);
            EXPECT_EQ(s.PutZeroPadding(-3), 0u);
            s.PutZeroPadding(3);
            s.PutBool(7);
        }
        EXPECT_EQ(port.image, c.want) << "ordering " << c.ordering;
    }
}

// Open and close follow the port; waiting bytes survive a close; the close-port flag closes the
// port when an open stream is destroyed.
TEST(WriteStreamTest, OpenCloseAndOwnership) {
    CWriteStream orphan(nullptr, L"x", static_cast<ByteOrdering>(0), 16, 0, 0);
    EXPECT_EQ(orphan.open(), 1u);
    EXPECT_EQ(orphan.close(), 0u);
    Quillon::_VGUID iid{};
    void* out = &orphan;
    EXPECT_EQ(orphan.QueryInterface(iid, &out), kQNoInterface);
    EXPECT_EQ(out, &orphan);
    EXPECT_EQ(orphan.SetLoggerStream(nullptr), 1u);

    RecordingPort port;
    {
        CWriteStream s(port, static_cast<ByteOrdering>(0), 16, 0, 1);
        EXPECT_FALSE(s.isOpen());
        ASSERT_EQ(s.open(), 0u);
        EXPECT_EQ(s.open(), 0u);
        s.PutUInt(5);
        EXPECT_EQ(s.close(), 0u);
        EXPECT_EQ(port.closes, 1);
        EXPECT_TRUE(port.calls.empty());
        ASSERT_EQ(s.open(), 0u);
    }
    EXPECT_EQ(port.closes, 2);
    EXPECT_EQ(port.image, (Bytes{0, 0, 0, 5}));
}

// A port that fails its Nth write (a full disk): the refusal sticks to every later call that
// could hide it, positions stay as if the bytes had landed so later patches still go where they
// belong, and only close (or a new open) clears it.
TEST(WriteStreamTest, PortFailureSticks) {
    RecordingPort port;
    port.refuseFrom = 2;
    CWriteStream s(&port, L"", static_cast<ByteOrdering>(0), 4096, 0, 0);
    ASSERT_EQ(s.open(), 0u);
    const Bytes b = pattern(7000, 3);
    EXPECT_EQ(s.Write(7000, b.data()), 0u);  // 4096 buffered bytes land, 2904 go straight through
    EXPECT_EQ(port.calls.size(), 2u);
    EXPECT_EQ(s.GetError(), 0u);
    EXPECT_EQ(s.Write(7000, b.data()), kQNoFile);  // the third port write fails
    EXPECT_EQ(s.GetError(), kQNoFile);
    port.refuseFrom = 1000;  // the disk has room again: the loss is still owed
    unsigned long long pos = 0;
    s.GetPos(&pos);
    EXPECT_EQ(pos, 14000u);
    EXPECT_EQ(s.PutByte(1), kQNoFile);
    EXPECT_EQ(s.PutUInt(1), kQNoFile);
    EXPECT_EQ(s.PutZeroPadding(0), kQNoFile);
    EXPECT_EQ(s.Flush(1), kQNoFile);
    EXPECT_EQ(s.Flush(1), kQNoFile);  // nothing waiting, still owed
    EXPECT_EQ(s.SetPos(4), kQNoFile);
    s.GetPos(&pos);
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(s.SetPos(4), kQNoFile);
    EXPECT_EQ(s.Write(3, nullptr), kQInvalidArgument);
    EXPECT_EQ(s.close(), kQNoFile);
    EXPECT_EQ(s.GetError(), 0u);
    EXPECT_EQ(s.close(), 0u);
    ASSERT_EQ(s.open(), 0u);
    EXPECT_EQ(s.PutByte(1), 0u);
    EXPECT_EQ(s.Flush(1), 0u);
}

class FilePortTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_support::TempFolder("halvane_port_");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::wstring wide(const std::string& p) const { return std::wstring(p.begin(), p.end()); }
    std::string dir;
};

TEST_F(FilePortTest, CreatesReadsAndWrites) {
    const std::string path = dir + "/a.f4v";
    { std::ofstream(path) << "previous"; }
    CFilePort closed(kReadWrite, 0);
    const uint8_t data[] = {1, 2, 3, 4};
    EXPECT_EQ(closed.Write(0, 4, data), kQNoFile);
    EXPECT_EQ(closed.Open(nullptr), kQNullArgument);
    CFilePort readOnly(kReadOnly, 0);
    EXPECT_EQ(readOnly.Open(wide(path).c_str()), kQNoFile);

    CFilePort port(kReadWrite, 0);
    ASSERT_EQ(port.Open(wide(path).c_str()), kQOk);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(port.Write(6, 4, data), kQOk);
    EXPECT_EQ(port.Write(0, 2, data + 2), kQOk);
    EXPECT_EQ(port.Write(0, -1, data), kQReadWriteFailed);
    uint8_t back[4] = {};
    EXPECT_EQ(port.Read(6, 4, back), kQOk);
    EXPECT_EQ(Bytes(back, back + 4), Bytes(data, data + 4));
    EXPECT_EQ(port.Read(8, 4, back), kQReadWriteFailed);  // past the end
    long got = 0;
    EXPECT_EQ(port.ReadSequential(0, 2, got, back), kQOk);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(port.Size(), 0u);
    EXPECT_EQ(port.Close(), kQOk);
    EXPECT_EQ(flv_test::readBytes(path), (Bytes{3, 4, 0, 0, 0, 0, 1, 2, 3, 4}));

    // A link planted at the name is never followed.
    const std::string target = dir + "/target", link = dir + "/link.f4v";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto [ok, none] = CPort::FilePort(wide(link).c_str(), kReadWrite);
    EXPECT_FALSE(ok);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(std::filesystem::file_size(target), 4u);

    // A stream whose file cannot be made stays closed and says so in the crash log.
    CFilePort missing(kReadWrite, 0);
    CWriteStream s(&missing, wide(dir + "/no/such/folder.f4v"), static_cast<ByteOrdering>(0), 16, 0, 0);
    EXPECT_EQ(s.open(), 1u);
    EXPECT_FALSE(s.isOpen());
    std::ifstream in(test_support::g_stateHome + "/Velkor/Halvane 3.1/crash.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Condition=m_hFile != -1"), std::string::npos);
}

// Memory ports stay inside their block, and a read-only one is never written.
TEST(RamPortTest, BoundsAndReadOnly) {
    uint8_t block[8] = {};
    auto [ok, port] = CPort::StaticRamPort(block, sizeof block);
    ASSERT_TRUE(ok);
    const uint8_t data[] = {9, 8, 7};
    EXPECT_EQ(port->Size(), 8u);
    EXPECT_EQ(port->Write(5, 3, data), kQOk);
    EXPECT_EQ(port->Write(6, 3, data), kQReadWriteFailed);
    EXPECT_EQ(port->Write(~0ull, 3, data), kQReadWriteFailed);
    uint8_t back[3];
    EXPECT_EQ(port->Read(5, 3, back), kQOk);
    EXPECT_EQ(Bytes(back, back + 3), Bytes(data, data + 3));
    EXPECT_EQ(port->Read(7, 2, back), kQReadWriteFailed);
    delete port;

    auto [ok2, readOnly] = CPort::ReadOnlyRamPort(block, sizeof block);
    ASSERT_TRUE(ok2);
    EXPECT_EQ(readOnly->Write(0, 1, data), kQReadWriteFailed);
    EXPECT_EQ(readOnly->Read(0, 3, back), kQOk);
    EXPECT_EQ(block[0], 0);
    delete readOnly;
}

TEST(WriteStreamTest, ElementAndStringWriters) {
    RecordingPort port;
    {
        CWriteStream s(&port, L"", static_cast<ByteOrdering>(0), 64, 0, 0);
        const uint16_t shorts[] = {0x0102, 0x0304};
        EXPECT_EQ(WriteBufferToStream(shorts, 2, 2, &s), 0u);
        EXPECT_EQ(WriteBufferToStream(shorts, 2, 0, &s), kQInvalidArgument);
        EXPECT_EQ(WriteBufferToStream(nullptr, 2, 2, &s), kQInvalidArgument);
        EXPECT_EQ(WriteBufferToStream(shorts, 2, 2, nullptr), kQInvalidArgument);
        EXPECT_EQ(VUtilsWriteStringToStream(s, L"A\x10041", true), 0u);
    }
    EXPECT_EQ(port.image, (Bytes{1, 2, 3, 4, 0, 0x41, 0, 0x41, 0, 0}));
    uint8_t odd[] = {1, 2, 3};
    Flip(odd, 3);
    EXPECT_EQ(Bytes(odd, odd + 3), (Bytes{3, 2, 1}));
}

}  // namespace
