// The preview panel in the main window over the engine double and its fake preview filters: the
// layout applied to the widgets, the zoom and stream choices, what a preview start tells the
// settings panel, the timecode messages, mute, frames and levels from the filters' threads around
// re-layouts, the views' frame checks and crop by mouse.
#include <QTest>

#include <thread>

#include "common/fake_preview_filters.h"
#include "common/sample_pool.h"
#include "desktop/preview/dialog_preview.h"
#include "desktop/shell_fixture.h"

using test_support::FakePreviewFilters;
using test_support::RunEventsUntil;
using test_support::ScriptedModals;

namespace {

class PreviewPanelTest : public test_support::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        m_core.findFilter = [this](const wchar_t* name, IBaseFilter** filter) { return m_filters.Find(name, filter); };
    }
    void TearDown() override {
        m_filters.HaltAll();
        ShellFixture::TearDown();
    }
    DialogPreview& Panel() { return *m_dlg->Preview(); }
    CTabSettings& Settings() { return *m_dlg->TabSettings(); }
    static QRect At(QWidget* w) { return w->geometry(); }

    // Sets the capture size the panel reads and lays the panel out again.
    void Capture(const char16_t* size) {
        Settings().inputSize = size;
        m_dlg->UpdatePreview(true);
    }

    FakePreviewFilters m_filters;
};

// Both pictures and stereo meters in a panel narrower than the content: meter 2 at x 10, meter 1 at
// 22, the input at 34; the captions, zooms and mute button follow; sound only centres 238-high
// meters in a 256 band.
TEST_F(PreviewPanelTest, TheLayoutIsAppliedToTheWidgets) {
    CTidewellDlg& dlg = Start();
    ResizeTo(1024, 700);
    Settings().channelIndex = 1;
    ASSERT_EQ(Settings().GetAudioChannels(), 2);
    Capture(u"640x480");
    DialogPreview& p = Panel();
    ASSERT_TRUE(p.inputView->isVisible() && p.outputView->isVisible() && p.meter2->isVisible());
    EXPECT_EQ(At(p.meter2.get()).x(), 10);
    EXPECT_EQ(At(p.meter1.get()).x(), 22);
    EXPECT_EQ(At(p.inputView.get()).x(), 34);
    EXPECT_EQ(At(p.inputView.get()).size(), QSize(640, 480));
    EXPECT_EQ(At(p.outputView.get()).x(), 34 + 640 + 10);
    EXPECT_EQ(At(p.inputCaption.get()).topLeft(), QPoint(34, At(p.inputView.get()).y() - 21));
    EXPECT_EQ(At(p.inputZoom.get()).x(), 34 + 320 - 30);
    EXPECT_EQ(At(p.muteButton.get()), QRect(22 - 10, At(p.meter1.get()).bottom() + 1 + 3, 16, 15));
    EXPECT_FALSE(p.streamChoice->isVisible());

    dlg.input_video_preview_check->click();
    dlg.output_video_preview_check->click();
    EXPECT_FALSE(p.inputView->isVisible());
    EXPECT_FALSE(p.outputView->isVisible());
    const QRect meter = At(p.meter1.get());
    EXPECT_EQ(meter.height(), 238);
    const int viewH = p.preview_scroll_view->height();
    EXPECT_EQ(meter.y(), int(std::abs(viewH - 256) * 0.5));
}

