// Halvane's reports: lines for the log panel and the session log file, the message box and its
// three kinds, the log file that cannot be made, lines from several threads, and the log panel's
// switch and folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/occurrences.h"
#include "desktop/session/encoding_log.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/dialogs/error_dlg_box.h"
#include "desktop/shell_fixture.h"

using test_support::RunEventsUntil;
using test_support::ScriptedModals;

namespace {

namespace fs = std::filesystem;

// The text of a UTF-16 little-endian file.
std::wstring ReadUtf16(const fs::path& path) {
    // Binary mode keeps the bytes as they are on disk, so a carriage return is still there for the
    // tests that look for one.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring text;
    // Each pair of bytes gives one character, low byte first: 0x54 0x00 becomes 'T'. The bound i +
    // 1 leaves out an odd last byte, and a file that is empty or cannot be opened gives an empty
    // text. A byte order mark would stay as the first character.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(wchar_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
    return text;
}

// The .log files lying directly in `folder`, in no particular order. The error code keeps a folder
// that cannot be read from throwing; the list is then empty, just as for a folder without logs.
std::vector<fs::path> LogFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".log") files.push_back(entry.path());
    return files;
}


// Shared ground for the log tests: StartLogging opens the log, then FileText and PanelText read
// back the two places a line can reach, so a test can compare them.
class LogTest : public test_support::ShellFixture {
protected:
    // Starts the program with its log file open in a fresh folder.
    CTidewellDlg& StartLogging() {
        CTidewellDlg& dlg = Start();
        m_logDir = fs::path(m_home) / "logs";
        // The folder has to exist before LogInit, which fails on a missing one instead of making
        // it.
        fs::create_directories(m_logDir);
        dlg.TabLog()->SetLogDir(m_logDir.wstring());
        dlg.TabLog()->SetLogToFileChecked(true);
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and this method
        // has to return a reference.
        EXPECT_TRUE(dlg.LogInit());
        return dlg;
    }
    // Empty unless the folder holds exactly one log file, so a second file opened by mistake makes
    // the callers' counts fail instead of being passed over.
    std::wstring FileText() {
        auto files = LogFiles(m_logDir);
        return files.size() == 1 ? ReadUtf16(files[0]) : L"";
    }
    // Pending events run first, so that text still queued for the panel is in the view before it
    // is read.
    std::wstring PanelText() {
        QCoreApplication::processEvents();
        return mrkutils::ConvertToWstring(m_dlg->TabLog()->LogView()->GetText());
    }
    // Set by StartLogging; it stays empty in a test that calls Start alone.
    fs::path m_logDir;
};

TEST_F(LogTest, MessageBoxesLogTitleAndTextJoinedByAColonOrABlank) {
    CTidewellDlg& dlg = StartLogging();
    ScriptedModals modals;
    modals.Then(1);
    modals.Then(1);
    EXPECT_EQ(dlg.ErrorDialog(L"Title", L"text one", true, true, 5, true), 1);
    // The %s has to come out unchanged in both the box and the log, which shows that the text is
    // not used as a format string.
    dlg.OnErrorDialog(L"Engine", L"text %s two", true, true, 6);
    ASSERT_EQ(modals.seen.size(), 2u);
    EXPECT_EQ(modals.seen[0].title, u"Title");
    EXPECT_EQ(modals.seen[1].text, u"text %s two");
    // The Engine line is logged last, so once the panel shows it the Title line should be there
    // too.
    RunEventsUntil([&] { return test_support::Occurrences(PanelText(), L"Engine") == 1; });
    for (const std::wstring& text : {FileText(), PanelText()}) {
        // The file ends a line with \r\n while the panel may use \n alone. One place cannot match
        // both patterns, so the sum counts each line once.
        EXPECT_EQ(test_support::Occurrences(text, L"Title:text one\r\n") + test_support::Occurrences(text, L"Title:text one\n"), 1u);
        EXPECT_EQ(test_support::Occurrences(text, L"Engine text %s two"), 1u);
    }
    // Each file line carries one time stamp.
    EXPECT_TRUE(std::regex_search(FileText(), std::wregex(L"\\d\\d:\\d\\d:\\d\\d : Title:text one\r\n")));
}

