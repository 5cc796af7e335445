// RefusedFolders: the private folders DirEnsurePrivate refused in this run (and a user-dirs.dirs not
// read, or a folder in the home another user put), kept for the programs to name where they report
// things, and the line that names one with its reason.
//
// Contract
// - Any thread. Note and TakeNew take a short lock of their own; TakeNew calls out to nothing. Text,
//   and Note through it for a refusal not noted before, outside its lock, look the videos folder up
//   as DirGetUsersVideoPath does (reading the file system and the account databases), noting
//   nothing, only where the refused folder is the user's home, which the videos lookup takes
//   unjudged. A line noted meanwhile on another thread may come at the next TakeNew.
// - A folder (or a file in it) refused again for the same reason is not noted again: however often
//   it is looked up, TakeNew hands its line out once a run.
#pragma once

#include <string>
#include <vector>

#include "base/files/file_system.h"

namespace RefusedFolders {

// Called by DirEnsurePrivate for every refusal, and by the videos folder's lookup where it may not
// read user-dirs.dirs or passes over a folder in the home another user put. The line is made as it
// is first noted.
void Note(const tDirRefusal& refusal);
// The lines of the refusals noted since the last call, oldest first.
std::vector<std::wstring> TakeNew();
// "<folder> is not used: <reason>.", with where a link leads: "<folder> (a link to <target>) is ...";
// where the folder is the home and still the videos folder (where no better one stands): "<folder>
// is used for the videos only, not for settings or state: <reason>."; for a file in a folder that
// is used: "<folder>/<file> is not read: other users may write to <folder>.".
std::wstring Text(const tDirRefusal& refusal);
// The reason alone, as Text words it: "it belongs to another user", ...
std::wstring Reason(const tDirRefusal& refusal);

}  // namespace RefusedFolders
