// bin/corvane starting programs as a user runs it: the help page through xdg-open (and the error line
// when there is no way to show it), and the scheduled restart of its own session in its own process,
// under nohup, under timeout and on a terminal.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

#include "base/as_user.h"
#include "cli/process_liveness.h"
#include "cli/shared_memory.h"
#include "common/vp6_mp3_flv_check.h"
#include "e2e/program_rig.h"
#include "settings/tidewell_utils.h"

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
    // How a line of the registry names running process `pid`: its id and its start, which the
    // kernel gives it and an exec keeps (read apart from the reader the programs use).
    static std::string LineOf(pid_t pid) {
        const unsigned long long start = test_support::StartTicksOf(pid);
        return "#" + std::to_string(pid) + "/" + (start != 0 ? std::to_string(start) : "") + ":";
    }
    static constexpr uid_t kNobody = 65534;
    static uid_t Owner(const fs::path& file) {
        struct stat st {};
        return lstat(file.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
    }
    // As root, the programs run as nobody, an ordinary user, who is given the home and what is in
    // it; as anyone else, as themselves. What the trace says of it.
    std::string SessionsAsAnOrdinaryUser() {
        if (geteuid() != 0) return "";
        for (const auto& entry : fs::recursive_directory_iterator(home))
            EXPECT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
        EXPECT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
        wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        return " (as nobody)";
    }
    // The registry's text (UTF-32LE) as ASCII, up to its end: "id#pid/start:..." lines.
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
// registry lists, and a Ctrl-C typed then stops it cleanly. Every wait is bounded: a program that
// ignored the Ctrl-C, or a test that stops early, ends it with its process group.
TEST_F(CorvaneRestartE2e, CtrlCOnTheTerminalStopsTheRestartedSession) {
    const tTerminalChild child =
        StartOnTerminal("corvane", {"/p", TestProfile().string(), "/t", "0:0:1"}, 80, 24);
    ASSERT_GT(child.pid, 0);
    struct tLeftAtTheEnd {
        const tTerminalChild& child;
        bool collected = false;
        ~tLeftAtTheEnd() {
            if (!collected) EndOnTerminal(child);
            close(child.terminal);
        }
    } left{child};
    std::string screen;
    const auto restarted = [](const std::string& s) { return Occurrences(s, "Session Started") == 2; };
    ReadUntil(child.terminal, screen, restarted, 90);
    ASSERT_TRUE(restarted(screen)) << screen;
    EXPECT_EQ(Occurrences(screen, "Restarting Application..."), 1u) << screen;
    EXPECT_EQ(Sessions(-1), std::vector<pid_t>{child.pid});
    EXPECT_TRUE(Contains(RegistryText(), Id() + LineOf(child.pid))) << RegistryText();

    ASSERT_TRUE(TypeOnTerminal(child.terminal, "\x03"));
    ReadUntil(child.terminal, screen, [](const std::string&) { return false; });  // to the terminal's close
    const int status = WaitOnTerminal(child, 30);
    left.collected = true;  // by the wait, or ended by it
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << screen;
    EXPECT_EQ(Occurrences(screen, "Restarting Application..."), 1u) << screen;
    EXPECT_EQ(screen.substr(screen.rfind(" : ") + 3), "Closing Application.\r\n\r\n") << screen;
    EXPECT_TRUE(Sessions(-1).empty());
}

// Catches: a restart that runs the file the process ran from (/proc/self/exe), which a rebuild or an
// upgrade has renamed over or a flipped link has left behind, so the restart runs the old version.
// Two sessions at once, each from an installation of its own, at the real minute: a copy renamed
// over the path it was started by (a relative one), and a link to the installed version flipped
// under the path found on PATH. Both run the new file in the same process, and say nothing of it.
TEST_F(CorvaneRestartE2e, TheFileAtTheStartPathIsWhatTheRestartRuns) {
    const fs::path renamed = ProgramCopy(home / "a" / "bin" / "corvane");
    const fs::path first = ProgramCopy(home / "b" / "versions" / "1" / "bin" / "corvane");
    const fs::path second = ProgramCopy(home / "b" / "versions" / "2" / "bin" / "corvane");
    fs::create_directory_symlink("versions/1", home / "b" / "current");

    const tChild a = Start(renamed.string(), {"/p", ProfileWriting("a.flv").string(), "/t", "0:0:1"}, {},
                           "a/bin/corvane");
    const std::string kept = path;
    path = (home / "b" / "current" / "bin").string() + ":" + path;
    const tChild b = Start((home / "b" / "current" / "bin" / "corvane").string(),
                           {"/p", ProfileWriting("b.flv").string(), "/t", "0:0:1"}, {}, "corvane");
    path = kept;
    for (const tChild* child : {&a, &b})
        ASSERT_TRUE(WaitForText(child->output, "Session Started")) << e2e::Slurp(child->output);

    // While the sessions run: a new file renamed over the first's path, the link flipped to the
    // second version.
    const fs::path fresh = ProgramCopy(home / "a" / "bin" / ".corvane.new");
    const auto freshIdentity = Identity(fresh);
    fs::rename(fresh, renamed);
    fs::create_directory_symlink("versions/2", home / "b" / "current.new");
    fs::rename(home / "b" / "current.new", home / "b" / "current");

    ASSERT_TRUE(WaitForCount(a.output, "Session Started", 2, 120)) << e2e::Slurp(a.output);
    ASSERT_TRUE(WaitForCount(b.output, "Session Started", 2, 60)) << e2e::Slurp(b.output);
    const std::string proc = "/proc/";
    EXPECT_EQ(fs::read_symlink(proc + std::to_string(a.pid) + "/exe"), renamed);
    EXPECT_EQ(Identity(proc + std::to_string(a.pid) + "/exe"), freshIdentity);
    EXPECT_EQ(fs::read_symlink(proc + std::to_string(b.pid) + "/exe"), second);
    for (const tChild* child : {&a, &b}) {
        const std::string output = e2e::Slurp(child->output);
        EXPECT_EQ(Occurrences(output, "Restarting Application..."), 1u) << output;
        EXPECT_FALSE(Contains(output, " instead.")) << output;
        EXPECT_FALSE(Contains(output, "exec failed.")) << output;
        EXPECT_TRUE(Contains(RegistryText(), LineOf(child->pid))) << RegistryText();
    }

    for (const tChild* child : {&a, &b}) {
        kill(child->pid, SIGTERM);
        EXPECT_EQ(Wait(*child).exitCode, 0);
    }
    EXPECT_TRUE(Sessions(-1).empty());
    EXPECT_EQ(RegistryText(), "");
}

// Catches: a restart that ends the session for good where the path the program was started by runs
// no file at that moment, though the process's own program still stands: the folder it was started
// from moved, argv[0] naming another file (`exec -a`) after an upgrade renamed over the program (the
// text of /proc/self/exe, "... (deleted)", was run), the program away while a rebuild writes it
// anew. Three sessions at once, each from an installation of its own, at the real minute: the first
// runs its program where it now stands; the second the running program; the third the running
// program at its first restart and, its program written anew meanwhile, the new file at its start
// path at its second. Each goes on in the same process with its registry line, says what it ran and
// why once, on the console and in a session log (a path written without "/./"), and never fails.
TEST_F(CorvaneRestartE2e, ARestartGoesOnWhileTheProgramsFileIsAway) {
    const fs::path moving = ProgramCopy(home / "m" / "inst" / "corvane");
    const fs::path upgraded = ProgramCopy(home / "x" / "bin" / "corvane");
    const fs::path rebuilt = ProgramCopy(home / "r" / "bin" / "corvane");
    const tChild m = Start(moving.string(), {"/p", ProfileWriting("m.flv").string(), "/t", "0:0:1"}, {},
                           "m/inst/./corvane");
    const tChild x = Start(upgraded.string(), {"/p", ProfileWriting("x.flv").string(), "/t", "0:0:1"}, {},
                           "corvane-x");
    const tChild r = Start(rebuilt.string(), {"/p", ProfileWriting("r.flv").string(), "/t", "0:0:1"});
    for (const tChild* child : {&m, &x, &r})
        ASSERT_TRUE(WaitForText(child->output, "Session Started")) << e2e::Slurp(child->output);

    // While the sessions run: the first's folder moved, an upgrade renamed over the second's
    // program, the third's program removed (the link step of a rebuild).
    const auto running = Identity(upgraded);
    fs::rename(home / "m" / "inst", home / "m" / "moved");
    fs::rename(ProgramCopy(home / "x" / "bin" / ".corvane.new"), upgraded);
    fs::remove(rebuilt);

    const std::string proc = "/proc/";
    // Under its own name still, so that other sessions know it for one of theirs and keep its line.
    const auto restartedOnce = [&](const tChild& child) {
        EXPECT_TRUE(WaitForCount(child.output, "Session Started", 2, 120)) << e2e::Slurp(child.output);
        EXPECT_EQ(e2e::Slurp(proc + std::to_string(child.pid) + "/comm"), "corvane\n");
        EXPECT_TRUE(Contains(RegistryText(), LineOf(child.pid))) << RegistryText();
    };
    restartedOnce(m);
    restartedOnce(x);
    restartedOnce(r);
    EXPECT_EQ(fs::read_symlink(proc + std::to_string(m.pid) + "/exe"), home / "m" / "moved" / "corvane");
    EXPECT_EQ(Identity(proc + std::to_string(x.pid) + "/exe"), running);
    // Ended before another restart says it again: each of those says it at every restart, as long
    // as the start path runs nothing.
    for (const tChild* child : {&m, &x}) {
        kill(child->pid, SIGTERM);
        EXPECT_EQ(Wait(*child).exitCode, 0);
    }
    // The rebuild writes the third's program anew: its next restart runs it, and says nothing.
    ProgramCopy(rebuilt);
    const auto written = Identity(rebuilt);
    ASSERT_TRUE(WaitForCount(r.output, "Session Started", 3, 120)) << e2e::Slurp(r.output);
    EXPECT_EQ(Identity(proc + std::to_string(r.pid) + "/exe"), written);
    EXPECT_TRUE(Contains(RegistryText(), LineOf(r.pid))) << RegistryText();
    kill(r.pid, SIGTERM);
    EXPECT_EQ(Wait(r).exitCode, 0);

    std::string logs;
    for (const auto& entry : fs::directory_iterator(videos))
        if (entry.path().extension() == ".log") logs += e2e::SlurpUtf16Ascii(entry.path());
    const struct {
        const tChild& child;
        std::string said;
    } told[] = {
        {m, (home / "m" / "inst" / "corvane").string() + ": No such file or directory. Restarting " +
                (home / "m" / "moved" / "corvane").string() + " instead."},
        {x, upgraded.string() + " was removed or replaced. Restarting the running program instead."},
        {r, rebuilt.string() + ": No such file or directory. Restarting the running program instead."},
    };
    for (const auto& t : told) {
        const std::string output = e2e::Slurp(t.child.output);
        EXPECT_EQ(Occurrences(output, " : " + t.said + "\n"), 1u) << output;
        EXPECT_EQ(Occurrences(logs, " : " + t.said + "\r\n"), 1u) << t.said;
        EXPECT_FALSE(Contains(output, "exec failed.")) << output;
        EXPECT_FALSE(Contains(output, "/./")) << output;
    }
    EXPECT_TRUE(Sessions(-1).empty());
    EXPECT_EQ(RegistryText(), "");
}

// Catches: a stop command that the session's look at the registry finds just as the restart's
// minute ends, which ends the session and removes its line while the restart goes on, so that the
// new image records on with no line ("/s" answered "Stop command send to KAZE." and the session ran
// on). At the real minute: the registry is held busy across the restart's moment, as another
// invocation's change holds it, and the stop is left in the session's line as it lets go, so the
// session's look waits and finds it while the restart's stop waits behind it. The session ends for
// good: no restart, status 0, its "Closing Application." last, no line left.
TEST_F(CorvaneRestartE2e, AStopFoundAsTheRestartBeginsEndsTheSession) {
    const tChild child = Start("corvane", {"/p", TestProfile().string(), "/t", "0:0:1"});
    ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(started + std::chrono::seconds(55));
    CSharedMemory registry;
    ASSERT_TRUE(registry.init((home / "state").wstring(), TidewellUtils::ProductTmpFolder()));
    bool left = false;
    registry.Change([&](std::list<EntryType>& entries) {
        std::this_thread::sleep_until(started + std::chrono::seconds(64));
        for (EntryType& e : entries) {
            if (ProcessIdOf(e.strValue) != child.pid) continue;
            e.stopRequested = 1;
            left = true;
        }
        return left;
    });
    ASSERT_TRUE(left) << RegistryText();
    const e2e::tRun run = Wait(child, 60);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Occurrences(run.output, "Session Started"), 1u) << run.output;
    EXPECT_FALSE(Contains(run.output, "Restarting Application...")) << run.output;
    EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
    EXPECT_TRUE(Sessions(-1).empty());
    EXPECT_EQ(RegistryText(), "");
}

