// Which controls of the settings panel the user may touch, and the small handlers that re-apply a
// rule after storing their member.
#include "desktop/settings_panel/tab_settings.h"

#include <cmath>

#include "base/text/text_conversion.h"
#include "desktop/dialogs/error_dlg_box.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/settings_dialogs.h"
#include "desktop/shell/tidewell_dlg.h"
#include "engine/outputs/connection_config.h"

namespace {
// Enabling runs from the whole panel down to groups and single controls, and each level combines
// the caller's flag with the member that switches its group on. The shared helper passes over
// controls that are null. Click handlers store the box's state first and then call the group
// function, because several of these functions read the members again. Some rules also clear a
// choice that has lost its basis, so enabling a group later does not bring that choice back.
template <typename... Controls>
void Enable(bool on, Controls&... controls) {
    (([&] {
         if (controls) controls->Enable(on);
     }()),
     ...);
}
}  // namespace

// A list value of -1 means that nothing is selected, while 0 is the first device.
bool CTabSettings::VideoDeviceChosen() const { return video_device_combo->GetValue() >= 0; }
bool CTabSettings::AudioDeviceChosen() const { return audio_device_combo->GetValue() >= 0; }

// Passing true does not enable everything: each group also needs its own switch. With video off,
// the video box becomes usable but the controls below it stay disabled.
void CTabSettings::EnableControls(bool on) {
    Enable(on, preset_combo, video_check);
    EnableVideoControls(on && videoOn, on && videoOn && VideoDeviceChosen());
    Enable(on, audio_check);
    EnableAudioControls(on && audioOn, on && audioOn && AudioDeviceChosen(), true);
    Enable(on, stream_to_server_check);
    EnableStreamingControls(on && streamOn);
    Enable(on, save_to_file_check);
    EnableFileControls(on && saveOn);
    Enable(on, metadata_view);
}

// The device list has a flag of its own because it must stay usable while no device is chosen; the
// remaining controls wait for a device.
void CTabSettings::EnableVideoControls(bool device, bool others) {
    Enable(device, video_device_combo, video_device_static);
    Enable(others, vid_dev_settings_btn, video_format_combo, vid_codec_setting_btn, video_format_static,
           framerate_combo, framerate_static, fps_unit_static, input_size_combo, input_size_static,
           maintain_aspect_check);
    EnableMBRControls(others);
    Enable(others, crop_check);
    EnableCropControls(others);
    EnableDeinterlace(others);
    Enable(others, timecode_chk);
    EnableTimecodeControls(others && timecodeOn);
    // Automatic adjustment needs video, a chosen device and streaming at once. Losing one of them
    // clears the choice as well as disabling the box, and the group call below then sees the
    // cleared member.
    if (videoOn && VideoDeviceChosen() && streamOn) {
        Enable(true, autoadjust_chk);
    } else {
        Enable(false, autoadjust_chk);
        autoAdjustOn = false;
        autoadjust_chk->SetChecked(false);
    }
    EnableAutoAdjustControls(autoAdjustOn);
}

void CTabSettings::EnableMBRControls(bool on) {
    Enable(on, video_bitrate_static, output_size_static);
    for (int row = 0; row < kRows; ++row) {
        // The title and check box follow the whole table, so a disabled row can still be switched
        // on; its value fields also need the row's own flag.
        Enable(on, rowTitles[row], rowChecks[row]);
        // A row the list does not hold counts as disabled.
        const bool enabled = row < int(bitrateRows.size()) && bitrateRows[row].enabled;
        EnableMBRControls(on && enabled, row);
        UpdateMBRStaticIndexes();
    }
}

void CTabSettings::EnableMBRControls(bool on, int row) {
    // A row number outside the control arrays is ignored rather than used as an index.
    if (row < 0 || row >= kRows) return;
    Enable(on, rowBitrates[row], rowUnits[row], rowWidths[row], rowCrosses[row], rowHeights[row]);
}

void CTabSettings::EnableCropControls(bool on) {
    // The crop switch is tested here, so a caller such as EnableVideoControls can pass the video
    // state alone.
    Enable(on && cropOn, top_hottext, top_static, bottom_hottext, bottom_static, left_hottext, left_static,
           right_hottext, right_static);
}

