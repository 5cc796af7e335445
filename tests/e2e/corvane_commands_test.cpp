// bin/corvane's commands to other sessions, run as a user would, with no session running.
#include "e2e/program_rig.h"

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