// Catches: a session judged by the name its process has at the moment, which an exec of the
// running image (its program removed) may make another (the link's "exe", a descriptor's number)
// until the new image's main names it again: any invocation in that moment dropped the session's
// line, so a stop sent then found no session and the session ran on. At the real minute, the new
// image is held at its exec, before any code of its own runs, while "/s" is sent: the stop is
// taken, and the new image ends before its session.
TEST_F(CorvaneRestartE2e, AStopCommandFindsASessionHeldAtTheExecOfItsRunningImage) {
    const fs::path program = ProgramCopy(home / "h" / "bin" / "corvane");
    const tChild child = Start(program.string(), {"/p", ProfileWriting("h.flv").string(), "/t", "0:0:1"});
    ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
    fs::remove(program);  // the restart goes on from the running image
    if (ptrace(PTRACE_SEIZE, child.pid, nullptr, PTRACE_O_TRACEEXEC) != 0)
        GTEST_SKIP() << "no tracing of a child here: " << std::strerror(errno);
    // Held at the exec's stop; other stops of the traced thread go on as they would.
    bool held = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!held && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t got = waitpid(child.pid, &status, WNOHANG | __WALL);
        if (got == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (got != child.pid || !WIFSTOPPED(status)) break;
        held = status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8));
        if (!held) ptrace(PTRACE_CONT, child.pid, nullptr, WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status));
    }
    ASSERT_TRUE(held) << e2e::Slurp(child.output);
    const e2e::tRun sent = Run("corvane", {"/s", "h.flv"});
    ptrace(PTRACE_DETACH, child.pid, nullptr, 0);
    EXPECT_TRUE(Contains(sent.output, "Stop command send to KAZE.\n")) << sent.output;
    const e2e::tRun run = Wait(child, 60);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Occurrences(run.output, "Restarting Application..."), 1u) << run.output;
    EXPECT_EQ(Occurrences(run.output, "Session Started"), 1u) << run.output;
    EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
    EXPECT_EQ(RegistryText(), "");
}

