// The three programs, started as from a user's shell (every signal at its default), ignore the
// signals of failed writes by themselves: a closed pipe or socket (SIGPIPE) and the file-size limit
// (SIGXFSZ) give errors their writers report instead of ending the process without a word.
#include <signal.h>

#include "e2e/program_rig.h"

namespace e2e {
namespace {

class ProgramSignalsTest : public ProgramRig {};

// Catches: a program that leaves either signal at its default (only its tests ignored them).
TEST_F(ProgramSignalsTest, EachProgramIgnoresTheSignalsOfFailedWrites) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr) << "run on an X server (tests/on_virtual_x.sh)";
    std::vector<std::string> desktop = {"DISPLAY=" + std::string(display), "QT_QPA_PLATFORM=xcb",
                                        "XDG_DATA_HOME=" + (home / "data").string()};
    if (const char* auth = std::getenv("XAUTHORITY")) desktop.push_back("XAUTHORITY=" + std::string(auth));
    struct Case {
        const char* program;
        std::vector<std::string> args, extra;
    } cases[] = {
        {"corvane", {"/p", TestProfile().string()}, {}},
        {"relaunchor", {}, {"HALVANE_TEST_RELAUNCH_WAIT_MS=60000"}},
        {"halvane", {}, desktop},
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

}  // namespace
}  // namespace e2e
