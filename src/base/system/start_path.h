// The path the process was started by, kept to start the program again in its place (Corvane's
// scheduled restart). A program file is replaced while it runs: a rebuild or an upgrade renames a
// new file over the old one, or flips a link to another installed version. The file the process
// runs from (/proc/self/exe) is then gone or still the old version, while the path it was started
// by names the new one.
//
// Contract
// - NoteStartPath(argv0, handed): once, first thing in main, before the working folder changes.
//   Later calls change nothing. StartPath: any thread; the noted path: `handed` where given and
//   /proc shows that it names the file the process runs, or where that file stood before it was
//   removed (it came through the environment, which any starter sets), else the one argv0 gives,
//   empty when none could be had (never noted, no argv[0], a bare name not on PATH, no working
//   folder), or when /proc shows that the path named another file than the one the process runs
//   (a starter that passed a name of its own choosing): the caller then runs the program this
//   process runs (RunningProgram). What stands at the path when it is run is judged then
//   (PlatformFileManager::FileOpenTrustedProgram), not here.
// - StartPathOf: the rule alone, for a given working folder and search path: argv[0] with a "/"
//   made absolute against `workingFolder`, its "." folders dropped (".." are kept: the kernel
//   resolves a link on the way, after which ".." need not lead back); a bare name looked up as an
//   exec through PATH does, in each folder of `searchPath` in turn (an empty entry is the working
//   folder), the first where it names an executable regular file. NoteStartPath takes PATH, or
//   the system's default search path where PATH is not set. Links are never resolved. Empty when
//   none.
// - RunningProgram: any thread; what /proc tells of the file the process runs at the moment of
//   the call. ProgramNamedBy tells it of any process whose /proc entry may be read.
#pragma once

#include <string>

namespace kaze::OS {

// `handed`: the path an earlier image of this process noted (its scheduled restart hands it on),
// kept as it is where it names this program; argv0 gives it otherwise.
void NoteStartPath(const char* argv0, const std::string& handed = {});
std::string StartPath();

// The program this process runs, to start it again where the start path runs nothing: `file` is
// where its file now stands (the path the link /proc/self/exe names, where that path still leads
// to the file the process runs; empty where it was removed or replaced, or /proc cannot tell);
// `named` the path the link names, its " (deleted)" taken off; `image` the link itself, which
// reaches the running file even once it is unlinked.
struct tRunningProgram {
    std::string file, named;
    std::string image = "/proc/self/exe";
};
tRunningProgram RunningProgram();

// The path the link /proc/<pid>/exe at `exeLink` names, its " (deleted)" taken off where the file
// was unlinked; false where it cannot be read (no such process, another user's, no /proc). Any
// thread.
bool ProgramNamedBy(const std::string& exeLink, std::string& named);

std::string StartPathOf(const std::string& argv0, const std::string& workingFolder, const std::string& searchPath);

}  // namespace kaze::OS
