// The main window on a real X server: a shot of it is kept as a PNG for a person to look at, and
// the controls a user needs first are found by name, inside the window and apart from each other.
#include <gtest/gtest.h>

#include <QDir>
#include <QTabBar>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "common/fake_core.h"
#include "common/scoped_env.h"
#include "desktop/qt_test_support.h"
#include "desktop/tidewell_dlg.h"

namespace {

TEST(MainWindowScreenshot, ShowsTheRowOfControlsAndBothTabsApart) {
    test_support::QtApp();
    // mkdtemp writes the folder's real name over the six X's, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/desktop_shot_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    // Both variables are set before the dialog is built, so a lookup through them during start-up
    // already leads into the temporary folder.
    test_support::ScopedEnv homeEnv("HOME", home.c_str());
    test_support::ScopedEnv configEnv("XDG_CONFIG_HOME", (home + "/config").c_str());

    test_support::FakeCore core;
    CTidewellDlg dlg(L"", {core.Factory(), core.Destroyer()});
    zep::app::AppInitArgs args{"MainMenu"};
    ASSERT_EQ(dlg.Initialize(args), 0);
    QMainWindow* window = dlg.GetTopLevelWindow()->GetPlatformWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(200);

    // The variable has to be set: without it the test fails here instead of skipping the picture.
    const char* folder = std::getenv("HALVANE_SCREENSHOT_DIR");
    ASSERT_NE(folder, nullptr);
    QDir().mkpath(folder);
    const QString shot = QString(folder) + "/halvane_main_window.png";
    ASSERT_TRUE(window->grab().save(shot));
    // Reading the PNG back checks the file itself, since an image that cannot be loaded is null
    // and has width 0.
    EXPECT_GT(QImage(shot).width(), 1000);

    const QRect inside = window->rect();
    std::vector<std::pair<QString, QRect>> places;
    for (const char* name : {"start_btn", "stop_btn", "enc_status_text", "dvr_chk"}) {
        auto* control = window->findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(control->isVisible()) << name;
        // A widget's own position is relative to its parent, so each corner is mapped to the
        // window to make the rectangles comparable.
        places.emplace_back(name, QRect(control->mapTo(window, QPoint(0, 0)), control->size()));
    }
    auto* tabs = window->findChild<QTabWidget*>("tab_container");
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i)
        places.emplace_back(tabs->tabText(i), QRect(tabs->tabBar()->mapTo(window, tabs->tabBar()->tabRect(i).topLeft()),
                                                    tabs->tabBar()->tabRect(i).size()));
    // Four named controls plus two tabs; a third tab would stop the test here.
    ASSERT_EQ(places.size(), 6u);
    // Starting j at i + 1 compares each pair once, 15 pairs for six places.
    for (size_t i = 0; i < places.size(); ++i) {
        EXPECT_TRUE(inside.contains(places[i].second)) << places[i].first.toStdString();
        for (size_t j = i + 1; j < places.size(); ++j)
            EXPECT_FALSE(places[i].second.intersects(places[j].second))
                << places[i].first.toStdString() << " overlaps " << places[j].first.toStdString();
    }
    dlg.Terminate();
    std::error_code ec;
    // With the error code, a failed removal does not throw.
    std::filesystem::remove_all(home, ec);
}

}  // namespace
