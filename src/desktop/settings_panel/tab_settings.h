// CTabSettings: the "Encoding Options" panel. It keeps every encoding setting twice, in its controls
// and in its SettingsValues; UpdateData moves them one way or the other and Default sets the values.
//
// Contract
// - Made by the window construction from the "EncodingTab" layout's id map, owned by CTidewellDlg
//   (which outlives it); UI thread only. Every control of the layout is bound at construction by
//   typed lookup: a missing id or a control of another kind raises the toolkit's error.
// - UpdateData(false) sets controls without notifying anyone; the bit-rate rows beyond the list's
//   end count as disabled rows with empty texts.
// - Choice handlers (tab_settings_devices.cpp, _streams, _sound, _crop) take a change message: null
//   when the panel runs one itself for its effect. They store the control's value, act when called
//   with no message or when the value changed, mark the preset "Custom" unless the preview is
//   deferred, and a cascade defers the preview while it runs and rebuilds it once at its end.
// - Device questions go through PanelDevices (the capture layer's by default). Without an owner
//   (tests of the panel alone) the calls into the main window are skipped.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/com/com_base.h"
#include "base/text/string.h"
#include "desktop/settings_panel/settings_values.h"
#include "platform/ui/controls.h"
#include "settings/presets.h"

class CMetadata;
class CTidewellDlg;
class PanelDevices;

class CTabSettings : public SettingsValues {
public:
    template <typename T>
    using Ref = mrkui::ui::UI_NodeRef<T>;
    using WString = velkor::common::TWString<wchar_t>;
    static constexpr int kRows = 3;

    CTabSettings(const mrkui::ui::IdMap& nodes, CTidewellDlg* owner);
    ~CTabSettings();
    CTabSettings(const CTabSettings&) = delete;
    CTabSettings& operator=(const CTabSettings&) = delete;

    void UpdateData(bool fromControls);
    void Default(bool on);
    void DeferPreviewSetup(bool on) { m_deferPreview = on; }
    bool PreviewDeferred() const { return m_deferPreview; }

    void SelectNearestVideoSize(const std::u16string& size);
    void GetAdvancedBtnImage(mrkui::controls::UI_PictureSupplyMessage* message);

    // Text values in the program's wide strings; none of these touches a control.
    WString GetPreset() const;
    void SetPreset(WString text);
    WString GetVideoDeviceName() const;
    void SetVideoDeviceName(WString text);
    void SetVideoFormat(WString text);
    WString GetStrVideoFramerate() const;
    double GetVideoFramerate() const;
    // Stores the rate; with `select` also chooses the entry of exactly that text (none when absent).
    void SetFramerate(WString rate, bool select);
    // The input size; a size that does not read keeps the caller's values, an empty one gives 0, 0.
    using SettingsValues::InputSize;
    void InputSize(int& width, int& height) const;
    void SetInputSize(WString text);
    WString GetAudioDeviceName() const;
    void SetAudioDeviceName(WString text);
    void SetAudioFormat(WString text);
    WString GetAudioSamplerate() const;
    void SetAudioSamplerate(WString text);
    WString GetAudioBitrate() const;
    void SetAudioBitrate(WString text);
    WString GetPrimaryURL() const;
    void SetPrimaryURL(WString text);
    WString GetBackupURL() const;
    void SetBackupURL(WString text);
    WString GetStream() const;
    void SetStream(WString text);
    WString GetOutputFileName() const;
    void SetOutputFileName(WString text);
    WString GetMaxFileSize() const;
    void SetMaxFileSize(WString text);
    WString GetAutoAdjustMaxBufferSize() const;
    void SetAutoAdjustMaxBufferSize(WString text);
    WString GetAutoAdjustMinBitrate() const;
    void SetAutoAdjustMinBitrate(WString text);
    WString GetCnctDiscBtnText() const;
    Ref<mrkui::controls::UI_NumberField> GetOutputWidthEdit(int row) const;
    Ref<mrkui::controls::UI_NumberField> GetOutputHeightEdit(int row) const;
    void SetFocusPrimaryServer();
    void SetFocusBackupServer();
    void SetFocusEditStream();
    void SetFocusEditFile();
    void SetFocusLimitFileSizeCombo();
    void SetFocusLimitDurHours();
    CMetadata& Metadata() { return *m_metadata; }
    // The presets file's presets; the index of each is its entry's index in "preset_combo".
    const Presets& GetPresets() const { return m_presets; }