// Catches: a restart that runs a program other than its own, or one another user could have put
// at its path since the start. The start path an earlier image hands on comes through the
// environment, which any parent sets (and sudo may carry across to another user): sessions are
// started as "HALVANE_RESTARTED_PROCESS=$$ HALVANE_START_PATH=<file> exec corvane ..." would start
// them, the file a script of the user's own in a folder of theirs, one in a folder anyone may
// write, and another user's. And, as root, two programs started from a sticky folder anyone may
// write: one removed by its user during the session (as a rebuild removes it), in whose place
// another user puts a script, and one left there, which another user could have moved there all the
// same. At the real minute, all at once: each restarts into its own program in the same process,
// and no script runs; the last two say once why their start path was not run, and that the running
// program goes on (not the file they were not run from, named again).
TEST_F(CorvaneRestartE2e, ARestartRunsOnlyItsOwnProgramAsNoOtherUserCouldHavePutIt) {
    constexpr uid_t kOther = 65534;
    const bool root = geteuid() == 0;
    const auto script = [](const fs::path& file, const fs::path& marker, uid_t owner) {
        std::ofstream(file) << "#!/bin/sh\necho ran > '" << marker.string() << "'\n";
        EXPECT_EQ(chmod(file.c_str(), 0755), 0);
        EXPECT_EQ(chown(file.c_str(), owner, owner == geteuid() ? getegid() : owner), 0);
    };
    struct tPlanted {
        std::string what;
        fs::path marker;
        tChild child;
        fs::path program;  // the file the restart must run again (its image, where removed)
        std::pair<dev_t, ino_t> identity;
        std::string said = "";  // the line that says why its start path was not run; "" for none
    };
    std::vector<tPlanted> sessions;
    std::string notTried;
    const struct {
        const char* what;
        mode_t folderMode;
        uid_t owner;
    } handed[] = {
        {"handed on: a script of the user's own, in a folder of theirs", 0755, geteuid()},
        {"handed on: a script in a folder anyone may write", 0777, geteuid()},
        {"handed on: another user's script", 0755, kOther},
    };
    for (const auto& row : handed) {
        if (row.owner != geteuid() && !root) {
            notTried += std::string(notTried.empty() ? "" : "; ") + row.what;
            continue;
        }
        const std::string n = std::to_string(sessions.size());
        const fs::path folder = home / ("planted" + n), marker = home / ("ran" + n);
        fs::create_directories(folder);
        script(folder / "evil.sh", marker, row.owner);
        ASSERT_EQ(chmod(folder.c_str(), row.folderMode), 0);
        wrapper = {"/bin/sh", "-c",
                   "HALVANE_RESTARTED_PROCESS=$$ HALVANE_START_PATH=\"$PLANTED\" exec \"$0\" \"$@\""};
        const tChild child = Start("corvane", {"/p", ProfileWriting("p" + n + ".flv").string(), "/t", "0:0:1"},
                                   {"PLANTED=" + (folder / "evil.sh").string()});
        wrapper.clear();
        sessions.push_back({row.what, marker, child, binDir / "corvane", Identity(binDir / "corvane")});
    }
    // Its own program, where anyone may make a name once the program is gone; and one where anyone
    // may move a file of root's (a session of root's takes nothing from there).
    const fs::path shared = home / "shared", own = shared / "corvane";
    const fs::path left = home / "left" / "corvane";
    if (root) {
        for (const fs::path& program : {own, left}) {
            fs::create_directories(program.parent_path());
            ASSERT_EQ(chmod(program.parent_path().c_str(), 01777), 0);
            ProgramCopy(program);
        }
        const tChild child = Start(own.string(), {"/p", ProfileWriting("s.flv").string(), "/t", "0:0:1"});
        const fs::path marker = home / "ran-shared";
        sessions.push_back({"its program in a sticky folder, replaced by another user's", marker, child, own,
                            Identity(own),
                            own.string() + " is not run: it belongs to another user. Restarting the running "
                                           "program instead."});
        const tChild kept = Start(left.string(), {"/p", ProfileWriting("l.flv").string(), "/t", "0:0:1"});
        sessions.push_back({"root's program left in a sticky folder", home / "ran-left", kept, left, Identity(left),
                            left.string() + " is not run: another user may have put it there. Restarting the "
                                            "running program instead."});
        ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
        fs::remove(own);
        script(own, marker, kOther);
    } else {
        notTried += std::string(notTried.empty() ? "" : "; ") +
                    "its program replaced by another user's; root's program left in a sticky folder";
    }
    for (const tPlanted& s : sessions) {
        SCOPED_TRACE(s.what);
        EXPECT_TRUE(WaitForCount(s.child.output, "Session Started", 2, 120)) << e2e::Slurp(s.child.output);
        EXPECT_FALSE(fs::exists(s.marker));
        EXPECT_EQ(Identity("/proc/" + std::to_string(s.child.pid) + "/exe"), s.identity);
        kill(s.child.pid, SIGTERM);
        const e2e::tRun run = Wait(s.child);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_FALSE(Contains(run.output, "exec failed.")) << run.output;
        if (s.said.empty()) {
            EXPECT_FALSE(Contains(run.output, " instead.")) << run.output;
        } else {
            EXPECT_EQ(Occurrences(run.output, " : " + s.said + "\n"), 1u) << run.output;
            EXPECT_EQ(Occurrences(run.output, " instead."), 1u) << run.output;
        }
    }
    if (!notTried.empty()) GTEST_SKIP() << "needs root, to give a file to another user; not tried: " << notTried;
}

