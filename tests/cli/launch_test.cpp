// Corvane starting programs: the scheduled restart with an injected minute (and a stop signal during
// it), the image and command line it execs and the exec's own roads, the desktop program for "/g",
// and the authentication strings taken out of a child's command line.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/files/file_system.h"
#include "base/text/text_conversion.h"
#include "cli/cmd_rig.h"
#include "cli/corvane_child.h"
#include "cli/stop_signals.h"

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
// the image main execs: the program's own file (a test process noted no path it was started by)
// with the same line, a blank for "/r", no "/ap" on it, its value and the restart's mark in the
// environment, and the session log to tell a failed exec in. Nothing starts beside the process.
TEST_F(LaunchTest, RestartAfterTheInterval) {
    minute = std::chrono::milliseconds(20);
    CTidewellCmd& c = Session({"/t", "0:0:1", "/r", "/ap", "user:pw"});
    ASSERT_TRUE(c.RestartArmed());
    c.Close();  // the restart ends the worker
    c.FinishRestart();
    const std::optional<CAutoRestart::tImage> image = c.TakeRestart();
    cmd.reset();
    ASSERT_TRUE(image);
    std::wstring self;
    ASSERT_TRUE(PlatformFileManager::DirGetModuleFilePath(self));
    EXPECT_EQ(image->program, std::string(self.begin(), self.end()));
    EXPECT_EQ(image->args, (std::vector<std::string>{"corvane", "/t", "0:0:1", " "}));
    EXPECT_EQ(image->environment, (std::vector<std::string>{"HALVANE_PRIMARY_AUTH=user:pw",
                                                            "HALVANE_RESTARTED_PROCESS=" + std::to_string(getpid())}));
    EXPECT_TRUE(image->log);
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

// The exec's roads, each in a process of its own as main leaves it (the stop signals blocked): the
// image runs in place of the process, whose status is then the image's; a stop signal already
// pending keeps the process from it; a file that cannot run is named on the console and, after what
// the session wrote last, in the session log, and the process goes on to its end. Where the image
// does not run, its release gives up what was kept for it.
TEST(RestartExecTest, ReplaceProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path log = std::filesystem::temp_directory_path() /
                                      ("halvane-exec-log-" + std::to_string(getpid()));
    const struct {
        const char* road;
        std::string program;
        bool stopPending;
        int status;  // the image's 7, or 0 for a return with `said` on the console and in the log
        std::string said;  // after the time stamp
    } rows[] = {
        {"the image runs", "/bin/sh", false, 7, ""},
        {"a stop signal came first", "/bin/sh", true, 0, ""},
        {"the file cannot run", "/nonexistent/corvane", false, 0,
         " : exec failed. /nonexistent/corvane: No such file or directory\n"},
    };
    // In the child: 0 when what it said and logged and whether it released are as the row expects.
    const auto take = [&log](const auto& row) {
        StopSignals::BlockInProcess();
        if (row.stopPending) kill(getpid(), SIGTERM);
        CAutoRestart::tImage image{row.program, {"sh", "-c", "exit 7"}, {}, {}, {}};
        image.log.reset(PlatformFileManager::FileCreateNew(log.wstring()));
        std::filesystem::remove(log);  // read back through the open file: none is left by any road
        const std::string last = "Closing Application.\r\n";
        const std::string lastBytes = PlatformStringConversion::UTF32ToUTF16LEBytes(L"Closing Application.\r\n");
        if (!image.log || !image.log->Write(lastBytes.data(), lastBytes.size())) return 2;
        bool released = false;
        image.release = [&released] { released = true; };
        std::string said;
        CAutoRestart::ReplaceProcess(image, [&said](const std::string& text) { said += text; });
        const auto afterStamp = [](const std::string& text) {
            const size_t stamp = text.find(" : ");
            return stamp == std::string::npos ? text : text.substr(stamp);
        };
        std::string inLog = row.said;
        if (!inLog.empty()) inLog.insert(inLog.size() - 1, "\r");
        std::string logged;  // ASCII text, written as UTF-16LE
        long long at = 0;
        char pair[2];
        unsigned long got = 0;
        for (image.log->Seek(0, eSeekFromStart, at); image.log->Read(pair, 2, got) && got == 2;) logged.push_back(pair[0]);
        const bool logKept = logged.rfind(last, 0) == 0 && afterStamp(logged.substr(last.size())) == inLog;
        return afterStamp(said) == row.said && logKept && released ? 0 : 1;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.road);
        EXPECT_EXIT(_exit(take(row)), ::testing::ExitedWithCode(row.status), "");
    }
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