TEST_F(LogTest, AStampedLineIsNotStampedAgainAndReachesPanelAndFileOnce) {
    CTidewellDlg& dlg = StartLogging();
    const std::wstring line = CTidewellDlg::TimeStamp() + L"stamped line";
    dlg.LogString(line, true);
    dlg.LogString(L"plain line", false);
    ASSERT_TRUE(RunEventsUntil([&] { return test_support::Occurrences(PanelText(), L"plain line") == 1; }));
    EXPECT_EQ(test_support::Occurrences(FileText(), line + L"\r\n"), 1u);
    // Excluding \r between the two stamps keeps the match within one line; otherwise the stamps of
    // two neighbouring lines would match.
    EXPECT_FALSE(std::regex_search(FileText(), std::wregex(L"\\d\\d:\\d\\d:\\d\\d : [^\r]*\\d\\d:\\d\\d:\\d\\d : ")))
        << "a line with two stamps";
    EXPECT_EQ(test_support::Occurrences(PanelText(), line), 1u);
    EXPECT_EQ(test_support::Occurrences(PanelText(), L" : plain line"), 1u);
}

TEST_F(LogTest, MessageBoxKindsPlaceTheirButtonsAndYesAnswersOne) {
    Start();
    struct Case {
        int type;
        bool cancelShown;
        QString ok, cancel;
    };
    for (const Case& c : {Case{5, false, "OK", "Cancel"}, Case{6, false, "OK", "Cancel"}, Case{18, true, "YES", "NO"}}) {
        // Made anew for each kind: its destructor takes the hook away and fails the test if the
        // box never asked for its answer.
        ScriptedModals modals;
        QRect okPlace, cancelPlace;
        modals.Then([&](mrkui::ui::ModalRequest& request) {
            auto* ok = request.dialog->findChild<QAbstractButton*>("ok_btn");
            auto* cancel = request.dialog->findChild<QAbstractButton*>("cancel_btn");
            EXPECT_EQ(ok->text(), c.ok);
            // isHidden tells whether the button itself was hidden; isVisible would also be false
            // whenever the dialog is not on the screen.
            EXPECT_EQ(!cancel->isHidden(), c.cancelShown);
            if (c.cancelShown) {
                EXPECT_EQ(cancel->text(), c.cancel);
            }
            okPlace = ok->geometry();
            cancelPlace = cancel->geometry();
            // A real click lets the dialog set its own result, which is then turned into the
            // hook's answer: 1 for Accepted, 0 for anything else.
            ok->click();
            return request.dialog->result() == QDialog::Accepted ? 1 : 0;
        });
        EXPECT_EQ(m_dlg->ErrorDialog(L"Question", L"Text", false, false, c.type, true), 1) << c.type;
        if (c.type & ErrorDlgBox::kYesNo) {
            // YES sits where the layout puts Cancel, NO where it puts OK.
            EXPECT_GT(okPlace.left(), cancelPlace.left());
        } else {
            EXPECT_EQ(okPlace.left(), 184);
        }
    }
    // NO answers something other than 1.
    ScriptedModals modals;
    modals.Then([](mrkui::ui::ModalRequest& request) {
        request.dialog->findChild<QAbstractButton*>("cancel_btn")->click();
        return request.dialog->result() == QDialog::Accepted ? 1 : 0;
    });
    EXPECT_NE(m_dlg->ErrorDialog(L"Question", L"Text", false, false, 18, true), 1);
}

TEST_F(LogTest, AMissingLogFolderSwitchesLoggingToAFileOffAndThePanelGoesOn) {
    CTidewellDlg& dlg = Start();
    dlg.TabLog()->SetLogDir((fs::path(m_home) / "missing" / "deeper").wstring());
    dlg.TabLog()->SetLogToFileChecked(true);
    ScriptedModals modals;
    modals.Then(1);
    EXPECT_FALSE(dlg.LogInit());
    ASSERT_EQ(modals.seen.size(), 1u);
    EXPECT_EQ(modals.seen[0].title, u"Log file cannot be created.");
    // The failed LogInit has cleared the tick itself, so later lines do not try the file again.
    EXPECT_FALSE(dlg.TabLog()->LogToFile());
    EXPECT_FALSE(dlg.IsLogOpen());
    dlg.LogString(L"still shown", false);
    EXPECT_TRUE(RunEventsUntil([&] {
        QCoreApplication::processEvents();
        return test_support::Occurrences(mrkutils::ConvertToWstring(dlg.TabLog()->LogView()->GetText()), L"still shown") == 1;
    }));
}

TEST(LogWithoutPanelTest, LogToFileBeforeTheLogPanelExistsFails) {
    test_support::QtApp();
    // Declared before the dialog and so destroyed after it, since the dialog is given this core's
    // factory and destroyer.
    test_support::FakeCore core;
    CTidewellDlg dlg(L"", {core.Factory(), core.Destroyer()});
    // The top bit of the value marks it as a failure HRESULT.
    EXPECT_EQ(dlg.LogToFile(L"early", false), HRESULT(0x80000008));
}

