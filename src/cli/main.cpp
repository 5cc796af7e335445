// Corvane: the command-line encoder's entry. It always ends with exit status 0.
#include <clocale>

#include "cli/stop_signals.h"
#include "cli/tidewell_cmd.h"

int main(int argc, char** argv) {
    // Only the character type follows the user's locale: time stamps keep the C locale's names.
    std::setlocale(LC_CTYPE, "");
    StopSignals::BlockInProcess();
    {
        CTidewellCmd cmd(argc, argv);
        StopSignals signals([&cmd] { cmd.OnStopSignal(); });
        cmd.PrintBanner();
        if (SUCCEEDED(cmd.Initialize(argc, argv)) && FAILED(cmd.ProcessCMDRequest()) && cmd.BeginSession()) {
            if (FAILED(cmd.StartEncoding()))
                cmd.Request(CTidewellCmd::kExit);
            else
                cmd.Close();
        }
    }
    return 0;
}
