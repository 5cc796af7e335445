// The signal dispositions every program of the system sets first thing in main, so that a write
// that cannot be made is an error its writer reports rather than the end of the process.
//
// Contract
// - IgnoreWriteSignals ignores SIGPIPE and SIGXFSZ for the whole process. A write to a pipe or
//   socket whose reader has gone then fails with EPIPE, and one past the file-size limit with
//   EFBIG, as a full disk fails with ENOSPC: the media writers cut their file back to its last
//   whole tag or fragment and the session stops with its message. By default either signal
//   ends the process without a word, in the middle of a tag.
// - Call it from main before any thread starts (dispositions belong to the process). Programs
//   started through PlatformProcess::Start get the default dispositions back.
#pragma once

namespace kaze::OS {

void IgnoreWriteSignals();

}  // namespace kaze::OS
