// PlatformProcess::Start: starts another program with an argument vector, never through a shell,
// and without waiting for it.
//
// Contract
// - Any thread; blocks only while the child is being created.
// - The child gets the argument vector as given (argv[0] included), the caller's environment with
//   `environment` entries ("NAME=value") added or put in place of ones of the same name, an empty
//   signal mask and default dispositions for every signal (the caller may block or ignore some)
//   but the stop signals this process started with ignored (kaze::OS::IgnoredStopSignals), which
//   stay ignored, no descriptor above 2, and with `newSession` a session of its own (no
//   controlling terminal).
// - `program` is a path; with `searchPath` a name without "/" is looked up on PATH.
// - Answers 0 and the child's process id, or the errno of the failed start: a program that cannot
//   be executed is reported here, and no child runs on in the caller's place. Nobody waits for the
//   child: the caller neither reaps it nor learns how it ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class PlatformProcess {
public:
    static int Start(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment, bool newSession, bool searchPath,
                     pid_t* pid = nullptr);
};
