// Whether the process a registry line names still runs, and whether it is that line's session.
//
// Contract: pure queries of the kernel (signal 0 and /proc/<pid>); any thread; never block.
// - A line's value names its process as "<pid>/<start>": the process id and the start the kernel
//   gives every process (clock ticks after boot, /proc/<pid>/stat), which every user may read and
//   which an exec keeps. Older versions of Corvane read the value's leading digits as the process
//   id and write the value back whole; they wrote "<pid>" alone, as this one does where it cannot
//   read its own start (no /proc).
// - A line with a start is its session's exactly where a process of that id and that start runs,
//   whatever file it runs or name it goes by (kItsProcessRuns); a process of that id and another
//   start took a recycled id (kDead). Where the process exists but its start cannot be read (EPERM
//   and no /proc entry to read, as with hidepid), it is unknown (kUnknownName).
// - A line without a start is judged by its process id alone (ProcessLiveness): a process that
//   exists but may not be signalled (EPERM) is alive; it is the line's own, a Corvane session
//   (kItsProcessRuns), where the file it runs (its exe link, unlinked or not) is named corvane or is
//   the file this process runs, and another program's (kOtherProgram) otherwise; only where that
//   link cannot be read its short name decides, and where neither can be read its program is
//   unknown.
// - Process ids of 0 or below are no process: signal 0 to them would reach a whole process group.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

enum class eLiveness { kDead, kItsProcessRuns, kOtherProgram, kUnknownName };

std::ostream& operator<<(std::ostream& out, eLiveness state);

// The process a registry value names, judged by its start where it carries one.
eLiveness LivenessOf(const std::wstring& value);
// A process named by its id alone, as a line without a start.
eLiveness ProcessLiveness(long pid);

// The decimal process id in a registry value; 0 when it holds none.
long ProcessIdOf(const std::wstring& value);
// The start a registry value carries after its process id; none in a value an older version wrote.
std::optional<unsigned long long> ProcessStartOf(const std::wstring& value);
// The value of this process's lines: its id and start, or its id alone where its start cannot be read.
std::wstring ThisProcessValue();
// Whether two values name one process: the same id and, where both carry one, the same start.
bool NameOneProcess(const std::wstring& value, const std::wstring& other);
// Whether a value names this process's parent: its id and its start, which the value must carry.
bool NamesParentProcess(const std::wstring& value);
