// Relaunchor: the relaunch utility's entry. It always ends with exit status 0.
#include <clocale>

#include "base/system/ignored_stop_signals.h"
#include "base/system/write_signals.h"
#include "relaunch/relaunchor.h"

int main() {
    std::setlocale(LC_CTYPE, "");
    kaze::OS::NoteIgnoredStopSignals();
    kaze::OS::IgnoreWriteSignals();
    const Relaunch::tRelaunchEnvironment env = Relaunch::DefaultEnvironment();
    Relaunch::PrintBanner(env);
    Relaunch::Run(env);
    return 0;
}
