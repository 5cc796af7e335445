// IgnoreWriteSignals: writes that fail become errors, not the end of the process.
#include "base/system/write_signals.h"

#include <signal.h>

#include <initializer_list>

namespace kaze::OS {

void IgnoreWriteSignals() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : {SIGPIPE, SIGXFSZ}) sigaction(signal, &ignore, nullptr);
}

}  // namespace kaze::OS
