// Halvane: the desktop program.
#include "base/system/allocation_thresholds.h"
#include "base/system/ignored_stop_signals.h"
#include "base/system/write_signals.h"
#include "desktop/shell/tidewell_dlg.h"

int main(int argc, char** argv) {
    kaze::OS::NoteIgnoredStopSignals();
    kaze::OS::IgnoreWriteSignals();
    kaze::OS::FixAllocationThresholds();
    auto* app = new CTidewellDlg(ProfilePathFromArguments(argc, argv));
    zep::app::AppInitArgs args{"MainMenu"};
    // A failed Initialize skips the event loop but still goes through Terminate and the delete,
    // and the exit code is 0 either way.
    if (app->Initialize(args) == 0) app->RunEventLoop();
    app->Terminate();
    delete app;
    return 0;
}
