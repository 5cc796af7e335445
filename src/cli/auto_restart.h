// CAutoRestart: counts a session's restart interval in whole minutes and then restarts Corvane in
// its own process: the session stops, the worker ends, the process finishes as at any end, and then
// execs the program by the path it was started by (kaze::OS::StartPath, so a program file renamed
// over meanwhile is the one that runs) with the same command line (without "/r", and with the
// authentication strings in its environment). The process the user started carries the session
// on: a terminal's Ctrl-C, `timeout`, a script's `wait` and a service manager still reach it, and
// the session's registry line stays through the exec for the new image to take over, so a stop
// command sent at any moment of the restart finds the session.
//
// Contract
// - Owned by CTidewellCmd; Begin() on the worker when a session with an armed restart has started;
//   SetStopEvent from the worker (a session that stops for another reason) or the destructor.
// - Each minute is a wait to a deadline on the steady clock: a spurious or early wake-up never
//   counts as a minute. The stop flag and the wake-up are guarded by m_lock.
// - The restart itself runs on this thread and waits for the worker (CTidewellCmd::RestartNow); it
//   only notes the new image. ReplaceProcess execs it, from main, once the object that ran the
//   session is gone and no thread of ours is left.
// - The new image is told it continues this process by kRestartedVariable in its environment
//   (this process's id), so that it takes the lines this process kept in the registry as its own.
// - The destructor stops the count and joins the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/threads/thread.h"
#include "cli/console.h"

class CTidewellCmd;
class ITWFileReadWrite;

class CAutoRestart : public kaze::OS::Thread {
public:
    // What the process becomes: the program's file, its argument vector, and environment entries
    // added to the process's. What the old image hands on: its session log, still open, for the
    // line of a failed exec (null when no log is kept), and what gives up the registry lines kept
    // for the new image when it is not to run (none when nothing was kept).
    struct tImage {
        std::string program;
        std::vector<std::string> args, environment;
        std::shared_ptr<ITWFileReadWrite> log;
        std::function<void()> release;
    };

    // The environment entry that tells a new image it continues this process: its value is the
    // process id.
    static constexpr const char* kRestartedVariable = "HALVANE_RESTARTED_PROCESS";

    CAutoRestart(CTidewellCmd* owner, std::chrono::milliseconds minute);
    ~CAutoRestart() override;

    // Clears the stop flag, then starts counting.
    bool Begin();
    void SetStopEvent(bool stop);
    int MinutesElapsed() const { return m_minutesElapsed.load(); }

    // Main thread, last thing before main returns, with the stop signals in use blocked and no
    // longer read: execs `image` (PlatformProcess::Replace), so that a stop signal sent from now on
    // is read by the new process. Returns when the process is to end instead: a stop signal is
    // already pending (it was meant for this process), or the exec failed, which it tells
    // `console` and the session log as a stamped line naming the file ("exec failed. <file>:
    // <reason>"). Either way the image's release runs first.
    static void ReplaceProcess(const tImage& image, const CmdConsole::Writer& console);

protected:
    unsigned int ThreadProc() override;

private:
    CTidewellCmd* m_owner;
    const std::chrono::milliseconds m_minute;
    std::atomic<int> m_minutesElapsed{0};  // not reset between counts
    std::recursive_timed_mutex m_lock;
    bool m_stop = false;  // guarded by m_lock
    std::condition_variable_any m_wake;
};
