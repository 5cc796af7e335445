// bin/corvane starting programs as a user runs it: the help page through xdg-open (and the error line
// when there is no way to show it), and the scheduled restart of its own session in its own process,
// under nohup, under timeout and on a terminal.
#include <signal.h>
#include <sys/wait.h>

#include "common/vp6_mp3_flv_check.h"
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
using test_support::Occurrences;
namespace fs = std::filesystem;

class CorvaneRestartE2e : public e2e::ProgramRig {
protected:
    std::string Id() const { return (videos / "testsource.flv").string(); }
    // The registry's text (UTF-32LE) as ASCII, up to its end: "id#pid:..." lines.
    std::string RegistryText() const {
        const std::string bytes = e2e::Slurp(ProductState() / "tmp" / "KAZEMappingObject");
        std::string text;
        for (size_t i = 0; i + 3 < bytes.size() && bytes[i] != 0; i += 4) text.push_back(bytes[i]);
        return text;
    }
};

// Started through PATH with a restart interval and a password: the session restarts in the same
// process as the program's own file, keeps its registry id, and the password is not on the new
// command line.
TEST_F(CorvaneRestartE2e, RestartKeepsTheSessionAndHidesThePassword) {
    const std::string minute = "HALVANE_TEST_RESTART_MINUTE_MS=6000";
    const tChild child = Start("corvane", {"/p", TestProfile().string(), "/t", "0:0:1", "/ap", "secretpw"}, {minute},
                               "corvane");
    ASSERT_TRUE(WaitForCount(child.output, "Session Started", 2)) << e2e::Slurp(child.output);
    const std::string output = e2e::Slurp(child.output);
    EXPECT_TRUE(Contains(output, "Restarting Application...")) << output;
    EXPECT_FALSE(Contains(output, "exec failed.")) << output;
    EXPECT_EQ(Sessions(-1), std::vector<pid_t>{child.pid});
    const std::string commandLine = e2e::Slurp("/proc/" + std::to_string(child.pid) + "/cmdline");
    EXPECT_TRUE(Contains(commandLine, TestProfile().string())) << commandLine;
    EXPECT_FALSE(Contains(commandLine, "secretpw")) << commandLine;
    EXPECT_FALSE(Contains(commandLine, "/ap")) << commandLine;

    // The session runs under the same id. It restarts in turn, each interval, and between the end
    // of a session and the start of the next none is listed: the listing is asked until it shows one.
    const std::string expected = "All running KAZE sessions are:\n" + Id() + "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string listed;
    while (!Contains(listed, expected) && std::chrono::steady_clock::now() < deadline) {
        listed = Run("corvane", {"/s", (videos / "testsource.FLV").string()}).output;
        if (!Contains(listed, expected)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Contains(listed, expected)) << listed;
    kill(child.pid, SIGTERM);
    EXPECT_EQ(Wait(child).exitCode, 0);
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

// Catches: a restart that puts every signal back to its default, so that a session kept running
// under nohup ends at the terminal's hang-up once it has restarted.
TEST_F(CorvaneRestartE2e, ARestartKeepsAHangUpIgnoredUnderNohup) {
    const std::string minute = "HALVANE_TEST_RESTART_MINUTE_MS=5000";
    ignoredAtStart = {SIGHUP};
    const tChild child = Start("corvane", {"/p", TestProfile().string(), "/t", "0:0:1"}, {minute});
    ignoredAtStart.clear();
    ASSERT_TRUE(WaitForCount(child.output, "Session Started", 2)) << e2e::Slurp(child.output);
    ASSERT_EQ(Occurrences(e2e::Slurp(child.output), "Restarting Application..."), 1u);
    EXPECT_EQ(Sessions(-1), std::vector<pid_t>{child.pid});
    EXPECT_NE(IgnoredSignals(child.pid) & SignalBit(SIGHUP), 0u);

    // Hung up while its session runs, it runs on: a stop signal taken would end its armed restart
    // for good, so its next restart shows it ran on.
    kill(child.pid, SIGHUP);
    EXPECT_TRUE(WaitForCount(child.output, "Restarting Application...", 2)) << e2e::Slurp(child.output);
    kill(child.pid, SIGTERM);
    EXPECT_EQ(Wait(child).exitCode, 0);
}

// Catches: a restart that ends the process the user started and carries the session on in another,
// so that `timeout` returns at the restart with status 0 while the session runs on past its time.
// The real timeout and the real minute: one restart, then timeout's own SIGTERM, at its time,
// stops the session cleanly in a whole file, and nothing is left running, registered or in the
// temporary folder (the exec ends the old program as its exit would).
TEST_F(CorvaneRestartE2e, TimeoutStopsTheRestartedSession) {
    const fs::path temporary = home / "tmp";
    fs::create_directories(temporary);
    wrapper = {"/usr/bin/timeout", "80"};
    const tChild child =
        Start("corvane", {"/p", TestProfile().string(), "/t", "0:0:1"}, {"TMPDIR=" + temporary.string()});
    wrapper.clear();
    const e2e::tRun run = Wait(child, 120);
    EXPECT_EQ(run.exitCode, 124) << run.output;  // timeout's own status: the time ran out
    EXPECT_EQ(Occurrences(run.output, "Restarting Application..."), 1u) << run.output;
    EXPECT_EQ(Occurrences(run.output, "Session Started"), 2u) << run.output;
    EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
    // Each session's file is whole: the first one's, put aside by the second, was finished before
    // the exec.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(videos)) {
        if (entry.path().extension() != ".flv") continue;
        ++files;
        const test_support::FlvCounts counts = test_support::CheckVp6Mp3Flv(entry.path().string(), 320, 240);
        EXPECT_GT(counts.video, 0);
        EXPECT_GT(counts.audio, 0);
    }
    EXPECT_EQ(files, 2u);
    EXPECT_TRUE(Sessions(-1).empty());
    EXPECT_TRUE(Contains(Run("corvane", {"/s", Id()}).output, "No KAZE process is running."));
    EXPECT_TRUE(fs::is_empty(temporary));
}

// Catches: a restart that leaves the terminal's foreground process group, so that the shell takes
// its prompt back at the restart and a typed Ctrl-C no longer stops the session. On a terminal, with
// the real minute: the session restarts in the very process the terminal started, which the
// registry lists, and a Ctrl-C typed then stops it cleanly.
TEST_F(CorvaneRestartE2e, CtrlCOnTheTerminalStopsTheRestartedSession) {
    const tTerminalChild child =
        StartOnTerminal("corvane", {"/p", TestProfile().string(), "/t", "0:0:1"}, 80, 24);
    ASSERT_GT(child.pid, 0);
    std::string screen;
    const auto restarted = [](const std::string& s) { return Occurrences(s, "Session Started") == 2; };
    ReadUntil(child.terminal, screen, restarted, 90);
    ASSERT_TRUE(restarted(screen)) << screen;
    EXPECT_EQ(Occurrences(screen, "Restarting Application..."), 1u) << screen;
    EXPECT_EQ(Sessions(-1), std::vector<pid_t>{child.pid});
    EXPECT_TRUE(Contains(RegistryText(), Id() + "#" + std::to_string(child.pid) + ":")) << RegistryText();

    ASSERT_TRUE(TypeOnTerminal(child.terminal, "\x03"));
    ReadUntil(child.terminal, screen, [](const std::string&) { return false; });  // to the terminal's close
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    close(child.terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Occurrences(screen, "Restarting Application..."), 1u) << screen;
    EXPECT_EQ(screen.substr(screen.rfind(" : ") + 3), "Closing Application.\r\n\r\n") << screen;
    EXPECT_TRUE(Sessions(-1).empty());
}

}  // namespace
