// The camera settings dialog on the real engine, with the test pattern previewing: the settings
// button runs the dialog Halvane installed, listing the device's picture controls; OK keeps the
// chosen values for the device and the preview shows them, now and in the next preview; Cancel
// changes nothing.
#include <QLabel>
#include <QSlider>

#include <algorithm>
#include <filesystem>

#include "capture/device_settings.h"
#include "desktop/preview/dialog_preview.h"
#include "desktop/preview/preview_view.h"
#include "desktop/shell_fixture.h"

using mrkui::ui::ModalRequest;
using test_support::RunEventsUntil;
using test_support::ScriptedModals;

namespace {

constexpr char16_t kPattern[] = u"Halvane Test Pattern";

class DeviceSettingsDialogTest : public test_support::ShellFixture {
protected:
    // Halvane on the real engine, previewing the test pattern at 320 x 240 without sound.
    CTidewellDlg& StartOnThePattern() {
        CTidewellDlg& dlg = Start(EngineFactory::Default());
        CTabSettings& panel = *dlg.TabSettings();
        panel.videoOn = true;
        panel.videoDevice = kPattern;
        panel.inputSize = u"320x240";
        panel.audioOn = false;
        panel.UpdateData(false);
        EXPECT_EQ(dlg.SetupPreviewGraph(true), 0);
        return dlg;
    }
    CPreviewView* Input() { return m_dlg->Preview()->inputView.get(); }

    // The green of the first bar (75% white) in the middle of a picture delivered after this call,
    // once `wanted` holds for it (or 10 s have passed): frames already on their way may still show
    // the past.
    int WhiteBarLevel(const std::function<bool(int)>& wanted = [](int) { return true; }) {
        CPreviewView* view = Input();
        view->MakeLastIMediaSampleNULL();
        int level = -1;
        EXPECT_TRUE(RunEventsUntil([&] {
            view->repaint();
            if (!view->DrewFrame()) return false;
            level = qGreen(test_support::GrabDrawnPicture(*view).pixel(20, 120));
            return wanted(level);
        })) << level;
        return level;
    }

    std::filesystem::path SettingsFile() const { return std::filesystem::path(TWCore::DeviceSettingsPath()); }

    // Asks for the device's settings page, by the button or directly, with `answer` scripted for
    // its dialog; answers the engine's result (S_OK for the button).
    HRESULT ShowSettings(bool button, ScriptedModals::Answerer answer) {
        ScriptedModals modals;
        modals.Then(std::move(answer));
        HRESULT result = S_OK;
        if (button) m_dlg->TabSettings()->vid_dev_settings_btn->click();
        else result = m_dlg->ShowVideoDevicePropertyPage();
        EXPECT_EQ(modals.seen.size(), 1u);
        return result;
    }
};

TEST_F(DeviceSettingsDialogTest, TheTestPatternsDialogListsItsControlsAndCancelChangesNothing) {
    StartOnThePattern();
    ASSERT_TRUE(m_dlg->TabSettings()->vid_dev_settings_btn->isEnabled());
    const int before = WhiteBarLevel();
    const HRESULT result = ShowSettings(false, [](ModalRequest& request) {
        QDialog* dialog = request.dialog;
        EXPECT_EQ(dialog->objectName(), "device_settings_dialog");
        EXPECT_EQ(dialog->findChild<QLabel*>("device_name_static")->text(), "Halvane Test Pattern");
        EXPECT_EQ(dialog->findChildren<QSlider*>().size(), 3);
        for (const char* name : {"brightness_slider", "contrast_slider", "saturation_slider"}) {
            auto* slider = dialog->findChild<QSlider*>(name);
            if (!slider) {
                ADD_FAILURE() << name;
                continue;
            }
            EXPECT_LT(slider->minimum(), slider->maximum()) << name;
            slider->setValue(slider->maximum());
        }
        return 0;
    });
    EXPECT_EQ(result, S_OK);
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
    // Some of these pictures are surely taken after capture restarted.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(WhiteBarLevel(), before) << i;
}

TEST_F(DeviceSettingsDialogTest, OkKeepsTheRaisedBrightnessForThisAndTheNextPreview) {
    StartOnThePattern();
    const int before = WhiteBarLevel();
    int chosen = 0;
    ShowSettings(true, [&](ModalRequest& request) {
        auto* slider = request.dialog->findChild<QSlider*>("brightness_slider");
        if (!slider) {
            ADD_FAILURE() << "no brightness slider";
            return 0;
        }
        chosen = slider->value() + 40;
        slider->setValue(chosen);
        return 1;
    });
    EXPECT_TRUE(std::filesystem::exists(SettingsFile()));
    const TWCore::DeviceControls controls = TWCore::LoadDeviceSettings("Halvane Test Pattern");
    const auto brightness = std::find_if(controls.begin(), controls.end(),
                                         [](const auto& control) { return control.first == "brightness"; });
    ASSERT_NE(brightness, controls.end());
    EXPECT_EQ(brightness->second, chosen);

    const auto brighter = [before](int level) { return level >= before + 30; };
    WhiteBarLevel(brighter);
    // A new preview opens the device again with its kept settings.
    ASSERT_EQ(m_dlg->SetupPreviewGraph(true), 0);
    WhiteBarLevel(brighter);
}

}  // namespace
