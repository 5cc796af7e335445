// The program's menus over the engine double: the items with their ids and shortcuts, which
// commands may run, the About box and the splash, help from the menu, the usage-report question at
// start-up and from the menu, and the device's settings page with its dialog.
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "desktop/shell/about_dialog.h"
#include "desktop/session/encoding_log.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/shell_fixture.h"
#include "platform/capture_devices/device_settings_presenter.h"

using test_support::RunEventsUntil;
using test_support::ScriptedModals;
using test_support::ScopedEnv;

namespace {

class MenusTest : public test_support::ShellFixture {
protected:
    QMenuBar* Bar() { return m_dlg->GetMenuBar(); }
    QAction* Command(int id) { return zep::uisupport::FindCommand(Bar(), id); }
    bool Enabled(int id) {
        bool enabled = false, checked = false;
        std::u16string text;
        m_dlg->DoCommandEnabled(id, enabled, checked, text);
        return enabled;
    }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
};

TEST_F(MenusTest, TheMenusCarryTheirItemsIdsAndShortcuts) {
    Start();
    const auto menus = Bar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[1]->text(), "File");
    EXPECT_EQ(menus[1]->data().toInt(), 50000);
    EXPECT_EQ(menus[2]->text(), "Help");
    EXPECT_EQ(menus[2]->data().toInt(), 50003);
    // "About" comes first in the application menu, before its Quit.
    const auto first = menus[0]->menu()->actions();
    ASSERT_GE(first.size(), 2);
    EXPECT_EQ(first[0]->text(), "About Halvane...");
    EXPECT_EQ(first[0]->data().toInt(), 50005);

    struct Item {
        int id;
        const char* text;
        QList<QKeySequence> keys;
    };
    const Item items[] = {
        {50001, "Open Profile", {QKeySequence(Qt::CTRL | Qt::Key_O)}},
        {50002, "Save Profile", {QKeySequence(Qt::CTRL | Qt::Key_S)}},
        {50004, "Halvane Help", {QKeySequence(Qt::CTRL | Qt::Key_H), QKeySequence(Qt::Key_F1)}},
        {50008, "Halvane Usage Report...", {}},
    };
    for (const Item& item : items) {
        QAction* action = Command(item.id);
        ASSERT_NE(action, nullptr) << item.id;
        EXPECT_EQ(action->text(), item.text);
        EXPECT_EQ(action->shortcuts(), item.keys) << item.id;
    }
    const auto help = menus[2]->menu()->actions();
    ASSERT_EQ(help.size(), 3);
    EXPECT_TRUE(help[1]->isSeparator());
    EXPECT_EQ(help[1]->data().toInt(), 50007);
    // Every id answers true, also the ones without a command.
    for (int id : {50000, 50003, 50007, 12345}) EXPECT_TRUE(m_dlg->DoHandleCommand(id)) << id;
}

// "Open Profile" is refused while encoding and while either server is connected (1) or
// reconnecting (2); "Save Profile" never is.
TEST_F(MenusTest, OpenProfileIsRefusedWhileEncodingOrConnected) {
    CTidewellDlg& dlg = Start();
    dlg.TabSettings()->primaryUrl = u"rtmp://primary/live";
    dlg.TabSettings()->backupUrl = u"rtmp://backup/live";
    struct Case {
        int mode, primary, backup;
        bool open;
    };
    const Case cases[] = {{0, 0, 0, true}, {1, 0, 0, false}, {0, 1, 0, false}, {0, 0, 2, false},
                          {0, 3, 0, true}, {1, 1, 1, false}};
    for (const Case& c : cases) {
        dlg.graphMode = c.mode;
        m_core.connectionStates = {{"rtmp://primary/live", c.primary}, {"rtmp://backup/live", c.backup}};
        EXPECT_EQ(Enabled(50001), c.open) << c.mode << c.primary << c.backup;
        EXPECT_TRUE(Enabled(50002));
        EXPECT_TRUE(Enabled(50004));
    }
    dlg.graphMode = 0;
}

