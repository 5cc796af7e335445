// The stop signals ignored on entry, read once.
#include "base/system/ignored_stop_signals.h"

namespace kaze::OS {

namespace {

sigset_t ReadIgnored() {
    sigset_t ignored;
    sigemptyset(&ignored);
    for (const int signal : kStopSignals) {
        struct sigaction current = {};
        // A null new action only queries, so no disposition changes; a signal whose query fails
        // counts as not ignored.
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) sigaddset(&ignored, signal);
    }
    return ignored;
}

const sigset_t& Ignored() {
    // The first call fixes the answer, so handlers installed later do not alter it.
    static const sigset_t ignored = ReadIgnored();
    return ignored;
}

}  // namespace

void NoteIgnoredStopSignals() { Ignored(); }

sigset_t IgnoredStopSignals() { return Ignored(); }

// With SIGHUP alone ignored on entry, this yields SIGINT and SIGTERM.
sigset_t StopSignalsInUse() {
    sigset_t inUse;
    sigemptyset(&inUse);
    for (const int signal : kStopSignals)
        if (!sigismember(&Ignored(), signal)) sigaddset(&inUse, signal);
    return inUse;
}

}  // namespace kaze::OS
