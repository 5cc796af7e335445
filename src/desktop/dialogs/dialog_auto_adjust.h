// DialogAutoAdjust: the modal dialog behind the settings panel's auto-adjust settings button. It
// edits the maximum buffer size and, when auto-adjust degrades quality, the minimum video bit rate
// (corrected into range as it is chosen) and whether frame quality is preserved.
//
// Contract: UI thread only; built by the constructor, used once on the caller's stack: set the
// members (and the minimum choices), RunModal, and after a result of 1 UpdateData(true) and read
// the members back. The constructor raises the toolkit's error when the buffer sizes of the layout
// are not 1 to 5 in order.
#pragma once

#include <string>
#include <vector>

#include "desktop/dialogs/archived_dialog.h"

class DialogAutoAdjust {
public:
    DialogAutoAdjust();

    // Adds the minimum bit rate choices in order; the value of the last one is the maximum.
    void PopulateMinVideoBitrateCombo(const std::vector<std::u16string>& items);
    void EnableQualityControls(bool enable);
    void UpdateData(bool toMembers);
    // The minimum bit rate check: without a kind (-1), or for a step or a committed choice.
    void OnCbnSelChangeMinVideoBitrate(int kind);
    int RunModal();

    std::u16string m_maxBufferSize;
    bool m_dropFrames = true;
    std::u16string m_minVideoBitrate;
    bool m_preserveFrameQuality = false;
    int m_maxVideoBitrate = 0;

private:
    ArchivedDialog m_dialog;
    mrkui::controls::UI_PopupList* max_bufsize_combo;
    mrkui::controls::UI_StaticText* min_bitrate_static;
    mrkui::controls::UI_PopupList* min_bitrate_combo;
    mrkui::controls::UI_StaticText* min_bitrate_unit_static;
    mrkui::controls::UI_Checkbox* pfq_chk;
    mrkui::controls::UI_TextButton* ok_btn;
    mrkui::controls::UI_TextButton* cancel_btn;
};