TEST_F(MenusTest, AboutAndSplashShowTheFullVersion) {
    Start();
    ScriptedModals modals;
    std::u16string version, copyright, credits;
    modals.Then([&](mrkui::ui::ModalRequest& request) {
        auto* dialog = request.dialog;
        version = mrkcore::FromQString(dialog->findChild<QLabel*>("about_version_static")->text());
        copyright = mrkcore::FromQString(dialog->findChild<QLabel*>("about_copyright_static")->text());
        credits = mrkcore::FromQString(dialog->findChild<QPlainTextEdit*>("about_credits_text")->toPlainText());
        EXPECT_FALSE(dialog->findChild<QWidget*>("Splash")->isVisibleTo(dialog));
        return 1;
    });
    EXPECT_TRUE(m_dlg->DoHandleCommand(50005));
    ASSERT_EQ(modals.seen.size(), 1u);
    EXPECT_EQ(version, u"3.1.0.8703");
    EXPECT_EQ(copyright.substr(0, 1), u"\u00A9");
    EXPECT_NE(credits.find(u"Velkor Desktop Team"), std::u16string::npos);

    std::unique_ptr<QWidget> splash = m_dlg->GetNewSplashScreen();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->findChild<QLabel*>("splash_version_static")->text(), "3.1.0.8703");
    EXPECT_TRUE(splash->findChild<QLabel*>("splash_copyright_static")->text().startsWith(QChar(0x00A9)));
    EXPECT_FALSE(splash->findChild<QWidget*>("About")->isVisibleTo(splash.get()));
}

// Two help requests in a row: the second waits for the first run, and each hands the local page
// to the desktop's opener (a stub on PATH here) as one argument.
TEST_F(MenusTest, HelpFromTheMenuRunsOneLauncherAfterTheOther) {
    const std::string bin = m_home + "/bin", opened = m_home + "/opened";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    {
        std::ofstream stub(bin + "/xdg-open");
        stub << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << opened << "'\n";
    }
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0700), 0);
    ScopedEnv path("PATH", (bin + ":" + std::getenv("PATH")).c_str());
    Start();
    m_dlg->DoHandleCommand(50004);
    m_dlg->DoHandleCommand(50004);
    ASSERT_TRUE(RunEventsUntil([&] {
        const std::string lines = Slurp(opened);
        return std::count(lines.begin(), lines.end(), '\n') == 2;
    }));
    std::istringstream lines(Slurp(opened));
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.substr(0, 2), "1|") << line;
        EXPECT_NE(line.find("HalvaneHelp"), std::string::npos) << line;
    }
}

// Catches: the help failure told with the warning picture instead of the information box.
TEST_F(MenusTest, AHelpFailureIsToldInAnInformationBox) {
    const std::string bin = m_home + "/bin";  // no opener for the help client to call
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    ScopedEnv path("PATH", bin.c_str());
    Start();
    ScriptedModals modals;
    QImage picture;
    bool okOnly = false;
    modals.Then([&](mrkui::ui::ModalRequest& request) {
        picture = request.dialog->findChild<QLabel*>("type_err_img")->pixmap().toImage();
        okOnly = !request.dialog->findChild<QWidget*>("cancel_btn")->isVisibleTo(request.dialog);
        return 1;
    });
    m_dlg->DoHandleCommand(50004);
    ASSERT_TRUE(RunEventsUntil([&] { return modals.seen.size() == 1u; }));
    EXPECT_EQ(modals.seen[0].title, u"Error opening help");
    EXPECT_TRUE(okOnly);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture, zep::app::GetNamedPicture("information").toImage());
    EXPECT_NE(picture, zep::app::GetNamedPicture("exclamation").toImage());
}

// Undecided, the question comes shortly after start; joining from the menu during a session starts
// a usage session with its launch event, leaving closes it.
TEST_F(MenusTest, TheUsageReportQuestionAtStartAndFromTheMenu) {
    ASSERT_EQ(std::remove((std::string(UTReportFolder()) + "/opt-in").c_str()), 0);
    ASSERT_EQ(UTGetOptIn(), -1);
    ScriptedModals modals;
    modals.Then(0);  // not now, without "do not ask again"
    Start();
    ASSERT_TRUE(RunEventsUntil([&] { return modals.seen.size() == 1u; }));
    EXPECT_EQ(UTGetOptIn(), 0);

    modals.Then(1);
    m_dlg->DoHandleCommand(50008);
    EXPECT_EQ(UTGetOptIn(), 1);
    const std::string log = std::string(UTReportFolder()) + "/report.log";
    EXPECT_NE(Slurp(log).find("ON_LAUNCH"), std::string::npos);
    EXPECT_NE(Slurp(log).find("GUI_MODE"), std::string::npos);
    const size_t before = Slurp(log).size();
    modals.Then(0);
    m_dlg->DoHandleCommand(50008);
    EXPECT_EQ(UTGetOptIn(), 0);
    EXPECT_GT(Slurp(log).size(), before);  // the session's end is written
}

