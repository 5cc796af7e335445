// The session log: header and lines byte for byte, moving an older log aside, the numbered name
// when it cannot be moved, and the log file name.
#include "settings/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "base/files/file_system.h"
#include "base/text/text_conversion.h"
#include "settings/file_utils.h"
#include "settings/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using settings_test::Put;
using settings_test::Slurp;

std::string Utf16(const std::wstring& text) { return PlatformStringConversion::UTF32ToUTF16LEBytes(text); }

using LogFileTest = TempFolderTest;

}  // namespace

// Catches: a byte-order mark, LF-only lines, a header that differs from the fixture, a log readable
// by others.
TEST_F(LogFileTest, NewLogStartsWithTheHeaderInUtf16) {
    const fs::path path = dir / "session.log";
    CLogFile log;
    std::wstring notice = L"untouched";
    ASSERT_TRUE(log.Open(path.wstring(), notice));
    EXPECT_EQ(notice, L"untouched");
    TWCore::FileUtils::LogHeader(log.File());
    log.Write(L"Thu Dec 31 2009 23:59:59 : Encoding started\r\n");
    log.Write(L"\U0001F600\r\n");
    log.Close();

    std::string expected = Slurp(fs::path(HALVANE_TEST_DATA) / "settings/session_log_header.utf16le");
    ASSERT_FALSE(expected.empty());
    std::wstring program;
    ASSERT_TRUE(PlatformFileManager::DirGetModuleFilePath(program));
    const std::string placeholder = Utf16(L"@PROGRAM@");
    const size_t at = expected.find(placeholder);
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, placeholder.size(), Utf16(program));
    expected += Utf16(L"Thu Dec 31 2009 23:59:59 : Encoding started\r\n");
    expected += std::string("\x3D\xD8\x00\xDE\r\0\n\0", 8);
    EXPECT_EQ(Slurp(path), expected);

    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Catches: an older log overwritten, the number put into a folder name, and a link at the log's
// name followed into another file.
TEST_F(LogFileTest, OlderLogsAreMovedToTheFirstFreeNumber) {
    Put(dir / "a.log", "old");
    Put(dir / "a.0.log", "older");
    CLogFile log;
    std::wstring notice;
    ASSERT_TRUE(log.Open((dir / "a.log").wstring(), notice));
    EXPECT_EQ(notice, L"Renaming existing file from " + (dir / "a.log").wstring() + L" to " +
                          (dir / "a.1.log").wstring());
    log.Write(L"x");
    log.Close();
    EXPECT_EQ(Slurp(dir / "a.1.log"), "old");
    EXPECT_EQ(Slurp(dir / "a.0.log"), "older");
    EXPECT_EQ(Slurp(dir / "a.log"), std::string("x\0", 2));

    fs::create_directories(dir / "logs.d");
    Put(dir / "logs.d/session", "old");
    ASSERT_TRUE(log.Open((dir / "logs.d/session").wstring(), notice));
    log.Close();
    EXPECT_EQ(Slurp(dir / "logs.d/session.0"), "old");
    EXPECT_FALSE(fs::exists(dir / "logs.0.d"));

    Put(dir / "target", "keep");
    fs::create_symlink(dir / "target", dir / "linked.log");
    ASSERT_TRUE(log.Open((dir / "linked.log").wstring(), notice));
    log.Write(L"y");
    log.Close();
    EXPECT_TRUE(fs::is_symlink(dir / "linked.0.log"));
    EXPECT_FALSE(fs::is_symlink(dir / "linked.log"));
    EXPECT_EQ(Slurp(dir / "target"), "keep");
}

