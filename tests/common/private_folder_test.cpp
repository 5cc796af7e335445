// The private folder every test program runs in (private_test_folder.cpp), and test_temp_root that
// gives it to scripts: however the program ends, nothing it or the code it ran made is left.
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/process_fields.h"
#include "common/child_wait.h"
#include "common/private_test_folder.h"
#include "common/start_program.h"

namespace {

namespace fs = std::filesystem;

// How the program ends: by itself (no signal), or by `signal` sent to its process group once it
// has filled its folder and runs as `waitsAs`, as a Ctrl-C at the terminal or a kill reaches it
// (SIGKILL is also what ctest sends a test that runs too long).
struct tEnd {
    const char* what;
    std::vector<std::string> command;  // the first a program beside this one
    int signal;                        // 0: it ends by itself
    const char* waitsAs;               // the program it has become when it waits for the signal
    int exitCode;                      // when it ends by itself: its code; else -1
    int diedOf;                        // the signal it dies of, or 0
    bool writesLate = false;           // it leaves a program that writes there once it is gone
    bool besideAnUnreadableElder = false;  // started after a process whose environment cannot be read
};

void PrintTo(const tEnd& end, std::ostream* os) { *os << end.what; }

std::string Listing(const fs::path& folder) {
    std::string names;
    std::error_code error;
    // Past the folders a test locked, as the probe does, when not run by root.
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        names += it->path().string() + "\n";
    return names;
}

template <class Done>
bool WaitFor(Done done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// Starts `command` (the first a program beside this one) as a shell starts a job, with `temp` its
// TMPDIR and its output in `log`; its id, or -1.
pid_t Start(std::vector<std::string> command, const fs::path& temp, const std::string& log,
            std::vector<std::string> set = {}, std::vector<std::string> unset = {}) {
    command[0] = (fs::read_symlink("/proc/self/exe").parent_path() / command[0]).string();
    set.push_back("TMPDIR=" + temp.string());
    return test_support::StartProgram(command, log, set, unset, true);
}

// A process started before the program whose environment cannot be read: the page it begins in is
// closed to reading, as a program may do with its own memory. Ended and collected with the object.
class UnreadableElder {
public:
    UnreadableElder() {
        const std::optional<kaze::OS::tProcessFields> fields = kaze::OS::ProcessFieldsOf(getpid());
        if (!fields || fields->environmentStart == 0) return;
        page_ = reinterpret_cast<void*>(fields->environmentStart & ~uintptr_t(sysconf(_SC_PAGESIZE) - 1));
        // On a stack of its own: where the environment is short, its page holds the first frames of
        // the program's stack too.
        static char stack[1 << 16];
        pid_ = clone(&CloseEnvironment, stack + sizeof stack, SIGCHLD, this);
    }
    ~UnreadableElder() {
        if (pid_ > 0 && kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
    }
    // Whether it runs with an environment that reads empty.
    bool Unreadable() const {
        if (pid_ <= 0) return false;
        for (int tries = 0; tries < 1000; ++tries) {
            std::ifstream in("/proc/" + std::to_string(pid_) + "/environ", std::ios::binary);
            if (!in) return false;
            if (in.peek() == std::ifstream::traits_type::eof()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    static int CloseEnvironment(void* elder) {
        if (mprotect(static_cast<UnreadableElder*>(elder)->page_, size_t(sysconf(_SC_PAGESIZE)), PROT_NONE) != 0)
            _exit(1);
        for (;;) pause();
    }

    void* page_ = nullptr;
    pid_t pid_ = -1;
};

class PrivateFolderTest : public ::testing::TestWithParam<tEnd> {};

// Catches: a folder left by a program that failed, threw, crashed or was killed (the guardian
// missing, or taken along by the signal that ended the program), one the removal could not get
// through (a folder the test locked, a file of another user's), one a program it left running made
// again after it was gone (the guardian gone while that program was inside an exec, held up for
// good by an older process whose environment it cannot read, or gone without removing it again
// when that program had ended before the guardian first looked), TMPDIR or the fixtures' folders left
// outside it, a guardian a test finds as its child or as an open descriptor (the probe looks), and a
// program that passes though its tests left one of the folder's variables pointing elsewhere.
TEST_P(PrivateFolderTest, NothingIsLeft) {
    const tEnd& end = GetParam();
    // The program's own folder is made under the TMPDIR it is started with: this one, which others
    // may pass through, as /tmp.
    const fs::path temp = test_support::TempFolder("private-folder-test-");
    ASSERT_FALSE(temp.empty());
    fs::permissions(temp, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string log = temp.string() + ".log";
    std::optional<UnreadableElder> elder;
    if (end.besideAnUnreadableElder) {
        ASSERT_TRUE(elder.emplace().Unreadable());
    }
    const pid_t pid = Start(end.command, temp, log);
    ASSERT_GT(pid, 0);
    if (end.signal != 0) {
        EXPECT_TRUE(WaitFor([&] { return Listing(temp).find("/ready\n") != std::string::npos; }, 60)) << Listing(temp);
        std::error_code error;
        EXPECT_TRUE(WaitFor([&] {
            return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename() == end.waitsAs;
        }, 60));
        EXPECT_EQ(kill(-pid, end.signal), 0);
    }
    const int status = test_support::WaitOrKill(pid, 60);
    std::ifstream in(log);
    const std::string said(std::istreambuf_iterator<char>(in), {});
    std::remove(log.c_str());
    if (end.diedOf != 0)
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.diedOf) << status << "\n" << said;
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == end.exitCode) << status << "\n" << said;

    // The guardian removes it once the program has ended: a moment after, or once what it left
    // running has ended.
    std::error_code error;
    if (end.writesLate) {
        EXPECT_TRUE(WaitFor([&] { return fs::exists(temp.string() + ".done"); }, 30));
        fs::remove(temp.string() + ".done", error);
    }
    EXPECT_TRUE(WaitFor([&] { return fs::is_empty(temp, error); }, 20)) << Listing(temp) << said;
    fs::remove_all(temp, error);
}

const char* const kProbe = "private_folder_probe";
// What a script leaves in its TMPDIR when it ends by itself.
#define FILLED "echo x > \"$TMPDIR/library-file\" && mkdir -p \"$TMPDIR/locked/in\" && chmod 0 \"$TMPDIR/locked\""
const char* const kFilled = FILLED;
// A script that fills its TMPDIR as the probe does, then waits for its signal as `sleep`: a shell
// that takes a Ctrl-C while it starts a command waits for the command before it ends.
const char* const kScript = FILLED " && echo x > \"$TMPDIR/ready\" && exec sleep 120";
#undef FILLED

INSTANTIATE_TEST_SUITE_P(
    Ends, PrivateFolderTest,
    ::testing::Values(
        tEnd{"a_pass", {kProbe, "--gtest_filter=Probe.Passes"}, 0, "", 0, 0},
        tEnd{"a_failed_assertion", {kProbe, "--gtest_filter=Probe.FailsAnAssertion"}, 0, "", 1, 0},
        tEnd{"a_folder_variable_left_unset", {kProbe, "--gtest_filter=Probe.LeavesTheSettingsFolderUnset"}, 0, "", 1,
             0},
        tEnd{"an_exception", {kProbe, "--gtest_filter=Probe.Throws"}, 0, "", 1, 0},
        tEnd{"a_crash", {kProbe, "--gtest_filter=Probe.Crashes"}, 0, "", -1, SIGABRT},
        tEnd{"sigkill", {kProbe, "--gtest_filter=Probe.Waits"}, SIGKILL, kProbe, -1, SIGKILL},
        tEnd{"sigkill_beside_a_late_writer", {kProbe, "--gtest_filter=Probe.WaitsBesideALateWriter"}, SIGKILL, kProbe,
             -1, SIGKILL, true},
        tEnd{"sigkill_beside_an_exec_loop", {kProbe, "--gtest_filter=Probe.WaitsBesideAnExecLoop"}, SIGKILL, kProbe,
             -1, SIGKILL, true},
        tEnd{"sigkill_beside_a_long_exec", {kProbe, "--gtest_filter=Probe.WaitsBesideALongExec"}, SIGKILL, kProbe, -1,
             SIGKILL, true},
        tEnd{"sigkill_beside_a_quick_writer", {kProbe, "--gtest_filter=Probe.WaitsBesideAQuickWriter"}, SIGKILL, kProbe,
             -1, SIGKILL, true},
        tEnd{"sigkill_beside_a_late_writer_and_an_unreadable_elder",
             {kProbe, "--gtest_filter=Probe.WaitsBesideALateWriter"}, SIGKILL, kProbe, -1, SIGKILL, true, true},
        tEnd{"ctrl_c", {kProbe, "--gtest_filter=Probe.Waits"}, SIGINT, kProbe, -1, SIGINT},
        tEnd{"sigterm", {kProbe, "--gtest_filter=Probe.Waits"}, SIGTERM, kProbe, -1, SIGTERM},
        tEnd{"a_script_that_ends", {"test_temp_root", "sh", "-c", kFilled}, 0, "", 0, 0},
        tEnd{"a_script_killed", {"test_temp_root", "sh", "-c", kScript}, SIGKILL, "sleep", -1, SIGKILL},
        tEnd{"a_script_interrupted", {"test_temp_root", "sh", "-c", kScript}, SIGINT, "sleep", -1, SIGINT}),
    [](const ::testing::TestParamInfo<tEnd>& info) { return std::string(info.param.what); });

// Catches: a test program that makes or reads folders in the home of the user who runs the suite
// (an empty ~/.config made as a camera's settings were looked up): started as from a user's shell,
// with a home and no folder of the XDG ones set, the probe looks the user's folders up as the code
// under test does. The home is as it was.
TEST(PrivateFolder, TheHomeIsLeftAsItWas) {
    const fs::path temp = test_support::TempFolder("private-folder-home-");
    ASSERT_FALSE(temp.empty());
    fs::permissions(temp, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path home = temp / "home";
    fs::create_directory(home);
    const std::string log = temp.string() + "/log";
    const pid_t pid = Start({kProbe, "--gtest_filter=Probe.LooksUpTheUsersFolders"}, temp, log,
                            {"HOME=" + home.string()}, {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"});
    ASSERT_GT(pid, 0);
    const int status = test_support::WaitOrKill(pid, 60);
    std::ifstream in(log);
    const std::string said(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;
    EXPECT_EQ(Listing(home), "");
    std::error_code error;
    fs::remove_all(temp, error);
}

}  // namespace
