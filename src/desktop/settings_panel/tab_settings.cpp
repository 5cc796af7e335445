/*
 * Builds the panel and carries its settings between controls and values. Construction binds the
 * controls by id, hooks the handlers to them and then sets ranges and the preset list; the binding
 * must come first, since both later steps use the references it fills. From then on the values
 * inherited from SettingsValues are the shared state: Default resets them, and UpdateData copies
 * them to the controls or back. Code that changes values directly has to run UpdateData(false)
 * before the controls show them.
 */
#include "desktop/settings_panel/tab_settings.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cwchar>

#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/metadata_panel.h"
#include "desktop/settings_panel/preset_application.h"
#include "desktop/shell/tidewell_dlg.h"
#include "desktop/settings_panel/panel_devices.h"
#include "desktop/settings_panel/tab_settings_text.h"
#include "platform/ui/app_shell.h"

using namespace mrkui::controls;
using mrkui::ui::GetTypedControlForID;
using TabSettingsText::SelectByText;
using TabSettingsText::Truncated;

namespace {

// "WxH" read as two numbers; false when the text is not of that form.
bool ReadSize(const std::u16string& text, long long& width, long long& height) {
    // swscanf needs wide text, hence the conversion. "640x480" fills both numbers, while "640"
    // stops after one and "640 x 480" fails at the blank before the x. Text after the second
    // number is not looked at.
    const std::wstring wide = mrkutils::ConvertToWstring(text);
    int w = 0, h = 0;
    if (std::swscanf(wide.c_str(), L"%dx%d", &w, &h) != 2) return false;
    // Written only after both numbers were read, so the caller's values survive a failure.
    width = w;
    height = h;
    return true;
}

}  // namespace

// The members are set before the body runs because InitDialog already reads m_owner, which may be
// null, for the presets folder. m_devices starts with the capture devices until SetDevices
// replaces it.
CTabSettings::CTabSettings(const mrkui::ui::IdMap& nodes, CTidewellDlg* owner)
    : m_owner(owner), m_metadata(std::make_unique<CMetadata>(nodes)), m_devices(&CapturePanelDevices()) {
    bitrateRows.clear();
    InitializeDialogControls(nodes);
    RegisterCallBackForControls();
    InitDialog();
}

// Defined here because deleting through the unique_ptr member needs CMetadata as a complete type,
// and the header only declares it.
CTabSettings::~CTabSettings() { m_owner = nullptr; }

