// Cleanups that belong to the end of the process, such as removing a private temporary folder. They
// run when the process exits, as std::atexit handlers do, and also before an exec that replaces
// the process's image (PlatformProcess::Replace), which ends the old image without them.
//
// Contract
// - AtProcessEnd registers a cleanup; RunProcessEnd runs the ones not run yet, the latest first,
//   and exit runs any left. Each runs once, with no lock of this file held (a cleanup may take its
//   own). Any thread.
#pragma once

namespace kaze::OS {

void AtProcessEnd(void (*cleanup)());
void RunProcessEnd();

}  // namespace kaze::OS