TEST_F(LogTest, LinesFromFourThreadsNeverInterleave) {
    CTidewellDlg& dlg = StartLogging();
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    // `t` is captured by value, as the loop changes it while the threads run. Each thread fills
    // its lines with its own letter, thread 2 with 64 times 'c', so a mixed line shows.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                dlg.LogToFile(L"thread" + std::to_wstring(t) + L" line" + std::to_wstring(i) + L" " +
                                  std::wstring(64, L'a' + t),
                              false);
        });
    for (auto& thread : threads) thread.join();
    // Closed before reading, so that the file is complete.
    dlg.LogClose();
    const std::wstring text = FileText();
    // getline removes the \n but leaves the \r, which the pattern therefore has to end with.
    const std::wregex whole(L".* : thread(\\d) line(\\d+) ([a-d]{64})\r");
    std::vector<int> next(4, 0);
    size_t lines = 0;
    std::wistringstream in(text);
    for (std::wstring line; std::getline(in, line);) {
        std::wsmatch m;
        // Only the lines the threads wrote: the log also names its file, whose path may hold "thread".
        if (line.find(L" : thread") == std::wstring::npos) continue;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << std::string(line.begin(), line.end());
        const int t = std::stoi(m[1].str());
        // Threads may alternate in any order, but each one's own lines must come as 0, 1, 2 and so
        // on, with none lost or doubled.
        EXPECT_EQ(std::stoi(m[2].str()), next[t]++);
        EXPECT_EQ(m[3].str(), std::wstring(64, L'a' + t));
        ++lines;
    }
    EXPECT_EQ(lines, size_t(4 * kLines));
}

// The same fixture under a second suite name, which groups the panel's tests apart.
class LogPanelTest : public LogTest {};

TEST_F(LogPanelTest, FolderChoicesReopenOnlyWhenTheyMust) {
    CTidewellDlg& dlg = StartLogging();
    CEncodingLog& panel = *dlg.TabLog();
    // Picks `folder` in the panel's folder dialog. Just one answer is scripted, so any message box
    // that follows the choice fails the test as an unanswered modal.
    auto choose = [&](const fs::path& folder) {
        ScriptedModals modals;
        modals.Then([&](mrkui::ui::ModalRequest& request) {
            EXPECT_EQ(request.kind, mrkui::ui::ModalRequest::kFolder);
            EXPECT_EQ(request.title, u"Select a directory for encoding log files");
            // The picked folder goes back through the request's path; the returned 1 accepts it.
            request.path = mrkutils::ConvertToUTF16(folder.wstring());
            return 1;
        });
        panel.OnBnClickedLogDirectory();
    };
    // The same folder: the open file stays, no new one.
    choose(m_logDir);
    EXPECT_TRUE(dlg.IsLogOpen());
    EXPECT_EQ(LogFiles(m_logDir).size(), 1u);

    // Unticked, a new folder closes the file and opens none; it is shown.
    QTest::mouseClick(panel.LogView()->parentWidget()->parentWidget()->findChild<QAbstractButton*>("log_to_file_check"),
                      Qt::LeftButton, {}, QPoint(8, 10));
    EXPECT_FALSE(panel.LogToFile());
    EXPECT_TRUE(dlg.IsLogOpen()) << "clearing the box keeps the file open";
    const fs::path second = fs::path(m_home) / "second";
    fs::create_directories(second);
    choose(second);
    EXPECT_FALSE(dlg.IsLogOpen());
    EXPECT_TRUE(LogFiles(second).empty());
    EXPECT_EQ(panel.GetLogDir(), second.wstring());

    // Ticking with no open file starts one in the new folder.
    QTest::mouseClick(panel.LogView()->parentWidget()->parentWidget()->findChild<QAbstractButton*>("log_to_file_check"),
                      Qt::LeftButton, {}, QPoint(8, 10));
    EXPECT_TRUE(panel.LogToFile());
    EXPECT_TRUE(dlg.IsLogOpen());
    EXPECT_EQ(LogFiles(second).size(), 1u);

    // An unusable folder: both messages, and the former folder is kept.
    ScriptedModals modals;
    // Scripted here and not through `choose`, because three modals come: the folder dialog, then
    // the two messages answered below. Neither level of the folder exists.
    modals.Then([&](mrkui::ui::ModalRequest& request) {
        request.path = mrkutils::ConvertToUTF16((fs::path(m_home) / "nowhere" / "x").wstring());
        return 1;
    });
    modals.Then(1);
    modals.Then(1);
    panel.OnBnClickedLogDirectory();
    ASSERT_EQ(modals.seen.size(), 3u);
    EXPECT_EQ(modals.seen[1].title, u"Log file cannot be created.");
    EXPECT_EQ(modals.seen[2].title, u"Problem writing log file");
    EXPECT_EQ(panel.GetLogDir(), second.wstring());
    EXPECT_FALSE(panel.LogToFile());
}

}  // namespace
