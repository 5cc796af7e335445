// DialogAdvancedVP6 and DialogAdvancedH264: the modal dialogs behind the settings panel's codec
// settings button. They show the codec's advanced choices as popups and hand back positions in the
// choice tables, which the panel and the profile share.
//
// Contract: UI thread only; one object per press of the button, on the caller's stack: construct,
// set the values, RunModal, and after a result of 1 UpdateData(true) and read the values back. The
// dialogs never touch the panel. RunModal raises the toolkit's error when the layout's popups do
// not offer exactly the choice tables in order.
#pragma once

#include <cstddef>
#include <memory>

#include "desktop/dialogs/archived_dialog.h"

// What both dialogs share: N popups exchanging positions with N values, OK and Cancel, the run.
template <size_t N>
class AdvancedSettingsDialog {
public:
    void UpdateData(bool toMembers);
    void InitializeDialogControls();
    void RegisterCallBackForControls() {}

protected:
    AdvancedSettingsDialog(const char* layout, const std::vector<DialogChoices::tPopupChoices>& tables)
        : m_layout(layout), m_tables(tables) {}
    ~AdvancedSettingsDialog() = default;
    int Run();
    // The value fields in the order of the popups.
    virtual void Values(int* (&values)[N]) = 0;

private:
    const char* m_layout;
    const std::vector<DialogChoices::tPopupChoices>& m_tables;
    mrkui::controls::UI_PopupList* m_popups[N] = {};
    mrkui::controls::UI_TextButton* ok_btn = nullptr;
    mrkui::controls::UI_TextButton* cancel_btn = nullptr;
    std::unique_ptr<ArchivedDialog> m_dialog;
};

class DialogAdvancedVP6 : public AdvancedSettingsDialog<5> {
public:
    DialogAdvancedVP6();
    int RunModal() { return Run(); }

    int m_keyframeFrequency = 0;
    int m_quality = 0;
    int m_noiseReduction = 0;
    int m_datarateWindow = 0;
    int m_cpuUsage = 0;

private:
    void Values(int* (&values)[5]) override;
};

class DialogAdvancedH264 : public AdvancedSettingsDialog<3> {
public:
    DialogAdvancedH264();
    int RunModal() { return Run(); }

    int m_profile = 0;            // Baseline
    int m_level = 9;              // 3.1
    int m_keyframeFrequency = 4;  // 5 seconds

private:
    void Values(int* (&values)[3]) override;
};
