// Running the advanced codec, auto-adjust and timecode dialogs for the settings panel.
#include "desktop/settings_panel/settings_dialogs.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>

#include "desktop/dialogs/auto_adjust_rules.h"
#include "desktop/dialogs/dialog_advanced.h"
#include "desktop/dialogs/dialog_auto_adjust.h"
#include "desktop/dialogs/dialog_timecode.h"

namespace SettingsDialogs {

namespace {

// Gives the keyboard focus back to the control that had it before a dialog.
class FocusKeeper {
public:
    // The focus is recorded on construction, so the keeper must be declared before the dialog that
    // takes it. Locals are destroyed in reverse order, so the dialog is gone before the focus is
    // given back, on each return path.
    FocusKeeper() : m_focus(QApplication::focusWidget()) {}
    ~FocusKeeper() {
        if (m_focus) m_focus->setFocus();
    }

private:
    // A QPointer turns null when its widget is destroyed, so a control that disappears while the
    // dialog runs is skipped by the destructor.
    QPointer<QWidget> m_focus;
};

}  // namespace

tCodecOutcome RunCodecSettings(tCodecValues& values) {
    FocusKeeper focus;
    tCodecOutcome outcome;
    if (values.h264) {
        DialogAdvancedH264 dialog;
        dialog.m_profile = values.profile;
        dialog.m_level = values.level;
        dialog.m_keyframeFrequency = values.keyframe;
        // Any answer other than 1 leaves `values` untouched and returns an outcome with all flags
        // false.
        if (dialog.RunModal() != 1) return outcome;
        dialog.UpdateData(true);
        outcome.ok = true;
        // The comparisons must come before the assignments below, which overwrite the old values.
        // Changing only the keyframe frequency from 4 to 5 sets markCustom but not refillBitrates.
        outcome.refillBitrates = dialog.m_profile != values.profile || dialog.m_level != values.level;
        outcome.markCustom = outcome.refillBitrates || dialog.m_keyframeFrequency != values.keyframe;
        values.profile = dialog.m_profile;
        values.level = dialog.m_level;
        values.keyframe = dialog.m_keyframeFrequency;
        return outcome;
    }
    DialogAdvancedVP6 dialog;
    // The pointers follow the slot order of `values.vp6`, so one index serves for filling the
    // dialog and for reading it back. Reordering one side alone would swap settings silently.
    int* const fields[5] = {&dialog.m_keyframeFrequency, &dialog.m_quality, &dialog.m_noiseReduction,
                            &dialog.m_datarateWindow, &dialog.m_cpuUsage};
    for (int i = 0; i < 5; ++i) *fields[i] = values.vp6[i];
    if (dialog.RunModal() != 1) return outcome;
    dialog.UpdateData(true);
    outcome.ok = true;
    for (int i = 0; i < 5; ++i) {
        // Each slot is compared before it is overwritten, and |= keeps an earlier change marked
        // when later slots are equal. For VP6 refillBitrates stays false.
        outcome.markCustom |= *fields[i] != values.vp6[i];
        values.vp6[i] = *fields[i];
    }
    return outcome;
}

bool RunAutoAdjustSettings(tAutoAdjustValues& values, const std::vector<std::u16string>& rowItems,
                           const std::u16string& rowBitrate) {
    FocusKeeper focus;
    DialogAutoAdjust dialog;
    dialog.m_maxBufferSize = values.maxBufferSize.empty() ? u"1" : values.maxBufferSize;
    dialog.m_dropFrames = values.dropFrames;
    // The minimum bit rate and the preserve flag belong to quality degradation, so with dropped
    // frames they are neither given to the dialog nor read back. `values.dropFrames` does not
    // change here, so the test after the dialog takes the same branch.
    if (!values.dropFrames) {
        std::vector<std::wstring> items;
        for (const auto& item : rowItems) items.emplace_back(item.begin(), item.end());
        std::vector<std::u16string> choices;
        for (const auto& c : AutoAdjustRules::MinVideoBitrateChoices(items, std::wstring(rowBitrate.begin(), rowBitrate.end())))
            choices.emplace_back(c.begin(), c.end());
        dialog.PopulateMinVideoBitrateCombo(choices);
        dialog.m_minVideoBitrate = values.minVideoBitrate;
        dialog.m_preserveFrameQuality = values.preserve;
    }
    if (dialog.RunModal() != 1) return false;
    dialog.UpdateData(true);
    values.maxBufferSize = dialog.m_maxBufferSize;
    if (!values.dropFrames) {
        values.minVideoBitrate = dialog.m_minVideoBitrate;
        values.preserve = dialog.m_preserveFrameQuality;
    }
    return true;
}

tTimecodeOutcome RunTimecodeSettings(TimecodeRules::tTimecodeValues& values, TimecodeRules::tDeviceSupport device,
                                     const MessageBox& messageBox) {
    FocusKeeper focus;
    tTimecodeOutcome outcome;
    if (!TimecodeRules::HasSource(values)) values.systemTimecode = true;
    DialogTimecode dialog;
    dialog.m_values = values;
    dialog.m_device = device;
    if (dialog.RunModal() != 1) return outcome;
    dialog.UpdateData(true);
    values = dialog.m_values;
    outcome.ok = true;
    // The user may have cleared both sources in the dialog, so the written-back values are tested
    // again. In that case `ok` and `switchedOff` are both true and the caller has to handle both.
    if (!TimecodeRules::HasSource(values)) {
        messageBox(u"Timecode Warning !!.",
                   u"Neither Device Timecode nor System timecode selected. Disabling timecode feature.");
        outcome.switchedOff = true;
    }
    return outcome;
}

}  // namespace SettingsDialogs