// Zoom texts from a profile: one of the seven selects it, another leaves no selection drawn at
// 100 %; "Default" selects 100 % in both. The stream choice lists "Video n" and shows only while
// encoding; with no streams it is empty and the output picture 0 x 0.
TEST_F(PreviewPanelTest, ZoomAndStreamChoices) {
    CTidewellDlg& dlg = Start();
    DialogPreview& p = Panel();
    p.SetInputZoom(u"200%");
    EXPECT_EQ(p.GetInputZoomValue(), 200);
    p.SetInputZoom(u"120%");
    EXPECT_EQ(p.inputZoom->GetValue(), -1);
    EXPECT_EQ(p.GetInputZoomValue(), 100);
    p.SetOutputZoom(u"25%");
    p.Default(false);
    EXPECT_EQ(p.GetInputZoom(), u"100%");
    EXPECT_EQ(p.GetOutputZoom(), u"100%");
    ASSERT_EQ(p.inputZoom->GetItemCount(), 7);
    EXPECT_EQ(p.inputZoom->GetItemText(0), u"400%");
    EXPECT_EQ(p.outputZoom->GetItemText(6), u"25%");

    p.FillPreviewStreamComboBox(2);
    EXPECT_EQ(p.streamChoice->GetItemText(1), u"Video 2");
    EXPECT_EQ(p.GetSelectedPreviewIndex(), 0);
    dlg.graphMode = 1;
    p.SetModeToPreview(false);
    Settings().bitrateRows = {{true, u"650", 320, 240}, {false, u"200", 0, 0}, {true, u"200", 160, 120}};
    dlg.UpdatePreview(true);
    EXPECT_TRUE(p.streamChoice->isVisible());
    EXPECT_EQ(At(p.outputView.get()).size(), QSize(320, 240));
    // The second entry of the choice is the third row: disabled rows are not counted.
    p.streamChoice->SetValue(1);
    dlg.UpdatePreview(true);
    EXPECT_EQ(At(p.outputView.get()).size(), QSize(160, 120));

    p.FillPreviewStreamComboBox(0);
    EXPECT_EQ(p.streamChoice->GetItemCount(), 0);
    EXPECT_EQ(p.GetSelectedPreviewIndex(), -1);
    dlg.UpdatePreview(true);
    EXPECT_EQ(At(p.outputView.get()).size(), QSize(0, 0));
}

// What the preview start's device results leave usable: -122 keeps the video controls as they
// were, another video failure the device list only; -119, -121 and -115 the sound device list only.
TEST_F(PreviewPanelTest, ThePreviewStartsDeviceResultsEnableTheSettings) {
    CTidewellDlg& dlg = Start();
    CTabSettings& s = Settings();
    struct Case {
        HRESULT video, audio;
        bool videoDevice, videoOthers, audioDevice, audioOthers;
    };
    const Case cases[] = {
        {0, 0, true, true, true, true},
        {-122, 0, false, false, true, true},  // left as the test set them: all off
        {-116, -119, true, false, true, false},
        {-1, -121, true, false, true, false},
        {0, -115, true, true, true, false},
        {0, -7, true, true, false, false},  // another sound failure changes nothing
    };
    for (const Case& c : cases) {
        s.EnableVideoControls(false, false);
        s.EnableAudioControls(false, false, false);
        m_core.videoResult = c.video;
        m_core.audioResult = c.audio;
        dlg.SetupPreviewGraph(true);
        EXPECT_EQ(s.video_device_combo->IsEnabled(), c.videoDevice) << c.video;
        EXPECT_EQ(s.framerate_combo->IsEnabled(), c.videoOthers) << c.video;
        EXPECT_EQ(s.audio_device_combo->IsEnabled(), c.audioDevice) << c.audio;
        EXPECT_EQ(s.sample_rate_combo->IsEnabled(), c.audioOthers) << c.audio;
    }
    // A failed preview start changes no control and runs nothing.
    m_core.Reset();
    m_core.previewResult = E_FAIL;
    s.EnableVideoControls(false, false);
    dlg.SetupPreviewGraph(true);
    EXPECT_FALSE(s.video_device_combo->IsEnabled());
    EXPECT_EQ(m_core.Count(L"TWRun"), 0);
    m_core.previewResult = 0;
    dlg.SetupPreviewGraph(true);
    EXPECT_EQ(m_core.Count(L"TWRun"), 1);
}

