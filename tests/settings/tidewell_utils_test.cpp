// Product paths under a private HOME and XDG folders, and the text and number helpers.
#include "settings/tidewell_utils.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/as_user.h"
#include "base/files/file_system.h"
#include "base/temp_home.h"
#include "common/run_program.h"
#include "platform/usage_report/usage_report.h"

namespace fs = std::filesystem;

namespace {

class ProductPathsTest : public TempHome {};

}  // namespace

// Catches: folders made when only a path was asked for, a file created by a getter, the all-users
// files landing in the user's configuration, and the two program kinds reading different configs.
TEST_F(ProductPathsTest, GettersMakeFoldersOnlyWhenAskedAndNeverFiles) {
    const fs::path config = root / "config";
    const fs::path state = root / "state";
    fs::create_directories(config);
    fs::create_directories(state);
    Set("XDG_CONFIG_HOME", config.string());
    Set("XDG_STATE_HOME", state.string());

    std::wstring path = L"old";
    TidewellUtils::GetDefaultProfileFilePath(path, false);
    EXPECT_EQ(path, W(config / "Velkor/Halvane 3.1/startup.xml"));
    EXPECT_FALSE(fs::exists(config / "Velkor"));

    TidewellUtils::GetDefaultProfileFilePath(path, true);
    EXPECT_TRUE(fs::is_directory(config / "Velkor/Halvane 3.1"));
    EXPECT_FALSE(fs::exists(config / "Velkor/Halvane 3.1/startup.xml"));
    TidewellUtils::GetDefaultProfileFolderPath(path, false);
    EXPECT_EQ(path, W(config / "Velkor/Halvane 3.1"));

    TidewellUtils::GetOSLaunchFilePath(path, false);
    EXPECT_EQ(path, W(state / "Velkor/Halvane 3.1/OsLaunch.dat"));
    EXPECT_FALSE(fs::exists(state / "Velkor"));
    TidewellUtils::GetTOLVSessionsFilePath(path, true);
    EXPECT_EQ(path, W(state / "Velkor/Halvane 3.1/tolvsessions.dat"));
    EXPECT_TRUE(fs::is_directory(state / "Velkor/Halvane 3.1"));
    EXPECT_FALSE(fs::exists(path));

    fs::create_directories(home / "Videos");
    TidewellUtils::GetMyVideoFolderPath(path);
    EXPECT_EQ(path, W(home / "Videos"));

    std::wstring bundle, program;
    TidewellUtils::GetConfigFilePath(bundle, true);
    TidewellUtils::GetConfigFilePath(program, false);
    EXPECT_EQ(bundle, program);
    ASSERT_GT(bundle.size(), 16u);
    EXPECT_EQ(bundle.substr(bundle.size() - 16), L"/conf/config.xml");
}

// Catches: the configuration folder made beside the program's folder (for a program in /usr/bin
// that would be /usr/conf). A copy of this test program in an installation of its own says which
// path it reads; nothing may appear beside its folder.
TEST_F(ProductPathsTest, ConfigurationPathMakesNoFolder) {
    if (const char* out = std::getenv("HALVANE_TEST_CONFIG_PATH_TO")) {
        std::wstring path;
        TidewellUtils::GetConfigFilePath(path, false);
        std::ofstream(out) << fs::path(path).string();
        return;
    }
    const fs::path bin = root / "inst" / "bin";
    fs::create_directories(bin);
    fs::copy_file("/proc/self/exe", bin / "probe");
    fs::permissions(bin / "probe", fs::perms::owner_all);
    const std::string said = (root / "said").string();
    Set("HALVANE_TEST_CONFIG_PATH_TO", said);
    std::string output;
    const int rc = test_support::RunProgram(
        {(bin / "probe").string(), "--gtest_filter=ProductPathsTest.ConfigurationPathMakesNoFolder"},
        (root / "out").string(), output);
    Unset("HALVANE_TEST_CONFIG_PATH_TO");
    ASSERT_EQ(rc, 0) << output;
    std::ifstream in(said);
    std::string path;
    std::getline(in, path);
    EXPECT_EQ(path, (root / "inst" / "conf" / "config.xml").string());
    EXPECT_FALSE(fs::exists(root / "inst" / "conf"));
}

