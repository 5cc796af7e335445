// The main window's first start on a small screen, as a laptop shows it: 1366x768 with a window
// manager that frames windows and keeps a 40-high panel clear at the bottom (tests/on_virtual_x.sh
// --screen 1366x768 --window-manager --panel 40). The whole screen is kept as a shot.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/fake_core.h"
#include "desktop/built_in_devices.h"
#include "desktop/qt_test_support.h"
#include "desktop/shell/tidewell_dlg.h"
#include "desktop/shot_window.h"

namespace {

using test_support::OpenWindow;
using test_support::RunEventsUntil;
using test_support::ShotHome;

QRect Placed(const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

// Catches: the window centred on the whole screen, so that its title bar lies above the screen and
// Start and Stop below the panel.
TEST(SmallScreenScreenshot, AtFirstStartTheWindowWithItsTitleBarAndButtonsFitsTheUsableArea) {
    ShotHome home;
    test_support::BuiltInDevices devices;
    test_support::FakeCore core;
    auto dlg = std::make_unique<CTidewellDlg>(L"", EngineFactory{core.Factory(), core.Destroyer()});
    QMainWindow* window = OpenWindow(*dlg);
    ASSERT_NE(window, nullptr);

    QScreen* screen = QGuiApplication::screens().first();
    const QRect usable = screen->availableGeometry();
    // The premise: a small screen, part of it kept for the panel, and windows framed.
    ASSERT_EQ(screen->geometry(), QRect(0, 0, 1366, 768));
    ASSERT_EQ(usable, QRect(0, 0, 1366, 728));
    ASSERT_TRUE(RunEventsUntil([&] { return window->frameGeometry().top() < window->geometry().top(); }, 30000))
        << "the window manager put no title bar on the window";
    // Once the frame is known the window is placed again: wait for it to settle inside the area.
    RunEventsUntil([&] { return usable.contains(window->frameGeometry()); }, 20000);
    QTest::qWait(300);

    const QString shot = test_support::ShotPath("halvane_small_screen");
    ASSERT_FALSE(shot.isEmpty()) << "no screenshot folder";
    ASSERT_TRUE(screen->grabWindow(0).save(shot));
    std::printf("screenshot: %s\n", shot.toUtf8().constData());

    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(usable.contains(frame)) << "frame at " << frame.x() << "," << frame.y() << " " << frame.width()
                                        << "x" << frame.height();
    // Centred across, and as tall as the area leaves: the layout's own height does not fit.
    EXPECT_LE(std::abs((frame.left() - usable.left()) - (usable.right() - frame.right())), 1);
    EXPECT_EQ(frame.height(), usable.height());
    EXPECT_GE(window->height(), window->minimumHeight());
    EXPECT_EQ(window->width(), 1024);
    // Every control of the status row and the tab area is on the screen and inside the window.
    for (const char* name : {"tab_settings_view", "start_btn", "stop_btn", "dvr_chk", "dvr_record_pause_btn"}) {
        auto* control = window->findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(control->isVisible()) << name;
        EXPECT_TRUE(Placed(window).contains(Placed(control))) << name << " is cut off";
        EXPECT_TRUE(usable.contains(Placed(control))) << name << " is off the usable area";
    }
    dlg->Terminate();
}

}  // namespace
