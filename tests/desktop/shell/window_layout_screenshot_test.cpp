// The main window as a new user meets it, on a real X server at the toolkit's own geometry: the
// tab area hidden, the window resized and the tab area shown again; the previews at first start;
// the bit-rate totals at start and after Open Profile; the previews while encoding. Every case
// keeps a shot in the screenshot folder and names it in the log.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/fake_core.h"
#include "desktop/built_in_devices.h"
#include "desktop/preview/dialog_preview.h"
#include "desktop/preview/preview_view.h"
#include "desktop/qt_test_support.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/tidewell_dlg.h"
#include "desktop/shot_window.h"

namespace {

using test_support::OpenWindow;
using test_support::RunEventsUntil;
using test_support::ShotHome;

// The shot of `window` as it is now, kept under `name` and named in the log.
void Keep(QWidget* window, const char* name) {
    const QString path = test_support::ShotPath(name);
    ASSERT_FALSE(path.isEmpty()) << "no screenshot folder";
    ASSERT_TRUE(window->grab().save(path)) << path.toStdString();
    std::printf("screenshot: %s\n", path.toUtf8().constData());
    ::testing::Test::RecordProperty(name, path.toStdString());
}

QRect Placed(const QWidget* widget, const QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// The part of `widget` that shows: its rectangle cut by every widget it lies in.
QRect Shown(const QWidget* widget, const QWidget* window) {
    QRect shown = Placed(widget, window);
    for (const QWidget* outer = widget->parentWidget(); outer && outer != window; outer = outer->parentWidget())
        shown &= Placed(outer, window);
    return shown;
}

const char* const kPreviewParts[] = {"input_preview_view", "output_preview_view", "audio_meter_1", "audio_meter_2",
                                     "input_zoom_combo",   "output_zoom_combo",   "mute_btn"};

// Every part of the main window that shows, the preview panel's own parts included, lies apart from
// every other; the preview panel reaches down to the tab area without running under it.
void ExpectApart(QWidget* window, const char* when) {
    SCOPED_TRACE(when);
    std::vector<std::pair<std::string, QRect>> parts;
    for (const char* name : kPreviewParts) {
        auto* part = window->findChild<QWidget*>(name);
        ASSERT_NE(part, nullptr) << name;
        if (part->isVisible()) parts.emplace_back(name, Shown(part, window));
    }
    ASSERT_GE(parts.size(), 2u) << "the video previews are not shown";
    for (const char* name : {"preview_check_static", "input_video_preview_check", "output_video_preview_check",
                             "audio_preview_check", "tab_settings_view", "enc_status_image", "enc_status_text",
                             "start_btn", "stop_btn", "dvr_chk", "dvr_record_pause_btn"}) {
        auto* part = window->findChild<QWidget*>(name);
        ASSERT_NE(part, nullptr) << name;
        if (part->isVisible()) parts.emplace_back(name, Shown(part, window));
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_TRUE(window->rect().contains(parts[i].second)) << parts[i].first;
        for (size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(parts[i].second.intersects(parts[j].second))
                << parts[i].first << " overlaps " << parts[j].first;
    }
    const QRect panel = Placed(window->findChild<QWidget*>("main_preview_view"), window);
    const QRect tabs = Placed(window->findChild<QWidget*>("tab_settings_view"), window);
    EXPECT_LE(panel.bottom(), tabs.top()) << "the preview panel runs under the tab area";
    EXPECT_LE(tabs.top() - panel.bottom(), 4) << "a band is left between the previews and the tab area";
}

// What the view shows on the screen now, read back from the X server.
QImage OnScreen(QWidget* view) {
    QWidget* window = view->window();
    const QPoint at = view->mapTo(window, QPoint(0, 0));
    return window->screen()->grabWindow(window->winId(), at.x(), at.y(), view->width(), view->height()).toImage();
}

bool AllBlack(const QImage& image) {
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0) return false;
    return true;
}

// A grey picture (RGB32) whose every return takes a few milliseconds, as a sample's return to a
// busy allocator does: a renderer handing over the next frame holds the view's sample lock that long.
class SlowSample final : public IMediaSample {
public:
    SlowSample(int width, int height) : m_pixels(size_t(width) * size_t(height), 0xFF808080u) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        return ULONG(--m_refs);
    }
    HRESULT GetPointer(BYTE** data) override {
        *data = reinterpret_cast<BYTE*>(m_pixels.data());
        return S_OK;
    }
    LONG GetSize() override { return LONG(m_pixels.size() * 4); }
    LONG GetActualDataLength() override { return GetSize(); }
    HRESULT GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT IsSyncPoint() override { return S_OK; }
    HRESULT SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    HRESULT IsPreroll() override { return S_FALSE; }
    HRESULT SetPreroll(BOOL) override { return E_NOTIMPL; }
    HRESULT SetActualDataLength(LONG) override { return E_NOTIMPL; }
    HRESULT GetMediaType(AM_MEDIA_TYPE**) override { return E_NOTIMPL; }
    HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT IsDiscontinuity() override { return S_FALSE; }
    HRESULT SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

private:
    std::vector<uint32_t> m_pixels;
    std::atomic<int> m_refs{1};
};

// A first start of the window over the engine double, with the built-in camera and microphone a
// new user would have; ended after the test.
class WindowLayoutScreenshot : public ::testing::Test {
protected:
    void SetUp() override {
        m_dlg = std::make_unique<CTidewellDlg>(L"", EngineFactory{core.Factory(), core.Destroyer()});
        window = OpenWindow(*m_dlg);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        if (m_dlg) m_dlg->Terminate();
    }
    // The panel set to write "show.flv" to a videos folder of the test's own, not yet shown.
    CTabSettings& WritingAFile() {
        CTabSettings& panel = *m_dlg->TabSettings();
        const std::string videos = home.Path() + "/videos";
        std::filesystem::create_directories(videos);
        m_dlg->videoFolder = std::wstring(videos.begin(), videos.end());
        panel.outputFile = u"show.flv";
        panel.saveOn = true;
        return panel;
    }

