// The preview panel on the real engine: the built-in test pattern and test tone chosen in the
// settings panel's lists reach the input view and the level meters through the engine's preview
// graph, and the encoded stream reaches the output view while encoding.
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
    const QImage shown = test_support::GrabDrawnPicture(input);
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

// Catches: an output preview left without pictures while encoding once its renderer only gets
// pictures while the view takes them: on both codecs, and on H.264 after another stream is chosen.
TEST_F(PreviewEngineTest, WhileEncodingTheOutputPreviewShowsTheChosenStream) {
    struct AnswerOk : mrkui::ui::ModalHook {  // the file extension's change for H.264
        AnswerOk() { mrkui::ui::SetModalHook(this); }
        ~AnswerOk() override { mrkui::ui::SetModalHook(nullptr); }
        int Answer(mrkui::ui::ModalRequest&) override { return 1; }
    } answerOk;
    CTidewellDlg& dlg = Start(EngineFactory::Default());
    ASSERT_NE(dlg.pCore, nullptr);
    CTabSettings& panel = *dlg.TabSettings();
    Choose(panel, *panel.video_device_combo.get(), u"Halvane Test Pattern", &CTabSettings::OnCbnSelChangeVideoDevice);
    Choose(panel, *panel.audio_device_combo.get(), u"Halvane Test Tone", &CTabSettings::OnCbnSelChangeAudioDevice);
    if (panel.stream_to_server_check->isChecked()) QTest::mouseClick(panel.stream_to_server_check.get(), Qt::LeftButton);
    if (!panel.save_to_file_check->isChecked()) QTest::mouseClick(panel.save_to_file_check.get(), Qt::LeftButton);
    const std::string file = m_home + "/show%i.flv";
    panel.save_to_file_edit->SetText(std::u16string(file.begin(), file.end()));
    DialogPreview& preview = *dlg.Preview();
    CPreviewView& output = *preview.outputView.get();
    // A picture of the pattern: the yellow bar left of the middle, not black.
    auto showsPattern = [&] {
        if (!output.DrewFrame()) return false;
        const QImage shown = test_support::GrabDrawnPicture(output);
        const QRgb yellow = shown.pixel(3 * shown.width() / 16, shown.height() / 2);
        return qRed(yellow) > 120 && qGreen(yellow) > 120 && qBlue(yellow) < 100;
    };
    for (const char16_t* format : {u"VP6", u"H.264"}) {
        const std::string name(format, format + std::char_traits<char16_t>::length(format));
        Choose(panel, *panel.video_format_combo.get(), format, &CTabSettings::OnCbnSelChangeVideoFormat);
        if (panel.bitrateRows[1].enabled != (name == "H.264"))
            QTest::mouseClick(panel.rowChecks[1].get(), Qt::LeftButton);
        dlg.OnBnClickedStart();
        ASSERT_EQ(dlg.graphMode, 1) << name;
        EXPECT_TRUE(RunEventsUntil(showsPattern, 20000)) << name << ": no picture in the output preview";
        if (name == "H.264") {
            preview.streamChoice->SetValue(1);
            preview.OnCbnSelChangePreviews();
            EXPECT_TRUE(RunEventsUntil(showsPattern, 20000)) << "no picture of the second stream";
        }
        dlg.OnBnClickedStop();
        ASSERT_EQ(dlg.graphMode, 0) << name;
    }
}

}  // namespace