// Catches: a restart that never runs a script left at the program's path: a package or the user
// moved the program aside and left a wrapper at its name, which an exec through a descriptor cannot
// run (the kernel hands its interpreter the descriptor's name, which the exec closes), so the old
// image ran on for good, saying the file did not exist. Five sessions at once, each from an
// installation of its own, as an ordinary user, at the real minute: the wrapper in a folder of the
// user's runs, by its own name (it finds the program beside it through "$0"), and the program it
// runs holds nothing the restart opened; one in a sticky folder others may write is not run, since
// another could be put at its name once it is gone, nor is one whose interpreter is missing, nor one
// its user may run but not read (which its interpreter could not read either). Those three go on
// from their running image and say why, truthfully. A wrapper without "exec" runs too, but its shell
// stays and starts the program as a second process, which finds the session's line held by its
// parent: it says that this is what happened (not that the user should rename the output), and the
// session ends.
TEST_F(CorvaneRestartE2e, ARestartRunsAWrapperLeftAtItsStartPath) {
    const fs::path own = ProgramCopy(home / "w" / "bin" / "corvane");
    const fs::path shared = ProgramCopy(home / "sw" / "corvane");
    ASSERT_EQ(chmod(shared.parent_path().c_str(), 01777), 0);
    const fs::path lost = ProgramCopy(home / "i" / "bin" / "corvane");
    const fs::path unreadable = ProgramCopy(home / "u" / "bin" / "corvane");
    const fs::path stays = ProgramCopy(home / "c" / "bin" / "corvane");
    const fs::path profiles[] = {ProfileWriting("w0.flv"), ProfileWriting("w1.flv"), ProfileWriting("w2.flv"),
                                 ProfileWriting("w3.flv"), ProfileWriting("w4.flv")};
    const std::string runs = SessionsAsAnOrdinaryUser();
    const struct {
        fs::path program;
        std::string interpreter;
        std::string said;  // "" where the wrapper runs
        mode_t mode = 0755;
        std::string exec = "exec ";  // what runs the program: without "exec" the shell stays
    } rows[] = {
        {own, "/bin/sh", ""},
        {shared, "/bin/sh",
         shared.string() + " is not run: it is a script, run by its name, in a folder other users may write"},
        {lost, "/nonexistent/sh", lost.string() + ": the interpreter it names cannot be found"},
        {unreadable, "/bin/sh", unreadable.string() + ": it cannot be read", 0111},
        {stays, "/bin/sh", "", 0755, ""},
    };
    std::vector<tChild> children;
    for (size_t i = 0; i < std::size(rows); ++i)
        children.push_back(Start(rows[i].program.string(), {"/p", profiles[i].string(), "/t", "0:0:1"}));
    for (const tChild& child : children)
        ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
    // The upgrade: the program moved aside, a wrapper of the same user's at its name.
    for (const auto& row : rows) {
        const fs::path real = row.program.parent_path() / "corvane.real";
        fs::rename(row.program, real);
        std::ofstream(row.program) << "#!" << row.interpreter << "\necho \"$0\" >> '" << (home / "ran").string()
                                   << "'\n" << row.exec << "\"$(dirname \"$0\")/corvane.real\" \"$@\"\n";
        ASSERT_EQ(chmod(row.program.c_str(), row.mode), 0);
        ASSERT_EQ(lchown(row.program.c_str(), Owner(real), Owner(real)), 0);
    }
    // The second process ends the session, and with it the wrapper's shell, the process the user
    // started: the session's line, its shell's, was never taken over.
    const size_t second = std::size(rows) - 1;
    const e2e::tRun ended = Wait(children[second], 120);
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    EXPECT_EQ(Occurrences(ended.output, "Session Started"), 1u) << ended.output;
    EXPECT_EQ(Occurrences(ended.output,
                          " : KAZE was restarted as a second process: the program at the path it was started by ran "
                          "it as a child of its own instead of replacing itself with it, so the session, registered "
                          "to the first process, cannot go on here. A wrapper script at that path must start KAZE "
                          "with \"exec\". Stopping encoding session.\n"),
              1u)
        << ended.output;
    EXPECT_FALSE(Contains(ended.output, "is already registered")) << ended.output;
    EXPECT_FALSE(Contains(ended.output, " instead.")) << ended.output;
    EXPECT_EQ(ended.output.substr(ended.output.rfind(" : ") + 3), "Closing Application.\n\n") << ended.output;
    for (size_t i = 0; i < second; ++i) {
        SCOPED_TRACE(rows[i].program.string() + runs);
        const tChild& child = children[i];
        ASSERT_TRUE(WaitForCount(child.output, "Session Started", 2, 120)) << e2e::Slurp(child.output);
        const std::string proc = "/proc/" + std::to_string(child.pid);
        EXPECT_EQ(fs::read_symlink(proc + "/exe"), rows[i].program.parent_path() / "corvane.real");
        for (const auto& entry : fs::directory_iterator(proc + "/fd")) {
            std::error_code error;
            EXPECT_NE(fs::read_symlink(entry.path(), error), rows[i].program) << entry.path();
        }
        EXPECT_TRUE(Contains(RegistryText(), LineOf(child.pid))) << RegistryText();
    }
    const std::string ran = e2e::Slurp(home / "ran");
    EXPECT_EQ(Occurrences(ran, "\n"), 2u) << ran;
    EXPECT_EQ(Occurrences(ran, own.string() + "\n"), 1u) << ran;
    EXPECT_EQ(Occurrences(ran, stays.string() + "\n"), 1u) << ran;
    for (size_t i = 0; i < second; ++i) {
        kill(children[i].pid, SIGTERM);
        const e2e::tRun run = Wait(children[i]);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_FALSE(Contains(run.output, "exec failed.")) << run.output;
        if (rows[i].said.empty()) {
            EXPECT_FALSE(Contains(run.output, " instead.")) << run.output;
        } else {
            const fs::path real = rows[i].program.parent_path() / "corvane.real";
            EXPECT_EQ(Occurrences(run.output, " : " + rows[i].said + ". Restarting " + real.string() + " instead.\n"),
                      1u)
                << run.output;
        }
    }
}

