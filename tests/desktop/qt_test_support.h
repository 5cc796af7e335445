// Test support for the desktop's Qt tests: one QApplication per test program, a modal hook that
// answers from a script (an unanswered modal fails the test), and waiting on a predicate or for a
// window while Qt runs its events.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/toolkit.h"

namespace test_support {

inline QApplication& QtApp() {
    static int argc = 1;
    static char name[] = "desktop_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs Qt's events until `done` holds or 10 s have passed; answers whether it held.
inline bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A grab of a preview view that drew its picture: a drawing that met the renderer handing over a
// frame draws nothing (the screen keeps the last picture, a grab holds none), so it is grabbed again.
template <class PreviewView>
QImage GrabDrawnPicture(PreviewView& view) {
    QImage shown = view.grab().toImage();
    RunEventsUntil([&] {
        if (!view.SkippedLastPaint()) return true;
        shown = view.grab().toImage();
        return false;
    });
    return shown;
}

// Where a shot named `name` is kept for a person to look at: `name`.png in the screenshot folder,
// made when missing; empty when the test runs without one.
inline QString ShotPath(const std::string& name) {
    const char* folder = std::getenv("HALVANE_SCREENSHOT_DIR");
    if (!folder) return {};
    QDir().mkpath(folder);
    return QString(folder) + "/" + QString::fromStdString(name) + ".png";
}

// Waits until `window` is shown on the screen; answers whether it was. A virtual X server on a
// loaded machine can take longer than Qt's own five seconds to map a window.
inline bool ShownOnScreen(QWidget* window) { return QTest::qWaitForWindowExposed(window, 60000); }

// Answers modals in order; every modal it sees is recorded. Installed for its own lifetime.
class ScriptedModals : public mrkui::ui::ModalHook {
public:
    using Answerer = std::function<int(mrkui::ui::ModalRequest&)>;
    ScriptedModals() { mrkui::ui::SetModalHook(this); }
    ~ScriptedModals() override {
        mrkui::ui::SetModalHook(nullptr);
        EXPECT_TRUE(m_answers.empty()) << m_answers.size() << " scripted modal answer(s) never asked for";
    }
    void Then(int answer) {
        m_answers.push_back([answer](mrkui::ui::ModalRequest&) { return answer; });
    }
    void Then(Answerer answerer) { m_answers.push_back(std::move(answerer)); }

    int Answer(mrkui::ui::ModalRequest& request) override {
        seen.push_back(request);
        if (m_answers.empty()) {
            ADD_FAILURE() << "unanswered modal: " << std::string(request.title.begin(), request.title.end());
            return 0;
        }
        auto answer = std::move(m_answers.front());
        m_answers.pop_front();
        return answer(request);
    }

    std::vector<mrkui::ui::ModalRequest> seen;

private:
    std::deque<Answerer> m_answers;
};

}  // namespace test_support
