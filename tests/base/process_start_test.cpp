// PlatformProcess: the started child's and the replaced process's arguments, environment, signals,
// descriptors and session, and a failed start or exec reported to the caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/system/ignored_stop_signals.h"
#include "base/system/process_end.h"
#include "base/system/process_start.h"
#include "base/system/write_signals.h"

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A process's end cleanup that leaves a mark.
std::string g_endMark;
void MarkEnd() { std::ofstream(g_endMark, std::ios::app) << "end\n"; }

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
    EXPECT_EQ(report, "probe|a b||\nblocked 0 ignored 0\npending\nfds 0 1 2\nsession " + std::to_string(pid) + " " +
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

// Catches: an exec that hands the process on with a descriptor of its own, with its other signals
// still blocked, or with an empty mask, which would end it at the exec by a stop signal pending
// then; and one that skips the process's end cleanups. The probe runs in the same process as
// Corvane's main leaves it (stop signals blocked, the write signals ignored), one stop signal
// pending: that signal waits for the probe, the descriptor is gone, the environment merged as for
// a start, and the cleanup ran once.
TEST(PlatformProcess, ReplaceKeepsTheProcess) {
    const std::string out = std::filesystem::temp_directory_path() / ("halvane-exec-" + std::to_string(getpid()));
    const std::string probe = std::string(std::getenv("HALVANE_BINARY_DIR")) + "/tests/process_probe";
    g_endMark = out + ".end";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        kaze::OS::AtProcessEnd(MarkEnd);
        kaze::OS::IgnoreWriteSignals();
        sigset_t blocked = kaze::OS::StopSignalsInUse();
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        setenv("EXTRA", "old", 1);
        if (open("/dev/null", O_RDONLY) < 0) _exit(3);
        kill(getpid(), SIGTERM);
        PlatformProcess::Replace(probe, {"probe", "a b", ""}, {"OUT=" + out, "EXTRA=new"});
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string report = Slurp(out);
    std::filesystem::remove(out);
    EXPECT_EQ(Slurp(g_endMark), "end\n");
    std::filesystem::remove(g_endMark);
    EXPECT_EQ(report, "probe|a b||\nblocked 3 ignored 2\npending " + std::to_string(SIGTERM) +
                          "\nfds 0 1 2\nsession " + std::to_string(getsid(0)) + " " + std::to_string(pid) +
                          "\nextra new\n");
}

// An exec that fails answers its errno and leaves the process running as it was, but for its
// descriptors above 2, which the next exec closes, and its end cleanups, which have run and do not
// run again.
TEST(PlatformProcess, FailedReplace) {
    g_endMark = std::filesystem::temp_directory_path() / ("halvane-exec-end-" + std::to_string(getpid()));
    kaze::OS::AtProcessEnd(MarkEnd);
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    sigset_t usr1, before, after;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &before);
    EXPECT_EQ(PlatformProcess::Replace("/nonexistent/program", {"program"}, {}), ENOENT);
    pthread_sigmask(SIG_SETMASK, &before, &after);
    EXPECT_EQ(sigismember(&after, SIGUSR1), 1);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    kaze::OS::RunProcessEnd();
    EXPECT_EQ(Slurp(g_endMark), "end\n");
    std::filesystem::remove(g_endMark);
}

}  // namespace
