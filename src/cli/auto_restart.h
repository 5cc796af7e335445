// CAutoRestart: counts a session's restart interval in whole minutes and then restarts Corvane in
// its own process: the session stops, the worker ends, the process finishes as at any end, and then
// execs the program by the path it was started by (kaze::OS::StartPath, so a program file renamed
// over meanwhile is the one that runs) with the same command line (without "/r", and with the
// authentication strings in its environment). The process the user started carries the session
// on: a terminal's Ctrl-C, `timeout`, a script's `wait` and a service manager still reach it, and
// the session's registry line stays through the exec for the new image to take over, so a stop
// command sent at any moment of the restart finds the session (other invocations know the process
// by its id and its start, which the exec keeps, whatever file it runs or name it goes by).
//
// Contract
// - Owned by CTidewellCmd; Begin() on the worker when a session with an armed restart has started;
//   SetStopEvent from the worker (a session that stops for another reason) or the destructor.
// - Each minute is a wait to a deadline on the steady clock: a spurious or early wake-up never
//   counts as a minute. The stop flag and the wake-up are guarded by m_lock.
// - The restart itself runs on this thread and waits for the worker (CTidewellCmd::RestartNow); it
//   only notes the new image. ReplaceProcess execs it, from main, once the object that ran the
//   session is gone and no thread of ours is left.
// - Where the start path runs no file at that moment (a rebuild between removing the program and
//   writing it anew, its folder moved, the program removed), or one that may not be run, the
//   process goes on all the same from its running image, and says so once. The session ends for
//   good only where no program can be run at all.
// - The new image is told it continues this process by kRestartedVariable in its environment
//   (this process's id), so that it takes the lines this process kept in the registry as its own,
//   and is handed the start path, so that its own restart tries that path again (a rebuild or an
//   upgrade finished meanwhile is taken up then), and the process's name, which it keeps. Anyone
//   who starts the program may set these: a handed start path is taken only where it names the
//   program the new image runs (kaze::OS::NoteStartPath). A program the new image starts as a
//   second process (a wrapper script without "exec") finds the mark naming its parent: the
//   session's lines stay that process's, and the second one says why it cannot carry the session
//   on (TakeRestartedMark).
// - Whatever stands at the start path is judged as the exec runs it: the open file that is run is
//   the one judged (PlatformFileManager::FileOpenTrustedProgram), so nothing another user put there
//   since the start, or could change on the way to it, is ever run. A script (a wrapper an upgrade
//   left at the program's name, say), which its interpreter opens again by name, is run by its name
//   where only the trusted may put another file at it, and not at all in a sticky folder others
//   may write; nothing the restart opened reaches the program it runs.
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
    // What the process becomes: the path the program was started by (empty where none was had),
    // its argument vector, and environment entries added to the process's. What the old image
    // hands on for the lines of the exec step: the console's writer and whether it is a terminal,
    // and the session log, still open (null when no log is kept); and what gives up the registry
    // lines kept for the new image when it is not to run (none when nothing was kept).
    struct tImage {
        std::string program;
        std::vector<std::string> args, environment;
        CmdConsole::Writer console;
        bool consoleIsTerminal = false;
        std::shared_ptr<ITWFileReadWrite> log;
        std::function<void()> release;
    };

    // The environment entries a new image is started with: that it continues this process (the
    // process id), the path the program was started by, and the process's name (an exec of an
    // open file may name it after the descriptor, and older versions of Corvane, which know a
    // session by its program, would take it for another program).
    static constexpr const char* kRestartedVariable = "HALVANE_RESTARTED_PROCESS";
    static constexpr const char* kStartPathVariable = "HALVANE_START_PATH";
    static constexpr const char* kProcessNameVariable = "HALVANE_PROCESS_NAME";

    // What an earlier image of this process handed on: its start path (for kaze::OS::NoteStartPath,
    // which judges it) and its process's name; empty where nothing was.
    struct tHandedOn {
        std::string startPath, processName;
    };
    // Main, first thing: takes the handed-on entries out of the environment, so no child inherits
    // them. Entries whose mark names another process were inherited, not handed on, and are
    // dropped.
    static tHandedOn TakeHandedOn();
    // Names the process as its first image was named (none: the name stays).
    static void KeepProcessName(const std::string& name);
    // The environment entries of a new image (see above) that carry on this process's start.
    static std::vector<std::string> HandedOn(const std::string& startPath);
    // Whom the restart's mark names: no process of ours (none was left, or it was inherited from
    // further up), this process (a new image of a restarted one), or this process's parent (the
    // program the restart ran started this one as a second process instead of replacing itself
    // with it, as a wrapper script without "exec" does).
    enum class eRestartedMark { kNone, kThisProcess, kParent };
    // Takes the restart's mark out of the environment, and tells whom it names.
    static eRestartedMark TakeRestartedMark();

    CAutoRestart(CTidewellCmd* owner, std::chrono::milliseconds minute);
    ~CAutoRestart() override;

    // Clears the stop flag, then starts counting.
    bool Begin();
    void SetStopEvent(bool stop);
    int MinutesElapsed() const { return m_minutesElapsed.load(); }

    // Main thread, last thing before main returns, with the stop signals in use blocked and no
    // longer read: execs `image` (PlatformProcess::Replace), so that a stop signal sent from now on
    // is read by the new process. Where its program runs nothing or may not be run (another user
    // could have put it there: "<file> is not run: <why>."; its exec failed: "<file>: <why>.", where
    // a file that stands but would not run misses the interpreter it names, or cannot be read by
    // its user), execs the program this process runs (its running image) instead, after a stamped
    // line that says what and why, and names the running program's file where it stands elsewhere
    // than the start path (silently where no start path was had and the program's file stands).
    // Returns when the process is to end instead: a stop signal is already pending (it was meant
    // for this process), or no exec succeeded, which it tells as a stamped line naming the last
    // file tried ("exec failed. <file>: <reason>"). Either way the image's release runs first. Its
    // lines go to the console as every console write does (CmdConsole::Framed) and, after what the
    // session wrote last, into the session log.
    static void ReplaceProcess(const tImage& image);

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