// Catches: a link where the maker's folder or the usage report's folder should be being followed
// to a folder others may write, so the user's profile or reports land where others can reach them.
TEST_F(ProductPathsTest, LinksToFoldersOthersMayWriteAreRefused) {
    const fs::path config = root / "config", state = root / "state", elsewhere = root / "elsewhere";
    fs::create_directories(config);
    fs::create_directories(state / "usage-report");
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::all);
    Set("XDG_CONFIG_HOME", config.string());
    Set("XDG_STATE_HOME", state.string());
    fs::create_directory_symlink(elsewhere, config / "Velkor");
    fs::create_directory_symlink(elsewhere, state / "usage-report" / "KAZE");

    std::wstring path = L"old";
    TidewellUtils::GetDefaultProfileFilePath(path, true);
    EXPECT_EQ(path, L"");
    TidewellUtils::GetDefaultProfileFilePath(path, false);
    EXPECT_EQ(path, L"");
    EXPECT_EQ(UTInitialize("KAZE", 1, "/nowhere/Frameworks"), -1);
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // Real folders are taken as before.
    fs::remove(config / "Velkor");
    TidewellUtils::GetDefaultProfileFilePath(path, true);
    EXPECT_EQ(path, W(config / "Velkor/Halvane 3.1/startup.xml"));
}

// Catches: a settings folder checked and then used by its path though another user may change the
// way to it, so that user, swapping a link in a loop, has it lead to the user's own folder while it
// is checked and to theirs when the start-up profile is read: a link another member put in a
// configuration folder of a shared group, and the other user's entry in a shared sticky folder that
// the user's own link leads to. The user looks the start-up profile up as Corvane does and reads it
// many times while the other user swaps.
TEST_F(ProductPathsTest, ALinkAnotherUserSwapsNeverLeadsToTheirProfile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the user and the other user";
    using test_support::Identity;
    const Identity user{"user", 2101, {2101}}, other{"nobody", 65534, {65534}};
    constexpr int kLookups = 20000;
    const std::string marker = "the other user's profile";
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    const auto folder = [](const fs::path& p, mode_t mode, const Identity& owner, gid_t group) {
        fs::create_directories(p);
        ASSERT_EQ(chown(p.c_str(), owner.uid, group), 0);
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
    };
    const auto profile = [&](const fs::path& maker, mode_t mode, const Identity& owner, const std::string& text) {
        folder(maker, mode, owner, owner.groups[0]);
        folder(maker / "Halvane 3.1", mode, owner, owner.groups[0]);
        put(maker / "Halvane 3.1" / "startup.xml", text);
        ASSERT_EQ(chown((maker / "Halvane 3.1" / "startup.xml").c_str(), owner.uid, owner.groups[0]), 0);
    };
    for (const bool groupFolder : {true, false}) {
        SCOPED_TRACE(groupFolder ? "a link in a configuration folder of a shared group"
                                 : "the other user's entry in a sticky folder the user's link leads to");
        const fs::path dir = root / (groupFolder ? "group" : "sticky");
        const fs::path config = dir / "config", mine = dir / "mine", theirs = dir / "theirs";
        profile(mine, 0700, user, "the user's own profile");
        profile(theirs, 0755, other, marker);
        fs::path swapped;  // the link the other user swaps
        if (groupFolder) {
            folder(config, 0775, user, other.groups[0]);
            swapped = config / "Velkor";
        } else {
            folder(config, 0700, user, user.groups[0]);
            folder(dir / "shared", 01777, Identity{"root", 0, {0}}, 0);
            swapped = dir / "shared" / "entry";
            fs::create_directory_symlink(swapped, config / "Velkor");
            ASSERT_EQ(lchown((config / "Velkor").c_str(), user.uid, user.groups[0]), 0);
        }
        if (HasFatalFailure()) return;
        Set("XDG_CONFIG_HOME", config.string());
        const fs::path spare = swapped.parent_path() / ".swap";
        const pid_t swapper = test_support::start_as_user(other, [&] {
            for (;;)
                for (const fs::path& to : {mine, theirs})
                    if (symlink(to.c_str(), spare.c_str()) != 0 || rename(spare.c_str(), swapped.c_str()) != 0)
                        return 1;
        });
        ASSERT_GT(swapper, 0);
        const int theirsRead = test_support::as_user(user, [&] {
            int read = 0;
            for (int i = 0; i < kLookups; ++i) {
                std::wstring path;
                TidewellUtils::GetDefaultProfileFilePath(path, true);
                std::unique_ptr<ITWFileReadOnly> file(PlatformFileManager::FileOpenReadOnly(path));
                char text[256];
                unsigned long n = 0;
                if (file && file->Read(text, sizeof text, n) && std::string(text, n) == marker) ++read;
            }
            return std::min(read, 200);
        });
        kill(swapper, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(swapper, &status, 0), swapper);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the swaps stopped early: " << status;
        EXPECT_EQ(theirsRead, 0);
    }
}

