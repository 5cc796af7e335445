// Corvane's console: the one road by which its text reaches standard output, and the time stamp
// that begins each of its lines.
//
// Contract
// - CmdConsole converts wide text to UTF-8 (a character UTF-8 cannot hold becomes U+FFFD) and hands
//   the bytes to its writer: standard output, in one write call where the system takes it whole,
//   unless a test supplies another. Any thread; a write is one call of the writer, and callers that
//   must keep lines whole hold their own lock.
// - Framed() gives the bytes of every console write, whoever writes: line ends LF, as on any
//   console, and on a terminal a start at column 0 of a cleared row.
// - TimeStamp() is the local time as "%a %b %d %Y %H:%M:%S" in the C locale's names, followed by
//   " : ".
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace CmdConsole {

using Writer = std::function<void(const std::string& utf8)>;

// The UTF-8 form of `text`, never refused.
std::string ToUTF8(const std::wstring& text);
// Writes `text` to standard output at once, after whatever the C stream still holds.
void WriteStdout(const std::string& utf8);

// `utf8` as the console gets it: each CR LF made LF. It begins with `erase` where given (the erase
// of what a terminal shows, which leaves the cursor at column 0 of a cleared row), else on a
// `terminal` with a return and a clear of the row: what the terminal echoed since the last write
// (a Ctrl-C's "^C", there before the stop signal reaches the program) stands where the cursor is,
// and the text would begin after it.
std::string Framed(const std::string& utf8, bool terminal, const std::string& erase = {});

std::wstring TimeStamp();
std::wstring TimeStamp(const std::tm& local);

}  // namespace CmdConsole
