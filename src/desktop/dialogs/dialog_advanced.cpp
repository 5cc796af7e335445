// The advanced VP6 and H.264 settings dialogs.
#include "desktop/dialogs/dialog_advanced.h"

// Popup i is looked up by the id in table entry i, so m_popups, m_tables and the array filled by
// Values() share one index. The popups must be bound here before UpdateData can use them.
template <size_t N>
void AdvancedSettingsDialog<N>::InitializeDialogControls() {
    for (size_t i = 0; i < N; ++i) {
        m_popups[i] = m_dialog->Control<mrkui::controls::UI_PopupList>(m_tables[i].id);
        ArchivedDialog::CheckChoices(*m_popups[i], m_tables[i]);
    }
    ok_btn = m_dialog->Control<mrkui::controls::UI_TextButton>("ok_btn");
    cancel_btn = m_dialog->Control<mrkui::controls::UI_TextButton>("cancel_btn");
}

template <size_t N>
void AdvancedSettingsDialog<N>::UpdateData(bool toMembers) {
    // Before Run has built the dialog the popup pointers are still null, so the call leaves the
    // value fields as they are.
    if (!m_dialog) return;
    int* values[N];
    // The derived class supplies addresses of its fields, not copies, which lets one loop carry
    // values in both directions.
    Values(values);
    for (size_t i = 0; i < N; ++i) {
        if (toMembers) *values[i] = m_popups[i]->GetValue();
        else m_popups[i]->SetValue(*values[i]);
    }
}

template <size_t N>
int AdvancedSettingsDialog<N>::Run() {
    // Held in a member rather than a local so that the popups outlive the modal run and the caller
    // can still fetch the choices with UpdateData(true).
    m_dialog = std::make_unique<ArchivedDialog>(m_layout, u"Advanced Encoder Settings");
    InitializeDialogControls();
    m_dialog->SetOkButton(ok_btn);
    m_dialog->SetCancelButton(cancel_btn);
    UpdateData(false);
    ok_btn->setFocus();
    return m_dialog->RunModal();
}

// The template's bodies live in this source file, so a dialog with another number of popups needs
// its own instantiation here to link.
template class AdvancedSettingsDialog<5>;
template class AdvancedSettingsDialog<3>;

DialogAdvancedVP6::DialogAdvancedVP6() : AdvancedSettingsDialog("VP66AdvancedSetting", DialogChoices::kVP6Popups) {}

// The order must follow kVP6Popups: a choice at position 2 in "quality_popup", table entry 1, ends
// up as m_quality = 2.
void DialogAdvancedVP6::Values(int* (&values)[5]) {
    values[0] = &m_keyframeFrequency;
    values[1] = &m_quality;
    values[2] = &m_noiseReduction;
    values[3] = &m_datarateWindow;
    values[4] = &m_cpuUsage;
}

DialogAdvancedH264::DialogAdvancedH264() : AdvancedSettingsDialog("H264AdvancedSetting", DialogChoices::kH264Popups) {}

// Follows kH264Popups, where the keyframe popup comes last, not first as for VP6.
void DialogAdvancedH264::Values(int* (&values)[3]) {
    values[0] = &m_profile;
    values[1] = &m_level;
    values[2] = &m_keyframeFrequency;
}
