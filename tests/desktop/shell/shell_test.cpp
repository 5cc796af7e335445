// Halvane's application object and main window over the engine double: the command line, the
// window's size rules and placement, the tab area's toggle, the quit questions and the start-up
// profile written at exit.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text/text_conversion.h"
#include "common/fake_core.h"
#include "common/occurrences.h"
#include "common/refused_settings_folders.h"
#include "common/scoped_env.h"
#include "desktop/session/encoding_log.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/qt_test_support.h"
#include "desktop/shell_fixture.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/tidewell_dlg.h"
#include "platform/usage_report/usage_report.h"
#include "settings/startup_profile.h"
#include "settings/tidewell_utils.h"

using test_support::QtApp;
using test_support::ScopedEnv;
using test_support::ScriptedModals;

namespace {

TEST(HalvaneCommandLineTest, TheLastProfileOptionWinsInAnyCase) {
    struct Case {
        std::vector<const char*> args;
        std::wstring path;
    };
    const std::vector<Case> cases = {
        {{"halvane"}, L""},
        {{"halvane", "-psn_0_12345"}, L""},
        {{"halvane", "/p", "a.xml"}, L"a.xml"},
        {{"halvane", "/P", "caps.xml"}, L"caps.xml"},
        {{"halvane", "/p", "first.xml", "x", "/p", "second.xml"}, L"second.xml"},
        {{"halvane", "/p", "kept.xml", "/p"}, L"kept.xml"},
        {{"halvane", "/p", "\xC3\xA9t\xC3\xA9.xml"}, L"\u00e9t\u00e9.xml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfilePathFromArguments(int(c.args.size()), c.args.data()), c.path) << c.args.back();
}

class ShellTest : public test_support::ShellFixture {};

TEST_F(ShellTest, StartsTheEngineAndShowsTheWindowWithBothTabs) {
    CTidewellDlg& dlg = Start();
    EXPECT_EQ(m_core.Count(L"create"), 1);
    EXPECT_EQ(m_core.Count(L"TWInit"), 1);
    EXPECT_EQ(Window()->windowTitle(), "Halvane 3.1");
    ASSERT_TRUE(dlg.tab_container);
    ASSERT_EQ(dlg.tab_container->count(), 2);
    EXPECT_EQ(dlg.tab_container->tabText(0), "Encoding Options");
    EXPECT_EQ(dlg.tab_container->tabText(1), "Encoding Log");
    EXPECT_EQ(dlg.tab_container->GetFrontTabIndex(), 0);
    EXPECT_EQ(Window()->focusWidget(), dlg.start_btn.get());
    EXPECT_TRUE(dlg.startupDone);
    EXPECT_TRUE(dlg.GetTopLevelWindow()->GetNode()->HasTimer(CTidewellDlg::kStartupTimer));
    // The start-up timer's first tick ends it.
    ASSERT_TRUE(test_support::RunEventsUntil(
        [&] { return !dlg.GetTopLevelWindow()->GetNode()->HasTimer(CTidewellDlg::kStartupTimer); }));
    Finish();
    EXPECT_EQ(m_core.Count(L"destroy"), 1);
}

TEST_F(ShellTest, WindowKeepsItsMinimumSizeAndStartsInTheFirstMonitorsUsableArea) {
    CTidewellDlg& dlg = Start();
    const QRect usable = QGuiApplication::screens().first()->availableGeometry();
    const auto frame = dlg.GetTopLevelWindow()->GetFrameExtents();
    const int w = 1024, h = 760 + 15;
    const auto client = mrkui::utility::FitInUsableArea({usable.x(), usable.y(), usable.width(), usable.height()},
                                                        frame, w, h, 1024, 600);
    EXPECT_EQ(Window()->geometry(), QRect(client.left, client.top, client.width, client.height));
    // Where the area has room, the window is 15 taller than the layout, its frame inside the area.
    if (usable.height() >= h + frame.top + frame.bottom) {
        EXPECT_EQ(Window()->height(), h);
        EXPECT_GE(Window()->frameGeometry().top(), usable.top());
        EXPECT_LE(Window()->frameGeometry().bottom(), usable.bottom());
    }

    EXPECT_EQ(Window()->minimumSize(), QSize(1024, 600));
    EXPECT_EQ(Window()->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    ResizeTo(500, 300);
    EXPECT_GE(Window()->width(), 1024);
    EXPECT_GE(Window()->height(), 600);
    ResizeTo(1600, 1000);
    EXPECT_EQ(Window()->size(), QSize(1600, 1000));
}

TEST_F(ShellTest, HidingTheTabsMovesTheStatusRowUpAndTwoTogglesRestoreTheHeights) {
    CTidewellDlg& dlg = Start();
    ResizeTo(1200, 900);
    auto rect = [](auto& control) { return control->UI_GetLocalRectF(true); };
    const auto view = rect(dlg.tab_settings_view);
    const auto tabs = rect(dlg.tab_container);
    EXPECT_EQ(rect(dlg.enc_status_image).top - view.top, 389);
    EXPECT_EQ(view.left, (1200 - view.width) / 2);
    // The row follows: text, Start, Stop, DVR box and button keep their distances.
    EXPECT_EQ(rect(dlg.enc_status_text).left - rect(dlg.enc_status_image).left, 47);
    EXPECT_EQ(rect(dlg.start_btn).left - rect(dlg.enc_status_text).left, 296);
    EXPECT_EQ(rect(dlg.stop_btn).left - rect(dlg.start_btn).left, 148);
    EXPECT_EQ(rect(dlg.dvr_record_pause_btn).top - rect(dlg.dvr_chk).top, -3);

    QTest::mouseClick(dlg.showhide_btn.get(), Qt::LeftButton);
    EXPECT_FALSE(dlg.tabsShown);
    EXPECT_EQ(rect(dlg.tab_settings_view).height, view.height - 362);
    EXPECT_EQ(rect(dlg.tab_container).height, tabs.height - 362);
    ResizeTo(1300, 950);
    EXPECT_EQ(rect(dlg.enc_status_image).top - rect(dlg.tab_settings_view).top, 24);

    QTest::mouseClick(dlg.showhide_btn.get(), Qt::LeftButton);
    EXPECT_TRUE(dlg.tabsShown);
    EXPECT_EQ(rect(dlg.tab_settings_view).height, view.height);
    EXPECT_EQ(rect(dlg.tab_container).height, tabs.height);
    ResizeTo(1200, 900);
    EXPECT_EQ(rect(dlg.enc_status_image).top - rect(dlg.tab_settings_view).top, 389);
}

TEST_F(ShellTest, QuitAsksOnlyWhileEncodingAndNoKeepsTheProgram) {
    CTidewellDlg& dlg = Start();
    {
        ScriptedModals modals;  // previewing: nothing may be asked
        EXPECT_TRUE(dlg.DoAppCanQuit());
    }
    dlg.graphMode = 1;
    {
        ScriptedModals modals;
        modals.Then(0);
        EXPECT_FALSE(dlg.DoAppCanQuit());
        ASSERT_EQ(modals.seen.size(), 1u);
        EXPECT_EQ(modals.seen[0].title, u"Stop Encoding");
        EXPECT_EQ(modals.seen[0].text, u"Encoding will stop if you exit now. Are you sure you want to exit?");
        EXPECT_FALSE(dlg.quitConfirmed);
    }

    ASSERT_NE(dlg.TabSettings(), nullptr);
    dlg.TabSettings()->streamOn = true;
    dlg.TabSettings()->primaryUrl = u"rtmp://127.0.0.1/live";
    dlg.TabSettings()->backupUrl = u"rtmp://127.0.0.1/backup";
    dlg.streamNames = {L"one", L"two"};
    m_core.streamStates[{"rtmp://127.0.0.1/backup", "two"}] = 0;
    {
        ScriptedModals modals;
        modals.Then(0);
        modals.Then(1);
        EXPECT_FALSE(dlg.DoAppCanQuit());
        EXPECT_TRUE(dlg.DoAppCanQuit());
        ASSERT_EQ(modals.seen.size(), 2u);
        EXPECT_EQ(modals.seen[0].title, u"Stop Streaming");
        EXPECT_EQ(modals.seen[0].text, u"Streaming will stop if you exit now. Are you sure you want to exit?");
        EXPECT_TRUE(dlg.quitConfirmed);
    }
    ScriptedModals modals;  // confirmed once: never asked again
    EXPECT_TRUE(dlg.DoAppCanQuit());
}

TEST_F(ShellTest, ExitWritesTheStartupProfileForTheOwnerOnly) {
    Start();
    std::wstring path;
    TidewellUtils::GetDefaultProfileFilePath(path, false);
    const std::string file(path.begin(), path.end());
    EXPECT_FALSE(std::filesystem::exists(file));
    Finish();
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Catches: a file named with /p that is no profile (a text file given by mistake, XML of another
// root) replaced at exit by the settings, so the user's file is lost, or kept without a word in
// the session log; and a profile named with /p, or one that is not there yet, no longer written at
// exit.
TEST_F(ShellTest, ExitWritesANamedProfileOnlyWhereItWasReadAsOneOrWasNotThere) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: the file is not there at start
        bool writtenBack;
    };
    const Case cases[] = {
        {"notes.txt", "Shopping list\nmilk, bread\n", false},
        {"other.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist><item>a.flv</item></playlist>\n", false},
        {"mine.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<halvane_profile>\n</halvane_profile>\n", true},
        {"new.xml", std::nullopt, true},
    };
    // The profile as the program writes it: UTF-16 little-endian under its own root.
    const std::string written = PlatformStringConversion::UTF32ToUTF16LEBytes(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = m_home + "/" + c.name;
        if (c.bytes) std::ofstream(file, std::ios::binary) << *c.bytes;
        Start({m_core.Factory(), m_core.Destroyer()}, std::wstring(file.begin(), file.end()));
        Finish();
        std::ifstream in(file, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)), {});
        // The session logs (in the log folder, the home here) say so where the file was kept.
        std::string logs;
        for (const auto& entry : std::filesystem::directory_iterator(m_home))
            if (entry.path().extension() == ".log") {
                std::ifstream log(entry.path(), std::ios::binary);
                logs.append(std::istreambuf_iterator<char>(log), {});
            }
        const std::wstring kept = L"The session profile was not written to " + std::wstring(file.begin(), file.end()) + L":";
        EXPECT_EQ(logs.find(PlatformStringConversion::UTF32ToUTF16LEBytes(kept)) != std::string::npos, !c.writtenBack);
        if (c.writtenBack) {
            EXPECT_EQ(after.rfind(written, 0), 0u);
            EXPECT_NE(after.find(PlatformStringConversion::UTF32ToUTF16LEBytes(L"<halvane_profile>")), std::string::npos);
        } else {
            EXPECT_TRUE(after == *c.bytes) << "written over";
        }
    }
}

// Catches: a settings folder the user replaced with a link to a private folder of their own (as
// dotfile managers do) refused by the window, so the start-up profile kept there is never read nor
// written at exit.
TEST_F(ShellTest, ASettingsFolderReachedThroughTheUsersLinkIsUsed) {
    namespace fs = std::filesystem;
    const fs::path config = fs::path(m_home) / "config", dotfiles = fs::path(m_home) / "dotfiles";
    // The start-up made the maker's folder (the usage report's preferences): now the user's own copy.
    fs::create_directories(dotfiles);
    fs::rename(config / "Velkor", dotfiles / "Velkor");
    fs::create_directory_symlink(dotfiles / "Velkor", config / "Velkor");
    const fs::path startup = dotfiles / "Velkor" / "Halvane 3.1" / "startup.xml";
    std::ofstream(startup) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<halvane_profile><output><rtmp>"
                              "<url>rtmp://127.0.0.1/live</url><stream>linked-show</stream></rtmp></output>"
                              "</halvane_profile>\n";
    CTidewellDlg& dlg = Start();
    EXPECT_EQ(dlg.TabSettings()->streamName, u"linked-show");
    dlg.TabSettings()->stream_edit->SetText(u"changed-show");
    dlg.TabSettings()->UpdateData(true);
    Finish();
    EXPECT_TRUE(fs::is_symlink(config / "Velkor"));
    CStartupProfile written;
    written.Initialize(CStartupProfile::WString(startup.wstring()));
    CStartupProfile::WString title, text;
    ASSERT_GE(written.Read(title, text), 0);
    EXPECT_EQ(written.m_streamName, L"changed-show");
}

// Catches: a settings folder the window refuses (a group with another member may write to it; it
// belongs to another user, as after a run with sudo; another member of the configuration folder's
// group put a link there; the user's own link leads into a folder anyone may write) used, refused
// without a word in the log panel and the session log, or named again at the start-up's second lookup; an empty box at
// start for the start-up profile that has no path; and an end line that names no file ("could not
// be written to .").
TEST_F(ShellTest, ARefusedSettingsFolderIsNamedInTheLogOnceWithItsReason) {
    namespace fs = std::filesystem;
    const fs::path maker = fs::path(m_home) / "config" / "Velkor", product = maker / "Halvane 3.1";
    // The session logs are UTF-16.
    const auto count = [](const std::string& bytes, const std::wstring& part) {
        return test_support::Occurrences(bytes, PlatformStringConversion::UTF32ToUTF16LEBytes(part));
    };
    const std::wstring end =
        L"The session profile could not be written to " + (product / "startup.xml").wstring() + L".";
    std::vector<std::string> notTried;
    for (const test_support::RefusedSettingsFolder& c : test_support::kRefusedSettingsFolders) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            notTried.push_back(c.what);
            continue;
        }
        for (const auto& entry : fs::directory_iterator(m_home))
            if (entry.path().extension() == ".log") fs::remove(entry.path());
        const std::string line = c.make(fs::path(m_home) / "config", fs::path(m_home) / "elsewhere");
        ASSERT_NE(line, "");
        const std::wstring named = PlatformStringConversion::PlatformUTF8ToUTF32(line);

        CTidewellDlg& dlg = Start();
        for (const auto& message : m_startupMessages) EXPECT_FALSE(message.title.empty()) << "a box naming nothing";
        {
            // The usage report's question, asked since its preferences cannot be read: the
            // start-up timer looks the folder up again.
            ScriptedModals modals;
            modals.Then(1);
            ASSERT_TRUE(test_support::RunEventsUntil(
                [&] { return !dlg.GetTopLevelWindow()->GetNode()->HasTimer(CTidewellDlg::kStartupTimer); }));
        }
        QCoreApplication::processEvents();
        const std::wstring panel = mrkutils::ConvertToWstring(dlg.TabLog()->LogView()->GetText());
        EXPECT_EQ(test_support::Occurrences(panel, named), 1u) << std::string(panel.begin(), panel.end());
        Finish();
        UTSetOptIn(0);  // asked again at the next start

        std::string logs;
        for (const auto& entry : fs::directory_iterator(m_home))
            if (entry.path().extension() == ".log") {
                std::ifstream log(entry.path(), std::ios::binary);
                logs.append(std::istreambuf_iterator<char>(log), {});
            }
        EXPECT_EQ(count(logs, named), 1u);
        EXPECT_EQ(count(logs, end), 1u);
        EXPECT_EQ(count(logs, L"written to ."), 0u);
        EXPECT_FALSE(fs::exists(product / "startup.xml"));
    }
    if (!notTried.empty())
        GTEST_SKIP() << "needs root, to give a folder or link to another user; not tried: "
                     << testing::PrintToString(notTried);
}

