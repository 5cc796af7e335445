// The three programs' own signal dispositions, as started from a user's shell. They ignore the
// signals of failed writes by themselves: a closed pipe or socket (SIGPIPE) and the file-size limit
// (SIGXFSZ) give errors their writers report instead of ending the process without a word. And a
// stop signal they were started with ignored (nohup's SIGHUP, a script's background job's SIGINT)
// never stops Corvane's session or closes the window, while one at its default does, as always.
#include <signal.h>

#include <cstdlib>

#include "common/vp6_mp3_flv_check.h"
#include "e2e/program_rig.h"
#include "e2e/stream_checks.h"
#include "e2e/x_windows.h"

namespace e2e {
namespace {

class ProgramSignalsTest : public ProgramRig {
protected:
    // The environment entries that let the desktop program reach the test's X server.
    std::vector<std::string> Desktop() const {
        const char* display = std::getenv("DISPLAY");
        std::vector<std::string> desktop = {"DISPLAY=" + std::string(display ? display : ""), "QT_QPA_PLATFORM=xcb",
                                            "XDG_DATA_HOME=" + (home / "data").string()};
        if (const char* auth = std::getenv("XAUTHORITY")) desktop.push_back("XAUTHORITY=" + std::string(auth));
        return desktop;
    }
    fs::path StartupProfile() const { return home / "config" / "Velkor" / "Halvane 3.1" / "startup.xml"; }
    // Waits until the kernel holds no `signal` for the process: a blocked one waits there until it
    // is read, a handled one until a thread takes it, an ignored one is dropped as it is sent.
    static bool Settled(pid_t pid, int signal) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (PendingSignals(pid) & SignalBit(signal)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

// Catches: a program that leaves either signal at its default (only its tests ignored them).
TEST_F(ProgramSignalsTest, EachProgramIgnoresTheSignalsOfFailedWrites) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run on an X server (tests/on_virtual_x.sh)";
    struct Case {
        const char* program;
        std::vector<std::string> args, extra;
    } cases[] = {
        {"corvane", {"/p", TestProfile().string()}, {}},
        {"relaunchor", {}, {"HALVANE_TEST_RELAUNCH_WAIT_MS=60000"}},
        {"halvane", {}, Desktop()},
    };
    const uint64_t writeSignals = SignalBit(SIGPIPE) | SignalBit(SIGXFSZ);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const tChild child = Start(c.program, c.args, c.extra);
        ASSERT_GT(child.pid, 0);
        // Set first thing in main: the wait only covers the program's loading.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        uint64_t ignored = 0;
        while (((ignored = IgnoredSignals(child.pid)) & writeSignals) != writeSignals && Alive(child.pid) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(ignored & writeSignals, writeSignals) << Slurp(child.output);
        kill(child.pid, SIGKILL);
        Wait(child);
    }
}

// How a program is started, the stop signal a user then sends, and whether it stops there; one that
// runs on is stopped by `stop`, a signal at its default.
struct StopCase {
    const char* how;
    std::vector<int> ignoredAtStart;
    int sent;
    bool stops;
    int stop;
};
const StopCase kStopCases[] = {
    {"under nohup, the terminal hangs up", {SIGHUP}, SIGHUP, false, SIGINT},
    {"a script's background job, Ctrl-C at the terminal", {SIGINT}, SIGINT, false, SIGTERM},
    {"from a shell, the terminal hangs up", {}, SIGHUP, true, 0},
};

// Catches: Corvane blocking and reading a stop signal that nohup or a shell had ignored (a blocked
// signal is taken whatever its disposition), so the hang-up or Ctrl-C ends a session meant to run
// on; and a session that, running on, no longer stops cleanly on the signals left to it.
TEST_F(ProgramSignalsTest, CorvaneLeavesAStopSignalIgnoredAtStartIgnored) {
    const std::string dvrAnswer = "Streaming to Orvo is disabled. Requested DVR operation will not be performed.";
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.how);
        fs::remove_all(home / "config" / "Velkor");
        fs::remove(videos / "testsource.flv");
        ignoredAtStart = c.ignoredAtStart;
        const tChild child = Start("corvane", {"/p", TestProfile().string()});
        ignoredAtStart.clear();
        ASSERT_TRUE(WaitForText(child.output, "Session Started")) << Slurp(child.output);
        // A session stopped before its first sound and picture leaves no file to check.
        ASSERT_TRUE(stream_checks::WaitFor([&] {
            const flv_test::File file = flv_test::readFlv((videos / "testsource.flv").string());
            bool sound = false, picture = false;
            for (const flv_test::Tag& tag : file.tags) {
                sound = sound || tag.type == 8;
                picture = picture || tag.type == 9;
            }
            return sound && picture;
        })) << Slurp(child.output);
        ASSERT_EQ(kill(child.pid, c.sent), 0);
        if (!c.stops) {
            ASSERT_TRUE(Settled(child.pid, c.sent));
            // The worker takes requests in order: a stop the signal asked for comes before the
            // timer tick that answers the second DVR command, and no answer follows a stop.
            bool answered = true;
            for (size_t n = 1; n <= 2 && answered; ++n) {
                Run("corvane", {"/dvrstart", "testsource.flv"});
                answered = WaitForCount(child.output, dvrAnswer, n);
            }
            EXPECT_TRUE(answered) << Slurp(child.output);
            EXPECT_TRUE(Alive(child.pid)) << Slurp(child.output);
            ASSERT_EQ(kill(child.pid, c.stop), 0);
        }
        const tRun run = Wait(child);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
        const test_support::FlvCounts counts =
            test_support::CheckVp6Mp3Flv((videos / "testsource.flv").string(), 320, 240);
        EXPECT_GT(counts.video, 0);
        EXPECT_GT(counts.audio, 0);
        EXPECT_TRUE(fs::exists(StartupProfile()));
    }
}

// Whether the window is drawn anew `count` times, each time seen after the last: the UI thread draws
// the previews' pictures as they come, so the last drawing is done in a pass of its event loop that
// began after the first was seen.
bool Redrawn(const std::string& window, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string last = Command("xwd -silent -id " + window + " 2>/dev/null");
    for (int seen = 0; seen < count;) {
        if (last.empty() || std::chrono::steady_clock::now() > deadline) return false;
        const std::string shot = Command("xwd -silent -id " + window + " 2>/dev/null");
        if (shot != last) ++seen;
        last = shot;
    }
    return true;
}

// Catches: the window installing its quit handler over a stop signal that nohup or a shell had
// ignored, so the hang-up or Ctrl-C closes it, and putting such a signal back to its default when it
// removes its handlers; and a window that, running on, no longer quits on the signals left to it.
TEST_F(ProgramSignalsTest, WindowLeavesAStopSignalIgnoredAtStartIgnored) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run on an X server (tests/on_virtual_x.sh)";
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.how);
        fs::remove_all(home / "config" / "Velkor");
        ignoredAtStart = c.ignoredAtStart;
        const tChild child = Start("halvane", {}, Desktop());
        ignoredAtStart.clear();
        ASSERT_GT(child.pid, 0);
        // The usage-report question opens from the start-up timer: the event loop runs, and the
        // handlers are in place.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!WindowViewable("Halvane Usage Report") && std::chrono::steady_clock::now() < deadline &&
               Alive(child.pid))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(WindowViewable("Halvane Usage Report")) << Slurp(child.output);
        const std::string window = ViewableWindow("Halvane 3.1");
        ASSERT_NE(window, "");
        ASSERT_EQ(kill(child.pid, c.sent), 0);
        if (!c.stops) {
            ASSERT_TRUE(Settled(child.pid, c.sent));
            // A quit the signal asked for is done on the UI thread before its next pass ends: it
            // closes the question, and the window is drawn no more.
            EXPECT_TRUE(Redrawn(window, 3));
            EXPECT_TRUE(WindowViewable("Halvane Usage Report"));
            EXPECT_TRUE(Alive(child.pid)) << Slurp(child.output);
            ASSERT_EQ(kill(child.pid, c.stop), 0);
        }
        const tRun run = Wait(child);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(fs::exists(StartupProfile()));
    }
}

}  // namespace
}  // namespace e2e