// The engine's DV fix report reaches the session log and the usage report of a joined user.
TEST_F(MenusTest, TheDvFixReportIsLoggedWithItsUsageEvent) {
    ScriptedModals modals;
    modals.Then(1);
    Start();
    m_dlg->DoHandleCommand(50008);
    ASSERT_EQ(UTGetOptIn(), 1);
    m_core.Emit(L"Log", L"LumetrakLog");
    const auto panel = [&] { return mrkutils::ConvertToWstring(m_dlg->TabLog()->LogView()->GetText()); };
    ASSERT_TRUE(RunEventsUntil(
        [&] { return panel().find(L"Restarting DV source due to gap in tape") != std::wstring::npos; }));
    m_dlg->usageLogger.CloseSession();
    EXPECT_NE(Slurp(std::string(UTReportFolder()) + "/report.log").find("During_Encoding\tBug_Fix\tDV_Fix_Invoked"),
              std::string::npos);
}

// The settings button asks the engine for the device's page; only a missing settings face is said,
// the page's own answer (done, none, failed) is the engine's to report.
TEST_F(MenusTest, TheDeviceSettingsButtonShowsTheEnginesPage) {
    CTidewellDlg& dlg = Start();
    ScriptedModals modals;
    dlg.TabSettings()->vid_dev_settings_btn->setEnabled(true);
    dlg.TabSettings()->vid_dev_settings_btn->click();
    EXPECT_EQ(m_core.Count(L"ShowPropertyPage"), 1);
    for (const HRESULT answer : {S_OK, E_NOTIMPL, E_FAIL}) {
        m_core.propertyPage = [answer] { return answer; };
        EXPECT_EQ(dlg.ShowVideoDevicePropertyPage(), answer);
    }
    EXPECT_TRUE(modals.seen.empty());

    m_core.settingsFace = false;
    modals.Then(1);
    EXPECT_TRUE(FAILED(dlg.ShowVideoDevicePropertyPage()));
    m_core.settingsFace = true;
    ASSERT_EQ(modals.seen.size(), 1u);
    EXPECT_EQ(modals.seen[0].title, u"Device Settings");
    EXPECT_NE(modals.seen[0].text.find(u"Problem showing device properties. Please try again"), std::u16string::npos);
    EXPECT_EQ(m_core.Count(L"ShowPropertyPage"), 4);
}

// The engine's page runs the dialog Halvane installed at start; a device lost while it is open is
// reported after it has closed, never under it.
TEST_F(MenusTest, EngineReportsWaitWhileTheDeviceDialogIsOpen) {
    CTidewellDlg& dlg = Start();
    std::vector<capdev::PictureControl> controls{{"brightness", "Brightness", 0, 255, 1, 128, 128}};
    m_core.propertyPage = [&] {
        const auto presenter = capdev::InstalledDeviceSettingsPresenter();
        if (!presenter) return E_NOTIMPL;
        return presenter("Halvane Test Pattern", controls) ? S_OK : S_FALSE;
    };
    ScriptedModals modals;
    bool heldWhileOpen = false;
    modals.Then([&](mrkui::ui::ModalRequest& request) {
        EXPECT_EQ(request.dialog->objectName(), "device_settings_dialog");
        request.dialog->findChild<QSlider*>("brightness_slider")->setValue(150);
        std::thread([&] { m_core.Emit(L"DShowEvent", L"Graph.Stopped.DeviceLost"); }).join();
        // A redraw posted after the report runs while the dialog is open, once the executor has
        // looked at everything waiting.
        bool redrawn = false;
        auto token = std::make_shared<int>();
        mrkui::ui::UI_NodeManager::Get(false)->GetExecutor().PostRedraw(token, [&] { redrawn = true; });
        EXPECT_TRUE(RunEventsUntil([&] { return redrawn; }));
        heldWhileOpen = modals.seen.size() == 1;
        return 1;
    });
    std::u16string after;
    modals.Then([&](mrkui::ui::ModalRequest& request) {
        after = request.title;
        return 1;
    });
    dlg.TabSettings()->vid_dev_settings_btn->setEnabled(true);
    dlg.TabSettings()->vid_dev_settings_btn->click();
    EXPECT_TRUE(heldWhileOpen);
    EXPECT_EQ(controls[0].value, 150);
    EXPECT_EQ(modals.seen.size(), 1u);  // not even inside the click's handler
    ASSERT_TRUE(RunEventsUntil([&] { return modals.seen.size() == 2; }));
    EXPECT_EQ(after, u"Audio/video device disconnected");
}

}  // namespace
