// The private state folder that tests/common/private_state_home.cpp sets up for a test program.
#pragma once

#include <string>

namespace test_support {
extern std::string g_stateHome;  // empty when the folder could not be made

// What the assertion sink has written into the private folder so far ("" when nothing).
std::string CrashLog();
}
