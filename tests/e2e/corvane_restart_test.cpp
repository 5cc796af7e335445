// bin/corvane starting programs as a user runs it: the help page through xdg-open (and the error line
// when there is no way to show it), and the scheduled restart of its own session in its own process,
// under nohup, under timeout and on a terminal.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <utility>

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
    // The test profile writing `name` in the videos folder instead: a session id of its own.
    fs::path ProfileWriting(const std::string& name) const {
        std::string text = e2e::Slurp(TestProfile());
        const std::string file = "<path>testsource.flv</path>";
        const size_t at = text.find(file);
        if (at != std::string::npos) text.replace(at, file.size(), "<path>" + name + "</path>");
        const fs::path profile = home / (name + ".xml");
        std::ofstream(profile) << text;
        return profile;
    }
    // A copy of the built program at `file` (a file of its own, as a rebuild or an upgrade makes).
    fs::path ProgramCopy(const fs::path& file) const {
        fs::create_directories(file.parent_path());
        fs::copy_file(binDir / "corvane", file, fs::copy_options::overwrite_existing);
        return file;
    }
    // The file a process runs, by its device and inode.
    static std::pair<dev_t, ino_t> Identity(const fs::path& file) {
        struct stat st {};
        if (stat(file.c_str(), &st) != 0) return {0, 0};
        return {st.st_dev, st.st_ino};
    }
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

// Catches: a restart that runs the file the process ran from (/proc/self/exe), which a rebuild or an
// upgrade has renamed over or a flipped link has left behind, so the restart fails for good or
// runs the old version; and a failed exec that names nothing and is missing from the session log.
// Three sessions at once, each from an installation of its own, at the real minute: a copy renamed
// over the path it was started by (a relative one), a link to the installed version flipped under
// the path found on PATH, and a program removed. The first two run the new file in the same
// process; the third says which file failed, on the console and in its session log, ends with
// status 0 and leaves no registry line.
TEST_F(CorvaneRestartE2e, TheFileAtTheStartPathIsWhatTheRestartRuns) {
    const fs::path renamed = ProgramCopy(home / "a" / "bin" / "corvane");
    const fs::path first = ProgramCopy(home / "b" / "versions" / "1" / "bin" / "corvane");
    const fs::path second = ProgramCopy(home / "b" / "versions" / "2" / "bin" / "corvane");
    fs::create_directory_symlink("versions/1", home / "b" / "current");
    const fs::path removed = ProgramCopy(home / "c" / "bin" / "corvane");

    const tChild a = Start(renamed.string(), {"/p", ProfileWriting("a.flv").string(), "/t", "0:0:1"}, {},
                           "a/bin/corvane");
    const std::string kept = path;
    path = (home / "b" / "current" / "bin").string() + ":" + path;
    const tChild b = Start((home / "b" / "current" / "bin" / "corvane").string(),
                           {"/p", ProfileWriting("b.flv").string(), "/t", "0:0:1"}, {}, "corvane");
    path = kept;
    const tChild c = Start(removed.string(), {"/p", ProfileWriting("c.flv").string(), "/t", "0:0:1"});
    for (const tChild* child : {&a, &b, &c})
        ASSERT_TRUE(WaitForText(child->output, "Session Started")) << e2e::Slurp(child->output);

    // While the sessions run: a new file renamed over the first's path, the link flipped to the
    // second version, the third's program gone.
    const fs::path fresh = ProgramCopy(home / "a" / "bin" / ".corvane.new");
    const auto freshIdentity = Identity(fresh);
    fs::rename(fresh, renamed);
    fs::create_directory_symlink("versions/2", home / "b" / "current.new");
    fs::rename(home / "b" / "current.new", home / "b" / "current");
    fs::remove(removed);

    ASSERT_TRUE(WaitForCount(a.output, "Session Started", 2, 120)) << e2e::Slurp(a.output);
    ASSERT_TRUE(WaitForCount(b.output, "Session Started", 2, 60)) << e2e::Slurp(b.output);
    const e2e::tRun gone = Wait(c, 60);
    const std::string proc = "/proc/";
    EXPECT_EQ(fs::read_symlink(proc + std::to_string(a.pid) + "/exe"), renamed);
    EXPECT_EQ(Identity(proc + std::to_string(a.pid) + "/exe"), freshIdentity);
    EXPECT_EQ(fs::read_symlink(proc + std::to_string(b.pid) + "/exe"), second);
    for (const tChild* child : {&a, &b}) {
        const std::string output = e2e::Slurp(child->output);
        EXPECT_EQ(Occurrences(output, "Restarting Application..."), 1u) << output;
        EXPECT_FALSE(Contains(output, "exec failed.")) << output;
        EXPECT_TRUE(Contains(RegistryText(), "#" + std::to_string(child->pid) + ":")) << RegistryText();
    }

    EXPECT_EQ(gone.exitCode, 0) << gone.output;
    const std::string failed = "exec failed. " + removed.string() + ": No such file or directory";
    // The last two lines: the old image's end, then the failure, each stamped.
    const std::string end = gone.output.substr(gone.output.rfind("Closing Application."));
    EXPECT_EQ(end.substr(0, end.find('\n', end.find('\n') + 1) + 1), "Closing Application.\n\n") << gone.output;
    EXPECT_EQ(end.substr(end.rfind(" : ")), " : " + failed + "\n") << gone.output;
    EXPECT_EQ(Occurrences(end, "\n"), 3u) << gone.output;
    EXPECT_FALSE(Contains(RegistryText(), "#" + std::to_string(c.pid) + ":")) << RegistryText();
    size_t logged = 0;
    for (const auto& entry : fs::directory_iterator(videos)) {
        if (entry.path().extension() != ".log") continue;
        const std::string log = e2e::SlurpUtf16Ascii(entry.path());
        if (!Contains(log, failed)) continue;
        ++logged;
        const size_t closing = log.rfind("Closing Application.");
        ASSERT_NE(closing, std::string::npos) << log;
        EXPECT_TRUE(Contains(log.substr(closing), " : " + failed + "\r\n")) << log;
    }
    EXPECT_EQ(logged, 1u);

    for (const tChild* child : {&a, &b}) {
        kill(child->pid, SIGTERM);
        EXPECT_EQ(Wait(*child).exitCode, 0);
    }
    EXPECT_TRUE(Sessions(-1).empty());
    EXPECT_EQ(RegistryText(), "");
}

}  // namespace
