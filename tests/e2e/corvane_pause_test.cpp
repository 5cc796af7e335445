// bin/corvane on the test pattern at 640x480 and 30 frames a second with the whole process paused a while (SIGSTOP, then
// SIGCONT: what Ctrl-Z then fg, a paused virtual machine or a swap storm do), and with a test
// pattern whose first frame comes 3 s after the sound (a camera slow to start). Either way one
// session writes one file: no restart, the times rising, no gap longer than the pause or the
// delay, every picture decoding with our own VP6 decoder.
#include <signal.h>

#include "common/vp6_mp3_flv_check.h"
#include "e2e/program_rig.h"
#include "e2e/stream_checks.h"
#include "mux/flv_reader.h"

namespace {

using e2e::Contains;
namespace fs = std::filesystem;

struct Skew {
    const char* name;
    int pauseSeconds;  // the process stopped this long, once writing has begun
    int firstFrameMs;  // the pattern's first frame comes this long after the sound's first
};

class CorvanePauseE2e : public e2e::ProgramRig, public ::testing::WithParamInterface<Skew> {};

// Caught before: a pause of a few seconds ended with "Unexpected error encountered in encoding
// process.", the session restarted, the first part renamed vga.0.flv and the second
// starting again at time 0.
TEST_P(CorvanePauseE2e, OneSessionOneFileWithTheSkewHeld) {
    const Skew& row = GetParam();
    const fs::path profile = sourceDir / "tests" / "data" / "e2e" / "vp6_mp3_vga.xml";
    const fs::path file = videos / "vga.flv";
    std::vector<std::string> env;
    if (row.firstFrameMs) env.push_back("HALVANE_TEST_FIRST_FRAME_MS=" + std::to_string(row.firstFrameMs));
    const tChild child = Start("corvane", {"/p", profile.string()}, env);
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
    ASSERT_TRUE(stream_checks::WaitForTag(file)) << e2e::Slurp(child.output);
    if (row.pauseSeconds) {
        kill(child.pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::seconds(row.pauseSeconds));
        kill(child.pid, SIGCONT);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(child.pid, SIGINT);
    const e2e::tRun run = Wait(child);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(Contains(run.output, "Unexpected error")) << run.output;
    EXPECT_EQ(run.output.find("Session Started"), run.output.rfind("Session Started")) << run.output;
    EXPECT_FALSE(fs::exists(videos / "vga.0.flv"));

    const test_support::FlvCounts counts = test_support::CheckVp6Mp3Flv(file.string(), 640, 480);
    EXPECT_GT(counts.video, 0);
    EXPECT_GT(counts.audio, 0);
    // In file order the times never go back, and neither medium has a gap longer than the pause or
    // the delay and what a loaded machine adds to it: the first picture after either is the frame
    // due when the pin first asks the camera (a late camera's, stamped with the sound's start), and
    // after a pause the pin's thread competes with the sound's backlog (under the race checker,
    // half a second).
    const uint32_t longest = uint32_t(std::max(row.pauseSeconds * 1000, row.firstFrameMs)) + 1000;
    uint32_t last = 0;
    uint32_t lastOf[10] = {};
    bool seen[10] = {};
    for (const flv_test::Tag& t : flv_test::readFlv(file.string()).tags) {
        if (t.type != 8 && t.type != 9) continue;
        EXPECT_GE(t.time, last);
        last = t.time;
        if (seen[t.type]) {
            EXPECT_LE(t.time - lastOf[t.type], longest) << (t.type == 9 ? "pictures" : "sound");
        }
        seen[t.type] = true;
        lastOf[t.type] = t.time;
    }
    EXPECT_EQ(CrashLog(), "");
}

INSTANTIATE_TEST_SUITE_P(PausesAndLateCameras, CorvanePauseE2e,
                         ::testing::Values(Skew{"paused1s", 1, 0}, Skew{"paused3s", 3, 0}, Skew{"paused5s", 5, 0},
                                           Skew{"paused10s", 10, 0}, Skew{"picturesAfter3s", 0, 3000}),
                         [](const ::testing::TestParamInfo<Skew>& info) { return std::string(info.param.name); });

}  // namespace
