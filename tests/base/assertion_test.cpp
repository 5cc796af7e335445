// The assertion sink: line format, location in the state folder, safe opening.
#include "base/system/assertion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <ctime>
#include <sstream>
#include <vector>

#include "base/temp_home.h"

namespace fs = std::filesystem;

// Each test calls WriteToLog and then judges it by the files left on disk, since the tests use no
// return value from it. Log() only composes the default path and creates nothing, so a test that
// needs the folder beforehand must make it. Slurp gives an empty string for a file it cannot open,
// so a missing log shows up as missing text.
class AssertionTest : public TempHome {
protected:
    fs::path Log() const { return home / ".local/state/Velkor/Halvane 3.1/crash.log"; }
    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(AssertionTest, AppendsOneLinePerReport) {
    WriteToLog("src/a.cpp", 12, "m_pRep != 0");
    WriteToLog("b.cpp", -1, "SUCCEEDED(hr)");
    const std::string text = Slurp(Log());
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::tm when{};
        const char* rest = ::strptime(line.c_str(), "%a %b %d %Y %H:%M:%S", &when);
        ASSERT_NE(rest, nullptr) << line;
        ASSERT_EQ(std::string(rest).rfind("  Assertion Failed:", 0), 0u) << line;
        // The time differs on every run, so it is only parsed. strptime stops at the two spaces
        // after the year, and skipping them leaves text that can be compared exactly.
        found.push_back(rest + 2);
    }
    EXPECT_EQ(found, (std::vector<std::string>{"Assertion Failed:File=src/a.cpp, Line=12, Condition=m_pRep != 0",
                                               "Assertion Failed:File=b.cpp, Line=-1, Condition=SUCCEEDED(hr)"}));
    // getline also accepts a last line without its newline, so the count proves that both reports
    // were ended.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    struct stat st;
    ASSERT_EQ(::stat(Log().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AssertionTest, FollowsXdgStateHome) {
    Set("XDG_STATE_HOME", (root / "state").string());
    WriteToLog("f", 1, "x");
    EXPECT_TRUE(fs::exists(root / "state/Velkor/Halvane 3.1/crash.log"));
    EXPECT_FALSE(fs::exists(Log()));
}

// Catches: a planted link that would make the sink write into another file.
TEST_F(AssertionTest, NeverFollowsALink) {
    // The link has to stand at the log's path before the report, and creating it needs the parent
    // folder.
    fs::create_directories(Log().parent_path());
    const fs::path victim = root / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, Log());
    WriteToLog("f", 1, "x");
    EXPECT_EQ(Slurp(victim), "keep");
}

TEST_F(AssertionTest, NoHomeMeansNoFileAndNoCrash) {
    // /proc takes no new folders, even from root, so the sink fails here whoever runs the test.
    Set("XDG_STATE_HOME", "/proc/definitely/not/writable");
    WriteToLog("f", 1, "x");  // returns quietly, and writes nowhere else instead
    EXPECT_FALSE(fs::exists(Log()));
}