void CTabSettings::EnableTimecodeControls(bool on) { Enable(on, timecode_adv_btn); }

void CTabSettings::EnableAutoAdjustControls(bool on) { Enable(on, autoadjust_pictBtn, autoadjust_rdGrp); }

void CTabSettings::EnableAudioControls(bool device, bool others, bool volumeOn) {
    Enable(device, audio_device_combo, audio_device_static);
    Enable(others, audio_format_combo, audio_format_static);
    // Audio format 2 locks the channel choice, while the other audio lists stay available.
    Enable(others && GetAudioFormat() != 2, channels_combo, channels_static);
    Enable(others, sample_rate_combo, sample_rate_static, sample_rate_unit_static, audio_bitrate_combo,
           audio_bitrate_static, audio_bitrate_unit_static);
    EnableVolumeSlider(volumeOn);
}

void CTabSettings::EnableVolumeSlider(bool on) {
    // The slider needs audio on, a chosen device, the caller's consent and no mute. One failing
    // condition is enough to disable it, whatever the caller passes.
    const bool enabled = audioOn && AudioDeviceChosen() && on && !m_muted;
    Enable(enabled, volume_slider, volume_static, plus_static, minus_static);
}

// Without an owner, a core or the connection interface the answer is false, which leaves the URL
// fields editable for a caller that enables streaming.
bool CTabSettings::ServerConnected() const {
    if (!m_owner || !m_owner->pCore) return false;
    TWCore::IConnectionConfig* connections = nullptr;
    if (FAILED(m_owner->pCore->QueryInterface(IID_IConnectionConfig, reinterpret_cast<void**>(&connections))) ||
        !connections)
        return false;
    // The engine keys its connections by the URLs' UTF-8 text.
    auto key = [](const std::u16string& url) {
        std::string out;
        PlatformStringConversion::PlatformUTF32ToUTF8(mrkutils::ConvertToWstring(url), out);
        return out;
    };
    // Status 1 counts as connected, and one of the two servers is enough.
    const bool primary = connections->GetConnectionStatus(key(primaryUrl)) == 1;
    const bool backup = connections->GetConnectionStatus(key(backupUrl)) == 1;
    // QueryInterface handed over a reference, so it is given back once both statuses have been
    // read.
    connections->Release();
    return primary || backup;
}

void CTabSettings::EnableStreamingControls(bool on) {
    if (m_owner) m_owner->EnableDVRCheckBox(on);
    const bool connected = ServerConnected();
    // The URLs are locked while a connection made with them is up, but the connect button below
    // stays usable so the user can act on that connection.
    Enable(on && !connected, primary_url_edit, primary_url_static, backup_url_edit, backup_url_static);
    Enable(on, stream_edit, stream_static, connect_btn);
}

// Applies the caller's flags as they are, without asking the engine for its connection state as
// EnableStreamingControls does.
void CTabSettings::EnableStreamingControlsFromUpdateStatus(bool check, bool urls, const std::u16string& caption) {
    Enable(check, stream_to_server_check);
    Enable(urls, primary_url_edit, primary_url_static, backup_url_edit, backup_url_static);
    connect_btn->SetText(caption);
}

void CTabSettings::EnableFileControls(bool on) {
    Enable(on, save_to_file_edit, browse_btn);
    // Disabling alone does not lose the limits. If the panel is locked while saving is on, saveOn
    // is still true and both limits survive; they are cleared once saving itself is off.
    if (!on && !saveOn) {
        limitBySizeOn = false;
        limit_by_size_chk->SetChecked(false);
        limitByDurationOn = false;
        limit_by_dur_chk->SetChecked(false);
    }
    Enable(on, limit_by_size_chk);
    // Must follow the clearing above, since it reads the limit switch that may just have been
    // reset.
    EnableLimitBySizeControls(on && limitBySizeOn);
    Enable(on, limit_by_dur_chk);
    EnableLimitByDurationControls(on && limitByDurationOn);
}

void CTabSettings::EnableLimitBySizeControls(bool on) { Enable(on, limit_by_size_combo, limit_by_size_unit); }

