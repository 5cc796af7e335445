// CIOStream end to end: a probe program runs from a made-up installation folder whose
// conf/config.xml switches logs on or off; the test reads the files it leaves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/private_test_folder.h"

namespace fs = std::filesystem;

namespace {

class IoStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_support::TempFolder("halvane-logs-");
        ASSERT_FALSE(root.empty());
        fs::create_directories(root / "inst/bin");
        fs::create_directories(root / "inst/conf");
        fs::create_directories(root / "home/Videos");
        fs::create_directories(root / "home/.config");
        // A copy, not a link: the program finds its folder through /proc/self/exe.
        fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "io_stream_probe", root / "inst/bin/io_stream_probe");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void config(const std::string& xml) { std::ofstream(root / "inst/conf/config.xml") << xml; }

    std::string runProbe(int lines, const std::string& mode = "") {
        const std::string cmd = "HOME='" + (root / "home").string() + "' XDG_CONFIG_HOME='" + (root / "home/.config").string() +
                                "' '" + (root / "inst/bin/io_stream_probe").string() + "' " + std::to_string(lines) + " " + mode;
        FILE* p = ::popen(cmd.c_str(), "r");
        EXPECT_NE(p, nullptr);
        std::string out;
        char buf[256];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        EXPECT_EQ(::pclose(p), 0);
        return out;
    }

    // The one stats folder of the run under `base`, or an empty path.
    static fs::path statsFolder(const fs::path& base) {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(base))
            if (e.path().filename().string().rfind("stats_", 0) == 0) found.push_back(e.path());
        EXPECT_LE(found.size(), 1u);
        return found.empty() ? fs::path() : found[0];
    }

    // A UTF-16 LE log file as ASCII lines (each keeps its CR LF).
    static std::vector<std::string> lines(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.size() % 2, 0u);
        std::vector<std::string> out(1);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            EXPECT_EQ(bytes[i + 1], '\0') << "ASCII text as UTF-16 LE";
            out.back() += bytes[i];
            if (bytes[i] == '\n' && i >= 2 && bytes[i - 2] == '\r') out.emplace_back();
        }
        if (out.back().empty()) out.pop_back();
        return out;
    }

    fs::path root;
};

// Whether `text` starts with `shape`: A an upper-case letter, a a lower-case one, 9 a digit,
// # a digit or a blank, anything else itself.
bool startsWithShape(const std::string& text, const std::string& shape) {
    if (text.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (shape[i]) {
            case 'A': if (!std::isupper(c)) return false; break;
            case 'a': if (!std::islower(c)) return false; break;
            case '9': if (!std::isdigit(c)) return false; break;
            case '#': if (!std::isdigit(c) && c != ' ') return false; break;
            default: if (static_cast<char>(c) != shape[i]) return false; break;
        }
    }
    return true;
}

// Local time, milliseconds right-aligned in three places, " :".
const std::string kStamp = "Aaa Aaa 99 99:99:99.##9 :";

const char* kOn = "<halvane_config><logs><enable>true</enable><path>%s</path></logs></halvane_config>";

std::string onConfig(const std::string& path) {
    char buf[512];
    std::snprintf(buf, sizeof buf, kOn, path.c_str());
    return buf;
}

}  // namespace

// Logs stay off unless the configuration says exactly "true"; nothing is created then.
TEST_F(IoStreamTest, OffForMissingOrWrongConfiguration) {
    struct Case {
        const char* what;
        const char* xml;  // null: no file at all
    };
    const Case cases[] = {
        {"no configuration file", nullptr},
        {"foreign root", "<other_config><logs><enable>true</enable></logs></other_config>"},
        {"capitalised True", "<halvane_config><logs><enable>True</enable></logs></halvane_config>"},
        {"false", "<halvane_config><logs><enable>false</enable></logs></halvane_config>"},
        {"no logs section", "<halvane_config><enable>true</enable></halvane_config>"},
        {"unfinished document", "<halvane_config><logs><enable>true</enable></logs>"},
    };
    for (const auto& c : cases) {
        fs::remove(root / "inst/conf/config.xml");
        if (c.xml) config(c.xml);
        EXPECT_EQ(runProbe(3), "0 0\n") << c.what;
        EXPECT_TRUE(fs::is_empty(root / "home/Videos")) << c.what;
    }
}

