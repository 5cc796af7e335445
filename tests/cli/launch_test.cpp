// Corvane starting programs: the scheduled restart with an injected minute (and a stop signal during
// it), the image and command line it execs and the exec's own roads, the desktop program for "/g",
// and the authentication strings taken out of a child's command line.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "base/files/file_system.h"
#include "base/text/text_conversion.h"
#include "cli/cmd_rig.h"
#include "cli/corvane_child.h"
#include "cli/stop_signals.h"
#include "common/child_wait.h"

namespace {

using cli_test::Args;
using cli_test::CmdRigTest;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LaunchTest : public CmdRigTest {
protected:
    CTidewellCmd& Session(std::vector<std::string> extra) {
        std::vector<std::string> all = {"corvane"};
        all.insert(all.end(), extra.begin(), extra.end());
        args = std::make_unique<Args>(all);
        CTidewellCmd& c = Make(*args);
        EXPECT_EQ(initialized, 0) << Console();
        c.Values().streamEnabled = false;
        EXPECT_TRUE(c.BeginSession());
        EXPECT_EQ(c.StartEncoding(), 0) << Console();
        return c;
    }
    std::unique_ptr<Args> args;
};

// After one (short) minute of "/t 0:0:1" the session stops, the worker ends and the restart notes
// the image main execs: the path the program was started by (none in a test process, which noted
// none: the exec step then runs the program's own file) with the same line, a blank for "/r", no
// "/ap" on it, its value, the restart's mark and the process's name in the environment, and the
// console and the session log to tell the exec step's lines in. Nothing starts beside the process.
TEST_F(LaunchTest, RestartAfterTheInterval) {
    minute = std::chrono::milliseconds(20);
    CTidewellCmd& c = Session({"/t", "0:0:1", "/r", "/ap", "user:pw"});
    ASSERT_TRUE(c.RestartArmed());
    c.Close();  // the restart ends the worker
    c.FinishRestart();
    const std::optional<CAutoRestart::tImage> image = c.TakeRestart();
    cmd.reset();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->program, "");  // the start path: a test process noted none
    EXPECT_EQ(image->args, (std::vector<std::string>{"corvane", "/t", "0:0:1", " "}));
    std::string name = cli_test::Slurp("/proc/self/comm");
    name.pop_back();  // its line end
    EXPECT_EQ(image->environment, (std::vector<std::string>{"HALVANE_PRIMARY_AUTH=user:pw",
                                                            "HALVANE_RESTARTED_PROCESS=" + std::to_string(getpid()),
                                                            "HALVANE_PROCESS_NAME=" + name}));
    EXPECT_TRUE(image->log);
    EXPECT_TRUE(image->console);
    EXPECT_TRUE(Starts().empty());
    const std::string console = Console();
    const size_t restarting = console.find("Restarting Application...");
    EXPECT_LT(restarting, console.find("Closing Application.")) << console;
    EXPECT_EQ(core.Count(L"TWStop"), 1);
    EXPECT_EQ(core.Count(L"TWExit"), 1);
}

// An interval of 0 never restarts; a session stopped before its interval ends does not either,
// and the stop does not wait for the minute to pass.
TEST_F(LaunchTest, NoRestart) {
    minute = std::chrono::milliseconds(1);
    {
        CTidewellCmd& c = Session({"/t", "0:0:0"});
        EXPECT_TRUE(c.RestartArmed());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a hundred "minutes"
        c.OnStopSignal();
        c.Close();
        c.FinishRestart();
        EXPECT_FALSE(c.TakeRestart());
        cmd.reset();
    }

    minute = std::chrono::milliseconds(600000);
    core.Reset();
    CTidewellCmd& c = Session({"/t", "0:0:1"});
    const auto begun = std::chrono::steady_clock::now();
    c.OnStopSignal();
    c.Close();
    c.FinishRestart();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));
    EXPECT_FALSE(c.TakeRestart());
    EXPECT_FALSE(Contains(Console(), "Restarting Application..."));
}

// Catches: a restart carried out although a stop signal came while it ran. Once the restart has
// said so and noted its image, a signal the watcher still takes ends the process for good.
TEST_F(LaunchTest, StopSignalDuringTheRestartCancelsIt) {
    minute = std::chrono::milliseconds(10);
    CTidewellCmd& c = Session({"/t", "0:0:1"});
    c.Close();  // the restart ends the worker
    c.FinishRestart();
    EXPECT_TRUE(Contains(Console(), "Restarting Application..."));
    c.OnStopSignal();
    EXPECT_FALSE(c.TakeRestart());
}

