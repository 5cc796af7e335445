// StopSignals: turns SIGINT, SIGTERM and SIGHUP into a call on a thread of its own, so that Ctrl-C,
// a service manager's stop and a closed terminal end a session the orderly way. A stop signal the
// process started with ignored (nohup's SIGHUP, a script's background job's SIGINT) is left alone
// throughout: it is never blocked, read or passed on, so it stays ignored.
//
// Contract
// - BlockInProcess() runs first in main, after kaze::OS::NoteIgnoredStopSignals and before any
//   thread exists: it blocks the stop signals in use (kaze::OS::StopSignalsInUse; every later
//   thread inherits the mask, so none of them is interrupted). The signals of failed writes are
//   main's own business (kaze::OS::IgnoreWriteSignals).
// - A StopSignals object reads the blocked signals on its own thread and calls `onSignal` once per
//   signal. The callback must not block for long. The destructor ends the thread; after it
//   returns the callback is never called again. Made and destroyed on one thread.
#pragma once

#include <functional>
#include <thread>

class StopSignals {
public:
    static void BlockInProcess();

    explicit StopSignals(std::function<void()> onSignal);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Watching() const { return m_signalFd >= 0; }

private:
    void Run();

    std::function<void()> m_onSignal;
    int m_signalFd = -1;
    int m_wakeFd = -1;
    std::thread m_thread;
};