TEST_F(ShellTest, AFailedEngineCreationLeavesNoEngineAndTheProgramRuns) {
    int destroyed = 0;
    CTidewellDlg& dlg = Start({[](TWCore::ITidewellCore** core, TWCore::ITidewellCoreSink*) { *core = nullptr; },
                               [&](TWCore::ITidewellCore*) { ++destroyed; }});
    EXPECT_EQ(dlg.pCore, nullptr);
    EXPECT_EQ(dlg.GetStreamState(L"rtmp://x/y", L"s"), 1);
    dlg.graphMode = 1;
    ScriptedModals modals;
    modals.Then(1);
    EXPECT_TRUE(dlg.DoAppCanQuit());
    Finish();
    EXPECT_EQ(destroyed, 0);
}

TEST_F(ShellTest, AQuitSignalClosesTheOpenDialogAndEndsTheLoopWithoutAsking) {
    CTidewellDlg& dlg = Start();
    dlg.graphMode = 1;
    bool dialogEnded = false;
    QTimer::singleShot(0, [&] {
        QDialog dialog;
        // No hook: a real modal loop, which the signal must end.
        QTimer::singleShot(50, [] { ::kill(::getpid(), SIGTERM); });
        dialogEnded = mrkui::ui::RunModal(dialog) == 0;
    });
    dlg.RunEventLoop();
    EXPECT_TRUE(dialogEnded);
    EXPECT_TRUE(dlg.QuitBySignal());
    EXPECT_FALSE(dlg.quitConfirmed);
    Finish();
    EXPECT_EQ(m_core.Count(L"destroy"), 1);
}

}  // namespace

