// PlatformProcess::Start: the child's arguments, environment, signals, descriptors and session, and
// a failed start reported to the caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/system/process_start.h"
#include "base/system/write_signals.h"

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The probe reports how it was started: arguments as given, the environment with the added entry
// in place of the old one, no blocked or ignored signal, no descriptor above 2, its own session.
TEST(PlatformProcess, ChildStartsClean) {
    const std::string out = std::filesystem::temp_directory_path() / ("halvane-spawn-" + std::to_string(getpid()));
    const std::string probe = std::string(std::getenv("HALVANE_BINARY_DIR")) + "/tests/process_probe";
    setenv("EXTRA", "old", 1);
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &old);
    // What every program's main ignores comes back to its default in the child.
    struct sigaction oldPipe, oldSize;
    sigaction(SIGPIPE, nullptr, &oldPipe);
    sigaction(SIGXFSZ, nullptr, &oldSize);
    kaze::OS::IgnoreWriteSignals();
    const int leaked = open("/dev/null", O_RDONLY);  // no close-on-exec: the helper must close it

    pid_t pid = 0;
    const int rc = PlatformProcess::Start(probe, {"probe", "a b", ""}, {"OUT=" + out, "EXTRA=new"}, true, false, &pid);
    close(leaked);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    sigaction(SIGXFSZ, &oldSize, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    unsetenv("EXTRA");
    ASSERT_EQ(rc, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string report = Slurp(out);
    std::filesystem::remove(out);
    EXPECT_EQ(report, "probe|a b||\nblocked 0 ignored 0\nfds 0 1 2\nsession " + std::to_string(pid) + " " +
                          std::to_string(pid) + "\nextra new\n");
}

// A program that cannot run comes back as the result; with PATH search a bare name is found.
TEST(PlatformProcess, FailedStartAndPathSearch) {
    EXPECT_EQ(PlatformProcess::Start("/nonexistent/program", {"program"}, {}, false, false), ENOENT);
    EXPECT_EQ(PlatformProcess::Start("halvane-no-such-program", {"x"}, {}, false, true), ENOENT);
    pid_t pid = 0;
    ASSERT_EQ(PlatformProcess::Start("true", {"true"}, {}, false, true, &pid), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
