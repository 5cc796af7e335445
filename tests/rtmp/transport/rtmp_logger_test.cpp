// The RTMP log end to end: a probe program runs from a made-up installation folder with component
// logs switched on, and the test reads "rtmp/rtmplog.txt" in the run's stats folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/private_test_folder.h"

namespace fs = std::filesystem;

namespace {

// Catches a log written under another name or folder, or a writer that never logs completions.
TEST(RtmpLog, CompletedMessagesReachRtmplog) {
    fs::path root = test_support::TempFolder("halvane-rtmplog-");
    ASSERT_FALSE(root.empty());
    fs::create_directories(root / "inst/bin");
    fs::create_directories(root / "inst/conf");
    fs::create_directories(root / "home/.config");
    fs::create_directories(root / "logs");
    // A copy, not a link: the program finds its installation through /proc/self/exe.
    fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "rtmp_log_probe", root / "inst/bin/rtmp_log_probe");
    std::ofstream(root / "inst/conf/config.xml")
        << "<halvane_config><logs><enable>true</enable><path>" << (root / "logs").string() << "</path></logs></halvane_config>";
    std::string cmd = "HOME='" + (root / "home").string() + "' XDG_CONFIG_HOME='" + (root / "home/.config").string() + "' '" +
                      (root / "inst/bin/rtmp_log_probe").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);  // the log was open

    fs::path file;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "logs", ec))
        if (e.path().filename().string().rfind("stats_", 0) == 0) file = e.path() / "rtmp" / "rtmplog.txt";
    ASSERT_TRUE(fs::exists(file)) << file;
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 2) text += bytes[i];  // ASCII kept as UTF-16
    EXPECT_NE(text.find("QBMessage completed type=9 time=40 length=10"), std::string::npos) << text;
    fs::remove_all(root, ec);
}

}  // namespace