void CTabSettings::InitializeDialogControls(const mrkui::ui::IdMap& nodes) {
    // The control type T comes from the member's declaration, so changing a member's type in the
    // header also changes which kind of control its id must name.
    auto get = [&](auto& ref, const std::string& id) {
        using T = std::remove_pointer_t<decltype(ref.get())>;
        ref = GetTypedControlForID<T>(nodes, id);
    };
    get(preset_combo, "preset_combo");
    get(panel_options_combo, "panel_options_combo");
    get(video_check, "video_check");
    get(video_device_static, "video_device_static");
    get(video_device_combo, "video_device_combo");
    get(vid_dev_settings_btn, "vid_dev_settings_btn");
    get(video_format_static, "video_format_static");
    get(video_format_combo, "video_format_combo");
    get(vid_codec_setting_btn, "vid_codec_setting_btn");
    get(framerate_static, "framerate_static");
    get(framerate_combo, "framerate_combo");
    get(fps_unit_static, "fps_unit_static");
    get(input_size_static, "input_size_static");
    get(input_size_combo, "input_size_combo");
    get(maintain_aspect_check, "maintain_aspect_check");
    get(video_bitrate_static, "video_bitrate_static");
    get(output_size_static, "output_size_static");
    // Ids count from 1 and the vectors from 0: row 0 holds "title_1_static" and its neighbours.
    // The seven vectors grow in step, so one row index fits them all; a second call would append a
    // second set.
    for (int i = 1; i <= kRows; ++i) {
        const std::string n = std::to_string(i);
        rowTitles.emplace_back(GetTypedControlForID<UI_StaticText>(nodes, "title_" + n + "_static"));
        rowChecks.emplace_back(GetTypedControlForID<UI_Checkbox>(nodes, "bitrate_size_" + n + "_chk"));
        rowBitrates.emplace_back(GetTypedControlForID<UI_PopupList>(nodes, "video_bitrate" + n + "_combo"));
        rowUnits.emplace_back(GetTypedControlForID<UI_StaticText>(nodes, "video_bitrate" + n + "_unit_static"));
        rowWidths.emplace_back(GetTypedControlForID<UI_NumberField>(nodes, "outputwidth" + n + "_edit"));
        rowCrosses.emplace_back(GetTypedControlForID<UI_StaticText>(nodes, "cross" + n + "_static"));
        rowHeights.emplace_back(GetTypedControlForID<UI_NumberField>(nodes, "outputheight" + n + "_edit"));
    }
    get(crop_check, "crop_check");
    get(top_static, "top_static");
    get(top_hottext, "top_hottext");
    get(bottom_static, "bottom_static");
    get(bottom_hottext, "bottom_hottext");
    get(left_static, "left_static");
    get(left_hottext, "left_hottext");
    get(right_static, "right_static");
    get(right_hottext, "right_hottext");
    get(deinterlace_check, "deinterlace_check");
    get(audio_check, "audio_check");
    get(audio_device_static, "audio_device_static");
    get(audio_device_combo, "audio_device_combo");
    get(audio_format_static, "audio_format_static");
    get(audio_format_combo, "audio_format_combo");
    get(channels_static, "channels_static");
    get(channels_combo, "channels_combo");
    get(sample_rate_static, "sample_rate_static");
    get(sample_rate_combo, "sample_rate_combo");
    get(sample_rate_unit_static, "sample_rate_unit_static");
    get(audio_bitrate_static, "audio_bitrate_static");
    get(audio_bitrate_combo, "audio_bitrate_combo");
    get(audio_bitrate_unit_static, "audio_bitrate_unit_static");
    get(volume_static, "volume_static");
    get(minus_static, "minus_static");
    get(volume_slider, "volume_slider");
    get(plus_static, "plus_static");
    get(output_view, "output_view");
    get(metadata_view, "metadata_view");
    get(stream_to_server_check, "stream_to_server_check");
    get(primary_url_static, "primary_url_static");
    get(primary_url_edit, "primary_url_edit");
    get(backup_url_static, "backup_url_static");
    get(backup_url_edit, "backup_url_edit");
    get(stream_static, "stream_static");
    get(stream_edit, "stream_edit");
    get(connect_btn, "connect_btn");
    get(save_to_file_check, "save_to_file_check");
    get(save_to_file_edit, "save_to_file_edit");
    get(browse_btn, "browse_btn");
    get(limit_by_size_chk, "limit_by_size_chk");
    get(limit_by_size_combo, "limit_by_size_combo");
    get(limit_by_size_unit, "limit_by_size_unit");
    get(limit_by_dur_chk, "limit_by_dur_chk");
    get(limit_by_dur_hrs, "limit_by_dur_hrs");
    get(limit_by_dur_min, "limit_by_dur_min");
    get(autoadjust_chk, "autoadjust_chk");
    get(autoadjust_pictBtn, "autoadjust_pictBtn");
    get(drop_frames_radio, "drop_frames_radio");
    get(degrade_quality_radio, "degrade_quality_radio");
    get(autoadjust_rdGrp, "autoadjust_rdGrp");
    // Four totals stand against kRows = 3 rows, so an index valid here can be too high for the row
    // vectors.
    for (int i = 1; i <= 4; ++i) {
        const std::string n = std::to_string(i);
        totalLabels.emplace_back(GetTypedControlForID<UI_StaticText>(nodes, "totalbitrate" + n + "_static"));
        totalValues.emplace_back(GetTypedControlForID<UI_StaticText>(nodes, "totalBitrate" + n + "_value_static"));
    }
    get(timecode_chk, "timecode_chk");
    get(timecode_adv_btn, "timecode_adv_btn");
}

