// The stop signals (SIGINT, SIGTERM, SIGHUP) the process started with ignored. nohup starts its
// program with SIGHUP ignored so that it outlives the terminal, a shell script starts its
// background jobs with SIGINT ignored so that Ctrl-C leaves them running: a signal ignored on entry
// stays ignored. The programs block, read and handle only the stop signals in use, and the programs
// they start keep the ignored ones ignored.
//
// Contract
// - NoteIgnoredStopSignals reads the dispositions once; later calls change nothing. Call it from
//   main before anything installs a handler for a stop signal or blocks one (a blocked signal is
//   delivered whatever its disposition). A process that never calls it (a test, a loaded module
//   with its own copy of this library) has them read at its first question: nothing in the system
//   ever sets a stop signal to SIG_IGN, so the answer is the same.
// - IgnoredStopSignals: those ignored on entry; StopSignalsInUse: the others, which stop a session.
//   Any thread.
#pragma once

#include <signal.h>

namespace kaze::OS {

inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void NoteIgnoredStopSignals();
sigset_t IgnoredStopSignals();
sigset_t StopSignalsInUse();

}  // namespace kaze::OS