// Device timecode with a device that has none: with system timecode only the device options go;
// without it the feature goes and its controls are disabled; burn-in unsupported loses burn-in.
TEST_F(PreviewPanelTest, TimecodeTheDeviceCannotGiveIsSwitchedOffWithAMessage) {
    CTidewellDlg& dlg = Start();
    CTabSettings& s = Settings();
    ScriptedModals modals;
    for (int i = 0; i < 3; ++i) modals.Then(1);

    // The preview start reads the panel's controls, so the values go there first.
    s.timecodeOn = s.systemTimecode = s.deviceTimecode = s.burnTimecode = true;
    s.UpdateData(false);
    m_core.timecode = {false, false};
    dlg.SetupPreviewGraph(true);
    EXPECT_TRUE(s.timecodeOn && s.systemTimecode);
    EXPECT_FALSE(s.deviceTimecode || s.burnTimecode);

    s.systemTimecode = false;
    s.deviceTimecode = s.burnTimecode = true;
    s.UpdateData(false);
    dlg.SetupPreviewGraph(true);
    EXPECT_FALSE(s.timecodeOn || s.deviceTimecode || s.burnTimecode);
    EXPECT_FALSE(s.timecode_chk->IsChecked());
    EXPECT_FALSE(s.timecode_adv_btn->IsEnabled());

    s.timecodeOn = s.deviceTimecode = s.burnTimecode = true;
    s.UpdateData(false);
    m_core.timecode = {true, false};
    dlg.SetupPreviewGraph(true);
    EXPECT_TRUE(s.timecodeOn && s.deviceTimecode);
    EXPECT_FALSE(s.burnTimecode);

    ASSERT_EQ(modals.seen.size(), 3u);
    EXPECT_EQ(modals.seen[0].title, u"Device Timecode not supported");
    EXPECT_EQ(modals.seen[0].text,
              u"The selected video device doesn't support timecode generation. Disabling Device timecode generation "
              u"option.");
    EXPECT_EQ(modals.seen[1].text,
              u"The selected video device doesn't support timecode generation. Disabling Timecode feature.");
    EXPECT_EQ(modals.seen[2].title, u"Burn Device Timecode not supported");
}

// Mute sends volume 0 and locks the slider; unmute sends the panel's volume and unlocks it; the
// button's picture follows the state.
TEST_F(PreviewPanelTest, MuteSetsTheEngineVolumeAndLocksTheSlider) {
    Start();
    CTabSettings& s = Settings();
    s.audio_device_combo->AddItem(u"Microphone");
    s.audio_device_combo->SetValue(0);
    s.volume = 60;
    s.EnableVolumeSlider(true);
    ASSERT_TRUE(s.volume_slider->IsEnabled());
    m_core.Reset();
    DialogPreview& p = Panel();
    const QImage speaker = p.muteButton->grab().toImage();
    p.muteButton->click();
    EXPECT_TRUE(m_dlg->IsMute());
    EXPECT_EQ(m_core.Count(L"SetAudioVolume 0"), 1);
    EXPECT_FALSE(s.volume_slider->IsEnabled());
    EXPECT_NE(p.muteButton->grab().toImage(), speaker);
    p.muteButton->click();
    EXPECT_FALSE(m_dlg->IsMute());
    EXPECT_EQ(m_core.Count(L"SetAudioVolume 60"), 1);
    EXPECT_TRUE(s.volume_slider->IsEnabled());
    EXPECT_EQ(p.muteButton->grab().toImage(), speaker);
}

