// The private folder that tests/common/private_test_folder.cpp sets up for a test program at start-up
// and removes however the program ends: its state/ is XDG_STATE_HOME, its config/ XDG_CONFIG_HOME,
// its tmp/ TMPDIR. Fixtures make their temporary folders in it through TempFolder, never in /tmp
// itself, so a test that fails, crashes or is killed leaves nothing behind, and nothing lands in
// the home of the user who runs the suite. Read-only after start-up: any thread may call.
#pragma once

#include <string>

namespace test_support {
extern std::string g_stateHome;  // empty when the folder could not be made

// What the assertion sink has written into the private folder so far ("" when nothing).
std::string CrashLog();

// A new folder (mode 0700) in the program's private temporary folder, named `prefix` and six
// random characters; "" when it cannot be made. Removing it is the caller's, as with mkdtemp; what
// a test leaves there goes with the program's folder.
std::string TempFolder(const std::string& prefix);
}
