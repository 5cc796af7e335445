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
// file, keeps its registry id, and the password is not on the new command line; SIGTERM ends it for good.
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

    // The new process writes to the same output; it runs the session under the same id.
    const std::string id = (videos / "testsource.flv").string();
    const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string output;
    while (std::chrono::steady_clock::now() < started) {
        output = e2e::Slurp(first.output);
        const size_t restart = output.find("Restarting Application...");
        if (output.find("Session Started", restart) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const e2e::tRun listed = Run("corvane", {"/s", (videos / "testsource.FLV").string()});
    EXPECT_TRUE(Contains(listed.output, "All running KAZE sessions are:\n" + id + "\n")) << listed.output;

    kill(pid, SIGTERM);
    EXPECT_TRUE(WaitForEnd(pid));
    EXPECT_TRUE(Sessions(-1).empty());  // no further restart
    output = e2e::Slurp(first.output);
    EXPECT_EQ(output.substr(output.rfind(" : ") + 3), "Closing Application.\n\n") << output;
}

}  // namespace