// Frames and levels from the filters' own threads reach the views, also across 1,000 re-layouts
// (run under ThreadSanitizer by hand); each re-layout takes the callables out and puts them back,
// the input view shows the bars at their places, and the meters rise.
TEST_F(PreviewPanelTest, FramesAndLevelsFromTheFiltersThreadsAcrossReLayouts) {
    CTidewellDlg& dlg = Start();
    Capture(u"320x240");
    ASSERT_TRUE(m_filters.input.Enabled() && m_filters.output.Enabled());
    ASSERT_TRUE(m_filters.monitor.Installed(0) && m_filters.monitor.Installed(1));
    m_filters.StartAll();
    DialogPreview& p = Panel();
    const int setsBefore = m_filters.input.setCalls;
    for (int i = 0; i < 1000; ++i) {
        dlg.UpdatePreview(i % 2 == 0);
        if (i % 50 == 0) QCoreApplication::processEvents();
    }
    // Each re-layout: one disable and one enable on the renderer.
    EXPECT_EQ(m_filters.input.setCalls - setsBefore, 2000);
    EXPECT_TRUE(m_filters.input.Enabled());
    const int delivered = m_filters.input.delivered;
    ASSERT_TRUE(RunEventsUntil([&] { return m_filters.input.delivered > delivered + 3 && p.inputView->DrewFrame(); }));
    ASSERT_TRUE(RunEventsUntil([&] { return p.meter1->TargetLevel() > 0.5f && p.meter2->TargetLevel() > 0.5f; }));
    m_filters.HaltAll();
    p.inputView->repaint();
    ASSERT_TRUE(p.inputView->DrewFrame());
    const QImage shown = p.inputView->grab().toImage();
    for (int bar = 0; bar < 8; ++bar) {
        const QRgb pixel = shown.pixel(bar * 40 + 20, 120);
        EXPECT_EQ(pixel & 0xFFFFFF, test_support::BarColour(bar)) << "bar " << bar;
    }
    EXPECT_EQ(shown.pixel(20, 10) & 0xFFFFFF, test_support::kTopBand);

    // Hiding the input keeps its renderer's callable out until it is shown again.
    dlg.input_video_preview_check->click();
    EXPECT_FALSE(m_filters.input.Enabled());
    EXPECT_TRUE(m_filters.output.Enabled());
    dlg.input_video_preview_check->click();
    EXPECT_TRUE(m_filters.input.Enabled());
}

// A stopping renderer makes its view let go of the picture it holds: the view draws only its
// background afterwards.
TEST_F(PreviewPanelTest, AStoppingRendererTakesItsPictureBack) {
    Start();
    Capture(u"320x240");
    m_filters.input.DeliverOne();
    DialogPreview& p = Panel();
    ASSERT_TRUE(RunEventsUntil([&] { return p.inputView->DrewFrame(); }));
    m_filters.input.Stop();
    p.inputView->repaint();
    EXPECT_FALSE(p.inputView->DrewFrame());
}

// The request for another stream re-lays the panel out; when the engine refuses it the previews
// keep their callables instead of going dark.
TEST_F(PreviewPanelTest, AnotherStreamForTheOutputPreview) {
    CTidewellDlg& dlg = Start();
    Capture(u"320x240");
    m_core.Reset();
    dlg.ChangeOutputPreview(1);
    ASSERT_EQ(m_core.DynamicRequests().size(), 1u);
    EXPECT_EQ(m_core.DynamicRequests()[0].first, 7u);
    EXPECT_TRUE(m_filters.input.Enabled() && m_filters.output.Enabled());
    EXPECT_TRUE(m_filters.monitor.Installed(0));

    m_core.dynamicResult = E_FAIL;
    const int sets = m_filters.input.setCalls;
    dlg.ChangeOutputPreview(0);
    EXPECT_EQ(m_filters.input.setCalls, sets + 2);
    EXPECT_TRUE(m_filters.input.Enabled() && m_filters.output.Enabled());
    EXPECT_TRUE(m_filters.monitor.Installed(0) && m_filters.monitor.Installed(1));
}

}  // namespace