void CTabSettings::EnableLimitByDurationControls(bool on) { Enable(on, limit_by_dur_hrs, limit_by_dur_min); }

void CTabSettings::SetMuted(bool muted) {
    m_muted = muted;
    // Passing true merely withdraws the caller's objection: unmuting with audio off or no device
    // chosen still leaves the slider disabled.
    EnableVolumeSlider(true);
}

void CTabSettings::OnBnClickedSaveToFile() {
    // Stored before EnableFileControls runs, because that function reads saveOn to decide whether
    // the limits are dropped.
    saveOn = save_to_file_check->IsChecked();
    EnableFileControls(saveOn);
    // Start needs somewhere to send the session.
    if (m_owner) m_owner->EnableStartBtn(saveOn || streamOn);
}

void CTabSettings::OnBnClickedLimitBySize() {
    limitBySizeOn = limit_by_size_chk->IsChecked();
    EnableLimitBySizeControls(limitBySizeOn);
}

void CTabSettings::OnBnClickedLimitByDuration() {
    limitByDurationOn = limit_by_dur_chk->IsChecked();
    EnableLimitByDurationControls(limitByDurationOn);
}

void CTabSettings::OnSliderChangedVolume() {
    const int value = volume_slider->GetValue();
    // An unchanged position ends here, so the callback is told about real changes only.
    if (value == volume) return;
    volume = value;
    if (m_volumeChanged) m_volumeChanged(volume);
}

void CTabSettings::OnBnClickedTimecode() {
    timecodeOn = timecode_chk->IsChecked();
    EnableTimecodeControls(timecodeOn);
    // The preview is set up again both when timecode is switched on and when it is switched off.
    if (m_owner) m_owner->SetupPreviewGraph(true);
}

// The dialog works on a copy, and cancelling discards it. The default source is the exception: it
// is set on the member beforehand and remains after a cancel.
void CTabSettings::OnBnClickedTimecodeSettings() {
    // A dialog always opens with a source: the system clock when none is chosen.
    if (!systemTimecode && !deviceTimecode) systemTimecode = true;
    // The values are matched by position, so their order here must follow the fields of
    // tTimecodeValues.
    TimecodeRules::tTimecodeValues values{timecodeInterval, systemTimecode, deviceTimecode, verticalLine,
                                          burnTimecode,      timecodeRow,    timecodeColumn};
    TimecodeRules::tDeviceSupport device;
    // Without an owner the support flags keep the values the structure starts with.
    if (m_owner) device = {m_owner->IsSupportedTimecode(), m_owner->IsSupportedBurnTimecode()};
    auto messageBox = [this](const std::u16string& title, const std::u16string& text) {
        if (m_owner)
            m_owner->ErrorDialog(mrkutils::ConvertToWstring(title).c_str(), mrkutils::ConvertToWstring(text).c_str(),
                                 false, false, ErrorDlgBox::kInformation | ErrorDlgBox::kOkOnly, true);
    };
    const SettingsDialogs::tTimecodeOutcome outcome = SettingsDialogs::RunTimecodeSettings(values, device, messageBox);
    if (!outcome.ok) return;
    timecodeInterval = values.frameInterval;
    systemTimecode = values.systemTimecode;
    deviceTimecode = values.deviceTimecode;
    verticalLine = values.verticalLine;
    burnTimecode = values.burnDeviceTimecode;
    timecodeRow = values.row;
    timecodeColumn = values.column;
    // The settings above are stored even when the dialog's outcome switches timecode off, so they
    // are still there when the user ticks the box again.
    if (outcome.switchedOff) {
        timecodeOn = false;
        timecode_chk->SetChecked(false);
        EnableTimecodeControls(false);
    }
    if (m_owner) m_owner->SetupPreviewGraph(true);
}

void CTabSettings::OnCbnSelChangeOutputPage() {
    // The old page is hidden before the new one is shown, so the two are not visible together. A
    // value other than 0 or 1, such as no selection, leaves the current page in place.
    switch (panel_options_combo->GetValue()) {
        case 0:
            metadata_view->Show(false);
            output_view->Show(true);
            break;
        case 1:
            output_view->Show(false);
            metadata_view->Show(true);
            break;
        default:
            break;
    }
}
