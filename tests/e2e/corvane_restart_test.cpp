// bin/corvane starting programs as a user runs it: the help page through xdg-open (and the error line
// when there is no way to show it), and the scheduled restart of its own session.
#include <signal.h>

#include "e2e/program_rig.h"

namespace {

using e2e::Contains;
namespace fs = std::filesystem;

class CorvaneLaunchE2e : public e2e::ProgramRig {};

TEST_F(CorvaneLaunchE2e, Help) {
    path = stubs.string();  // no xdg-open anywhere
    e2e::tRun run = Run("corvane", {"/help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.output,
                         " : Error encountered while opening help. Please check if HalvaneHelp is present, your internet "
                         "connection is working or try re-installing the application\n"))
        << run.output;

    const fs::path record = home / "opened";
    RecordingStub("xdg-open", record);
    run = Run("corvane", {"/help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(Contains(run.output, "Error encountered")) << run.output;
    ASSERT_TRUE(WaitForFile(record)) << run.output;
    const std::string opened = e2e::Slurp(record);
    const std::string page = opened.substr(0, opened.find('\n'));
    EXPECT_EQ(fs::path(page).filename(), "index.html") << opened;
    EXPECT_TRUE(Contains(e2e::Slurp(page), "<html")) << page;
}

}  // namespace

namespace {

using e2e::Contains;
namespace fs = std::filesystem;

class CorvaneRestartE2e : public e2e::ProgramRig {};

// Started through PATH with a restart interval and a password: the session restarts as the program's own
// file, keeps its registry id, and the password is not on the new command line.
TEST_F(CorvaneRestartE2e, RestartKeepsTheSessionAndHidesThePassword) {
    const std::string minute = "HALVANE_TEST_RESTART_MINUTE_MS=6000";
    const tChild first = Start("corvane", {"/p", TestProfile().string(), "/t", "0:0:1", "/ap", "secretpw"}, {minute},
                               "corvane");
    const e2e::tRun run = Wait(first);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.output, "Restarting Application...")) << run.output;
    EXPECT_FALSE(Contains(run.output, "fork failed.")) << run.output;

    const pid_t pid = WaitForSession(first.pid);
    ASSERT_GT(pid, 0) << e2e::Slurp(first.output);
    const std::string commandLine = e2e::Slurp("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_TRUE(Contains(commandLine, TestProfile().string())) << commandLine;
    EXPECT_FALSE(Contains(commandLine, "secretpw")) << commandLine;
    EXPECT_FALSE(Contains(commandLine, "/ap")) << commandLine;

    // The new process runs the session under the same id. It restarts in turn, each interval, and
    // between two processes no session is listed: the listing is asked until it shows one.
    const std::string id = (videos / "testsource.flv").string();
    const std::string expected = "All running KAZE sessions are:\n" + id + "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string listed;
    while (!Contains(listed, expected) && std::chrono::steady_clock::now() < deadline) {
        listed = Run("corvane", {"/s", (videos / "testsource.FLV").string()}).output;
        if (!Contains(listed, expected)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Contains(listed, expected)) << listed;
    EndSessions();
}

// A stop signal ends a session armed to restart for good, without waiting for its interval.
TEST_F(CorvaneRestartE2e, StopSignalEndsAnArmedRestart) {
    const std::string minute = "HALVANE_TEST_RESTART_MINUTE_MS=600000";
    const tChild child = Start("corvane", {"/p", TestProfile().string(), "/t", "0:0:1"}, {minute});
    ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
    kill(child.pid, SIGTERM);
    const e2e::tRun run = Wait(child);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(Contains(run.output, "Restarting Application...")) << run.output;
    EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
    EXPECT_TRUE(Sessions(-1).empty());
}

// Catches: a restart that starts the next process with every signal at its default, so that a
// session kept running under nohup ends at the terminal's hang-up once it has restarted.
TEST_F(CorvaneRestartE2e, TheNextProcessKeepsAHangUpIgnoredUnderNohup) {
    const std::string minute = "HALVANE_TEST_RESTART_MINUTE_MS=5000";
    ignoredAtStart = {SIGHUP};
    const tChild first = Start("corvane", {"/p", TestProfile().string(), "/t", "0:0:1"}, {minute});
    ignoredAtStart.clear();
    const e2e::tRun run = Wait(first);
    EXPECT_TRUE(Contains(run.output, "Restarting Application...")) << run.output;
    const pid_t next = WaitForSession(first.pid);
    ASSERT_GT(next, 0) << e2e::Slurp(first.output);
    EXPECT_NE(IgnoredSignals(next) & SignalBit(SIGHUP), 0u);

    // The next process writes where the first did. Hung up while its session runs, it runs on: a
    // stop signal taken would end its armed restart for good, so its own restart shows it ran on.
    ASSERT_TRUE(WaitForCount(first.output, "Session Started", 2)) << e2e::Slurp(first.output);
    ASSERT_EQ(test_support::Occurrences(e2e::Slurp(first.output), "Restarting Application..."), 1u);
    kill(next, SIGHUP);
    EXPECT_TRUE(WaitForCount(first.output, "Restarting Application...", 2)) << e2e::Slurp(first.output);
    EndSessions();
}

}  // namespace