namespace {

TEST_F(ShellTest, NameTagsTakeThePanelsValuesAndNeverExpandTwice) {
    CTidewellDlg& dlg = Start();
    CTabSettings& panel = *dlg.TabSettings();
    const std::vector<CTabSettings::tBitrateSizeInfo> streams = {{true, u"500", 320, 240}, {true, u"1000", 640, 480}};
    panel.videoOn = panel.audioOn = true;
    panel.audioBitrate = u"64";
    panel.sampleRate = u"44100";
    struct Case {
        std::wstring text;
        unsigned long index;
        bool video, audio;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {L"live_%v_%i", 1, true, true, L"live_1000_2"},
        {L"live_%v_%i", 0, false, true, L"live_%v_1"},
        {L"%b", 0, true, true, L"564"},
        {L"%B", 0, true, false, L"500"},
        {L"%b", 0, false, true, L"64"},
        {L"%F-%f %A %s", 1, true, true, L"640x480-640x480 64 44100"},
        {L"%v", 5, true, true, L"%v"},  // no such stream
    };
    for (const Case& c : cases) {
        panel.videoOn = c.video;
        panel.audioOn = c.audio;
        EXPECT_EQ(dlg.ReplaceTags(c.text, c.index, streams), c.expected) << std::string(c.text.begin(), c.text.end());
    }
    // A value that holds a tag is not expanded again (and does not loop).
    const std::vector<CTabSettings::tBitrateSizeInfo> tricky = {{true, u"%v%v", 0, 0}};
    panel.videoOn = true;
    EXPECT_EQ(dlg.ReplaceTags(L"a%vb", 0, tricky), L"a%v%vb");
}

}  // namespace
