// The path the process was started by: argv[0] made absolute or found on PATH, links kept, and
// dropped where it names another file than the one the process runs.
#include "base/system/start_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/private_test_folder.h"

namespace {

namespace fs = std::filesystem;

class StartPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_support::TempFolder("halvane-start-path-");
        ASSERT_FALSE(root.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A file at `path` (below the root) with `mode`.
    fs::path File(const std::string& path, fs::perms mode) const {
        const fs::path file = root / path;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "#!/bin/sh\n";
        fs::permissions(file, mode);
        return file;
    }
    fs::path root;
};

// Catches: a start path folded or resolved through links (a flipped link to another installed
// version would then never be followed), a bare name taken from the wrong PATH entry, and a name
// made up where none can be had.
TEST_F(StartPathTest, TheRule) {
    const fs::perms runnable = fs::perms::owner_all;
    File("versions/2/corvane", runnable);
    File("a/corvane", fs::perms::owner_read | fs::perms::owner_write);  // not executable: passed by
    fs::create_directories(root / "b" / "corvane");                       // a folder: passed by
    fs::create_directories(root / "c");
    fs::create_symlink(root / "versions" / "2" / "corvane", root / "c" / "corvane");
    File("d/corvane", runnable);
    File("corvane", runnable);
    const std::string r = root.string();
    const std::string wf = "/home/user/work";
    const struct {
        const char* what;
        std::string argv0, workingFolder, searchPath, expected;
    } rows[] = {
        {"absolute", "/opt/halvane/bin/corvane", wf, "", "/opt/halvane/bin/corvane"},
        {"relative", "bin/corvane", wf, "", wf + "/bin/corvane"},
        {"relative, dot", "./corvane", wf, "", wf + "/corvane"},
        {"absolute, dots", "/opt/./halvane/./bin/corvane", wf, "", "/opt/halvane/bin/corvane"},
        {"relative, up", "../inst/bin/corvane", wf + "/", "", wf + "/../inst/bin/corvane"},
        {"relative without a working folder", "bin/corvane", "", "", ""},
        {"on PATH, a link kept", "corvane", wf, r + "/a:" + r + "/b:" + r + "/c:" + r + "/d", r + "/c/corvane"},
        {"on PATH, a relative entry", "corvane", r, "a:d", r + "/d/corvane"},
        {"on PATH, an empty entry is the working folder", "corvane", r, r + "/a::" + r + "/d", r + "/corvane"},
        {"not on PATH", "corvane", wf, r + "/a:" + r + "/b", ""},
        {"no name", "", wf, r + "/d", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(kaze::OS::StartPathOf(row.argv0, row.workingFolder, row.searchPath), row.expected) << row.what;
}

// The noted path, each in a process of its own (it is noted once): a relative name of the running
// program is kept, made absolute against the working folder of that moment; a name that PATH
// gives for another program is dropped, so the caller falls back to the file it runs; a path
// handed on by an earlier image of the process is kept as it is (a link is not resolved) where it
// names the program the process runs, and dropped for argv0's where it names another program,
// however trusted (a parent sets the environment as it likes, and sudo may carry it across to
// another user), or a file in a folder anyone may write.
TEST_F(StartPathTest, NotedAtTheStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path other = File("bin/corvane", fs::perms::owner_all);
    const std::string expected = self.string();
    // Each child re-ran the test to get to its case: it removes the folder it made.
    const auto ends = [this](bool passed) {
        std::error_code ec;
        fs::remove_all(root, ec);
        _exit(passed ? 0 : 1);
    };
    EXPECT_EXIT(
        {
            if (::chdir(self.parent_path().c_str()) != 0) ends(false);
            kaze::OS::NoteStartPath(("./" + self.filename().string()).c_str());
            if (::chdir("/") != 0) ends(false);
            ends(kaze::OS::StartPath() == expected);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            ::setenv("PATH", other.parent_path().c_str(), 1);
            kaze::OS::NoteStartPath("corvane");
            ends(kaze::OS::StartPath().empty());
        },
        ::testing::ExitedWithCode(0), "");
    const fs::path link = root / "corvane";
    fs::create_symlink(self, link);
    EXPECT_EXIT(
        {
            kaze::OS::NoteStartPath("corvane", link.string());
            ends(kaze::OS::StartPath() == link.string());
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            kaze::OS::NoteStartPath(self.c_str(), other.string());
            ends(kaze::OS::StartPath() == expected);
        },
        ::testing::ExitedWithCode(0), "");
    // A handed path where anyone could have put the file (it comes through the environment) is
    // dropped as an untrue one is: argv0 gives the path.
    const fs::path planted = File("open/evil.sh", fs::perms::owner_all);
    fs::permissions(planted.parent_path(), fs::perms::all);
    EXPECT_EXIT(
        {
            kaze::OS::NoteStartPath(self.c_str(), planted.string());
            ends(kaze::OS::StartPath() == expected);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