// The line format, the 511-character cut, one stats folder per run and the movies-folder
// fallback when the configured path does not exist.
TEST_F(IoStreamTest, LinesAndFolders) {
    config(onConfig((root / "missing").string()));
    EXPECT_EQ(runProbe(2), "1 1\n");
    const fs::path stats = statsFolder(root / "home/Videos");
    ASSERT_FALSE(stats.empty());
    EXPECT_TRUE(startsWithShape(stats.filename().string(), "stats_99999999_999999"));
    EXPECT_EQ(stats.filename().string().size(), 21u);

    const auto graph = lines(stats / "Graph/graphmanager.txt");
    ASSERT_EQ(graph.size(), 2u);
    ASSERT_TRUE(startsWithShape(graph[0], kStamp)) << graph[0];
    EXPECT_EQ(graph[0].substr(kStamp.size()), "line 0\r\n") << "no blank after the colon";
    EXPECT_EQ(graph[1].substr(kStamp.size()), "line 1\r\n");

    const auto resize = lines(stats / "Video/Resize/resize.txt");  // same stats folder
    ASSERT_EQ(resize.size(), 2u);
    EXPECT_EQ(resize[0].size(), 511u + 2) << "prefix and text cut to 511, then CR LF";
    EXPECT_EQ(resize[0].substr(resize[0].size() - 3), "x\r\n");
    ASSERT_TRUE(startsWithShape(resize[1], kStamp + "scope = 9.999999 Secs\n\r\n")) << resize[1];
    EXPECT_EQ(resize[1].size(), kStamp.size() + 24);
    EXPECT_FALSE(fs::exists(root / "missing"));
}

// The 15,001st line ends the first file with "Closing file" and starts graphmanager00000.txt.
TEST_F(IoStreamTest, RolloverAfter15000Lines) {
    fs::create_directories(root / "logs");
    config(onConfig((root / "logs").string()));
    EXPECT_EQ(runProbe(15001), "1 1\n");
    const fs::path stats = statsFolder(root / "logs");
    ASSERT_FALSE(stats.empty()) << "the configured folder is used when it exists";
    EXPECT_TRUE(fs::is_empty(root / "home/Videos"));

    const auto first = lines(stats / "Graph/graphmanager.txt");
    ASSERT_EQ(first.size(), 15001u);
    EXPECT_NE(first[14999].find(":line 14999\r\n"), std::string::npos);
    EXPECT_EQ(first[15000], "Closing file\r\n");
    const auto second = lines(stats / "Graph/graphmanager00000.txt");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].find(":line 15000\r\n"), std::string::npos);
}

// The configuration is read once per run: switching it off on disk does not close later logs.
TEST_F(IoStreamTest, ConfigurationReadOncePerRun) {
    config(onConfig(""));
    EXPECT_EQ(runProbe(1, "reread"), "1 1\n");
    EXPECT_EQ(runProbe(1), "0 0\n") << "a new run reads the changed file";
}

// Logs opened at the same moment from several threads share one stats folder and all open; one
// log written from several threads keeps every line whole.
TEST_F(IoStreamTest, FirstLogsFromManyThreads) {
    config(onConfig(""));
    EXPECT_EQ(runProbe(0, "threads"), "1 1 8\n");
    const fs::path stats = statsFolder(root / "home/Videos");
    ASSERT_FALSE(stats.empty());
    for (int i = 0; i < 8; ++i) {
        const auto mux = lines(stats / ("Muxer/Mux[" + std::to_string(i) + "]/FlvMuxOut.txt"));
        ASSERT_EQ(mux.size(), 1u) << i;
        EXPECT_NE(mux[0].find(":mux " + std::to_string(i) + "\r\n"), std::string::npos);
    }
    const auto graph = lines(stats / "Graph/graphmanager.txt");
    ASSERT_EQ(graph.size(), 800u);
    for (const auto& line : graph) {
        EXPECT_TRUE(startsWithShape(line, kStamp + "thread 9 line ")) << line;
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n") << line;
    }
}
