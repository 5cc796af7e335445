// CAudioPreviewView: one vertical sound level meter of the preview panel. The engine's level filter
// hands it a level (0 at the bottom, 1 at the top) on the filter's thread; the view passes at most
// one level at a time to the UI thread and draws it there, the bar falling back slowly after a peak.
//
// Contract
// - UpdateValue: any thread (the level filter's, under the filter's lock); it never waits for the UI
//   thread: under the level lock it posts UpdateLevel when the last post has been shown and drops
//   the level otherwise. The post is bound to the view's life, so a view that is gone drops it.
// - Everything else runs on the UI thread. The meter ignores the mouse.
// - Lock order: the level lock is a leaf, held only for a flag test and one post.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <mutex>

#include "platform/ui/controls.h"

class CAudioPreviewView : public mrkui::controls::UI_LevelMeter {
public:
    explicit CAudioPreviewView(QWidget* parent = nullptr);
    ~CAudioPreviewView() override;

    void UpdateValue(float level);
    void UpdateLevel(float level);
    // The fall-back speed (meter heights per second) and the redraw rate while falling (per second).
    void SetFallbackAndUpdateRate(double fallback, double updateRate);

    float ShownLevel() const { return m_shown; }
    float TargetLevel() const { return m_target; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Fall();

    std::mutex m_levelLock;
    bool m_ready = true;  // guarded by m_levelLock: the last posted level has been shown

    std::shared_ptr<const int> m_alive = std::make_shared<const int>(0);  // posts are bound to it
    float m_target = 0.0f;  // the newest level shown
    float m_shown = 0.0f;   // the bar, falling towards the target
    double m_fallPerSecond = 0.5;
    QTimer m_fallTimer;
    QElapsedTimer m_sinceFall;
};
