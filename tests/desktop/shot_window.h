// The main window opened for a shot on a real X server: a private home, configuration and state
// folder with the usage-report question answered, and the window started with nothing left to ask
// at start-up. A question the start-up timer opened would wait for an answer that never comes.
#pragma once

#include <QMainWindow>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/private_test_folder.h"
#include "common/scoped_env.h"
#include "desktop/qt_test_support.h"
#include "desktop/shell/tidewell_dlg.h"
#include "desktop/usage_report_decided.h"

namespace test_support {

// A private home, configuration and state folder for one window, with the usage-report question
// answered; removed at the end.
class ShotHome {
public:
    ShotHome() {
        QtApp();
        m_path = test_support::TempFolder("desktop_shot_");
        m_env.emplace_back(std::make_unique<ScopedEnv>("HOME", m_path.c_str()));
        m_env.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (m_path + "/config").c_str()));
        m_env.emplace_back(std::make_unique<ScopedEnv>("XDG_STATE_HOME", (m_path + "/state").c_str()));
        DecideUsageReport();
    }
    ~ShotHome() {
        m_env.clear();
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

// Starts the window of `dlg` with its start-up messages taken away (a first start finds no session
// profile and queues the reader's message; not these tests'). The start-up timer is installed at
// the end of Initialize, before any event runs, so nothing is shown before they are taken. Null
// when the window did not show.
inline QMainWindow* OpenWindow(CTidewellDlg& dlg) {
    zep::app::AppInitArgs args{"MainMenu"};
    if (dlg.Initialize(args) != 0) return nullptr;
    dlg.startupMessages.clear();
    QMainWindow* window = dlg.GetTopLevelWindow()->GetPlatformWindow();
    return ShownOnScreen(window) ? window : nullptr;
}

}  // namespace test_support