// Stands in for the program a restart runs: RestartExecTest.ReplaceProcess execs this binary with
// this test alone and the status to end with in its environment.
TEST(RestartExecTest, PlaysTheProgram) {
    const char* status = std::getenv("HALVANE_TEST_EXEC_STATUS");
    if (status == nullptr) GTEST_SKIP() << "run by RestartExecTest.ReplaceProcess";
    _exit(std::atoi(status));
}

// An exec's road: what the row sets up, and what the exec step says and does.
struct tExecRoad {
    const char* road;
    std::string program;
    std::vector<std::string> args;
    bool stopPending, hideProc, terminal;
    int status;  // the image's, or 0 for a return
    std::vector<std::string> said;  // each line after its time stamp
};

// A view of the mounts of this process's own with an empty /proc, so the running program has no
// path left: in a mount namespace of its own, or where that needs a right this process lacks
// (root in a container has no CAP_SYS_ADMIN), in a user namespace of its own as well. 0, or the
// error.
int HideProc() {
    if (unshare(CLONE_NEWNS) != 0 && (errno != EPERM || unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)) return errno;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
        return errno;
    return 0;
}

// Why HideProc cannot be had here; empty where it can. Tried in a child, which ends at once.
std::string WhyProcCannotBeHidden() {
    const pid_t child = fork();
    if (child == 0) _exit(HideProc());
    const int status = test_support::WaitOrKill(child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return std::string("no mount view of its own with an empty /proc here: ") +
           (WIFEXITED(status) ? std::strerror(WEXITSTATUS(status)) : "the probe did not end");
}

// Runs each road in a process of its own as main leaves it (the stop signals blocked), and checks
// what it said on the console (at column 0 of a cleared row on a terminal) and in the session log
// (after what the session wrote last), and that where no image runs, its release gives up what was
// kept for it.
void TakeRoads(const std::vector<tExecRoad>& rows) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    namespace fs = std::filesystem;
    // The folder the rows write to: the test's own, handed to the child that runs the test again
    // to reach its row.
    const char* const kFolderVariable = "HALVANE_TEST_EXEC_FOLDER";
    if (std::getenv(kFolderVariable) == nullptr) {
        std::string pattern = (fs::temp_directory_path() / "halvane-exec-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        setenv(kFolderVariable, pattern.c_str(), 1);
    }
    const fs::path folder = std::getenv(kFolderVariable);
    const std::string stamp = "Thu Dec 17 2026 07:00:00 : ";
    const std::string clearRow = "\r\x1B[2K";
    // In the child: what the row sets up, then the exec step, which returns only where no image runs.
    const auto take = [&](const tExecRoad& row, const fs::path& at) {
        StopSignals::BlockInProcess();
        if (row.stopPending) kill(getpid(), SIGTERM);
        if (row.hideProc && HideProc() != 0) return 3;
        CAutoRestart::tImage image{row.program, row.args, {"HALVANE_TEST_EXEC_STATUS=7"}, {}, row.terminal, {}, {}};
        image.console = [&at](const std::string& text) { std::ofstream(at / "console", std::ios::app) << text; };
        image.log.reset(PlatformFileManager::FileCreateNew((at / "log").wstring()));
        const std::string lastBytes = PlatformStringConversion::UTF32ToUTF16LEBytes(L"Closing Application.\r\n");
        if (!image.log || !image.log->Write(lastBytes.data(), lastBytes.size())) return 2;
        image.release = [&at] { std::ofstream(at / "released") << "x"; };
        CAutoRestart::ReplaceProcess(image);
        return 0;
    };
    const auto withoutStamps = [&](std::string text, const std::string& start) {
        for (size_t at = 0; (at = text.find(start, at)) != std::string::npos; at += start.size())
            if (at + start.size() + stamp.size() <= text.size()) text.replace(at + start.size(), stamp.size(), stamp);
        return text;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const tExecRoad& row = rows[i];
        SCOPED_TRACE(row.road);
        const fs::path at = folder / std::to_string(i);
        fs::create_directories(at);
        EXPECT_EXIT(_exit(take(row, at)), ::testing::ExitedWithCode(row.status), "");
        std::string console, log;
        for (const std::string& line : row.said) {
            console += (row.terminal ? clearRow : "") + stamp + line + "\n";
            log += stamp + line + "\r\n";
        }
        // Every line begins at a cleared row on a terminal, and its stamp is as long as any.
        EXPECT_EQ(withoutStamps(cli_test::Slurp(at / "console"), row.terminal ? clearRow : "\n"), console);
        EXPECT_EQ(withoutStamps(cli_test::SlurpUtf16(at / "log"), "\n"), "Closing Application.\r\n" + log);
        EXPECT_EQ(fs::exists(at / "released"), row.status == 0);
    }
    fs::remove_all(folder);
    unsetenv(kFolderVariable);
}

const std::vector<std::string> kPlaying = {"corvane", "--gtest_filter=RestartExecTest.PlaysTheProgram"};

// The exec's roads: the image runs in place of the process, whose status is then the image's; a
// stop signal already pending keeps the process from it; where the start path runs nothing, the
// program this process runs (its file where it stands) goes on in its place, after a line that
// says what and why.
TEST(RestartExecTest, ReplaceProcess) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    TakeRoads({
        {"the image runs", "/bin/sh", {"sh", "-c", "exit 7"}, false, false, false, 7, {}},
        {"a stop signal came first", "/bin/sh", {"sh", "-c", "exit 7"}, true, false, false, 0, {}},
        {"the start path runs nothing: the program's own file runs", "/nonexistent/corvane", kPlaying, false, false,
         true, 7, {"/nonexistent/corvane: No such file or directory. Restarting " + self + " instead."}},
    });
}