// The view alone: frames too short for what the drawing reads are not drawn, in the plain and the
// cropped output case; the output view ignores the mouse; a drag on the input view's top-left
// handle moves the crop margins through the main window.
namespace {

class PreviewViewTest : public PreviewPanelTest {};

TEST_F(PreviewViewTest, ASampleShorterThanThePictureIsNotDrawn) {
    Start();
    test_support::LoosePool pool(400 * 300 * 4, 2);
    CPreviewView view(true);
    view.resize(320, 240);
    view.show();
    ASSERT_TRUE(test_support::ShownOnScreen(&view));
    auto sample = pool.take();
    sample->SetActualDataLength(320 * 240 * 4);
    // Previewing the cropped capture of 320 x 240 less 10 on each side, with sizes of a layout that
    // is still to come: the frame is the whole capture, so the rows reach past the short sample.
    view.UpdateWidthHeightCropZoom(300, 220, 300, 220, true, {10, 10, 10, 10}, 100);
    view.UpdateSample(sample.get());
    view.repaint();
    EXPECT_TRUE(view.DrewFrame());
    view.UpdateWidthHeightCropZoom(320, 240, 320, 240, true, {10, 10, 10, 10}, 100);
    view.repaint();
    EXPECT_FALSE(view.DrewFrame());
    // Encoding: the sample is the stream's own picture, one row short.
    view.SetModeToPreview(false);
    sample->SetActualDataLength(320 * 239 * 4);
    view.UpdateSample(sample.get());
    view.repaint();
    EXPECT_FALSE(view.DrewFrame());
}

// The view holds a reference to the last frame until the renderer stops; then the sample goes back
// to its pool at once.
TEST_F(PreviewViewTest, LettingGoOfTheFrameReturnsTheSample) {
    Start();
    test_support::LoosePool pool(320 * 240 * 4, 1);
    CPreviewView view(false);
    {
        auto sample = pool.take();
        sample->SetActualDataLength(320 * 240 * 4);
        view.UpdateSample(sample.get());
    }
    IMediaSample* again = nullptr;
    EXPECT_TRUE(FAILED(pool.pool.GetBuffer(&again, nullptr, nullptr, AM_GBF_NOWAIT)));
    view.MakeLastIMediaSampleNULL();
    ASSERT_TRUE(SUCCEEDED(pool.pool.GetBuffer(&again, nullptr, nullptr, AM_GBF_NOWAIT)));
    again->Release();
}

TEST_F(PreviewViewTest, CropByMouseOnTheInputOnly) {
    CTidewellDlg& dlg = Start();
    CTabSettings& s = Settings();
    s.cropOn = true;
    s.cropLeft = s.cropRight = s.cropTop = s.cropBottom = 0;
    Capture(u"320x240");
    DialogPreview& p = Panel();
    CPreviewView* input = p.inputView.get();
    ASSERT_EQ(input->CropRect(), (CropGeometry::tRect{0, 0, 320, 240}));

    // The output view lets the press go by.
    QTest::mousePress(p.outputView.get(), Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseMove(p.outputView.get(), QPoint(40, 30));
    QTest::mouseRelease(p.outputView.get(), Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_EQ(s.cropLeft, 0);

    QTest::mousePress(input, Qt::LeftButton, {}, QPoint(1, 1));
    QMouseEvent move(QEvent::MouseMove, QPointF(21, 11), input->mapToGlobal(QPointF(21, 11)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(input, &move);
    QTest::mouseRelease(input, Qt::LeftButton, {}, QPoint(21, 11));
    EXPECT_EQ(s.cropLeft, 21);
    EXPECT_EQ(s.cropTop, 11);
    EXPECT_EQ(s.cropRight, 0);
    EXPECT_EQ(s.cropBottom, 0);
    EXPECT_EQ(s.left_hottext->GetValue(), 21);
    EXPECT_EQ(s.top_hottext->GetValue(), 11);
    // The re-layout snapped the rectangle to the new margins.
    EXPECT_EQ(input->CropRect(), (CropGeometry::tRect{21, 11, 299, 229}));

    // While encoding the rectangle cannot be dragged.
    dlg.graphMode = 1;
    p.SetModeToPreview(false);
    QTest::mousePress(input, Qt::LeftButton, {}, QPoint(22, 12));
    QMouseEvent again(QEvent::MouseMove, QPointF(60, 50), input->mapToGlobal(QPointF(60, 50)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(input, &again);
    QTest::mouseRelease(input, Qt::LeftButton, {}, QPoint(60, 50));
    EXPECT_EQ(s.cropLeft, 21);
}

}  // namespace