// Catches: a restart that runs a file whose owner is trusted from a sticky folder others may write,
// though the owner says nothing of who put it there: a rename keeps it, and anyone may rename a file
// out of a folder of their own; a hard link is one more name of another's file. A session of an
// ordinary user, started from its program lying in such a folder (as in /tmp), which its user
// removes (a rebuild begins so); in its place another user moves a copy of tee of root's from a
// folder of their own, or links the user's own copy of tee there; tee would empty the profile it
// is given. Three sessions at once, at the real minute: those two go on from their running image,
// saying why, with the profile whole; the third, whose user writes the program anew there (the
// rebuild done), runs the new file.
TEST_F(CorvaneRestartE2e, ARestartRunsNoFileAnotherUserMayHavePutInASharedFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to lay out files of root's and of other users";
    constexpr uid_t kOther = 4242;
    const struct {
        const char* what;
        const char* folder;
        std::function<void(const fs::path& program)> replace;
        bool runsNew;
    } rows[] = {
        {"root's tee moved in by another user", "ta",
         [&](const fs::path& program) {
             const fs::path theirs = home / "theirs";
             fs::create_directories(theirs);
             ASSERT_EQ(chown(theirs.c_str(), kOther, kOther), 0);
             fs::copy_file("/usr/bin/tee", theirs / "tee");
             ASSERT_EQ(test_support::as_user({"other", kOther, {kOther}}, [&] {
                           return rename((theirs / "tee").c_str(), program.c_str()) == 0 ? 0 : 1;
                       }),
                       0);
         },
         false},
        {"a hard link to the user's own tee", "tb",
         [&](const fs::path& program) {
             fs::copy_file("/usr/bin/tee", home / "tee");
             ASSERT_EQ(chown((home / "tee").c_str(), kNobody, kNobody), 0);
             fs::create_hard_link(home / "tee", program);
         },
         false},
        {"the user's rebuild", "tc",
         [&](const fs::path& program) { ASSERT_EQ(chown(ProgramCopy(program).c_str(), kNobody, kNobody), 0); },
         true},
    };
    std::vector<fs::path> programs, profiles;
    for (const auto& row : rows) {
        programs.push_back(ProgramCopy(home / row.folder / "corvane"));
        profiles.push_back(ProfileWriting(std::string(row.folder) + ".flv"));
    }
    SessionsAsAnOrdinaryUser();
    std::vector<tChild> children;
    std::vector<std::pair<dev_t, ino_t>> running;
    for (size_t i = 0; i < std::size(rows); ++i) {
        ASSERT_EQ(chown(programs[i].parent_path().c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(programs[i].parent_path().c_str(), 01777), 0);
        running.push_back(Identity(programs[i]));
        children.push_back(Start(programs[i].string(), {"/p", profiles[i].string(), "/t", "0:0:1"}));
    }
    for (const tChild& child : children)
        ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
    std::vector<size_t> sizes;
    for (const fs::path& profile : profiles) sizes.push_back(fs::file_size(profile));
    for (size_t i = 0; i < std::size(rows); ++i) {
        fs::remove(programs[i]);
        rows[i].replace(programs[i]);
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        const tChild& child = children[i];
        EXPECT_TRUE(WaitForCount(child.output, "Session Started", 2, 120)) << e2e::Slurp(child.output);
        EXPECT_EQ(Identity("/proc/" + std::to_string(child.pid) + "/exe"),
                  rows[i].runsNew ? Identity(programs[i]) : running[i]);
        EXPECT_EQ(fs::file_size(profiles[i]), sizes[i]);
        kill(child.pid, SIGTERM);
        const e2e::tRun run = Wait(child);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_FALSE(Contains(run.output, "exec failed.")) << run.output;
        const std::string said = " : " + programs[i].string() +
                                 " is not run: another user may have put it there. Restarting the running program "
                                 "instead.\n";
        EXPECT_EQ(Occurrences(run.output, said), rows[i].runsNew ? 0u : 1u) << run.output;
        if (rows[i].runsNew) {
            EXPECT_FALSE(Contains(run.output, " instead.")) << run.output;
        }
    }
}

// A restart whose exec fails (no /proc to reach the running program by, in a mount view of the
// session's own, and its program removed) ends the process: it says so, and leaves no line in the
// registry for an image that never came. At the real minute.
TEST_F(CorvaneRestartE2e, ARestartWhoseExecFailsLeavesNoLine) {
    if (std::system("unshare -Urm sh -c 'mount -t tmpfs tmpfs /proc' 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace of its own with /proc hidden here";
    // In a user namespace of an ordinary user every file of root's shows as another user's: the
    // session may then refuse its state folder and run unregistered. Asked as a session asks.
    wrapper = {"/usr/bin/unshare", "-Urm"};
    const e2e::tRun probe = Run("corvane", {"/s"});
    wrapper.clear();
    if (!Contains(probe.output, "No KAZE process is running."))
        GTEST_SKIP() << "no session registers in a namespace of its own here:\n" << probe.output;
    const fs::path program = ProgramCopy(home / "f" / "bin" / "corvane");
    // /proc is hidden once the session runs, by a shell left in its namespace: the program's start
    // reads it (and so does a sanitizer's runtime).
    const fs::path hide = home / "hide", hidden = home / "hidden";
    wrapper = {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c",
               "(for i in $(seq 1200); do if [ -e '" + hide.string() + "' ]; then mount -t tmpfs tmpfs /proc && touch '" +
                   hidden.string() + "'; break; fi; sleep 0.1; done) & exec \"$0\" \"$@\""};
    const tChild child = Start(program.string(), {"/p", ProfileWriting("f.flv").string(), "/t", "0:0:1"});
    wrapper.clear();
    ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
    EXPECT_TRUE(Contains(RegistryText(), (videos / "f.flv").string() + "#")) << RegistryText();
    std::ofstream(hide) << "x";
    ASSERT_TRUE(WaitForFile(hidden));
    fs::remove(program);
    const e2e::tRun run = Wait(child, 120);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, " : " + program.string() +
                                         ": No such file or directory. Restarting the running program instead.\n"))
        << run.output;
    EXPECT_TRUE(Contains(run.output, " : exec failed. /proc/self/exe: No such file or directory\n")) << run.output;
    EXPECT_EQ(Occurrences(run.output, "Session Started"), 1u) << run.output;
    EXPECT_EQ(RegistryText(), "");
}

// A program whose standard output and error go into a pipe of one page that the test reads. The
// test can hold the program still at a chosen write, as a reader that stops reading holds any
// program (a stalled pipe, a terminal's Ctrl-S): while the program is quiet it fills the pipe and
// leaves room for exactly the lines it lets through; the write after them waits until the test
// reads again.
class HeldOutput {
public:
    static constexpr char kFiller = '\x01';  // never in the program's output

    HeldOutput() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        m_read = ends[0];
        m_write = ends[1];
        m_capacity = size_t(fcntl(m_write, F_SETPIPE_SZ, int(sysconf(_SC_PAGESIZE))));
        // A writing end of the test's own that never waits (the program's stays blocking).
        m_filling = open(("/proc/self/fd/" + std::to_string(m_write)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~HeldOutput() {
        for (int fd : {m_read, m_write, m_filling})
            if (fd >= 0) close(fd);
    }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    bool Usable() const { return m_read >= 0 && m_filling >= 0 && m_capacity > 0; }
    int ProgramEnd() const { return m_write; }
    // The program has its end: the test keeps only its own.
    void Started() {
        close(m_write);
        m_write = -1;
    }
    const std::string& Text() const { return m_text; }

    // Reads what is in the pipe now: a program held by it goes on.
    void Drain() {
        while (Unread() > 0 && ReadSome()) {
        }
    }
    // Reads what comes, for `seconds` at most, or until `done` holds.
    template <class Done>
    bool ReadUntil(Done done, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done(m_text) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_read, POLLIN, 0};
            if (poll(&p, 1, 100) > 0 && !ReadSome()) break;
        }
        return done(m_text);
    }
    // Holds the program at the write after `room` more bytes: the pipe read empty, then filled.
    bool Hold(size_t room) {
        Drain();
        const std::string filler(m_capacity - room, kFiller);
        return write(m_filling, filler.data(), filler.size()) == ssize_t(filler.size());
    }
    // The program wrote all it was let through, and its next write waits.
    bool Held() const { return Unread() == m_capacity; }

private:
    size_t Unread() const {
        int n = 0;
        return ioctl(m_read, FIONREAD, &n) == 0 ? size_t(n) : 0;
    }
    bool ReadSome() {
        char buffer[4096];
        const ssize_t n = read(m_read, buffer, sizeof buffer);
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] != kFiller) m_text.push_back(buffer[i]);
        return true;
    }

    int m_read = -1, m_write = -1, m_filling = -1;
    size_t m_capacity = 0;
    std::string m_text;
};

