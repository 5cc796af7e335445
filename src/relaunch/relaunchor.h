// Relaunchor: after login, starts again every Corvane command line registered in the relaunch
// list, one after another, each in a terminal window when the desktop has one, else as a child in a
// session of its own. A line whose profile no longer gives its registered session id gets
// " /error " and that id, so the started session says so and stops.
//
// Contract
// - One object runs one pass (Run) on the main thread; it holds the relaunch list's lock for the
//   whole pass, so Corvane's "/r" and "/u" wait until every session was started.
// - Outside things come through tRelaunchEnvironment (the starter, the waits, the console, the
//   display), so tests can run a pass without waiting or starting anything.
// - Only the corvane program beside Relaunchor is started: a line naming another program is passed
//   over. Authentication strings leave the command line and travel in the child's environment;
//   nothing of a registered line but its id is ever printed.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/text/string.h"

namespace Relaunch {

using WString = velkor::common::TWString<wchar_t>;

struct tRelaunchEnvironment {
    std::function<int(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment, bool newSession, bool searchPath)>
        startProcess;
    std::function<void(std::chrono::milliseconds)> wait;
    std::function<void(const std::string& utf8)> console;
    std::chrono::milliseconds settleWait{60000};
    std::chrono::milliseconds betweenWait{15000};
    // A display to open terminal windows on, and a terminal program to open them with.
    bool display = false;
    bool terminal = false;
    // The corvane program beside Relaunchor: the only program a pass starts.
    std::string corvane;
};

tRelaunchEnvironment DefaultEnvironment();

// The profile a command line names with "/p", else the user's start-up profile.
WString GetProfilePathFromCommandLine(const WString& commandLine);
// The session id the profile gives now, by Corvane's own rule; false when it gives none.
bool GetUniqueIdentifier(const WString& profilePath, WString& id);

void PrintBanner(const tRelaunchEnvironment& env);
void Run(const tRelaunchEnvironment& env);

}  // namespace Relaunch