// Where nothing can be run at all (no /proc to reach the running program by), the last file tried
// is named, and the process ends.
TEST(RestartExecTest, ReplaceProcessWhereNothingCanRun) {
    const std::string why = WhyProcCannotBeHidden();
    if (!why.empty()) GTEST_SKIP() << why;
    TakeRoads({
        {"nothing can run", "/nonexistent/corvane", kPlaying, false, true, true, 0,
         {"/nonexistent/corvane: No such file or directory. Restarting the running program instead.",
          "exec failed. /proc/self/exe: No such file or directory"}},
    });
}

// "/g" starts the desktop program beside Corvane with the profile, and no session runs; a missing
// program says why.
TEST_F(LaunchTest, DesktopProgram) {
    Args args({"corvane", "/g", "/p", "my profile.xml"});
    Make(args);
    EXPECT_TRUE(FAILED(initialized));
    EXPECT_TRUE(core.Calls().empty());
    auto started = Starts();
    ASSERT_EQ(started.size(), 1u);
    std::wstring folder;
    ASSERT_TRUE(PlatformFileManager::DirGetModuleDirPath(folder, false));
    const std::string program = std::string(folder.begin(), folder.end()) + "/halvane";
    EXPECT_EQ(started[0].program, program);
    EXPECT_EQ(started[0].args, (std::vector<std::string>{program, "/p", "my profile.xml"}));

    startResult = ENOENT;
    Args again({"corvane", "/g"});
    Make(again);
    EXPECT_TRUE(Contains(Console(), "Execv failed[No such file or directory]."));
    EXPECT_EQ(Starts().back().args.size(), 1u);
}

// The strings leave the vector with exactly the values the parser would give them.
TEST(CorvaneChildTest, TakeAuthentication) {
    struct {
        std::vector<std::string> in, out;
        std::optional<std::string> primary, backup;
    } rows[] = {
        {{"c", "/ap", "u:p", "/p", "x.xml"}, {"c", "/p", "x.xml"}, "u:p", std::nullopt},
        {{"c", "/AB", "b", "/Ap", " "}, {"c"}, " ", "b"},
        {{"c", "/ap", "/p", "x.xml"}, {"c", "/p", "x.xml"}, "", std::nullopt},
        {{"c", "/p", "/ap", "/ab"}, {"c", "/p", "/ap"}, std::nullopt, ""},
        {{"c", "/error", "/ap"}, {"c", "/error", "/ap"}, std::nullopt, std::nullopt},
        {{"c", "/ap"}, {"c"}, "", std::nullopt},
    };
    for (auto& row : rows) {
        std::optional<std::string> primary, backup;
        auto args = row.in;
        CorvaneChild::TakeAuthentication(args, primary, backup);
        EXPECT_EQ(args, row.out);
        EXPECT_EQ(primary, row.primary);
        EXPECT_EQ(backup, row.backup);
    }
    EXPECT_EQ(CorvaneChild::AuthenticationEnvironment(std::string("a"), std::nullopt),
              (std::vector<std::string>{"HALVANE_PRIMARY_AUTH=a"}));
}

}  // namespace