TEST(TidewellUtilsTest, TimesMetadataKeysAndDistances) {
    velkor::common::TWString<wchar_t> text;
    for (const auto& [ms, expected] : std::vector<std::pair<int, std::wstring>>{
             {3723000, L"1:02:03"}, {59999, L"0:00:59"}, {25 * 3600000, L"25:00:00"}, {0, L"0:00:00"}}) {
        TidewellUtils::MsToString(ms, text);
        EXPECT_EQ(text, expected) << ms;
    }
    EXPECT_TRUE(TidewellUtils::IsStandardMetadataKey(L"Width"));
    EXPECT_TRUE(TidewellUtils::IsStandardMetadataKey(L"videokeyframe_frequency"));
    EXPECT_FALSE(TidewellUtils::IsStandardMetadataKey(L"width2"));
    EXPECT_FALSE(TidewellUtils::IsStandardMetadataKey(L""));
    EXPECT_EQ(TidewellUtils::Difference(0, 0, 3, 4), 25);
    EXPECT_EQ(TidewellUtils::Difference(INT_MIN, 0, INT_MAX, 0), INT_MAX);  // saturates
    EXPECT_DOUBLE_EQ(TidewellUtils::Difference(1.0, 1.0, 1.5, 2.0), 1.25);
    EXPECT_NE(TidewellUtils::IsAACAvailable(), 0);
    // Standard output is not a terminal under the test runner: nothing to erase, still success.
    EXPECT_EQ(TidewellUtils::EraseLines(3), 1);
}

namespace {

// The console's size as the helpers read it with `fd` as standard output, from the presets 80 and
// 0 (no row limit); the number of counts the terminal gave.
int ConsoleSizeOn(int fd, unsigned int& columns, unsigned int& rows) {
    columns = 80;
    rows = 0;
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    const int answered =
        TidewellUtils::GetConsoleBufferColumnSize(columns) + TidewellUtils::GetConsoleBufferRowSize(rows);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return answered;
}

}  // namespace

// The console's size is asked of the terminal on standard output at each call: catches a query that
// never asks (a narrow terminal then gets 80-column lines that wrap), one asked once and never
// again after a resize, and a terminal reporting 0x0 or a pipe taken as a console of no width.
TEST(TidewellUtilsTest, ConsoleSizeIsTheTerminals) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // In turn, as resizes of one terminal; 0x0 is what a terminal nobody sized reports.
    const std::pair<unsigned short, unsigned short> sizes[] = {{60, 40}, {100, 12}, {80, 40}, {0, 0}, {60, 40}};
    for (const auto& [width, height] : sizes) {
        winsize size{};
        size.ws_col = width;
        size.ws_row = height;
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
        unsigned int columns = 0, rows = 0;
        const int answered = ConsoleSizeOn(slave, columns, rows);
        const bool sized = width != 0;
        EXPECT_EQ(answered, sized ? 2 : 0) << width << "x" << height;
        EXPECT_EQ(columns, sized ? width : 80u) << width << "x" << height;
        EXPECT_EQ(rows, sized ? height : 0u) << width << "x" << height;
    }
    close(slave);
    close(master);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    unsigned int columns = 0, rows = 0;
    EXPECT_EQ(ConsoleSizeOn(ends[1], columns, rows), 0);  // a pipe is no terminal: the presets stand
    EXPECT_EQ(columns, 80u);
    EXPECT_EQ(rows, 0u);
    close(ends[0]);
    close(ends[1]);
}

// Catches: negative numbers or exponents accepted, and undefined behaviour on a long digit run.
TEST(TidewellUtilsTest, IsIntegerTable) {
    struct Row {
        const wchar_t* text;
        bool accepted;
        int value;
    } rows[] = {
        {L"007", true, 7},         {L"-3", false, 0}, {L"1e3", false, 0}, {L"12.5", true, 12},
        {L"", true, 0},            {L" 5", false, 0}, {L"--", true, 0},
        {L"123456789012345678901234567890", true, INT_MAX},
    };
    for (const Row& row : rows) {
        int value = -99;
        EXPECT_EQ(TidewellUtils::IsInteger(row.text, value), row.accepted) << row.text;
        EXPECT_EQ(value, row.accepted ? row.value : -99) << row.text;
    }
}
