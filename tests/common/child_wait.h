// A test's wait for a child process it started: bounded, so a child that hangs (a program that
// ignored its stop, a lock never released) fails the test instead of holding the suite until
// ctest's limit, and a child still running at the bound is killed and collected rather than left
// behind.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace test_support {

// Collects `pid` into `status` when it ends within `seconds`; false while it still runs, or when it
// is no child to wait for.
inline bool WaitWithin(pid_t pid, int seconds, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) return true;
        if (ended < 0 || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waits at most `seconds` for `pid`: its wait status, or -1 when it had to be killed (and was
// collected) or could not be waited for.
inline int WaitOrKill(pid_t pid, int seconds = 120) {
    int status = 0;
    if (pid > 0 && WaitWithin(pid, seconds, status)) return status;
    if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, &status, 0);
    return -1;
}

// The exit code of `pid` (waited for as WaitOrKill does), or -1 where it had to be killed, died of a
// signal or could not be waited for.
inline int ExitCodeWithin(pid_t pid, int seconds = 120) {
    const int status = WaitOrKill(pid, seconds);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test_support
