// Corvane: the command-line encoder's entry. It always ends with exit status 0, unless a scheduled
// restart execs the program anew in this process.
#include <clocale>
#include <optional>

#include "base/system/allocation_thresholds.h"
#include "base/system/ignored_stop_signals.h"
#include "base/system/start_path.h"
#include "base/system/write_signals.h"
#include "cli/stop_signals.h"
#include "cli/tidewell_cmd.h"

int main(int argc, char** argv) {
    // The path a scheduled restart runs again, before anything could change the working folder a
    // relative name was meant against; after a restart, the one the first image noted, and the
    // name the process had.
    const CAutoRestart::tHandedOn handed = CAutoRestart::TakeHandedOn();
    kaze::OS::NoteStartPath(argc > 0 ? argv[0] : nullptr, handed.startPath);
    CAutoRestart::KeepProcessName(handed.processName);
    // Only the character type follows the user's locale: time stamps keep the C locale's names.
    std::setlocale(LC_CTYPE, "");
    kaze::OS::NoteIgnoredStopSignals();
    kaze::OS::IgnoreWriteSignals();
    kaze::OS::FixAllocationThresholds();
    StopSignals::BlockInProcess();
    std::optional<CAutoRestart::tImage> restart;
    {
        CTidewellCmd cmd(argc, argv);
        std::optional<StopSignals> signals(std::in_place, [&cmd] { cmd.OnStopSignal(); });
        cmd.PrintBanner();
        if (SUCCEEDED(cmd.Initialize(argc, argv)) && FAILED(cmd.ProcessCMDRequest()) && cmd.BeginSession()) {
            if (FAILED(cmd.StartEncoding()))
                cmd.Request(CTidewellCmd::kExit);
            else
                cmd.Close();
        }
        // A scheduled restart under way finishes while the stop signals are still watched; one the
        // watcher took by its end cancels the restart, and later ones stay pending.
        cmd.FinishRestart();
        signals.reset();
        restart = cmd.TakeRestart();
    }
    // The session's object is gone (its teardown said "Closing Application."), and with it every
    // thread of ours: the exec happens in a quiet process.
    if (restart) CAutoRestart::ReplaceProcess(*restart);
    return 0;
}