void CTabSettings::RegisterCallBackForControls() {
    // Gives the handler a non-null message, by which it can tell a notification from a call made
    // by the panel itself. The kind stays -1. The message lives on the callback's stack, so a
    // handler must not keep its address.
    auto changed = [this](mrkui::ui::UI_Node* control, void (CTabSettings::*handler)(Msg)) {
        // The handler is captured by value because the callback outlives this function; the panel
        // is captured as a plain pointer and must still exist whenever a control notifies.
        control->NotifyWhenChanged([this, handler] {
            const tChange message;
            (this->*handler)(&message);
        });
    };
    auto interactive = [this](mrkui::ui::UI_Node* control, void (CTabSettings::*handler)(Msg)) {
        control->NotifyWhenChangedInteractively([this, handler](int kind) {
            const tChange message{kind};
            (this->*handler)(&message);
        });
    };
    // Rows share one handler of each kind.
    auto rowInteractive = [this](mrkui::ui::UI_Node* control, int row, void (CTabSettings::*handler)(int, Msg)) {
        // The row number is stored in the callback, which is how a shared handler knows which row
        // changed.
        control->NotifyWhenChangedInteractively([this, row, handler](int kind) {
            const tChange message{kind};
            (this->*handler)(row, &message);
        });
    };
    // The four settings buttons share one picture supply, made first.
    const auto supply = [this](UI_PictureSupplyMessage* message) { GetAdvancedBtnImage(message); };
    preset_combo->NotifyWhenChanged([this] { OnCbnSelChangePresets(); });
    panel_options_combo->NotifyWhenChanged([this] { OnCbnSelChangeOutputPage(); });
    changed(video_check.get(), &CTabSettings::OnBnClickedEncodeVideo);
    interactive(video_device_combo.get(), &CTabSettings::OnCbnSelChangeVideoDevice);
    changed(vid_dev_settings_btn.get(), &CTabSettings::OnBnClickedVideoDeviceSettings);
    vid_dev_settings_btn->SetImageSupply(supply);
    changed(video_format_combo.get(), &CTabSettings::OnCbnSelChangeVideoFormat);
    changed(vid_codec_setting_btn.get(), &CTabSettings::OnBnClickedVideoCodecSettings);
    vid_codec_setting_btn->SetImageSupply(supply);
    changed(framerate_combo.get(), &CTabSettings::OnCbnSelChangeVideoFramerate);
    changed(input_size_combo.get(), &CTabSettings::OnCbnSelChangeVideoSize);
    changed(maintain_aspect_check.get(), &CTabSettings::OnBnClickedMaintainAspectRatio);
    // row is captured by value, so each check box keeps its own number; a reference would dangle
    // once the loop ends.
    for (int row = 0; row < kRows; ++row)
        rowChecks[row]->NotifyWhenChanged([this, row] {
            const tChange message;
            OnBnClickedMBRSettings(row, &message);
        });
    for (int row = 0; row < kRows; ++row)
        rowInteractive(rowBitrates[row].get(), row, &CTabSettings::OnCbnSelChangeVideoBitrate);
    for (int row = 0; row < kRows; ++row)
        rowInteractive(rowWidths[row].get(), row, &CTabSettings::OnEnChangeOutputWidth);
    for (int row = 0; row < kRows; ++row)
        rowInteractive(rowHeights[row].get(), row, &CTabSettings::OnEnChangeOutputHeight);
    changed(crop_check.get(), &CTabSettings::OnBnClickedCrop);
    interactive(top_hottext.get(), &CTabSettings::OnEnChangeCropTop);
    interactive(bottom_hottext.get(), &CTabSettings::OnEnChangeCropBottom);
    interactive(left_hottext.get(), &CTabSettings::OnEnChangeCropLeft);
    interactive(right_hottext.get(), &CTabSettings::OnEnChangeCropRight);
    changed(audio_check.get(), &CTabSettings::OnBnClickedEncodeAudio);
    interactive(audio_device_combo.get(), &CTabSettings::OnCbnSelChangeAudioDevice);
    changed(audio_format_combo.get(), &CTabSettings::OnCbnSelChangeAudioFormat);
    changed(channels_combo.get(), &CTabSettings::OnCbnSelChangeAudioChannels);
    changed(sample_rate_combo.get(), &CTabSettings::OnCbnSelChangeAudioSampleRate);
    changed(audio_bitrate_combo.get(), &CTabSettings::OnCbnSelChangeAudioBitrate);
    volume_slider->NotifyWhenChangedInteractively([this](int) { OnSliderChangedVolume(); });
    stream_to_server_check->NotifyWhenChanged([this] { OnBnClickedStreamToServer(); });
    connect_btn->NotifyWhenChanged([this] { OnBnClickedConnectDisconnect(); });
    save_to_file_check->NotifyWhenChanged([this] { OnBnClickedSaveToFile(); });
    browse_btn->NotifyWhenChanged([this] { OnBnClickedBrowse(); });
    limit_by_size_chk->NotifyWhenChanged([this] { OnBnClickedLimitBySize(); });
    limit_by_dur_chk->NotifyWhenChanged([this] { OnBnClickedLimitByDuration(); });
    autoadjust_chk->NotifyWhenChanged([this] { OnBnClickedAutoAdjust(); });
    autoadjust_pictBtn->NotifyWhenChanged([this] { OnBnClickedAutoAdjustSettings(); });
    // The group is hooked instead of its two radios, so one handler serves both choices.
    autoadjust_rdGrp->NotifyWhenChanged([this] { OnBnClickedAutoAdjustRadios(); });
    autoadjust_pictBtn->SetImageSupply(supply);
    timecode_chk->NotifyWhenChanged([this] { OnBnClickedTimecode(); });
    timecode_adv_btn->NotifyWhenChanged([this] { OnBnClickedTimecodeSettings(); });
    timecode_adv_btn->SetImageSupply(supply);
}

