// The preview panel's sound level meter: one pending level, the bar falling back, silence, clicks.
#include "desktop/preview/audio_preview_view.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <thread>

#include "desktop/qt_test_support.h"

using test_support::QtApp;
using test_support::RunEventsUntil;

namespace {

class AudioPreviewViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        QtApp();
        mrkui::ui::UI_NodeManager::Get(true);
    }
};

// A burst from the filter's thread while the UI thread is busy gives one update, with the burst's
// first level; the next level after it has been shown goes through again.
TEST_F(AudioPreviewViewTest, OnePendingLevel) {
    CAudioPreviewView meter;
    std::thread filter([&] {
        for (float level : {0.3f, 0.5f, 0.9f}) meter.UpdateValue(level);
    });
    filter.join();
    ASSERT_TRUE(RunEventsUntil([&] { return meter.TargetLevel() > 0.0f; }));
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(meter.TargetLevel(), 0.3f);
    EXPECT_FLOAT_EQ(meter.ShownLevel(), 0.3f);
    std::thread again([&] { meter.UpdateValue(0.7f); });
    again.join();
    ASSERT_TRUE(RunEventsUntil([&] { return meter.TargetLevel() == 0.7f; }));
}

// After a peak the bar falls back to the newest level instead of dropping at once; a fresh meter
// given silence draws no bar.
TEST_F(AudioPreviewViewTest, FallBackAndSilence) {
    CAudioPreviewView meter;
    meter.resize(10, 100);
    meter.UpdateLevel(0.0f);
    const QImage silent = meter.grab().toImage();
    for (int y = 0; y < silent.height(); ++y) EXPECT_LT(qGreen(silent.pixel(5, y)), 60) << y;

    meter.UpdateLevel(1.0f);
    meter.UpdateLevel(0.2f);
    EXPECT_FLOAT_EQ(meter.ShownLevel(), 1.0f);
    float last = meter.ShownLevel();
    ASSERT_TRUE(RunEventsUntil([&] {
        EXPECT_LE(meter.ShownLevel(), last);
        last = meter.ShownLevel();
        return last <= 0.2f;
    }));
    EXPECT_FLOAT_EQ(meter.ShownLevel(), 0.2f);
    const QImage low = meter.grab().toImage();
    EXPECT_GT(qGreen(low.pixel(5, 95)), 120);  // the bottom fifth is lit
    EXPECT_LT(qGreen(low.pixel(5, 10)), 60);   // the top is not
}

// A click on the meter changes nothing and goes on to the panel beneath it.
TEST_F(AudioPreviewViewTest, ClicksIgnored) {
    class Panel : public QWidget {
    public:
        int presses = 0;

    protected:
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } panel;
    auto* meter = new CAudioPreviewView(&panel);
    meter->setGeometry(0, 0, 10, 100);
    meter->UpdateLevel(0.4f);
    QTest::mouseClick(meter, Qt::LeftButton, {}, QPoint(5, 50));
    EXPECT_EQ(panel.presses, 1);
    EXPECT_FLOAT_EQ(meter->TargetLevel(), 0.4f);
}

}  // namespace
