// What the kernel's process table tells of a process (/proc/<pid>/stat): its state (field 3), its
// flags (9), its start (22) and where its environment lies in its memory (50 and 51).
//
// Contract
// - ProcessFieldsOf(pid): any thread; never blocks. Reads the whole entry: the short name in it may
//   hold line breaks, spaces and parentheses of its own (a process names itself as it likes), so
//   the fields are counted after its last ")". None where the entry cannot be read (no such
//   process, no /proc) or is cut short before the start.
// - Every user may read the state, flags and start of any process. Where the caller may not read
//   the process's memory (another user's), the kernel shows its environment's place as 0.
#pragma once

#include <optional>

namespace kaze::OS {

struct tProcessFields {
    char state = '?';              // R, S, D, T, ...; Z and X once it has ended and waits to be reaped
    unsigned long flags = 0;       // the kernel's PF_ flags
    unsigned long long start = 0;  // clock ticks after boot at its start; an exec keeps it
    // Where its environment lies in its memory: both 0 while an exec has not yet set up the new
    // image's (or the process has none: a kernel thread, one that is ending). Equal where it is
    // empty, and equal and not 0 for an instant inside an exec too, while the kernel places the new
    // image's: equal bounds mean "empty, or inside an exec", which by itself decides nothing.
    unsigned long environmentStart = 0, environmentEnd = 0;

    bool Ended() const { return state == 'Z' || state == 'X'; }
    bool KernelThread() const { return (flags & 0x00200000) != 0; }  // PF_KTHREAD
};

std::optional<tProcessFields> ProcessFieldsOf(long pid);

}  // namespace kaze::OS
