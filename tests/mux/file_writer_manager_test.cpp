// File-writer manager: which formats have a factory, and who may release which writer.
#include "mux/file_writer_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/private_test_folder.h"
#include "mux/flv_file_writer.h"
#include "mux/flv_reader.h"

namespace {

size_t openDescriptors() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
}

class FileWriterManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_support::TempFolder("halvane_fwm_");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Opens a writer on a new file and writes one audio tag, so the file is held open.
    void open(IFileWriter* w, const std::string& name) {
        const std::string p = dir + "/" + name;
        ASSERT_EQ(w->FWOpen(std::wstring(p.begin(), p.end()).c_str()), S_OK);
        tFileInfo info{};
        info.audioPresent = 1;
        ASSERT_EQ(w->FWSetParameters(&info), S_OK);
        unsigned char body[] = {0x2F, 0};
        ASSERT_EQ(w->FWWrite(1, 4, body, sizeof body, 0), S_OK);
    }
    std::string dir;
};

TEST_F(FileWriterManagerTest, FormatsWithoutAFactoryGiveNothing) {
    FileWriterManager m;
    EXPECT_NE(m.GetFactory(FLV), nullptr);
    EXPECT_NE(m.GetFactory(F4V), nullptr);
    for (int format : {0, 3, -1}) {
        EXPECT_EQ(m.GetFactory(static_cast<MediaFormat>(format)), nullptr) << format;
        EXPECT_EQ(m.GetFileWriter(static_cast<MediaFormat>(format)), nullptr) << format;
    }
    IFileWriter* none = nullptr;
    EXPECT_TRUE(m.CloseFileWriter(none));
}

// Releasing a listed writer closes its file; a second release of the same writer is refused.
TEST_F(FileWriterManagerTest, CloseReleasesOnlyListedWriters) {
    FileWriterManager m;
    const size_t before = openDescriptors();
    IFileWriter* w = m.GetFileWriter(FLV);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->FWIsCurrentSampleDescMax(0));
    open(w, "a.flv");
    EXPECT_EQ(openDescriptors(), before + 1);
    IFileWriter* copy = w;
    EXPECT_TRUE(m.CloseFileWriter(w));
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(flv_test::readFlv(dir + "/a.flv").tags.size(), 1u);
    EXPECT_FALSE(m.CloseFileWriter(copy));  // released: only its address is compared
    EXPECT_EQ(copy, nullptr);
}

// A writer made by another manager is not released, stays usable, and its own maker can still
// release it.
TEST_F(FileWriterManagerTest, ForeignWriterIsLeftAlive) {
    FileWriterManager mine, other;
    IFileWriter* foreign = other.GetFileWriter(FLV);
    ASSERT_NE(foreign, nullptr);
    open(foreign, "b.flv");
    IFileWriter* handle = foreign;
    EXPECT_FALSE(mine.CloseFileWriter(handle));
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(foreign->FWIsOpen());
    unsigned char body[] = {0x2F, 1};
    EXPECT_EQ(foreign->FWWrite(1, 4, body, sizeof body, 40), S_OK);
    EXPECT_TRUE(other.CloseFileWriter(foreign));
    EXPECT_EQ(flv_test::readFlv(dir + "/b.flv").tags.size(), 2u);
}

// The manager's end closes and destroys every writer still listed.
TEST_F(FileWriterManagerTest, DestructionReleasesOpenWriters) {
    const size_t before = openDescriptors();
    {
        FileWriterManager m;
        open(m.GetFileWriter(FLV), "c.flv");
        open(m.GetFileWriter(FLV), "d.flv");
        EXPECT_EQ(openDescriptors(), before + 2);
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(flv_test::readFlv(dir + "/c.flv").error, "");
    EXPECT_EQ(flv_test::readFlv(dir + "/d.flv").error, "");
}

// A factory put in place serves its format; it cannot be swapped while its writers are out.
TEST_F(FileWriterManagerTest, FactoryInPlaceOfAFormat) {
    struct Counting : IFileWriterFactory {
        int* made;
        explicit Counting(int* m) : made(m) {}
        IFileWriter* MakeFileWriter() override { return ++*made, new FlvFileWriter(); }
        void ReleaseFileWriter(IFileWriter* w) override { delete w; }
    };
    int made = 0;
    FileWriterManager m;
    EXPECT_FALSE(m.SetFactory(static_cast<MediaFormat>(3), new Counting(&made)));
    ASSERT_TRUE(m.SetFactory(F4V, new Counting(&made)));
    IFileWriter* w = m.GetFileWriter(F4V);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(m.SetFactory(F4V, nullptr));
    EXPECT_NE(m.GetFactory(F4V), nullptr);
    EXPECT_TRUE(m.CloseFileWriter(w));
    EXPECT_TRUE(m.SetFactory(F4V, nullptr));
    EXPECT_EQ(m.GetFileWriter(F4V), nullptr);
}

}  // namespace
