// The advanced VP6 and H.264 settings dialogs.
#include "desktop/dialog_advanced.h"

namespace {

// Runs two modal settings dialogs built from archived layouts. Each RunModal builds a fresh
// dialog, finds its controls, copies the members into the popups and blocks until the dialog ends.
// It does not copy choices back: that takes UpdateData(true), which works afterwards because
// m_dialog outlives the run.
constexpr char16_t kTitle[] = u"Advanced Encoder Settings";

// Slot i takes both its control id and its expected entries from tables[i], so the table needs at
// least N rows. Checking here stops a changed layout before any value is exchanged.
template <size_t N>
void FindPopups(ArchivedDialog& dialog, const std::vector<DialogChoices::tPopupChoices>& tables,
                mrkui::controls::UI_PopupList* (&popups)[N]) {
    for (size_t i = 0; i < N; ++i) {
        popups[i] = dialog.Control<mrkui::controls::UI_PopupList>(tables[i].id);
        ArchivedDialog::CheckChoices(*popups[i], tables[i]);
    }
}

template <size_t N>
void Exchange(mrkui::controls::UI_PopupList* (&popups)[N], int* const (&values)[N], bool toMembers) {
    for (size_t i = 0; i < N; ++i) {
        if (toMembers) *values[i] = popups[i]->GetValue();
        else popups[i]->SetValue(*values[i]);
    }
}

}  // namespace

void DialogAdvancedVP6::InitializeDialogControls() {
    FindPopups(*m_dialog, DialogChoices::kVP6Popups, m_popups);
    ok_btn = m_dialog->Control<mrkui::controls::UI_TextButton>("ok_btn");
    cancel_btn = m_dialog->Control<mrkui::controls::UI_TextButton>("cancel_btn");
}

void DialogAdvancedVP6::UpdateData(bool toMembers) {
    // Before the first RunModal there are no popups, so the members stay as they are.
    if (!m_dialog) return;
    // Order must follow kVP6Popups: every value is an int, so a swapped pair would compile and
    // exchange the wrong settings.
    int* const values[5] = {&m_keyframeFrequency, &m_quality, &m_noiseReduction, &m_datarateWindow, &m_cpuUsage};
    Exchange(m_popups, values, toMembers);
}

int DialogAdvancedVP6::RunModal() {
    m_dialog = std::make_unique<ArchivedDialog>("VP66AdvancedSetting", kTitle);
    // Replacing m_dialog destroyed the previous run's widgets, so every control pointer must be
    // fetched again before use.
    InitializeDialogControls();
    m_dialog->SetOkButton(ok_btn);
    m_dialog->SetCancelButton(cancel_btn);
    UpdateData(false);
    ok_btn->setFocus();
    return m_dialog->RunModal();
}

void DialogAdvancedH264::InitializeDialogControls() {
    FindPopups(*m_dialog, DialogChoices::kH264Popups, m_popups);
    ok_btn = m_dialog->Control<mrkui::controls::UI_TextButton>("ok_btn");
    cancel_btn = m_dialog->Control<mrkui::controls::UI_TextButton>("cancel_btn");
}

void DialogAdvancedH264::UpdateData(bool toMembers) {
    if (!m_dialog) return;
    int* const values[3] = {&m_profile, &m_level, &m_keyframeFrequency};
    Exchange(m_popups, values, toMembers);
}

int DialogAdvancedH264::RunModal() {
    m_dialog = std::make_unique<ArchivedDialog>("H264AdvancedSetting", kTitle);
    InitializeDialogControls();
    m_dialog->SetOkButton(ok_btn);
    m_dialog->SetCancelButton(cancel_btn);
    UpdateData(false);
    ok_btn->setFocus();
    return m_dialog->RunModal();
}
