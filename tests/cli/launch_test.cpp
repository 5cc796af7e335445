// Corvane starting programs: the scheduled restart with an injected minute and starter (and a stop
// signal at each moment of it), the command line it hands on, the desktop program for "/g", and the authentication strings taken out
// of a child's command line.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/files/file_system.h"
#include "base/system/process_start.h"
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

// After one (short) minute of "/t 0:0:1" the session stops, the worker ends and the program's own
// file starts with the same line: a blank for "/r", no "/ap" on it, its value in the environment.
TEST_F(LaunchTest, RestartAfterTheInterval) {
    minute = std::chrono::milliseconds(20);
    CTidewellCmd& c = Session({"/t", "0:0:1", "/r", "/ap", "user:pw"});
    ASSERT_TRUE(c.RestartArmed());
    c.Close();  // the restart ends the worker
    cmd.reset();  // at once, as the program's own end does: the restart still finishes first
    const auto started = Starts();
    ASSERT_EQ(started.size(), 1u);
    std::wstring self;
    ASSERT_TRUE(PlatformFileManager::DirGetModuleFilePath(self));
    EXPECT_EQ(started[0].program, std::string(self.begin(), self.end()));
    EXPECT_EQ(started[0].args, (std::vector<std::string>{"corvane", "/t", "0:0:1", " "}));
    EXPECT_EQ(started[0].environment, (std::vector<std::string>{"HALVANE_PRIMARY_AUTH=user:pw"}));
    EXPECT_FALSE(started[0].searchPath);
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
        cmd.reset();
    }
    EXPECT_TRUE(Starts().empty());

    minute = std::chrono::milliseconds(600000);
    core.Reset();
    CTidewellCmd& c = Session({"/t", "0:0:1"});
    const auto begun = std::chrono::steady_clock::now();
    c.OnStopSignal();
    c.Close();
    cmd.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));
    EXPECT_TRUE(Starts().empty());
    EXPECT_FALSE(Contains(Console(), "Restarting Application..."));
}

// A restart whose start fails says so once, and nothing of the old process runs on.
TEST_F(LaunchTest, RestartStartFails) {
    minute = std::chrono::milliseconds(10);
    startResult = ENOENT;
    CTidewellCmd& c = Session({"/t", "0:0:1"});
    c.Close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Contains(Console(), "fork failed.") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(Contains(Console(), "Restarting Application..."));
    EXPECT_TRUE(Contains(Console(), "fork failed."));
}

// A stop signal ends the chain whenever it comes during a restart: between the restart's check and
// the start of the new process (inside the starter) the new process is ended as soon as it runs;
// after the start, while main still watches the signals, it is passed on. The new process is a
// real one that would otherwise sleep for 30 s.
TEST_F(LaunchTest, StopSignalDuringTheRestartEndsTheNewProcess) {
    for (const bool insideTheStart : {true, false}) {
        SCOPED_TRACE(insideTheStart);
        minute = std::chrono::milliseconds(10);
        pid_t sleeper = 0;
        starter = [&](pid_t* pid) {
            if (insideTheStart) cmd->OnStopSignal();
            const int rc = PlatformProcess::Start("sleep", {"sleep", "30"}, {}, false, true, pid);
            sleeper = rc == 0 ? *pid : 0;
            return rc;
        };
        CTidewellCmd& c = Session({"/t", "0:0:1"});
        c.Close();  // the restart ends the worker
        c.FinishRestart();
        ASSERT_GT(sleeper, 0);
        EXPECT_EQ(c.Successor(), sleeper);
        if (!insideTheStart) c.OnStopSignal();
        int status = 0;
        ASSERT_EQ(waitpid(sleeper, &status, 0), sleeper);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_TRUE(Contains(Console(), "Restarting Application..."));
        cmd.reset();
        core.Reset();
    }
}

// What main leaves behind once the restart is over: a stop signal to the old process, up to its
// very end, ends the new one.
TEST(StopSignalsTest, PassOnToTheSuccessor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pid_t successor = 0;
            if (PlatformProcess::Start("sleep", {"sleep", "30"}, {}, false, true, &successor) != 0) _exit(2);
            StopSignals::BlockInProcess();
            StopSignals::PassOnTo(successor);
            kill(getpid(), SIGTERM);
            int status = 0;
            while (waitpid(successor, &status, 0) < 0 && errno == EINTR) {
            }
            _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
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