// Catches: a stop command sent during a scheduled restart that finds no session ("KAZE with
// provided Unique Identifier not running.") while the new session starts a moment later and runs
// on. Three sessions at once, at the real minute, each held still by its output at one moment of
// its restart while "corvane /s <id>" is sent: just after "Session Stopped", just after
// "Restarting Application...", and after the exec, at the new image's banner, before it registers.
// Each command is taken, each session ends without starting again, with status 0 and its own
// "Closing Application." last, and nothing is left running or in the registry.
TEST_F(CorvaneRestartE2e, AStopCommandAtAnyMomentOfTheRestartEndsTheSession) {
    struct tMoment {
        const char* after;  // the last line through before the program is held
        std::string name;   // the session's file in the videos folder: its id
        HeldOutput output;
        pid_t pid = -1;
        bool stopped = false;
    } moments[] = {{"Session Stopped", "s.flv", {}}, {"Restarting Application...", "r.flv", {}},
                   {"the banner", "e.flv", {}}};
    // The lines each restart writes, in order, after its session's quiet minute: the program is let
    // through up to its moment's line.
    const auto linesUntil = [&](const tMoment& m) {
        const std::string stamp(27, '-');  // "Thu Dec 17 2026 03:54:00 : "
        const std::vector<std::string> lines = {
            stamp + "Audio Encoding Stopped\n",
            stamp + "Video Encoding Stopped\n",
            stamp + "Session Stopped\n",
            stamp + "File " + (videos / m.name).string() + " closed.\n",
            stamp + "Restarting Application...\n",
            stamp + "Closing Application.\n\n",
        };
        size_t room = 0;
        for (const std::string& line : lines) {
            room += line.size();
            if (Contains(line, m.after)) break;
        }
        return room;
    };

    for (tMoment& m : moments) {
        ASSERT_TRUE(m.output.Usable());
        tExec exec = Exec("corvane", {"/p", ProfileWriting(m.name).string(), "/t", "0:0:1"}, {});
        posix_spawn_file_actions_t output;
        posix_spawn_file_actions_init(&output);
        posix_spawn_file_actions_adddup2(&output, m.output.ProgramEnd(), 1);
        posix_spawn_file_actions_adddup2(&output, m.output.ProgramEnd(), 2);
        m.pid = Spawn(exec, output);
        m.output.Started();
        ASSERT_GT(m.pid, 0);
    }
    // Quiet once both encoders have started: then each is held a minute ahead of its moment.
    for (tMoment& m : moments) {
        const auto started = [](const std::string& t) {
            return Contains(t, "Video Encoding Started") && Contains(t, "Audio Encoding Started");
        };
        ASSERT_TRUE(m.output.ReadUntil(started, 30)) << m.output.Text();
        ASSERT_TRUE(m.output.Hold(linesUntil(m))) << m.after;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (size_t done = 0; done < std::size(moments) && std::chrono::steady_clock::now() < deadline;) {
        for (tMoment& m : moments) {
            if (m.stopped || !m.output.Held()) continue;
            const e2e::tRun sent = Run("corvane", {"/s", m.name});
            EXPECT_TRUE(Contains(sent.output, "Stop command send to KAZE.\n")) << m.after << "\n" << sent.output;
            m.stopped = true;
            ++done;
        }
        for (tMoment& m : moments)
            if (m.stopped) m.output.Drain();  // let go: it runs on
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (tMoment& m : moments) {
        EXPECT_TRUE(m.stopped) << m.after << " never held:\n" << m.output.Text();
        const e2e::tRun run = Wait(tChild{m.pid, home / "none"}, 60);
        m.output.Drain();
        const std::string& output = m.output.Text();
        EXPECT_EQ(run.exitCode, 0) << m.after;
        EXPECT_EQ(Occurrences(output, "Session Started"), 1u) << m.after << "\n" << output;
        EXPECT_EQ(Occurrences(output, "Restarting Application..."), 1u) << m.after << "\n" << output;
        EXPECT_EQ(Occurrences(output, "Halvane Command Line Utility"), 2u) << m.after << "\n" << output;
        EXPECT_EQ(output.substr(output.rfind(" : ") + 3), "Closing Application.\n\n") << m.after << "\n" << output;
        const std::string line = "#" + std::to_string(m.pid);  // the process id, then its start or the numbers
        EXPECT_FALSE(Contains(RegistryText(), line + "/") || Contains(RegistryText(), line + ":")) << RegistryText();
    }
    EXPECT_TRUE(Sessions(-1).empty());
    EXPECT_EQ(RegistryText(), "");
}

}  // namespace
