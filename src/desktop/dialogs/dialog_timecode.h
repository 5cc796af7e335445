// DialogTimecode: the modal dialog behind the settings panel's timecode settings button: the frame
// interval, system or device timecode, and burn-in of device timecode at a row and column. Options
// the capture device cannot honour are disabled and cleared when the dialog opens.
//
// Contract: UI thread only; built by the constructor, used once on the caller's stack: set the
// values and the device support, RunModal, and after a result of 1 UpdateData(true) and read the
// values back. The constructor raises the toolkit's error when a popup's entries differ from the
// frame intervals 1 to 30, the vertical lines 11 to 20, or the burn-in rows and columns in order.
#pragma once

#include "desktop/dialogs/archived_dialog.h"
#include "desktop/dialogs/timecode_rules.h"

class DialogTimecode {
public:
    DialogTimecode();

    void UpdateData(bool toMembers);
    int RunModal();
    void EnableRowColoumControls(bool enable);
    void EnableVerticalLineNumberControl(bool enable);
    void OnBnClickedDeviceTimecode();
    void OnBnClickedBurnDeviceTimecode();

    TimecodeRules::tTimecodeValues m_values;
    // What the capture device supports, asked of the engine by the caller before RunModal.
    TimecodeRules::tDeviceSupport m_device;

private:
    void ApplyStates();

    ArchivedDialog m_dialog;
    mrkui::controls::UI_PopupList* frame_interval_combo;
    mrkui::controls::UI_Checkbox* system_timecode_chk;
    mrkui::controls::UI_Checkbox* device_timecode_chk;
    mrkui::controls::UI_StaticText* vert_line_no_static;
    mrkui::controls::UI_PopupList* vertical_line_no_combo;
    mrkui::controls::UI_Checkbox* burn_dev_timecode_chk;
    mrkui::controls::UI_StaticText* position_static;
    mrkui::controls::UI_StaticText* row_static;
    mrkui::controls::UI_PopupList* row_combo;
    mrkui::controls::UI_StaticText* column_static;
    mrkui::controls::UI_PopupList* column_combo;
    mrkui::controls::UI_TextButton* ok_btn;
    mrkui::controls::UI_TextButton* cancel_btn;
};
