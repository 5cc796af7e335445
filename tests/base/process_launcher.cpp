// Started by process_start_test as a program of the system is started: from a shell, under nohup,
// as a script's background job (the test chooses the stop signals it starts with ignored). As every
// program's main does, it first notes those, then sets the process up as a program leaves it and
// starts process_probe (`start`) or becomes it (`replace`). The probe reports to $OUT.
//   process_launcher start <probe> <out>    prints the probe's process id and waits for it
//   process_launcher replace <probe> <out>  leaves a mark in <out>.end at its end cleanup
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/system/ignored_stop_signals.h"
#include "base/system/process_end.h"
#include "base/system/process_start.h"
#include "base/system/write_signals.h"
#include "common/child_wait.h"

namespace {

std::string g_endMark;
void MarkEnd() { std::ofstream(g_endMark, std::ios::app) << "end\n"; }

// The caller blocks a signal and ignores the write signals, and holds a descriptor without
// close-on-exec: none of it may reach the child.
int StartProbe(const std::string& probe, const std::string& out) {
    setenv("EXTRA", "old", 1);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    kaze::OS::IgnoreWriteSignals();
    if (open("/dev/null", O_RDONLY) < 0) return 3;
    pid_t pid = 0;
    const int rc = PlatformProcess::Start(probe, {"probe", "a b", ""}, {"OUT=" + out, "EXTRA=new"}, true, false, &pid);
    if (rc != 0) return 4;
    std::printf("%d\n", int(pid));
    std::fflush(stdout);
    // Within the test's own bound on this process, so the probe never outlives both.
    const int status = test_support::WaitOrKill(pid, 20);
    if (status == -1) return 5;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 6;
}

// As Corvane's main leaves the process for a restart: stop signals in use blocked (and one more
// signal), the write signals ignored, an end cleanup registered, a descriptor open and one stop
// signal pending.
int ReplaceByProbe(const std::string& probe, const std::string& out) {
    g_endMark = out + ".end";
    kaze::OS::AtProcessEnd(MarkEnd);
    kaze::OS::IgnoreWriteSignals();
    sigset_t blocked = kaze::OS::StopSignalsInUse();
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    setenv("EXTRA", "old", 1);
    if (open("/dev/null", O_RDONLY) < 0) return 3;
    kill(getpid(), SIGTERM);
    PlatformProcess::Replace(probe, {"probe", "a b", ""}, {"OUT=" + out, "EXTRA=new"});
    return 4;
}

}  // namespace

int main(int argc, char** argv) {
    kaze::OS::NoteIgnoredStopSignals();
    if (argc != 4) return 2;
    const std::string mode = argv[1];
    if (mode == "start") return StartProbe(argv[2], argv[3]);
    if (mode == "replace") return ReplaceByProbe(argv[2], argv[3]);
    return 2;
}
