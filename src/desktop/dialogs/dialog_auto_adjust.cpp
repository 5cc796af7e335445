// The auto-adjust settings dialog.
#include "desktop/dialogs/dialog_auto_adjust.h"

#include "desktop/dialogs/auto_adjust_rules.h"

namespace {

// Copies unit by unit without decoding, which is enough for the digits of a bit rate.
std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }
std::u16string Utf16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

// m_dialog is declared ahead of the control pointers, so it is constructed before the initialisers
// that look controls up in it. Moving it below them in the class would break this.
DialogAutoAdjust::DialogAutoAdjust()
    : m_dialog("AutoAdjustSettings", u"Auto Adjust Settings"),
      max_bufsize_combo(m_dialog.Control<mrkui::controls::UI_PopupList>("max_bufsize_combo")),
      min_bitrate_static(m_dialog.Control<mrkui::controls::UI_StaticText>("min_bitrate_static")),
      min_bitrate_combo(m_dialog.Control<mrkui::controls::UI_PopupList>("min_bitrate_combo")),
      min_bitrate_unit_static(m_dialog.Control<mrkui::controls::UI_StaticText>("min_bitrate_unit_static")),
      pfq_chk(m_dialog.Control<mrkui::controls::UI_Checkbox>("pfq_chk")),
      ok_btn(m_dialog.Control<mrkui::controls::UI_TextButton>("ok_btn")),
      cancel_btn(m_dialog.Control<mrkui::controls::UI_TextButton>("cancel_btn")) {
    ArchivedDialog::CheckChoices(*max_bufsize_combo, DialogChoices::kMaxBufferSizes);
    // The handler keeps this object's address, so the object has to stay in place while the dialog
    // can still report changes.
    min_bitrate_combo->NotifyWhenChangedInteractively([this](int kind) { OnCbnSelChangeMinVideoBitrate(kind); });
}

// Must run before RunModal, whose opening check uses the maximum set here. With the items "200",
// "400" and "600" the maximum becomes 600; without a call it stays 0.
void DialogAutoAdjust::PopulateMinVideoBitrateCombo(const std::vector<std::u16string>& items) {
    std::vector<std::wstring> wide;
    for (const std::u16string& item : items) {
        min_bitrate_combo->AddItem(item);
        wide.push_back(Wide(item));
    }
    m_maxVideoBitrate = AutoAdjustRules::MaxVideoBitrate(wide);
}

void DialogAutoAdjust::EnableQualityControls(bool enable) {
    min_bitrate_static->Enable(enable);
    min_bitrate_combo->Enable(enable);
    min_bitrate_unit_static->Enable(enable);
    pfq_chk->Enable(enable);
}

void DialogAutoAdjust::UpdateData(bool toMembers) {
    if (toMembers) {
        // A negative position means that no entry is selected; the member then becomes empty
        // instead of taking over whatever text the popup shows.
        m_maxBufferSize = max_bufsize_combo->GetValue() >= 0 ? max_bufsize_combo->GetText() : std::u16string();
        // When frames are dropped the quality controls are disabled and were not filled from the
        // members, so reading them back would overwrite the caller's values.
        if (!m_dropFrames) {
            m_minVideoBitrate = min_bitrate_combo->GetText();
            m_preserveFrameQuality = pfq_chk->IsChecked();
        }
        return;
    }
    max_bufsize_combo->SetValue(max_bufsize_combo->FindItem(m_maxBufferSize));
    if (m_dropFrames) return;
    const int item = min_bitrate_combo->FindItem(m_minVideoBitrate);
    // A bit rate that is not among the choices is shown as free text, so a value the user typed
    // earlier survives reopening the dialog.
    if (item >= 0) min_bitrate_combo->SetValue(item);
    else min_bitrate_combo->SetText(m_minVideoBitrate);
    pfq_chk->SetChecked(m_preserveFrameQuality);
}

void DialogAutoAdjust::OnCbnSelChangeMinVideoBitrate(int kind) {
    if (kind != -1 && kind != mrkui::ui::kChangeStepped && kind != mrkui::ui::kChangeCommitted) return;
    // With a maximum of 600, "0" becomes "300", "-250" becomes "250" and "900" becomes "600",
    // while "400" gives no correction and the control is left alone.
    const auto corrected = AutoAdjustRules::CorrectMinVideoBitrate(Wide(min_bitrate_combo->GetText()), m_maxVideoBitrate);
    if (corrected) min_bitrate_combo->SetText(Utf16(*corrected));
}

int DialogAutoAdjust::RunModal() {
    EnableQualityControls(!m_dropFrames);
    UpdateData(false);
    m_dialog.SetOkButton(ok_btn);
    m_dialog.SetCancelButton(cancel_btn);
    UpdateData(false);
    // The caller's starting value may itself be out of range. The check reads the control's text,
    // so it has to come after UpdateData(false) has filled it.
    if (!m_dropFrames) OnCbnSelChangeMinVideoBitrate(-1);
    ok_btn->setFocus();
    return m_dialog.RunModal();
}
