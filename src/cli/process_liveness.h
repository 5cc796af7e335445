// Whether the process a registry line names still runs, and whether it is a Corvane session.
//
// Contract: a pure query of the kernel (signal 0 and /proc/<pid>); any thread; never blocks. A
// process that exists but may not be signalled (EPERM) is alive. Process ids of 0 or below are no
// process: signal 0 to them would reach a whole process group. A live process is a Corvane session
// where the file it runs (its exe link, unlinked or not) is named corvane or is the file this
// process runs; only where that link cannot be read (another user's process) its short name
// decides, and where neither can be read its program is unknown.
#pragma once

#include <string>

enum class eLiveness { kDead, kCorvane, kOtherProgram, kUnknownName };

eLiveness ProcessLiveness(long pid);
// The decimal process id in a registry value; 0 when it holds none.
long ProcessIdOf(const std::wstring& value);
