// bin/corvane starting other programs as a user runs it: the help page through xdg-open, and the
// error line when there is no way to show it.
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
