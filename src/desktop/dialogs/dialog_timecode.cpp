// The timecode settings dialog.
#include "desktop/dialogs/dialog_timecode.h"

using mrkui::controls::UI_Checkbox;
using mrkui::controls::UI_PopupList;
using mrkui::controls::UI_StaticText;
using mrkui::controls::UI_TextButton;

// The controls are fetched from m_dialog, which is declared before them and therefore constructed
// first. Both change handlers capture this object's address, so it must not move while the dialog
// exists.
DialogTimecode::DialogTimecode()
    : m_dialog("TimecodeSettings", u"Timecode Settings"),
      frame_interval_combo(m_dialog.Control<UI_PopupList>("frame_interval_combo")),
      system_timecode_chk(m_dialog.Control<UI_Checkbox>("system_timecode_chk")),
      device_timecode_chk(m_dialog.Control<UI_Checkbox>("device_timecode_chk")),
      vert_line_no_static(m_dialog.Control<UI_StaticText>("vert_line_no_static")),
      vertical_line_no_combo(m_dialog.Control<UI_PopupList>("vertical_line_no_combo")),
      burn_dev_timecode_chk(m_dialog.Control<UI_Checkbox>("burn_dev_timecode_chk")),
      position_static(m_dialog.Control<UI_StaticText>("position_static")),
      row_static(m_dialog.Control<UI_StaticText>("row_static")),
      row_combo(m_dialog.Control<UI_PopupList>("row_combo")),
      column_static(m_dialog.Control<UI_StaticText>("column_static")),
      column_combo(m_dialog.Control<UI_PopupList>("column_combo")),
      ok_btn(m_dialog.Control<UI_TextButton>("ok_btn")),
      cancel_btn(m_dialog.Control<UI_TextButton>("cancel_btn")) {
    // Same order as kTimecodePopups; the loop checks popup i against table i, so a swap here would
    // compare a popup with another one's texts.
    UI_PopupList* const popups[] = {frame_interval_combo, vertical_line_no_combo, row_combo, column_combo};
    for (size_t i = 0; i < DialogChoices::kTimecodePopups.size(); ++i)
        ArchivedDialog::CheckChoices(*popups[i], DialogChoices::kTimecodePopups[i]);
    // Just these two boxes report changes, because they are the ones whose ticks are copied into
    // m_values to work out the enabled states again. The system timecode box is read when
    // UpdateData(true) runs.
    device_timecode_chk->NotifyWhenChanged([this] { OnBnClickedDeviceTimecode(); });
    burn_dev_timecode_chk->NotifyWhenChanged([this] { OnBnClickedBurnDeviceTimecode(); });
}

// The frame interval and the vertical line travel as the numbers their entries spell, while row
// and column travel as positions in their popups.
void DialogTimecode::UpdateData(bool toMembers) {
    TimecodeRules::tTimecodeValues& v = m_values;
    if (toMembers) {
        // Without a selection, empty text is converted in place of the popup's own text.
        v.frameInterval = TextInteger(frame_interval_combo->GetValue() >= 0 ? frame_interval_combo->GetText() : u"");
        v.systemTimecode = system_timecode_chk->IsChecked();
        v.deviceTimecode = device_timecode_chk->IsChecked();
        v.verticalLine = TextInteger(vertical_line_no_combo->GetValue() >= 0 ? vertical_line_no_combo->GetText() : u"");
        v.burnDeviceTimecode = burn_dev_timecode_chk->IsChecked();
        v.row = row_combo->GetValue();
        v.column = column_combo->GetValue();
        return;
    }
    frame_interval_combo->SetValue(frame_interval_combo->FindItem(DecimalText(v.frameInterval)));
    system_timecode_chk->SetChecked(v.systemTimecode);
    device_timecode_chk->SetChecked(v.deviceTimecode);
    vertical_line_no_combo->SetValue(vertical_line_no_combo->FindItem(DecimalText(v.verticalLine)));
    burn_dev_timecode_chk->SetChecked(v.burnDeviceTimecode);
    row_combo->SetValue(v.row);
    column_combo->SetValue(v.column);
}

void DialogTimecode::EnableRowColoumControls(bool enable) {
    position_static->Enable(enable);
    row_static->Enable(enable);
    row_combo->Enable(enable);
    column_static->Enable(enable);
    column_combo->Enable(enable);
}

// The argument has no effect; both calls below pass false whether device timecode is ticked or
// not.
void DialogTimecode::EnableVerticalLineNumberControl(bool) {
    // The line that carries device timecode is shown, never chosen here.
    vert_line_no_static->Enable(false);
    vertical_line_no_combo->Enable(false);
}

// Works from m_values and m_device, not from the controls, so a handler must store the new tick
// before calling this. Otherwise the states would follow the previous choice.
void DialogTimecode::ApplyStates() {
    const TimecodeRules::tControlStates states = TimecodeRules::States(m_values, m_device);
    device_timecode_chk->Enable(states.deviceTimecode);
    burn_dev_timecode_chk->Enable(states.burn);
    EnableRowColoumControls(states.position);
    EnableVerticalLineNumberControl(m_values.deviceTimecode);
}

void DialogTimecode::OnBnClickedDeviceTimecode() {
    // Copies just the box that changed; the other edits stay in their controls until
    // UpdateData(true) collects them.
    m_values.deviceTimecode = device_timecode_chk->IsChecked();
    ApplyStates();
}

void DialogTimecode::OnBnClickedBurnDeviceTimecode() {
    // The burn tick is stored first for the same reason as in the device timecode handler.
    m_values.burnDeviceTimecode = burn_dev_timecode_chk->IsChecked();
    ApplyStates();
}

int DialogTimecode::RunModal() {
    // Has to come first: ApplyStates and UpdateData(false) both read m_values, so clearing later
    // would open the dialog with options ticked that the device cannot honour.
    TimecodeRules::ClearUnsupported(m_values, m_device);
    ApplyStates();
    m_dialog.SetOkButton(ok_btn);
    m_dialog.SetCancelButton(cancel_btn);
    // Fills the controls from the values left after clearing. Nothing is copied back after the
    // modal run, so a cancelled dialog leaves the caller to skip UpdateData(true).
    UpdateData(false);
    ok_btn->setFocus();
    return m_dialog.RunModal();
}
