// The assertion sink: line format, location in the state folder, safe opening.
#include "base/assertion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "base/temp_home.h"

namespace fs = std::filesystem;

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
    const std::regex line(
        "[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{2} \\d{4} \\d{2}:\\d{2}:\\d{2}  "
        "Assertion Failed:File=([^,]*), Line=(-?\\d+), Condition=([^\\n]*)\\n");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1].str() + "|" + (*it)[2].str() + "|" + (*it)[3].str());
    EXPECT_EQ(found, (std::vector<std::string>{"src/a.cpp|12|m_pRep != 0", "b.cpp|-1|SUCCEEDED(hr)"}));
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
    fs::create_directories(Log().parent_path());
    const fs::path victim = root / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, Log());
    WriteToLog("f", 1, "x");
    EXPECT_EQ(Slurp(victim), "keep");
}

TEST_F(AssertionTest, NoHomeMeansNoFileAndNoCrash) {
    Set("XDG_STATE_HOME", "/proc/definitely/not/writable");
    WriteToLog("f", 1, "x");  // returns quietly, and writes nowhere else instead
    EXPECT_FALSE(fs::exists(Log()));
}
