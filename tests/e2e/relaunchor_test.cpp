// bin/corvane's "/r" and "/u" with bin/relaunchor, as a user runs them: the relaunch list, the login
// item, the relaunch through a (stub) terminal without the authentication value on its command
// line, and the lists it refuses.
#include <signal.h>

#include "e2e/program_rig.h"

namespace {

using e2e::Contains;
namespace fs = std::filesystem;

class RelaunchorE2e : public e2e::ProgramRig {
protected:
    fs::path List() const { return ProductState() / "OsLaunch.dat"; }
    fs::path LoginItem() const { return home / "config" / "autostart" / "halvane-relaunchor.desktop"; }
    e2e::tRun Relaunch(std::vector<std::string> extra = {}) {
        extra.push_back("HALVANE_TEST_RELAUNCH_WAIT_MS=1");
        return Run("relaunchor", {}, extra);
    }
};

TEST_F(RelaunchorE2e, RegisterRelaunchUnregister) {
    e2e::tRun run = Relaunch();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.output, "Halvane OS Relaunch Utility v 3.1.0.8703\n")) << run.output;
    EXPECT_TRUE(Contains(run.output, "File OSLaunch.dat not found.")) << run.output;

    // "/r" registers, then runs the session; Ctrl-C ends it.
    const tChild registering = Start("corvane", {"/r", "/p", TestProfile().string(), "/ap", "secretpw"});
    ASSERT_TRUE(WaitForText(registering.output, "Successfully registered for OS launch."))
        << e2e::Slurp(registering.output);
    kill(registering.pid, SIGINT);
    run = Wait(registering);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(Contains(run.output, "secretpw"));
    const std::string list = e2e::SlurpUtf16Ascii(List());
    EXPECT_EQ(list.rfind((videos / "testsource.flv").string() + "#\"" + (binDir / "corvane").string() + "\"   /p \"" +
                             TestProfile().string() + "\"",
                         0),
              0u)
        << list;
    EXPECT_TRUE(Contains(e2e::Slurp(LoginItem()), (binDir / "relaunchor").string())) << e2e::Slurp(LoginItem());

    // With a display the session opens in a terminal; the password travels in its environment.
    const fs::path record = home / "terminal";
    RecordingStub("x-terminal-emulator", record, "HALVANE_PRIMARY_AUTH");
    run = Relaunch({"DISPLAY=:99"});
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_TRUE(WaitForFile(record)) << run.output;
    EXPECT_EQ(e2e::Slurp(record), "-e\n" + (binDir / "corvane").string() + "\n/p\n" + TestProfile().string() +
                                      "\nenv=secretpw\n");

    // A list others can write is not used.
    fs::remove(record);
    fs::permissions(List(), fs::perms(0666));
    run = Relaunch({"DISPLAY=:99"});
    EXPECT_TRUE(Contains(run.output, "can be reached by other users; its entries are not used.")) << run.output;
    EXPECT_FALSE(fs::exists(record));
    fs::permissions(List(), fs::perms(0600));

    run = Run("corvane", {"/u", "testsource.flv"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.output, "Successfully unregistered.")) << run.output;
    EXPECT_FALSE(fs::exists(LoginItem()));
    run = Relaunch();
    EXPECT_TRUE(Contains(run.output, "No entry found.")) << run.output;
}

// Without a display the registered session is started directly: it encodes again, with the password
// in its environment and not on its command line. A profile whose id changed since "/r" starts a
// session that only reports the change.
TEST_F(RelaunchorE2e, RelaunchedSessions) {
    const fs::path profile = home / "profile.xml";
    fs::copy_file(TestProfile(), profile);
    const tChild registering = Start("corvane", {"/r", "/p", profile.string(), "/ap", "secretpw"});
    ASSERT_TRUE(WaitForText(registering.output, "Session Started")) << e2e::Slurp(registering.output);
    e2e::tRun run = Run("corvane", {"/s", "testsource.flv"});
    EXPECT_TRUE(Contains(run.output, "Stop command send to KAZE.")) << run.output;
    EXPECT_EQ(Wait(registering).exitCode, 0);

    const tChild relaunch = Start("relaunchor", {}, {"HALVANE_TEST_RELAUNCH_WAIT_MS=1"});
    EXPECT_EQ(Wait(relaunch).exitCode, 0);
    const pid_t pid = WaitForSession(-1);
    ASSERT_GT(pid, 0) << e2e::Slurp(relaunch.output);
    const std::string commandLine = e2e::Slurp("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_TRUE(Contains(commandLine, profile.string())) << commandLine;
    EXPECT_FALSE(Contains(commandLine, "secretpw")) << commandLine;
    EXPECT_TRUE(Contains(e2e::Slurp("/proc/" + std::to_string(pid) + "/environ"),
                         std::string("HALVANE_PRIMARY_AUTH=secretpw") + '\0'));
    ASSERT_TRUE(WaitForText(relaunch.output, "Session Started")) << e2e::Slurp(relaunch.output);
    run = Run("corvane", {"/s", "testsource.flv"});
    EXPECT_TRUE(Contains(run.output, "Stop command send to KAZE.")) << run.output;
    EXPECT_TRUE(WaitForEnd(pid));

    // The profile now names another file: the registered id no longer matches it.
    std::string xml = e2e::Slurp(profile);
    const std::string old = "<path>testsource.flv</path>";
    ASSERT_NE(xml.find(old), std::string::npos);
    xml.replace(xml.find(old), old.size(), "<path>renamed.flv</path>");
    std::ofstream(profile, std::ios::trunc) << xml;
    const tChild again = Start("relaunchor", {}, {"HALVANE_TEST_RELAUNCH_WAIT_MS=1"});
    Wait(again);
    ASSERT_TRUE(WaitForText(again.output, "Closing Application.")) << e2e::Slurp(again.output);
    const std::string id = (videos / "testsource.flv").string();
    EXPECT_TRUE(Contains(e2e::Slurp(again.output),
                         "Error: Unable to Start Encoding at OS Launch because the Unique Identifier at the time of OS "
                         "Launch registration has been changed in profile. \nPlease unregister previous Unique "
                         "Identifier [" + id + "] and re register with updated profile or change the Unique Identifier "
                         "of profile to [" + id + "]."))
        << e2e::Slurp(again.output);
    EXPECT_FALSE(fs::exists(videos / "renamed.flv"));
}

}  // namespace
