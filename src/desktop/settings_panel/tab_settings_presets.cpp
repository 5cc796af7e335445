// Choosing a preset: the panel offers itself to the preset application through a PresetPanel that
// finds its controls by id and runs its own change handlers.
#include <initializer_list>

#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/preset_application.h"
#include "desktop/settings_panel/tab_settings.h"

using namespace mrkui::controls;

namespace {

// Returns the first control whose id matches, skipping null pointers, or null if none does. The
// callers below ignore a null result, so an id outside their lists has no effect.
template <typename T>
T* FindById(std::initializer_list<T*> controls, const char* id) {
    for (T* control : controls)
        if (control && control->GetID() == id) return control;
    return nullptr;
}

}  // namespace

// Lets PresetApplication work on the panel without knowing CTabSettings. Being a nested class, it
// may use the panel's private members. It holds only a reference, and OnCbnSelChangePresets
// creates it on the stack for a single ApplyPreset call.
class CTabSettings::PresetTarget final : public PresetPanel {
public:
    explicit PresetTarget(CTabSettings& panel) : m_panel(panel) {}

    // Selects the entry with this text. If the list has none, missing decides: kTypedText shows
    // the text as though it had been typed, which suits bit rates that are not in the list, and
    // any other value falls back to the first entry.
    void ChoosePopupText(const char* id, const WString& text, eMissing missing) override {
        UI_PopupList* list = Popup(id);
        if (!list) return;
        const std::u16string wanted = mrkutils::ConvertToUTF16(text);
        const int entry = list->FindItem(wanted);
        if (entry >= 0) list->SetValue(entry);
        else if (missing == eMissing::kTypedText) list->SetText(wanted);
        else list->SetValue(0);
    }
    void ChoosePopupIndex(const char* id, int index) override {
        if (UI_PopupList* list = Popup(id)) list->SetValue(index);
    }
    // Covers the three row boxes and the auto-adjust box. Only the control is set here; the
    // autoAdjustOn flag has its own setter below, and the stored rows are brought up to date by
    // UpdateMBRData.
    void SetCheck(const char* id, bool checked) override {
        CTabSettings& p = m_panel;
        if (UI_Checkbox* box = FindById<UI_Checkbox>(
                {p.rowChecks[0].get(), p.rowChecks[1].get(), p.rowChecks[2].get(), p.autoadjust_chk.get()}, id))
            box->SetChecked(checked);
    }
    // Covers the widths and heights of the three rows. As with the boxes, bitrateRows learns the
    // new numbers when UpdateMBRData reads the controls.
    void SetNumber(const char* id, int value) override {
        CTabSettings& p = m_panel;
        if (UI_NumberField* field = FindById<UI_NumberField>({p.rowWidths[0].get(), p.rowWidths[1].get(),
                                                              p.rowWidths[2].get(), p.rowHeights[0].get(),
                                                              p.rowHeights[1].get(), p.rowHeights[2].get()},
                                                             id))
            field->SetValue(value);
    }

    void SetDeferPreview(bool defer) override { m_panel.DeferPreviewSetup(defer); }
    void SetH264Options(int profile, int level, int keyframe) override {
        m_panel.h264Profile = profile;
        m_panel.h264Level = level;
        m_panel.h264Keyframe = keyframe;
    }
    void SetVP6Options(const EncoderSettings& s) override {
        // The values are assigned by position, so their order must match the members of
        // vp6Options: keyframe frequency, quality, noise reduction, data-rate window, CPU usage.
        m_panel.vp6Options = {s.m_keyframeFrequency, s.m_quality, s.m_noiseReduction, s.m_datarateWindow, s.m_cpuUsage};
    }
    std::pair<int, int> InputSize() const override {
        // 320 by 240 is the size reported if the panel's InputSize leaves its arguments untouched.
        int width = 320, height = 240;
        m_panel.InputSize(width, height);
        return {width, height};
    }
    bool VideoOn() const override { return m_panel.videoOn; }
    bool AudioOn() const override { return m_panel.audioOn; }
    bool AutoAdjustOn() const override { return m_panel.autoAdjustOn; }
    void SetAutoAdjustOn(bool on) override { m_panel.autoAdjustOn = on; }

    void SelectNearestVideoSize(const WString& size) override {
        m_panel.SelectNearestVideoSize(mrkutils::ConvertToUTF16(size));
    }
    // The forwards from here on run the panel's own handlers, so a preset goes through the same
    // steps as a choice made by hand, including the refilling of dependent lists.
    void OnCbnSelChangeVideoFormat() override { m_panel.OnCbnSelChangeVideoFormat(); }
    void OnCbnSelChangeVideoSize() override { m_panel.OnCbnSelChangeVideoSize(); }
    void OnCbnSelChangeVideoFramerate() override { m_panel.OnCbnSelChangeVideoFramerate(); }
    // Rebuilds bitrateRows from the row controls, so it has to run after the controls have
    // received their new values.
    void UpdateMBRData() override { m_panel.UpdateMBRData(); }
    void OnCbnSelChangeAudioSampleRate() override { m_panel.OnCbnSelChangeAudioSampleRate(); }
    void OnCbnSelChangeAudioChannels() override { m_panel.OnCbnSelChangeAudioChannels(); }
    void OnCbnSelChangeAudioFormat() override { m_panel.OnCbnSelChangeAudioFormat(); }
    void OnCbnSelChangeAudioBitrate() override { m_panel.OnCbnSelChangeAudioBitrate(); }
    void EnableVideoControls(bool enable, bool deviceChosen) override { m_panel.EnableVideoControls(enable, deviceChosen); }
    void EnableAudioControls(bool enable, bool deviceChosen, bool checkChannels) override {
        m_panel.EnableAudioControls(enable, deviceChosen, checkChannels);
    }
    void UpdateTotalBitrate() override { m_panel.UpdateTotalBitrate(); }

    void ErrorDialog(const WString& title, const WString& text) override { m_panel.ErrorBox(title, text); }
    void LogMessage(const WString& text) override { m_panel.Log(text); }
    void SetupPreviewGraph() override { m_panel.RebuildPreview(); }

private:
    // Looks among the lists a preset may set by id. The video size list is not among them, since
    // sizes go through SelectNearestVideoSize, and neither is the sound device list.
    UI_PopupList* Popup(const char* id) const {
        CTabSettings& p = m_panel;
        return FindById<UI_PopupList>({p.video_format_combo.get(), p.framerate_combo.get(), p.sample_rate_combo.get(),
                                       p.channels_combo.get(), p.audio_format_combo.get(), p.audio_bitrate_combo.get(),
                                       p.rowBitrates[0].get(), p.rowBitrates[1].get(), p.rowBitrates[2].get()},
                                      id);
    }

    CTabSettings& m_panel;
};

// Stores the chosen name in every case, but applies a preset only if the index falls within the
// loaded ones. With five presets, indexes 0 to 4 apply one, while 5 or a negative index returns
// early.
void CTabSettings::OnCbnSelChangePresets() {
    presetName = preset_combo->GetText();
    const int index = preset_combo->GetValue();
    // "Custom" may be the panel's own entry past the file's presets: it applies nothing.
    if (index < 0 || size_t(index) >= m_presets.m_presets.size()) return;
    // A copy, so the preset being applied stays the same even if a handler run by ApplyPreset
    // changes m_presets.
    const Preset preset = m_presets.m_presets[size_t(index)];
    PresetTarget target(*this);
    PresetApplication::ApplyPreset(target, preset);
}
