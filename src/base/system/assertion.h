// WriteToLog: the sink of every failed check of the system's own invariants.
//
// Contract
// - Appends one line ("%a %b %d %Y %H:%M:%S  " + "Assertion Failed:File=%s, Line=%d, Condition=%s\n")
//   to "crash.log" in the product's folder (kProductFolder) under the per-user state folder, then
//   returns; the caller goes on as if the check had passed. Nothing is reported when the file cannot be written, nor
//   when its folders are refused as the other private state is (DirEnsurePrivate).
// - Any thread; no lock of its own (a refused folder is noted under RefusedFolders' short lock).
//   Each report is one append of one buffer, so concurrent reports do not interleave. The file is
//   made with mode 0600 and never opened through a symbolic link.
#pragma once

void WriteToLog(const char* file, int line, const char* expression);