    // The output area: servers, the output file and auto-adjust. Connect waits for the servers
    // beside the event loop (CTidewellDlg::WaitForServers), the button reading "Disconnect"
    // meanwhile; pressed then, it calls the connect off.
    void OnBnClickedConnectDisconnect();
    void OnBnClickedStreamToServer();
    void OnBnClickedBrowse();
    void OnBnClickedAutoAdjust();
    void OnBnClickedAutoAdjustRadios();
    void OnBnClickedAutoAdjustSettings();

    // Enabling rules: which controls the user may touch.
    void EnableControls(bool on);
    void EnableVideoControls(bool device, bool others);
    void EnableAudioControls(bool device, bool others, bool volume);
    void EnableVolumeSlider(bool on);
    void EnableMBRControls(bool on);
    void EnableMBRControls(bool on, int row);
    void EnableCropControls(bool on);
    void EnableDeinterlace(bool on);
    void EnableTimecodeControls(bool on);
    void EnableAutoAdjustControls(bool on);
    void EnableStreamingControls(bool on);
    void EnableStreamingControlsFromUpdateStatus(bool check, bool urls, const std::u16string& caption);
    void EnableFileControls(bool on);
    void EnableLimitBySizeControls(bool on);
    void EnableLimitByDurationControls(bool on);
    // The preview's mute state, which locks the volume slider.
    void SetMuted(bool muted);
    // Called with each new whole-number volume the user sets.
    std::function<void(int)> m_volumeChanged;

    // A change message: `kind` is the change kind of an interactive control (UI_ChangeKind), -1 for
    // the others.
    struct tChange {
        int kind = -1;
    };
    using Msg = const tChange*;

    void SetDevices(PanelDevices* devices) { m_devices = devices; }

    // Video choices.
    void FillVideoDeviceComboBox();
    void OnCbnSelChangeVideoDevice(Msg message = nullptr);
    void FillVideoFrameSizeComboBox();
    void OnCbnSelChangeVideoSize(Msg message = nullptr);
    void FillVideoFramerateComboBox();
    void OnCbnSelChangeVideoFramerate(Msg message = nullptr);
    void SelectNearestIntValueInCombo(mrkui::controls::UI_PopupList* list, const std::u16string& text);
    void SelectNearestDoubleValueInCombo(mrkui::controls::UI_PopupList* list, const std::u16string& text);
    void OnCbnSelChangeVideoFormat(Msg message = nullptr);
    void OnBnClickedEncodeVideo(Msg message = nullptr);
    void OnBnClickedVideoCodecSettings(Msg message = nullptr);
    // Asks the main window for the video device's settings page; the message is not read.
    void OnBnClickedVideoDeviceSettings(Msg message = nullptr);

    // Output streams: one handler of each kind serves rows 0, 1 and 2.
    void UpdateMBRStaticIndexes();
    void OnBnClickedMBRSettings(int row, Msg message = nullptr);
    void OnCbnSelChangeVideoBitrate(int row, Msg message = nullptr);
    void OnEnChangeOutputWidth(int row, Msg message = nullptr);
    void OnEnChangeOutputHeight(int row, Msg message = nullptr);
    void AdjustOutputVideoWidth(int row);
    void AdjustOutputVideoHeight(int row);
    void AdjustAllOutputVideoWidth();
    void AdjustAllOutputVideoHeight();
    HRESULT GetSupportedBitrates(std::vector<std::u16string>& out) const;
    void FillVideoBitrateComboBox();
    void UpdateTotalBitrate();

    // Sound choices.
    void FillAudioDeviceComboBox();
    void OnCbnSelChangeAudioDevice(Msg message = nullptr);
    void FillAudioFormatComboBox();
    void OnCbnSelChangeAudioFormat(Msg message = nullptr);
    void FillAudioChannelsComboBox();
    void OnCbnSelChangeAudioChannels(Msg message = nullptr);
    void FillAudioSamplerateComboBox();
    void OnCbnSelChangeAudioSampleRate(Msg message = nullptr);
    void FillAudioBitrateComboBox();
    void OnCbnSelChangeAudioBitrate(Msg message = nullptr);
    void OnBnClickedEncodeAudio(Msg message = nullptr);

