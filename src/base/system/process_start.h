// PlatformProcess: starts another program with an argument vector, never through a shell, and
// without waiting for it (Start, StartDetached), or runs one in place of the calling process
// (Replace).
//
// Contract
// - Start: any thread; blocks only while the child is being created.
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
// - StartDetached: as Start with a session of its own, but the program is no child of the caller's:
//   a child that ends as soon as it has started it, and that the call collects, starts it, so the
//   program, an orphan from then on, is collected at its end by the system (init, or the session's
//   subreaper) and never stays behind in the caller as a zombie. Answers 0 once the program
//   started, or the errno of the failed start. Any thread, as long as SIGCHLD is not ignored: the
//   middle child's exit status is the answer.
// - Replace execs `program` (a path) in the calling process with `args` and the environment Start
//   would give: the process id, its process group, session and controlling terminal, its parent
//   and its working folder stay, so whatever follows the process (a shell's job, `timeout`, a
//   service manager, a script's `wait`) follows the new program. First, as at exit, the process's
//   end cleanups run (kaze::OS::RunProcessEnd) and the stdio buffers are flushed. No descriptor
//   above 2 passes: each is marked close-on-exec, so after a failed exec they are still usable.
//   Dispositions go as an exec takes them: ignored ones stay ignored, handled ones return to their
//   default. Every signal is unblocked but the stop signals in use (kaze::OS::StopSignalsInUse),
//   which stay blocked: one sent meanwhile waits, pending, for the new program's main to read it,
//   instead of ending the process by its default action before that main has blocked it.
// - Replace: the main thread, once every other thread has ended (the exec ends any still running).
//   It returns only when the exec failed: the errno, with the signal mask as it was. It is the
//   process's end either way: the caller only reports the failure and ends.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class PlatformProcess {
public:
    static int Start(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment, bool newSession, bool searchPath,
                     pid_t* pid = nullptr);
    static int StartDetached(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment, bool searchPath);
    static int Replace(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment);
    // The same, running the file open at descriptor `program` (opened with O_PATH or for reading):
    // the very file the caller judged, whatever stands at its path meanwhile. Not a script: its
    // interpreter would be handed the descriptor's name, which the exec closes (ENOENT).
    static int Replace(int program, const std::vector<std::string>& args, const std::vector<std::string>& environment);

private:
    static int ReplaceBy(const std::function<void(char* const* argv, char* const* envp)>& exec,
                         const std::vector<std::string>& args, const std::vector<std::string>& environment);
};
