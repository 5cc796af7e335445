// CFileStream: modes (reading never empties a file), transfers and seeks on a real file.
#include "base/streams/file_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/private_test_folder.h"

using namespace BrixFlvSDK;
namespace fs = std::filesystem;

namespace {

// Each test gets a new temporary folder. SetUp only names data.bin in it, so a test starts without
// the file until it creates one.
class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_support::TempFolder("halvane-fstream-");
        ASSERT_FALSE(dir.empty());
        path = dir / "data.bin";
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Reads the file through a separate handle, so the tests call it after FClose. A file that
    // can't be opened gives an empty string.
    std::string contents() {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path dir, path;
};

// A move of zero from the current position reports the offset without changing it.
uint64_t where(CFileStream& s) {
    ULARGE_INTEGER at{};
    EXPECT_EQ(s.Seek({0}, STREAM_SEEK_CUR, &at), S_OK);
    return at.QuadPart;
}

}  // namespace

// Opening an existing file to read it once emptied it; only writing modes may do that.
TEST_F(FileStreamTest, ModesKeepOrEmptyTheFile) {
    struct Case {
        const wchar_t* mode;
        bool keeps;
        bool writable;
    };
    const Case cases[] = {{L"rb", true, false}, {L"r", true, false}, {L"r+b", true, true}, {L"wb", false, true}, {L"w", false, true}};
    for (const auto& c : cases) {
        // Written anew for each row, because the writing modes change it. The temporary stream
        // closes at the end of this statement, before FOpen.
        std::ofstream(path, std::ios::binary) << "existing";
        CFileStream s;
        ASSERT_EQ(s.FOpen(path.wstring().c_str(), c.mode), S_OK) << c.mode;
        char buf[16] = {};
        ULONG n = 0;
        // The result goes unchecked because the emptied files have nothing to read; n tells the
        // rows apart.
        s.Read(buf, sizeof buf, &n);
        EXPECT_EQ(std::string(buf, n), c.keeps ? "existing" : "") << c.mode;
        // The read has reached the end of the 8 bytes, so under r+b the X lands after them, giving
        // "existingX".
        EXPECT_EQ(s.Write("X", 1, nullptr), c.writable ? S_OK : E_FAIL) << c.mode;
        EXPECT_EQ(s.FClose(), S_OK);
        EXPECT_EQ(contents(), std::string(c.keeps ? "existing" : "") + (c.writable ? "X" : "")) << c.mode;
    }
    CFileStream missing;
    EXPECT_EQ(missing.FOpen((dir / "none.bin").wstring().c_str(), L"rb"), E_FAIL);
    EXPECT_FALSE(fs::exists(dir / "none.bin")) << "reading never creates a file";
    EXPECT_EQ(missing.FOpen(nullptr, L"wb"), E_FAIL);
}

TEST_F(FileStreamTest, TransfersAndSeeks) {
    CFileStream s;
    EXPECT_EQ(s.Write("a", 1, nullptr), E_FAIL) << "no file yet";
    EXPECT_EQ(s.Seek({0}, STREAM_SEEK_SET, nullptr), E_FAIL);
    ASSERT_EQ(s.FOpen(path.wstring().c_str(), L"wb"), S_OK);
    ULONG n = 0;
    EXPECT_EQ(s.Write("hello world", 11, &n), S_OK);
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(s.Write(nullptr, 1, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(where(s), 11u);

    // One past the end would be offset 12 in an 11-byte file.
    EXPECT_EQ(s.Seek({1}, STREAM_SEEK_END, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s.Seek({-1}, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s.Seek({0}, 7, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(where(s), 11u) << "refused seeks leave the position";

    ULARGE_INTEGER at{};
    // 11 - 5 = 6, the offset of the "w" in "world".
    EXPECT_EQ(s.Seek({-5}, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 6u);
    char buf[8] = {};
    // A stream opened with "wb" can also read back what it wrote.
    EXPECT_EQ(s.Read(buf, 5, &n), S_OK);
    EXPECT_EQ(std::string(buf, n), "world");
    EXPECT_EQ(s.Read(buf, 5, &n), S_FALSE) << "at the end of the file";
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(s.Read(nullptr, 1, nullptr), STG_E_INVALIDFUNCTION);

    EXPECT_EQ(s.Seek({6}, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(s.Write("W", 1, nullptr), S_OK);  // overwrite in place, as the FLV metadata update does
    EXPECT_EQ(s.FClose(), S_OK);
    // Closing a closed stream still succeeds.
    EXPECT_EQ(s.FClose(), S_OK);
    EXPECT_FALSE(s.FIsOpen());
    EXPECT_EQ(contents(), "hello World");
}

TEST_F(FileStreamTest, InterfaceFaces) {
    CFileStream s;
    void* p = nullptr;
    EXPECT_EQ(s.QueryInterface(IID_ISequentialStream, &p), S_OK);
    EXPECT_EQ(p, static_cast<IStream*>(&s));
    // Release reports 0, yet s is a local object and is used again below, so it must not delete
    // itself.
    EXPECT_EQ(s.Release(), 0u);
    GUID other = IID_IStream;
    // One flipped bit makes an id that differs from a supported one only in its first field.
    other.Data1 ^= 1;
    EXPECT_EQ(s.QueryInterface(other, &p), E_NOINTERFACE);
    // p still held the earlier pointer, so this shows that a refused query clears it.
    EXPECT_EQ(p, nullptr);
    IStream* clone = nullptr;
    EXPECT_EQ(s.Clone(&clone), E_NOTIMPL);
    EXPECT_EQ(s.Clone(nullptr), E_POINTER);
}