    ShotHome home;
    test_support::BuiltInDevices devices;
    test_support::FakeCore core;
    std::vector<std::unique_ptr<SlowSample>> samples;  // outlive the views, which may hold one each
    std::unique_ptr<CTidewellDlg> m_dlg;
    QMainWindow* window = nullptr;
};

// Catches: hiding the tab area without giving its room to the previews, and showing it again
// after a resize without taking the room back, so it covers the previews, meters and mute button.
TEST_F(WindowLayoutScreenshot, HideResizeAndShowTheTabAreaKeepEveryPartApart) {
    CTidewellDlg& dlg = *m_dlg;
    auto look = [&](const char* shot, const char* when) {
        QTest::qWait(100);
        Keep(window, shot);
        ExpectApart(window, when);
    };
    look("halvane_tabs_shown", "at start");
    QTest::mouseClick(dlg.showhide_btn.get(), Qt::LeftButton);
    ASSERT_FALSE(dlg.tabsShown);
    look("halvane_tabs_hidden", "tabs hidden");
    const QSize larger = window->size() + QSize(120, 90);
    window->resize(larger);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->size() == larger; }));
    look("halvane_tabs_hidden_resized", "tabs hidden, window resized");
    QTest::mouseClick(dlg.showhide_btn.get(), Qt::LeftButton);
    ASSERT_TRUE(dlg.tabsShown);
    look("halvane_tabs_shown_again", "tabs shown again");
}

// Catches: the preview content sized before the window was laid out, cutting the output preview
// and its zoom choice off at the first start.
TEST_F(WindowLayoutScreenshot, AtFirstStartEveryPreviewPartShowsWhole) {
    QTest::qWait(100);
    Keep(window, "halvane_first_start_previews");
    int shown = 0;
    for (const char* name : kPreviewParts) {
        auto* part = window->findChild<QWidget*>(name);
        ASSERT_NE(part, nullptr) << name;
        if (!part->isVisible()) continue;
        ++shown;
        EXPECT_EQ(Shown(part, window), Placed(part, window)) << name << " is cut off";
        EXPECT_TRUE(window->rect().contains(Placed(part, window))) << name;
    }
    EXPECT_GE(shown, 4);  // both pictures with their zoom choices
}

