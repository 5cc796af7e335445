// Points the assertion sink at a private folder for the whole run, so failed checks that the tests
// provoke land in a file the tests can read instead of the user's own state folder. Every test
// program gets it (cmake/Halvane.cmake adds it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/private_state_home.h"

namespace test_support {

std::string g_stateHome;

std::string CrashLog() {
    std::ifstream in(g_stateHome + "/Velkor/Halvane 3.1/crash.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {
struct PrivateStateHome {
    PrivateStateHome() {
        char pattern[] = "/tmp/halvane_tests_XXXXXX";
        if (const char* dir = mkdtemp(pattern)) {
            g_stateHome = dir;
            setenv("XDG_STATE_HOME", dir, 1);
        }
    }
    ~PrivateStateHome() {
        std::error_code ec;
        if (!g_stateHome.empty()) std::filesystem::remove_all(g_stateHome, ec);
    }
} g_privateStateHome;
}  // namespace

}  // namespace test_support
