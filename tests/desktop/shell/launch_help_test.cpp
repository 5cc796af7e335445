// The help launcher against a stub help client and the real one in a made-up installation folder.
#include "desktop/shell/launch_help.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/private_test_folder.h"
#include "common/proc_stat_reading.h"
#include "common/scoped_env.h"

namespace fs = std::filesystem;

namespace {

class LaunchHelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_support::TempFolder("launch_help_");
        ASSERT_FALSE(root.empty());
        helpFolder = root / "Frameworks" / "HalvaneHelp";
        fs::create_directories(helpFolder);
        log = root / "calls.log";
    }
    void TearDown() override { fs::remove_all(root); }

    // Puts `library` in place as the help client, with `mode`.
    void Install(const char* library, mode_t mode = 0755) {
        const fs::path target = helpFolder / "libhalvanehelp.so";
        fs::copy_file(library, target, fs::copy_options::overwrite_existing);
        ASSERT_EQ(chmod(target.c_str(), mode), 0);
    }

    std::unique_ptr<CLaunchHelp> Launcher() {
        return std::make_unique<CLaunchHelp>(root.string(), [this](const std::wstring& title, const std::wstring& text) {
            std::lock_guard<std::mutex> g(lock);
            failures.push_back(title + L"|" + text);
        });
    }

    std::vector<std::string> Calls() const {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path root, helpFolder, log;
    std::mutex lock;
    std::vector<std::wstring> failures;
};

// No client: one message per request, with the fixed title and text naming the framework folder.
TEST_F(LaunchHelpTest, NoClientGivesOneMessagePerRequest) {
    auto launcher = Launcher();
    launcher->Launch();
    launcher->Launch();
    launcher->Close();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0],
              L"Error opening help|Error encountered while opening help. Please check if HalvaneHelp is present, your "
              L"internet connection is working, or try re-installing the application");
}

// An initialise failure calls neither other entry; a client others may write is never loaded.
TEST_F(LaunchHelpTest, FailuresStopEarly) {
    test_support::ScopedEnv logEnv("HELP_STUB_LOG", log.c_str());
    {
        test_support::ScopedEnv init("HELP_STUB_INIT", "7");
        Install(HELP_STUB_LIBRARY);
        auto launcher = Launcher();
        launcher->Launch();
        launcher->Close();
        EXPECT_EQ(Calls(), (std::vector<std::string>{"initialise begins", "initialise ends"}));
        EXPECT_EQ(failures.size(), 1u);
    }
    fs::remove(log);
    for (mode_t mode : {0775, 0757}) {
        Install(HELP_STUB_LIBRARY, mode);
        auto launcher = Launcher();
        launcher->Launch();
        launcher->Close();
        EXPECT_TRUE(Calls().empty()) << std::oct << mode;
    }
    EXPECT_EQ(failures.size(), 3u);

    // A link out of Frameworks/ is refused too.
    fs::remove(helpFolder / "libhalvanehelp.so");
    fs::copy_file(HELP_STUB_LIBRARY, root / "elsewhere.so");
    fs::create_symlink(root / "elsewhere.so", helpFolder / "libhalvanehelp.so");
    auto launcher = Launcher();
    launcher->Launch();
    launcher->Close();
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(failures.size(), 4u);
}

// A second request waits for the first pass to end; a good client shows the page without a message.
TEST_F(LaunchHelpTest, SecondRequestWaitsForTheFirst) {
    test_support::ScopedEnv logEnv("HELP_STUB_LOG", log.c_str());
    test_support::ScopedEnv slow("HELP_STUB_SLOW_MS", "150");
    Install(HELP_STUB_LIBRARY);
    auto launcher = Launcher();
    launcher->Launch();
    launcher->Launch();
    launcher->Close();
    const std::vector<std::string> pass = {"initialise begins", "initialise ends", "validate", "display"};
    std::vector<std::string> twice = pass;
    twice.insert(twice.end(), pass.begin(), pass.end());
    EXPECT_EQ(Calls(), twice);
    EXPECT_TRUE(failures.empty());
}

// The real client hands the local home page to the desktop's opener found on PATH, as one argument
// and without a shell between, and leaves no child behind in the desktop: an opener left as its
// child would stay there as a zombie once it had ended.
TEST_F(LaunchHelpTest, RealClientOpensTheLocalPage) {
    Install(HELP_CLIENT_LIBRARY);
    fs::copy_file(fs::path(HELP_CLIENT_LIBRARY).parent_path() / "index.html", helpFolder / "index.html");
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    const fs::path args = root / "opener-args";
    {
        std::ofstream opener(bin / "xdg-open");
        opener << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << args.string() << ".part\nmv "
               << args.string() << ".part " << args.string() << "\n";
    }
    ASSERT_EQ(chmod((bin / "xdg-open").c_str(), 0755), 0);
    const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    test_support::ScopedEnv pathEnv("PATH", path.c_str());
    const std::vector<pid_t> children = test_support::ChildrenOf(getpid());
    auto launcher = Launcher();
    launcher->Launch();
    launcher->Close();
    EXPECT_TRUE(failures.empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(args) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(args);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), (helpFolder / "index.html").string() + "\n");
    EXPECT_EQ(test_support::ChildrenOf(getpid()), children);
}

}  // namespace
