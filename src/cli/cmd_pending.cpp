// The parts of Corvane that follow: console statistics, the session registry, the relaunch list,
// the restart and the programs it starts. Until they are built a session runs unregistered.
#include "cli/tidewell_cmd.h"

HRESULT CTidewellCmd::LogEncodingInfo() { return 0; }
void CTidewellCmd::UpdateStatsAndStatusIndicator() {}
void CTidewellCmd::LogLumetrakDVFixInvoked() {}
void CTidewellCmd::EraseStatistics() {}
void CTidewellCmd::StartUsageReport(const TWCore::tTidewellCoreConfig&) {}
void CTidewellCmd::StopUsageReport() {}
void CTidewellCmd::CloseUsageReport() {}



