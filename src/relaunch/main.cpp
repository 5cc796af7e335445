// Relaunchor: the relaunch utility's entry. It always ends with exit status 0.
#include <clocale>
#include <csignal>

#include "relaunch/relaunchor.h"

int main() {
    std::setlocale(LC_CTYPE, "");
    std::signal(SIGPIPE, SIG_IGN);
    const Relaunch::tRelaunchEnvironment env = Relaunch::DefaultEnvironment();
    Relaunch::PrintBanner(env);
    Relaunch::Run(env);
    return 0;
}
