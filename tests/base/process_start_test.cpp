// PlatformProcess: the started child's and the replaced process's arguments, environment, signals,
// descriptors and session, for a program started from a shell, under nohup or as a script's
// background job, and a failed start or exec reported to the caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/system/process_end.h"
#include "base/system/process_start.h"
#include "common/child_wait.h"
#include "common/proc_stat_reading.h"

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

// Waits for a child at most `seconds`; one still running then is killed. Its wait status, or -1.
int WaitAtMost(pid_t pid, int seconds) {
    const int status = test_support::WaitOrKill(pid, seconds);
    if (status == -1) ADD_FAILURE() << "a child did not end";
    return status;
}

// How a program is started: the stop signals it starts with ignored, every other signal at its
// default and none blocked. What the suite itself was started with does not count.
struct tStartedAs {
    const char* how;
    std::vector<int> ignored;
};
const tStartedAs kStartedAs[] = {
    {"from a shell", {}},
    {"under nohup", {SIGHUP}},
    {"as a script's background job", {SIGINT}},
    {"under nohup as a script's background job", {SIGINT, SIGHUP}},
};

// The process_launcher program (`mode` start or replace) started as `startedAs` says, its standard
// output in `output`. Its process id, or -1.
pid_t Launch(const tStartedAs& startedAs, const std::string& mode, const std::string& out, const std::string& output) {
    const std::string tests = std::string(std::getenv("HALVANE_BINARY_DIR")) + "/tests";
    const std::string launcher = tests + "/process_launcher", probe = tests + "/process_probe";
    std::vector<std::string> args = {launcher, mode, probe, out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec in a process with threads.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard = {}, ignore = {};
        standard.sa_handler = SIG_DFL;
        ignore.sa_handler = SIG_IGN;
        for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
        for (const int signal : startedAs.ignored) sigaction(signal, &ignore, nullptr);
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// " 1 2 ...": the signals in ascending order, as the probe lists them.
std::string Listed(std::vector<int> signals) {
    std::sort(signals.begin(), signals.end());
    std::string listed;
    for (const int signal : signals) listed += " " + std::to_string(signal);
    return listed;
}

// Catches: a child that keeps a signal its starter blocked or ignored, a descriptor without
// close-on-exec, the old value of a replaced variable, the starter's session; and one that loses a
// stop signal the program was started with ignored (nohup's SIGHUP, a script job's SIGINT), which
// must stay ignored down the line. The probe reports how it was started: arguments as given, the
// environment with the added entry in place of the old one, nothing blocked, only those stop
// signals ignored, no descriptor above 2, a session of its own.
TEST(PlatformProcess, ChildStartsClean) {
    for (const tStartedAs& startedAs : kStartedAs) {
        SCOPED_TRACE(startedAs.how);
        const std::string out = std::filesystem::temp_directory_path() / ("halvane-spawn-" + std::to_string(getpid()));
        const std::string output = out + ".pid";
        const pid_t launcher = Launch(startedAs, "start", out, output);
        ASSERT_GT(launcher, 0);
        const int status = WaitAtMost(launcher, 30);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string pid = Slurp(output);
        const std::string report = Slurp(out);
        std::filesystem::remove(out);
        std::filesystem::remove(output);
        ASSERT_FALSE(pid.empty());
        const std::string child = pid.substr(0, pid.find('\n'));
        EXPECT_EQ(report, "probe|a b||\nblocked\nignored" + Listed(startedAs.ignored) + "\npending\nfds 0 1 2\nsession " +
                              child + " " + child + "\nextra new\n");
    }
}

// A program that cannot run comes back as the result; with PATH search a bare name is found.
TEST(PlatformProcess, FailedStartAndPathSearch) {
    EXPECT_EQ(PlatformProcess::Start("/nonexistent/program", {"program"}, {}, false, false), ENOENT);
    EXPECT_EQ(PlatformProcess::Start("halvane-no-such-program", {"x"}, {}, false, true), ENOENT);
    pid_t pid = 0;
    ASSERT_EQ(PlatformProcess::Start("true", {"true"}, {}, false, true, &pid), 0);
    const int status = WaitAtMost(pid, 30);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Catches: a detached start whose program stays the caller's child (a zombie once it has ended, one
// for each start in a program that runs for days), one whose middle child is left uncollected, one
// not in a session of its own, and a failed start reported as started. The program runs with its
// arguments and environment in a session of its own; once it has ended, and after the failed
// starts, the caller has no child it did not have before.
TEST(PlatformProcess, DetachedStartLeavesNoChild) {
    const std::vector<pid_t> before = test_support::ChildrenOf(getpid());
    const std::string out = std::filesystem::temp_directory_path() / ("halvane-detached-" + std::to_string(getpid()));
    const char* script = R"(read -r stat < /proc/self/stat; set -- $stat; echo "$1 $6 $0 $EXTRA" > "$OUT.part"
        mv "$OUT.part" "$OUT")";
    ASSERT_EQ(PlatformProcess::StartDetached("sh", {"sh", "-c", script, "a b"}, {"OUT=" + out, "EXTRA=new"}, true), 0);
    for (int tries = 0; tries < 3000 && !std::filesystem::exists(out); ++tries) usleep(10000);
    std::istringstream report(Slurp(out));
    std::filesystem::remove(out);
    pid_t program = 0, session = 0;
    std::string rest;
    report >> program >> session;
    std::getline(report, rest);
    ASSERT_GT(program, 0);
    EXPECT_EQ(session, program);
    EXPECT_EQ(rest, " a b new");
    // Ended: gone, or left to the system for collecting.
    std::optional<test_support::tStatReading> reading;
    for (int tries = 0; tries < 3000 && (reading = test_support::StatReadingOf(program)) && reading->State() != 'Z';
         ++tries)
        usleep(10000);
    EXPECT_TRUE(!reading || reading->State() == 'Z');
    EXPECT_EQ(test_support::ChildrenOf(getpid()), before);

    EXPECT_EQ(PlatformProcess::StartDetached("/nonexistent/program", {"program"}, {}, false), ENOENT);
    EXPECT_EQ(PlatformProcess::StartDetached("halvane-no-such-program", {"x"}, {}, true), ENOENT);
    std::ofstream(out) << "#!/bin/sh\n";
    EXPECT_EQ(PlatformProcess::StartDetached(out, {"x"}, {}, false), EACCES);
    std::filesystem::remove(out);
    EXPECT_EQ(test_support::ChildrenOf(getpid()), before);
}

// Catches: an exec that hands the process on with a descriptor of its own, with its other signals
// still blocked, or with an empty mask, which would end it at the exec by a stop signal pending
// then; one that skips the process's end cleanups; and one that blocks or unignores a stop signal
// the program was started with ignored. The launcher leaves the process as Corvane's main leaves it
// (stop signals in use blocked, the write signals ignored), one stop signal pending: that signal
// waits for the probe, only the stop signals in use are blocked, the descriptor is gone, the
// environment merged as for a start, the process and its session the same, and the cleanup ran once.
TEST(PlatformProcess, ReplaceKeepsTheProcess) {
    const std::vector<int> stopSignals = {SIGINT, SIGTERM, SIGHUP};
    for (const tStartedAs& startedAs : kStartedAs) {
        SCOPED_TRACE(startedAs.how);
        const std::string out = std::filesystem::temp_directory_path() / ("halvane-exec-" + std::to_string(getpid()));
        const std::string output = out + ".out";
        const pid_t pid = Launch(startedAs, "replace", out, output);
        ASSERT_GT(pid, 0);
        const int status = WaitAtMost(pid, 30);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string report = Slurp(out);
        std::filesystem::remove(out);
        std::filesystem::remove(output);
        EXPECT_EQ(Slurp(out + ".end"), "end\n");
        std::filesystem::remove(out + ".end");
        std::vector<int> inUse, ignored = startedAs.ignored;
        for (const int signal : stopSignals)
            if (std::find(ignored.begin(), ignored.end(), signal) == ignored.end()) inUse.push_back(signal);
        ignored.insert(ignored.end(), {SIGPIPE, SIGXFSZ});
        EXPECT_EQ(report, "probe|a b||\nblocked" + Listed(inUse) + "\nignored" + Listed(ignored) + "\npending " +
                              std::to_string(SIGTERM) + "\nfds 0 1 2\nsession " + std::to_string(getsid(0)) + " " +
                              std::to_string(pid) + "\nextra new\n");
    }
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
