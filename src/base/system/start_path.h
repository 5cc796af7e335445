// The path the process was started by, kept to start the program again in its place (Corvane's
// scheduled restart). A program file is replaced while it runs: a rebuild or an upgrade renames a
// new file over the old one, or flips a link to another installed version. The file the process
// runs from (/proc/self/exe) is then gone or still the old version, while the path it was started
// by names the new one.
//
// Contract
// - NoteStartPath(argv0): once, first thing in main, before the working folder changes. Later
//   calls change nothing. StartPath: any thread; the noted path, empty when none could be had
//   (never noted, no argv[0], a bare name not on PATH, no working folder), or when /proc shows
//   that the path named another file than the one the process runs (a starter that passed a name
//   of its own choosing): the caller then falls back to /proc/self/exe.
// - StartPathOf: the rule alone, for a given working folder and search path: argv[0] with a "/"
//   made absolute against `workingFolder` (no "." or ".." folded: a link on the way is kept, as the
//   kernel resolves it); a bare name looked up as an exec through PATH does, in each folder of
//   `searchPath` in turn (an empty entry is the working folder), the first where it names an
//   executable regular file. NoteStartPath takes PATH, or the system's default search path where
//   PATH is not set. Links are never resolved. Empty when none.
#pragma once

#include <string>

namespace kaze::OS {

void NoteStartPath(const char* argv0);
std::string StartPath();

std::string StartPathOf(const std::string& argv0, const std::string& workingFolder, const std::string& searchPath);

}  // namespace kaze::OS