    // Crop and deinterlace.
    void VerifyCropValues();
    void SetCropLimits(int top, int bottom, int left, int right);
    void OnEnChangeCropTop(Msg message = nullptr);
    void OnEnChangeCropBottom(Msg message = nullptr);
    void OnEnChangeCropLeft(Msg message = nullptr);
    void OnEnChangeCropRight(Msg message = nullptr);
    void UpdateCropValues(int top, int bottom, int left, int right);
    void OnBnClickedCrop(Msg message = nullptr);
    void OnBnClickedMaintainAspectRatio(Msg message = nullptr);

    // Handlers of the switches, the volume, the timecode box and the page list.
    void OnBnClickedSaveToFile();
    void OnBnClickedLimitBySize();
    void OnBnClickedLimitByDuration();
    void OnSliderChangedVolume();
    void OnBnClickedTimecode();
    // Applies the chosen preset of the presets file; "Custom" applies nothing.
    void OnCbnSelChangePresets();
    // Runs the timecode dialog over the panel's timecode values; timecode goes off without a source.
    void OnBnClickedTimecodeSettings();
    void OnCbnSelChangeOutputPage();

    // Controls, in the order they are bound.
    Ref<mrkui::controls::UI_PopupList> preset_combo, panel_options_combo;
    Ref<mrkui::controls::UI_Checkbox> video_check;
    Ref<mrkui::controls::UI_StaticText> video_device_static;
    Ref<mrkui::controls::UI_PopupList> video_device_combo;
    Ref<mrkui::controls::UI_PictureButton> vid_dev_settings_btn;
    Ref<mrkui::controls::UI_StaticText> video_format_static;
    Ref<mrkui::controls::UI_PopupList> video_format_combo;
    Ref<mrkui::controls::UI_PictureButton> vid_codec_setting_btn;
    Ref<mrkui::controls::UI_StaticText> framerate_static;
    Ref<mrkui::controls::UI_PopupList> framerate_combo;
    Ref<mrkui::controls::UI_StaticText> fps_unit_static, input_size_static;
    Ref<mrkui::controls::UI_PopupList> input_size_combo;
    Ref<mrkui::controls::UI_Checkbox> maintain_aspect_check;
    Ref<mrkui::controls::UI_StaticText> video_bitrate_static, output_size_static;
    std::vector<Ref<mrkui::controls::UI_StaticText>> rowTitles, rowUnits, rowCrosses;
    std::vector<Ref<mrkui::controls::UI_Checkbox>> rowChecks;
    std::vector<Ref<mrkui::controls::UI_PopupList>> rowBitrates;
    std::vector<Ref<mrkui::controls::UI_NumberField>> rowWidths, rowHeights;
    Ref<mrkui::controls::UI_Checkbox> crop_check;
    Ref<mrkui::controls::UI_StaticText> top_static, bottom_static, left_static, right_static;
    Ref<mrkui::controls::UI_NumberField> top_hottext, bottom_hottext, left_hottext, right_hottext;
    Ref<mrkui::controls::UI_Checkbox> deinterlace_check, audio_check;
    Ref<mrkui::controls::UI_StaticText> audio_device_static;
    Ref<mrkui::controls::UI_PopupList> audio_device_combo;
    Ref<mrkui::controls::UI_StaticText> audio_format_static;
    Ref<mrkui::controls::UI_PopupList> audio_format_combo;
    Ref<mrkui::controls::UI_StaticText> channels_static;
    Ref<mrkui::controls::UI_PopupList> channels_combo;
    Ref<mrkui::controls::UI_StaticText> sample_rate_static;
    Ref<mrkui::controls::UI_PopupList> sample_rate_combo;
    Ref<mrkui::controls::UI_StaticText> sample_rate_unit_static, audio_bitrate_static;
    Ref<mrkui::controls::UI_PopupList> audio_bitrate_combo;
    Ref<mrkui::controls::UI_StaticText> audio_bitrate_unit_static, volume_static, minus_static;
    Ref<mrkui::controls::UI_Slider> volume_slider;
    Ref<mrkui::controls::UI_StaticText> plus_static;
    Ref<mrkui::controls::UI_View> output_view, metadata_view;
    Ref<mrkui::controls::UI_Checkbox> stream_to_server_check;
    Ref<mrkui::controls::UI_StaticText> primary_url_static;
    Ref<mrkui::controls::UI_EditText> primary_url_edit;
    Ref<mrkui::controls::UI_StaticText> backup_url_static;
    Ref<mrkui::controls::UI_EditText> backup_url_edit;
    Ref<mrkui::controls::UI_StaticText> stream_static;
    Ref<mrkui::controls::UI_EditText> stream_edit;
    Ref<mrkui::controls::UI_TextButton> connect_btn;
    Ref<mrkui::controls::UI_Checkbox> save_to_file_check;
    Ref<mrkui::controls::UI_EditText> save_to_file_edit;
    Ref<mrkui::controls::UI_TextButton> browse_btn;
    Ref<mrkui::controls::UI_Checkbox> limit_by_size_chk;
    Ref<mrkui::controls::UI_PopupList> limit_by_size_combo;
    Ref<mrkui::controls::UI_StaticText> limit_by_size_unit;
    Ref<mrkui::controls::UI_Checkbox> limit_by_dur_chk;
    Ref<mrkui::controls::UI_NumberField> limit_by_dur_hrs, limit_by_dur_min;
    Ref<mrkui::controls::UI_Checkbox> autoadjust_chk;
    Ref<mrkui::controls::UI_PictureButton> autoadjust_pictBtn;
    Ref<mrkui::controls::UI_RadioButton> drop_frames_radio, degrade_quality_radio;
    Ref<mrkui::controls::UI_RadioGroup> autoadjust_rdGrp;
    std::vector<Ref<mrkui::controls::UI_StaticText>> totalLabels, totalValues;
    Ref<mrkui::controls::UI_Checkbox> timecode_chk;
    Ref<mrkui::controls::UI_PictureButton> timecode_adv_btn;

private:
    class PresetTarget;  // the panel as a preset's target

