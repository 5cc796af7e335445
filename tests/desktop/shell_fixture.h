// A Halvane application object over the engine double, started in private home and XDG folders.
#pragma once

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QTest>

#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/fake_core.h"
#include "common/private_test_folder.h"
#include "common/scoped_env.h"
#include "desktop/qt_test_support.h"
#include "desktop/shell/tidewell_dlg.h"
#include "desktop/usage_report_decided.h"

namespace test_support {

// Gives each test its own temporary home, points HOME and the XDG folders into it, and settles the
// usage-report question there before a dialog exists. A test then calls Start, which initialises
// the dialog, sets its queued messages aside in m_startupMessages and expects the window on
// screen. TearDown undoes this in reverse: dialog, environment, folder.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QtApp();
        m_home = test_support::TempFolder("desktop_shell_");
        ASSERT_FALSE(m_home.empty());
        m_env.emplace_back(std::make_unique<ScopedEnv>("HOME", m_home.c_str()));
        m_env.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (m_home + "/config").c_str()));
        m_env.emplace_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", (m_home + "/data").c_str()));
        m_env.emplace_back(std::make_unique<ScopedEnv>("XDG_VIDEOS_DIR", (m_home + "/videos").c_str()));
        m_env.emplace_back(std::make_unique<ScopedEnv>("XDG_STATE_HOME", (m_home + "/state").c_str()));
        DecideUsageReport();
    }
    void TearDown() override {
        // Finish leaves m_dlg null, so a test that already called it, or never started a dialog,
        // skips a second Terminate.
        if (m_dlg) Finish();
        m_env.clear();
        std::error_code ec;
        // With the error code passed, a failed removal neither throws nor fails the test.
        std::filesystem::remove_all(m_home, ec);
    }

    // `profile`: the path given with /p, none when empty.
    CTidewellDlg& Start(EngineFactory factory, const std::wstring& profile = L"") {
        // Call Finish before starting again, since this assignment destroys an earlier dialog
        // without Terminate.
        m_dlg = std::make_unique<CTidewellDlg>(profile, std::move(factory));
        zep::app::AppInitArgs args{"MainMenu"};
        EXPECT_EQ(m_dlg->Initialize(args), 0);
        // Taken before the start-up timer shows them, so no test meets a box it did not ask for.
        m_startupMessages = std::move(m_dlg->startupMessages);
        // A moved-from list has unspecified contents; clearing guarantees it is empty.
        m_dlg->startupMessages.clear();
        EXPECT_TRUE(ShownOnScreen(Window()));
        return *m_dlg;
    }
    CTidewellDlg& Start() { return Start({m_core.Factory(), m_core.Destroyer()}); }
    void Finish() {
        m_dlg->Terminate();
        m_dlg.reset();
    }
    // Valid only between Start and Finish, as m_dlg is dereferenced unchecked.
    QMainWindow* Window() const { return m_dlg->GetTopLevelWindow()->GetPlatformWindow(); }
    void ResizeTo(int w, int h) {
        Window()->resize(w, h);
        QCoreApplication::processEvents();
    }

    FakeCore m_core;
    std::unique_ptr<CTidewellDlg> m_dlg;
    std::list<CTidewellDlg::tStructError> m_startupMessages;
    std::string m_home;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

}  // namespace test_support