void CTabSettings::InitDialog() {
    FillPresetComboBox();
    panel_options_combo->SetValue(0);
    // Top and bottom go up to 240, and left and right below up to 320: the height and width of the
    // 320x240 input size that Default stores.
    for (auto* field : {top_hottext.get(), bottom_hottext.get()}) {
        field->SetDecimals(0);
        field->SetLimits(0, 240);
    }
    for (auto* field : {left_hottext.get(), right_hottext.get()}) {
        field->SetDecimals(0);
        field->SetLimits(0, 320);
    }
    volume_slider->setRange(0, 100);
    // Hours and minutes share one range, so a limit may be given as 0 hours and 90 minutes.
    for (auto* field : {limit_by_dur_hrs.get(), limit_by_dur_min.get()}) field->SetLimits(0, 999);
    for (auto& field : rowWidths) field->SetLimits(0, 4096);
    for (auto& field : rowHeights) field->SetLimits(0, 4096);
}

// Chooses the entry whose text equals the size or, failing that, the one closest in width and
// height. Only the control changes here; inputSize is not written.
void CTabSettings::SelectNearestVideoSize(const std::u16string& size) {
    const int exact = input_size_combo->FindItem(size);
    if (exact >= 0) {
        input_size_combo->SetValue(exact);
        return;
    }
    long long wantedWidth = 0, wantedHeight = 0;
    // A text that names no size leaves the choice as it is.
    if (!ReadSize(size, wantedWidth, wantedHeight)) return;
    // Entry 0 is the fallback when no entry reads as a size. The -1 below marks that nothing was
    // measured yet, as a sum of squares is never negative.
    int best = 0;
    long long bestDistance = -1;
    for (int i = 0; i < input_size_combo->GetItemCount(); ++i) {
        long long w = 0, h = 0;
        if (!ReadSize(input_size_combo->GetItemText(i), w, h)) continue;
        // Squared distances compare like real ones, so no root is taken. For a wanted 640x360, the
        // entry 640x480 gives 120 * 120 = 14400 and 320x240 gives 102400 + 14400 = 116800, so
        // 640x480 wins.
        const long long distance = (w - wantedWidth) * (w - wantedWidth) + (h - wantedHeight) * (h - wantedHeight);
        // Strictly less keeps the earlier entry on a tie: 480x360 is 40000 away from both 320x240
        // and 640x480.
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    input_size_combo->SetValue(best);
}

void CTabSettings::FillPresetComboBox() {
    preset_combo->Clear();
    // Emptied along with the list, so presets of an earlier fill do not stay behind when no file
    // is read below.
    m_presets.m_presets.clear();
    if (m_owner && !m_owner->moduleDir.empty())
        PresetApplication::ReadPresets(m_owner->moduleDir + L"/presets.xml", m_presets);
    // Entries are added in the order of m_presets, so an entry's index is also its preset's index.
    // "Custom" goes in behind them if it is missing, which leaves those indexes intact.
    for (const Preset& preset : m_presets.m_presets) preset_combo->AddItem(mrkutils::ConvertToUTF16(preset.m_name));
    preset_combo->SetValue(1);
    // Hand-made settings show as "Custom", so the list offers it even without a presets file.
    if (preset_combo->FindItem(u"Custom") < 0) preset_combo->AddItem(u"Custom");
}

// Answers the picture request of all the buttons given the shared supply in
// RegisterCallBackForControls, so they look alike.
void CTabSettings::GetAdvancedBtnImage(UI_PictureSupplyMessage* message) {
    message->picture = zep::app::GetNamedPicture("wrench");
}

// True collects the controls into the values and returns early; false writes the values to the
// controls. A setting added to one half needs its line in the other, or a round trip loses it.
void CTabSettings::UpdateData(bool fromControls) {
    if (fromControls) {
        presetName = preset_combo->GetText();
        videoOn = video_check->IsChecked();
        videoDevice = video_device_combo->GetText();
        videoFormat = video_format_combo->GetText();
        frameRate = framerate_combo->GetText();
        inputSize = input_size_combo->GetText();
        maintainAspect = maintain_aspect_check->IsChecked();
        UpdateMBRData();
        cropOn = crop_check->IsChecked();
        cropTop = Truncated(top_hottext->GetValue());
        cropBottom = Truncated(bottom_hottext->GetValue());
        cropLeft = Truncated(left_hottext->GetValue());
        cropRight = Truncated(right_hottext->GetValue());
        deinterlaceOn = deinterlace_check->IsChecked();
        audioOn = audio_check->IsChecked();
        audioDevice = audio_device_combo->GetText();
        audioFormat = audio_format_combo->GetText();
        // Stored by position and not by text, because SampleRates and Bitrates take the channel
        // mode as an index.
        channelIndex = channels_combo->GetValue();
        sampleRate = sample_rate_combo->GetText();
        audioBitrate = audio_bitrate_combo->GetText();
        volume = volume_slider->GetValue();
        streamOn = stream_to_server_check->IsChecked();
        primaryUrl = primary_url_edit->GetText();
        backupUrl = backup_url_edit->GetText();
        streamName = stream_edit->GetText();
        saveOn = save_to_file_check->IsChecked();
        outputFile = save_to_file_edit->GetText();
        limitBySizeOn = limit_by_size_chk->IsChecked();
        maxFileSize = limit_by_size_combo->GetText();
        limitByDurationOn = limit_by_dur_chk->IsChecked();
        durationHours = Truncated(limit_by_dur_hrs->GetValue());
        durationMinutes = Truncated(limit_by_dur_min->GetValue());
        autoAdjustOn = autoadjust_chk->IsChecked();
        dropFrames = drop_frames_radio->IsChecked();
        timecodeOn = timecode_chk->IsChecked();
        // Settings without a control of their own here, such as vp6Options, h264Profile,
        // maxBufferSize and systemTimecode, are not copied in either direction and keep their
        // values.
        return;
    }
    if (presetName.empty()) presetName = u"Custom";
    // A name missing from the list shows as "Custom", an entry FillPresetComboBox makes sure of.
    // presetName itself keeps the missing name until the next UpdateData(true) replaces it with
    // the text shown.
    const int preset = preset_combo->FindItem(presetName);
    preset_combo->SetValue(preset >= 0 ? preset : preset_combo->FindItem(u"Custom"));
    video_check->SetChecked(videoOn);
    SelectByText(video_device_combo.get(), videoDevice);
    SelectByText(video_format_combo.get(), videoFormat);
    SelectByText(framerate_combo.get(), frameRate);
    SelectByText(input_size_combo.get(), inputSize);
    maintain_aspect_check->SetChecked(maintainAspect);
    // Runs over the panel's rows, not over the list: entries past kRows are not shown, and with
    // two entries the third row is cleared.
    for (int i = 0; i < kRows; ++i) {
        // A row the list does not hold shows as a disabled, empty row.
        const tBitrateSizeInfo row = i < int(bitrateRows.size()) ? bitrateRows[i] : tBitrateSizeInfo{};
        rowChecks[i]->SetChecked(row.enabled);
        // A bit rate found in the list is selected by index; any other is set as text, so it is
        // not lost for want of an entry.
        const int entry = rowBitrates[i]->FindItem(row.bitrate);
        if (entry >= 0) rowBitrates[i]->SetValue(entry);
        else rowBitrates[i]->SetText(row.bitrate);
        rowWidths[i]->SetValue(row.width);
        rowHeights[i]->SetValue(row.height);
    }
    crop_check->SetChecked(cropOn);
    top_hottext->SetValue(cropTop);
    bottom_hottext->SetValue(cropBottom);
    left_hottext->SetValue(cropLeft);
    right_hottext->SetValue(cropRight);
    deinterlace_check->SetChecked(deinterlaceOn);
    audio_check->SetChecked(audioOn);
    SelectByText(audio_device_combo.get(), audioDevice);
    SelectByText(audio_format_combo.get(), audioFormat);
    channels_combo->SetValue(channelIndex);
    SelectByText(sample_rate_combo.get(), sampleRate);
    SelectByText(audio_bitrate_combo.get(), audioBitrate);
    volume_slider->SetValue(volume);
    stream_to_server_check->SetChecked(streamOn);
    primary_url_edit->SetText(primaryUrl);
    backup_url_edit->SetText(backupUrl);
    stream_edit->SetText(streamName);
    save_to_file_check->SetChecked(saveOn);
    save_to_file_edit->SetText(outputFile);
    limit_by_size_chk->SetChecked(limitBySizeOn);
    limit_by_size_combo->SetText(maxFileSize);
    limit_by_dur_chk->SetChecked(limitByDurationOn);
    limit_by_dur_hrs->SetValue(durationHours);
    limit_by_dur_min->SetValue(durationMinutes);
    autoadjust_chk->SetChecked(autoAdjustOn);
    // Both radios are set, from opposite values, so one is checked and the other is not.
    drop_frames_radio->SetChecked(dropFrames);
    degrade_quality_radio->SetChecked(!dropFrames);
    timecode_chk->SetChecked(timecodeOn);
}

// The argument decides five switches: video, aspect ratio, audio, streaming and saving. Crop,
// deinterlace, timecode, both limits and auto-adjust go off whatever it is.
void CTabSettings::Default(bool on) {
    presetName = u"Custom";
    videoOn = on;
    videoDevice.clear();
    videoFormat = u"VP6";
    vp6Options = {4, 2, 0, 2, 3};
    h264Profile = 0;
    h264Level = 9;
    h264Keyframe = 4;
    frameRate = u"15.00";
    inputSize = u"320x240";
    maintainAspect = on;
    // Cleared first, since push_back would add to the old rows. One entry per panel row follows,
    // kRows in all, and only the first is enabled; the other two carry the same numbers.
    bitrateRows.clear();
    bitrateRows.push_back({true, u"200", 320, 240});
    bitrateRows.push_back({false, u"200", 320, 240});
    bitrateRows.push_back({false, u"200", 320, 240});
    cropOn = false;
    cropTop = cropBottom = cropLeft = cropRight = 0;
    deinterlaceOn = false;
    timecodeOn = false;
    // The system source stays picked although timecode is off, so a source is in place when
    // timecode is switched on.
    systemTimecode = true;
    deviceTimecode = false;
    burnTimecode = false;
    verticalLine = 16;
    timecodeInterval = 15;
    timecodeRow = timecodeColumn = 0;
    audioOn = on;
    audioDevice.clear();
    // This value and the next three belong together: for Mp3 in mono at 22050 the sound tables
    // offer 48, 40 and 32, so 48 is a valid choice. After changing one, check the others against
    // SoundChoices::Bitrates.
    audioFormat = u"Mp3";
    channelIndex = 0;
    sampleRate = u"22050";
    audioBitrate = u"48";
    volume = 75;
    streamOn = on;
    primaryUrl = u"rtmp://127.0.0.1/live";
    backupUrl.clear();
    streamName = u"livestream";
    saveOn = on;
    outputFile = u"sample.flv";
    // Both limits are off but keep usable numbers, a size of 10 and a duration of one hour, so
    // switching one on does not start from zero.
    limitBySizeOn = false;
    maxFileSize = u"10";
    limitByDurationOn = false;
    durationHours = 1;
    durationMinutes = 0;
    autoAdjustOn = false;
    maxBufferSize = u"1";
    dropFrames = true;
    minVideoBitrate.clear();
    preserve = false;
    // The metadata lives in m_metadata and not among the values above, so it needs a reset of its
    // own.
    m_metadata->Items().Clear();
}
