// Corvane: the command-line encoder's entry. It always ends with exit status 0.
#include <clocale>

#include "base/system/allocation_thresholds.h"
#include "base/system/ignored_stop_signals.h"
#include "base/system/write_signals.h"
#include "cli/stop_signals.h"
#include "cli/tidewell_cmd.h"

int main(int argc, char** argv) {
    // Only the character type follows the user's locale: time stamps keep the C locale's names.
    std::setlocale(LC_CTYPE, "");
    kaze::OS::NoteIgnoredStopSignals();
    kaze::OS::IgnoreWriteSignals();
    kaze::OS::FixAllocationThresholds();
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
        // A scheduled restart under way finishes while the stop signals are still watched; from
        // then on they go to the process it started, up to this one's very end.
        cmd.FinishRestart();
        if (const pid_t successor = cmd.Successor(); successor > 0) StopSignals::PassOnTo(successor);
    }
    return 0;
}