    void InitializeDialogControls(const mrkui::ui::IdMap& nodes);
    void RegisterCallBackForControls();
    void InitDialog();
    void FillPresetComboBox();
    // Rebuilds the bit-rate rows from their controls.
    void UpdateMBRData();
    bool VideoDeviceChosen() const;
    bool AudioDeviceChosen() const;
    bool ServerConnected() const;
    // An information box, written to the session log (and the log panel when asked).
    void Message(const wchar_t* title, const wchar_t* text, bool toDisplay = false);
    // The connect button pressed while its connect waits: the engine's waits end at once.
    void CallOffConnect();
    // Degrade quality: the minimum video bit rate kept within the first enabled stream's rate.
    void ApplyMinVideoBitrateRule();

    // The choices' shared steps.
    // Selects "Custom" in the preset list, unless the preview is deferred and `evenDeferred` is false.
    void MarkCustom(bool evenDeferred = false);
    bool RowEnabled(int row) const;
    // Sets the defer-preview flag when clear; true when it did (EndCascade clears it again).
    bool BeginCascade();
    void EndCascade(bool began);
    void RebuildPreview();
    void Log(const std::wstring& text);
    void ErrorBox(const std::wstring& title, const std::wstring& text);
    // The crop field of a margin changed by the user, clamped to what the opposite margin leaves.
    void CropMarginTyped(mrkui::controls::UI_NumberField* field, int& member, int opposite, bool horizontal);
    void CurrentCropLimits();
    void FillDeviceList(mrkui::controls::UI_PopupList& list, std::u16string& chosen,
                        const std::vector<std::u16string>& names);
    void AdjustOutputSize(int row, bool height);
    // The row's output size set to the capture size (320 x 240 when it does not read as one).
    void SetRowSizeToInput(int row, bool emptyIsZero);

    CTidewellDlg* m_owner;
    std::unique_ptr<CMetadata> m_metadata;
    Presets m_presets;
    PanelDevices* m_devices;
    bool m_deferPreview = false;
    bool m_muted = false;
    bool m_connecting = false;        // the connect button's wait for the servers runs
    bool m_connectCalledOff = false;  // the button was pressed again meanwhile
};