// Catches: a log written over a file another program holds, or a failed move reported as done.
TEST_F(LogFileTest, OlderLogThatCannotMoveKeepsItsPlace) {
    Put(dir / "a.log", "held");
    CLogFile log([](const std::wstring&, const std::wstring&) { return false; });
    std::wstring notice;
    ASSERT_TRUE(log.Open((dir / "a.log").wstring(), notice));
    EXPECT_EQ(notice, L"File " + (dir / "a.log").wstring() + L" is used by another process. Writing logs in file " +
                          (dir / "a.0.log").wstring());
    log.Write(L"new");
    log.Close();
    EXPECT_EQ(Slurp(dir / "a.log"), "held");
    EXPECT_EQ(Slurp(dir / "a.0.log"), std::string("n\0e\0w\0", 6));
}

// Catches: writes before Open or after Close reaching a file, and a log made in a missing folder.
TEST_F(LogFileTest, ClosedLogWritesNothing) {
    CLogFile log;
    log.Write(L"lost");
    std::wstring notice;
    EXPECT_FALSE(log.Open((dir / "missing/a.log").wstring(), notice));
    EXPECT_FALSE(log.Open(L"", notice));
    log.Write(L"lost");
    ASSERT_TRUE(log.Open((dir / "b.log").wstring(), notice));
    log.Write(L"ok");
    log.Close();
    log.Write(L"late");
    log.Close();
    EXPECT_EQ(Slurp(dir / "b.log"), std::string("o\0k\0", 4));
}

// Catches: a session that cannot start because another one, started in the same second, took its
// log's name between the look and the creation, and two sessions writing into one file. Every round
// starts several logs of one name at once, half of them over an older log.
TEST_F(LogFileTest, LogsOpenedAtOnceUnderOneNameEachGetAFileOfTheirOwn) {
    constexpr int kSessions = 6;
    constexpr int kRounds = 150;
    constexpr int kLines = 3;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path folder = dir / std::to_string(round);
        fs::create_directories(folder);
        const bool older = round % 2 == 1;
        if (older) Put(folder / "kaze_session.log", "older");
        const std::wstring path = (folder / "kaze_session.log").wstring();
        std::barrier start(kSessions);
        std::vector<int> opened(kSessions, 0);
        std::vector<std::thread> sessions;
        for (int s = 0; s < kSessions; ++s)
            sessions.emplace_back([&, s] {
                CLogFile log;
                std::wstring notice;
                start.arrive_and_wait();
                opened[size_t(s)] = log.Open(path, notice);
                for (int line = 0; line < kLines; ++line)
                    log.Write(L"session " + std::to_wstring(s) + L" line " + std::to_wstring(line) + L"\r\n");
            });
        for (auto& t : sessions) t.join();
        ASSERT_EQ(std::count(opened.begin(), opened.end(), 1), kSessions) << "round " << round;

        // One file a session, holding all its lines and nothing else; the older log kept whole.
        std::vector<std::string> contents;
        for (const auto& entry : fs::directory_iterator(folder)) contents.push_back(Slurp(entry.path()));
        ASSERT_EQ(contents.size(), size_t(kSessions + (older ? 1 : 0))) << "round " << round;
        std::sort(contents.begin(), contents.end());
        std::vector<std::string> expected;
        for (int s = 0; s < kSessions; ++s) {
            std::wstring text;
            for (int line = 0; line < kLines; ++line)
                text += L"session " + std::to_wstring(s) + L" line " + std::to_wstring(line) + L"\r\n";
            expected.push_back(Utf16(text));
        }
        if (older) expected.push_back("older");
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(contents, expected) << "round " << round;
    }
}

TEST(LogFileNameTest, NameFromTheLocalTime) {
    std::tm t{};
    t.tm_year = 2009 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    TWCore::FileUtils::WString path;
    TWCore::FileUtils::LogFileName(TWCore::FileUtils::WString(L"/logs/"), path, t);
    EXPECT_EQ(path, L"/logs/kaze_session_20091231_235959.log");
    t.tm_year = 2010 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    TWCore::FileUtils::LogFileName(TWCore::FileUtils::WString(L""), path, t);
    EXPECT_EQ(path, L"kaze_session_20100305_140709.log");
}
