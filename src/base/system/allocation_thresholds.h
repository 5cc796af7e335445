// The C library's allocation thresholds every long-running program of the system fixes first thing
// in main, so that memory a session freed goes back to the system.
//
// Contract
// - FixAllocationThresholds sets the C library's mmap and trim thresholds to their usual 128 KiB
//   for the whole process, which also switches off their adjustment at run time. Left to adjust,
//   the first large block freed (a video encoder's, at a stop) raises both for good: from then on
//   blocks of megabytes come from the arenas of the threads that ask, and what they free stays
//   with those arenas. A session restarts on threads of its own, which may take other arenas, so
//   after every long pause another backlog's worth stayed, up to one per arena. Fixed, large blocks
//   are mapped on their own and freed space at the top of an arena goes back at once.
// - Call it from main before any thread starts.
#pragma once

namespace kaze::OS {

void FixAllocationThresholds();

}  // namespace kaze::OS
