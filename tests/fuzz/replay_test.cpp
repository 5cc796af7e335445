// The fuzz programs as ctest runs them (the replay driver over a corpus folder): the failed checks
// their inputs provoke stay in the program's private folder, never in the state folder of the user
// who runs the suite, whose crash log is the one read after a real crash.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "common/child_wait.h"
#include "common/private_test_folder.h"
#include "common/start_program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// One sound record of the container's fuzz input (selector 1, no time step, three bytes): an AAC
// frame before any AudioSpecificConfig, which the container refuses with a failed check.
const std::string kRefused("\x01\x00\x03\xaf\x01\x00", 6);

// Catches: a fuzz program that runs without the private folder, so the checks its inputs provoke
// go to the crash log under the home of whoever runs the suite.
TEST(FuzzReplay, FailedChecksStayInTheProgramsOwnFolder) {
    // The input provokes a line: here, in this program's own folder.
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(kRefused.data()), kRefused.size());
    ASSERT_NE(test_support::CrashLog().find("Assertion Failed"), std::string::npos) << test_support::CrashLog();

    const fs::path folder = test_support::TempFolder("fuzz-replay-");
    ASSERT_FALSE(folder.empty());
    fs::create_directory(folder / "home");
    fs::create_directory(folder / "corpus");
    std::ofstream(folder / "corpus" / "refused", std::ios::binary) << kRefused;
    // The program finds the state folder through HOME where XDG_STATE_HOME is not set, as in a
    // user's session; its mutations left out, it replays the one input.
    const std::string log = (folder / "output").string();
    const pid_t pid = test_support::StartProgram(
        {(fs::read_symlink("/proc/self/exe").parent_path() / "f4v_container_fuzz").string(), (folder / "corpus").string()},
        log, {"HOME=" + (folder / "home").string(), "HALVANE_FUZZ_RUNS=0"}, {"XDG_STATE_HOME"});
    ASSERT_GT(pid, 0);
    const int code = test_support::ExitCodeWithin(pid, 60);
    std::ifstream in(log);
    const std::string said(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(code, 0) << said;
    EXPECT_EQ(said, "1 seeds, 0 mutations: no fault\n");

    std::string left;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "home")) left += entry.path().string() + "\n";
    EXPECT_EQ(left, "");
    fs::remove_all(folder);
}

}  // namespace
