// The help client as its callers load it: by path, three entry points found by name, 0 for
// success; pages are plain names beside the library, and the page goes to xdg-open on PATH.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/proc_stat_reading.h"
#include "common/scoped_env.h"

namespace {

class HelpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = std::string(std::getenv("HALVANE_BINARY_DIR")) +
                                 "/Frameworks/HalvaneHelp/libhalvanehelp.so";
        library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        initialize = reinterpret_cast<int (*)(const char*, const char*, int)>(dlsym(library, "HelpClientInitialize"));
        validate = reinterpret_cast<int (*)(const char*)>(dlsym(library, "HelpClientValidatePage"));
        display = reinterpret_cast<int (*)(const char*)>(dlsym(library, "HelpClientDisplayPage"));
        ASSERT_TRUE(initialize && validate && display);
        folder = std::filesystem::temp_directory_path() / ("halvane-help-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        if (library) dlclose(library);
        std::filesystem::remove_all(folder);
    }

    void* library = nullptr;
    int (*initialize)(const char*, const char*, int) = nullptr;
    int (*validate)(const char*) = nullptr;
    int (*display)(const char*) = nullptr;
    std::filesystem::path folder;
};

// Pages are checked by name: the home page is there, a missing one or a path is refused.
TEST_F(HelpClientTest, PagesAndOrder) {
    EXPECT_NE(validate("index"), 0);  // before the initialisation nothing answers 0
    ASSERT_EQ(initialize("Halvane/3.1", "en_US", 1), 0);
    EXPECT_EQ(validate("index"), 0);
    EXPECT_NE(validate("missing"), 0);
    EXPECT_NE(validate("../index"), 0);
    EXPECT_NE(validate(""), 0);
    EXPECT_NE(validate(nullptr), 0);
    EXPECT_NE(initialize(nullptr, "en_US", 1), 0);
}

// The page reaches xdg-open as one argument, at each call; without xdg-open the display call fails.
// Catches an opener left as the caller's child, a zombie once it has ended, one for every page a
// desktop session that runs for days opens.
TEST_F(HelpClientTest, DisplayThroughTheOpener) {
    const auto stub = folder / "xdg-open";
    const auto record = folder / "opened";
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
    chmod(stub.c_str(), 0755);
    ASSERT_EQ(initialize("Halvane/3.1", "en_US", 1), 0);
    const std::vector<pid_t> children = test_support::ChildrenOf(getpid());
    constexpr int kPages = 5;
    {
        test_support::ScopedEnv path("PATH", folder.c_str());
        for (int page = 0; page < kPages; ++page) ASSERT_EQ(display("index"), 0);
    }
    // The openers run on their own; wait for each one's whole line.
    std::string expected;
    for (int page = 0; page < kPages; ++page)
        expected += std::string(std::getenv("HALVANE_BINARY_DIR")) + "/Frameworks/HalvaneHelp/index.html\n";
    std::string opened;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (opened != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record);
        std::stringstream text;
        text << in.rdbuf();
        opened = text.str();
    }
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(test_support::ChildrenOf(getpid()), children);

    test_support::ScopedEnv empty("PATH", (folder / "none").c_str());
    EXPECT_EQ(display("index"), ENOENT);
    EXPECT_EQ(test_support::ChildrenOf(getpid()), children);
}

}  // namespace
