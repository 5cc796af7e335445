// The preview panel on the real engine: the built-in test pattern and test tone chosen in the
// settings panel's lists reach the input view and the level meters through the engine's preview
// graph.
#include <QTest>

#include <algorithm>
#include <cstdlib>

#include "desktop/preview/audio_preview_view.h"
#include "desktop/preview/dialog_preview.h"
#include "desktop/preview/preview_view.h"
#include "desktop/shell_fixture.h"

namespace {

using test_support::RunEventsUntil;

class PreviewEngineTest : public test_support::ShellFixture {
protected:
    static void Choose(CTabSettings& panel, mrkui::controls::UI_PopupList& list, const char16_t* name,
                       void (CTabSettings::*changed)(CTabSettings::Msg)) {
        const int entry = list.FindItem(name);
        ASSERT_GE(entry, 0) << "a built-in device is not listed";
        list.SetValue(entry);
        const CTabSettings::tChange committed{mrkui::ui::kChangeCommitted};
        (panel.*changed)(&committed);
    }
};

// The pattern's eight bars (75 %: white, yellow, cyan, green, magenta, red, blue, black), 0xRRGGBB.
constexpr uint32_t kBars[8] = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00, 0xBF00BF, 0xBF0000, 0x0000BF, 0x000000};

bool Near(QRgb shown, uint32_t wanted) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((shown >> shift) & 0xFF) - int((wanted >> shift) & 0xFF)) > 16) return false;
    return true;
}

// Catches: a preview graph that never reaches the views on the real engine, a picture drawn upside
// down, mirrored or in the wrong colour order, and meters that stay still while the tone plays.
TEST_F(PreviewEngineTest, TheTestPatternAndToneReachTheViewAndTheMeters) {
    CTidewellDlg& dlg = Start(EngineFactory::Default());
    ASSERT_NE(dlg.pCore, nullptr);
    CTabSettings& panel = *dlg.TabSettings();
    Choose(panel, *panel.video_device_combo.get(), u"Halvane Test Pattern", &CTabSettings::OnCbnSelChangeVideoDevice);
    Choose(panel, *panel.audio_device_combo.get(), u"Halvane Test Tone", &CTabSettings::OnCbnSelChangeAudioDevice);
    ASSERT_EQ(panel.videoDevice, u"Halvane Test Pattern");
    ASSERT_EQ(panel.audioDevice, u"Halvane Test Tone");

    DialogPreview& preview = *dlg.Preview();
    CPreviewView& input = *preview.inputView.get();
    ASSERT_TRUE(RunEventsUntil([&] { return input.DrewFrame(); }, 20000)) << "no frame reached the input view";
    ASSERT_TRUE(RunEventsUntil([&] { return preview.meter1->ShownLevel() > 0.05f; }, 20000))
        << "the meter stayed still";
    if (panel.GetAudioChannels() == 2) {
        EXPECT_GT(preview.meter2->TargetLevel(), 0.05f);
    }

    // Between the frame number strip at the top and the moving box at the bottom, only bars.
    const QImage shown = input.grab().toImage();
    ASSERT_GE(shown.width(), 64);
    const int y = shown.height() / 2;
    for (int bar = 0; bar < 8; ++bar) {
        const int x = (2 * bar + 1) * shown.width() / 16;
        EXPECT_TRUE(Near(shown.pixel(x, y), kBars[bar]))
            << "bar " << bar << " shows " << std::hex << (shown.pixel(x, y) & 0xFFFFFF);
    }
    // The frame number's black strip is at the top left; below it the first bar reaches the bottom.
    const int x = shown.width() / 100, bottom = shown.height() - 1 - shown.height() / 100;
    EXPECT_TRUE(Near(shown.pixel(x, shown.height() / 100), 0x000000));
    EXPECT_TRUE(Near(shown.pixel(x, bottom), kBars[0]));
}

}  // namespace