// The totals shown: one line per enabled stream and the grand total, each a number of Kbps, the
// last the sum of the others.
void ExpectTotals(CTabSettings& panel, size_t lines, const char* when) {
    SCOPED_TRACE(when);
    const QRegularExpression kbps("^(\\d+) Kbps$");
    std::vector<long long> values;
    for (size_t n = 0; n < panel.totalValues.size(); ++n) {
        if (!panel.totalValues[n]->isVisible()) continue;
        const QString text = panel.totalValues[n]->text();
        const auto match = kbps.match(text);
        ASSERT_TRUE(match.hasMatch()) << "total " << n + 1 << " reads \"" << text.toStdString() << "\"";
        values.push_back(match.captured(1).toLongLong());
    }
    ASSERT_EQ(values.size(), lines);
    long long sum = 0;
    for (size_t n = 0; n + 1 < values.size(); ++n) sum += values[n];
    EXPECT_EQ(values.back(), sum);
    EXPECT_GT(sum, 0);
}

// Answers the file choosers with `file` and every box with OK.
struct ChooseFile : mrkui::ui::ModalHook {
    explicit ChooseFile(std::u16string file) : file(std::move(file)) { mrkui::ui::SetModalHook(this); }
    ~ChooseFile() override { mrkui::ui::SetModalHook(nullptr); }
    int Answer(mrkui::ui::ModalRequest& request) override {
        if (request.kind == mrkui::ui::ModalRequest::kFileOpen || request.kind == mrkui::ui::ModalRequest::kFileSave)
            request.path = file;
        return 1;
    }
    std::u16string file;
};

// Catches: totals left empty at start until a setting changes, and totals of the settings before
// Open Profile left standing after it.
TEST_F(WindowLayoutScreenshot, TheTotalsShowNumbersAtStartAndAfterOpenProfile) {
    CTidewellDlg& dlg = *m_dlg;
    CTabSettings& panel = *dlg.TabSettings();
    ASSERT_TRUE(panel.videoOn);
    QTest::qWait(100);
    Keep(window, "halvane_totals_at_start");
    ExpectTotals(panel, 2, "at start");

    // A profile with two streams; then the second switched off again before it is opened.
    QTest::mouseClick(panel.rowChecks[1].get(), Qt::LeftButton);
    ASSERT_TRUE(panel.bitrateRows[1].enabled);
    const std::string path = home.Path() + "/two streams.xml";
    {
        ChooseFile chooser(std::u16string(path.begin(), path.end()));
        dlg.OnCmdProfileSave();
    }
    QTest::mouseClick(panel.rowChecks[1].get(), Qt::LeftButton);
    ASSERT_FALSE(panel.bitrateRows[1].enabled);
    ExpectTotals(panel, 2, "one stream again");
    {
        ChooseFile chooser(std::u16string(path.begin(), path.end()));
        dlg.OnCmdProfileOpen();
    }
    ASSERT_TRUE(panel.bitrateRows[1].enabled);
    QTest::qWait(100);
    Keep(window, "halvane_totals_after_open_profile");
    ExpectTotals(panel, 3, "after Open Profile");
}

