// bin/corvane's commands to other sessions, run as a user would: with no session running, and between
// sessions of one profile.
#include <signal.h>

#include "e2e/program_rig.h"
#include "mux/flv_reader.h"

namespace {

using e2e::Contains;

class CorvaneCommandsE2e : public e2e::ProgramRig {};

TEST_F(CorvaneCommandsE2e, StopWithoutSessions) {
    const e2e::tRun run = Run("corvane", {"/s"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.output, " : No KAZE process is running.\n")) << run.output;
    EXPECT_TRUE(Contains(run.output, " : Closing Application.\n")) << run.output;
}

}  // namespace

namespace {

using e2e::Contains;
namespace fs = std::filesystem;

class CorvaneSessionsE2e : public e2e::ProgramRig {
protected:
    tChild StartSession() {
        tChild child = Start("corvane", {"/p", TestProfile().string()});
        EXPECT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
        return child;
    }
};

// One session per id: a second one on the same profile is refused, an id typed in other capitals names
// no session, a session killed outright leaves its place to the next, and "/s" stops a session cleanly.
TEST_F(CorvaneSessionsE2e, OneSessionPerIdAndStop) {
    const std::string id = (videos / "testsource.flv").string();
    const tChild first = StartSession();
    e2e::tRun run = Run("corvane", {"/p", TestProfile().string()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.output, "KAZE with UID \"" + id +
                                         "\" is already registered in Shared memory. Please try changing your first "
                                         "output streamname or filename(if not streaming to Orvo). Stopping encoding "
                                         "session."))
        << run.output;

    run = Run("corvane", {"/s", (videos / "testsource.FLV").string()});
    EXPECT_TRUE(Contains(run.output, "KAZE with provided Unique Identifier not running.")) << run.output;
    EXPECT_TRUE(Contains(run.output, "All running KAZE sessions are:\n" + id + "\n")) << run.output;

    kill(first.pid, SIGKILL);
    Wait(first);
    const tChild second = StartSession();
    run = Run("corvane", {"/s", "testsource.flv"});
    EXPECT_TRUE(Contains(run.output, "Stop command send to KAZE.")) << run.output;
    const auto asked = std::chrono::steady_clock::now();
    run = Wait(second);
    // The session acts on the request at its next one-second tick; the bound is generous for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
    EXPECT_TRUE(Contains(run.output, "File " + id + " closed.")) << run.output;
    const flv_test::File file = flv_test::readFlv(id);
    EXPECT_EQ(file.error, "");
    EXPECT_FALSE(file.tags.empty());
    EXPECT_TRUE(fs::exists(home / "config" / "Velkor" / "Halvane 3.1" / "startup.xml"));
    run = Run("corvane", {"/s"});
    EXPECT_TRUE(Contains(run.output, "No KAZE process is running.")) << run.output;  // its line is gone
}

}  // namespace