// Catches: a view that paints black over its last picture whenever a drawing meets the renderer
// handing over a frame, so the previews flash black while encoding.
TEST_F(WindowLayoutScreenshot, WhileEncodingThePreviewsNeverFlashBlack) {
    CTidewellDlg& dlg = *m_dlg;
    CTabSettings& panel = WritingAFile();
    panel.streamOn = false;
    panel.UpdateData(false);
    {
        test_support::ScriptedModals modals;  // any box fails the test
        dlg.OnBnClickedStart();
    }
    ASSERT_EQ(dlg.graphMode, 1);
    QTest::qWait(100);
    const std::vector<CPreviewView*> views = {dlg.Preview()->inputView.get(), dlg.Preview()->outputView.get()};
    for (CPreviewView* view : views) {
        ASSERT_TRUE(view->isVisible());
        for (int n = 0; n < 2; ++n) samples.push_back(std::make_unique<SlowSample>(view->width(), view->height()));
    }
    // Both renderers' frames, from a thread of their own, one every millisecond or so.
    std::atomic<bool> running{true};
    std::thread renderers([&] {
        for (int frame = 0; running; ++frame) {
            for (size_t i = 0; i < views.size(); ++i) views[i]->UpdateSample(samples[2 * i + frame % 2].get());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool arrived = RunEventsUntil([&] { return views[0]->DrewFrame() && views[1]->DrewFrame(); });
    int black[2] = {0, 0};
    for (int sample = 0; arrived && sample < 20; ++sample) {
        QTest::qWait(20);
        // Drawn again at once, as when the window is uncovered, and read back as shown.
        for (size_t i = 0; i < views.size(); ++i) {
            views[i]->repaint();
            if (AllBlack(OnScreen(views[i]))) ++black[i];
        }
        if (sample == 10) Keep(window, "halvane_previews_while_encoding");
    }
    running = false;
    renderers.join();
    ASSERT_TRUE(arrived) << "no picture arrived";
    EXPECT_EQ(black[0], 0) << "the input preview was black in " << black[0] << " of 20 samples";
    EXPECT_EQ(black[1], 0) << "the output preview was black in " << black[1] << " of 20 samples";
    dlg.OnBnClickedStop();
}

// The colour most of `image` is drawn in.
QRgb Dominant(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) & 0xFFFFFF];
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// How far the farthest pixel inside `image` (its edge of 3 left out) lies from its dominant colour,
// in lightness: how much the control's content stands off its ground.
int Contrast(const QImage& image) {
    const QImage inside = image.copy(image.rect().adjusted(3, 3, -3, -3));
    const int ground = QColor(Dominant(inside)).lightness();
    int farthest = 0;
    for (int y = 0; y < inside.height(); ++y)
        for (int x = 0; x < inside.width(); ++x)
            farthest = std::max(farthest, std::abs(inside.pixelColor(x, y).lightness() - ground));
    return farthest;
}

// Catches: a settings picture button drawing its one picture alike enabled and disabled, and text
// fields that keep their dark ground when disabled, so that among the greyed controls of a running
// session they look ready to type in.
TEST_F(WindowLayoutScreenshot, DisabledControlsLookDisabledIdleAndWhileEncoding) {
    CTidewellDlg& dlg = *m_dlg;
    CTabSettings& panel = WritingAFile();
    panel.UpdateData(false);
    // Streaming switched off by the user: the server fields are disabled before any session.
    ASSERT_TRUE(panel.stream_to_server_check->IsChecked());
    QTest::mouseClick(panel.stream_to_server_check.get(), Qt::LeftButton);
    ASSERT_FALSE(panel.streamOn);

    struct Control {
        Control(const char* name, bool enabledIdle) : name(name), enabledIdle(enabledIdle) {}
        const char* name;
        bool enabledIdle;
        QWidget* widget = nullptr;
        QImage idle, running;
    };
    std::vector<Control> controls = {
        {"vid_dev_settings_btn", true}, {"timecode_adv_btn", false}, {"save_to_file_edit", true},
        {"primary_url_edit", false},    {"outputwidth1_edit", true}, {"outputwidth2_edit", false},
    };
    QTest::qWait(100);
    for (Control& c : controls) {
        c.widget = window->findChild<QWidget*>(c.name);
        ASSERT_NE(c.widget, nullptr) << c.name;
        ASSERT_TRUE(c.widget->isVisible()) << c.name;
        ASSERT_EQ(c.widget->isEnabled(), c.enabledIdle) << c.name;
        c.idle = c.widget->grab().toImage();
    }
    Keep(window, "halvane_controls_idle");
    {
        test_support::ScriptedModals modals;  // any box fails the test
        dlg.OnBnClickedStart();
    }
    ASSERT_EQ(dlg.graphMode, 1);
    QTest::qWait(100);
    for (Control& c : controls) {
        ASSERT_FALSE(c.widget->isEnabled()) << c.name;
        c.running = c.widget->grab().toImage();
    }
    Keep(window, "halvane_controls_while_encoding");
    dlg.OnBnClickedStop();

    for (const Control& c : controls) {
        if (c.enabledIdle)
            EXPECT_LT(Contrast(c.running), Contrast(c.idle) * 0.6) << c.name << " looks about the same disabled";
        else EXPECT_EQ(c.running, c.idle) << c.name << " looks otherwise disabled while a session runs";
    }
    // Two settings buttons with the one picture look alike when both are disabled.
    EXPECT_EQ(controls[0].running, controls[1].running);
    // A disabled field is drawn on another ground than a field to type in.
    EXPECT_NE(Dominant(controls[3].idle), Dominant(controls[2].idle)) << "the server field, disabled";
    EXPECT_NE(Dominant(controls[5].idle), Dominant(controls[4].idle)) << "the second row's width, disabled";
}

}  // namespace
