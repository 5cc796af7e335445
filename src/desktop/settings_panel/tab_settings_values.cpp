// The settings panel's text values as the rest of the program reads them (wide strings), the
// controls other parts of the window reach, and the focus setters of the start checks.
#include <tuple>

#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/metadata_panel.h"
#include "desktop/settings_panel/tab_settings.h"

using WString = CTabSettings::WString;

namespace {

// Values are stored as UTF-16 and handed out as wide strings, so this conversion runs on each read
// and yields a new string; a caller that changes the result does not change the panel.
WString Wide(const std::u16string& text) { return WString(mrkutils::ConvertToWstring(text)); }
// The reverse step for the setters, despite the name: the caller's wide text becomes the UTF-16
// form the panel keeps.
std::u16string Narrowed(const WString& text) { return mrkutils::ConvertToUTF16(text); }

}  // namespace

// The getters answer from the stored text, not from the control. CTidewellDlg::ExtractControls
// runs the panel's UpdateData(true) first when a session description is built, so that the members
// are current.
WString CTabSettings::GetPreset() const { return Wide(presetName); }
// The plain setters change the stored text only; no control is touched here.
void CTabSettings::SetPreset(WString text) { presetName = Narrowed(text); }
WString CTabSettings::GetVideoDeviceName() const { return Wide(videoDevice); }
void CTabSettings::SetVideoDeviceName(WString text) { videoDevice = Narrowed(text); }
void CTabSettings::SetVideoFormat(WString text) { videoFormat = Narrowed(text); }
WString CTabSettings::GetStrVideoFramerate() const { return Wide(frameRate); }
// The number is parsed from the text at each call, so text and number cannot drift apart.
// FillVideo takes the session's frame rate from here.
double CTabSettings::GetVideoFramerate() const { return Wide(frameRate).GetDouble(); }

// Stores the rate whether or not the list is to follow. With `select` true the list is searched
// for the text just stored, so the assignment has to come first;
// CTidewellDlg::OnCoreUpdateFramerate uses this to show the rate the device reports.
void CTabSettings::SetFramerate(WString rate, bool select) {
    frameRate = Narrowed(rate);
    if (select && framerate_combo) framerate_combo->SetValue(framerate_combo->FindItem(frameRate));
}

// Both references are input as well as output: their old values are passed on before std::tie
// overwrites them, so the caller must set them first. FillVideo, for example, starts from 320 and
// 240.
void CTabSettings::InputSize(int& width, int& height) const {
    std::tie(width, height) = SettingsValues::InputSize({width, height});
}

void CTabSettings::SetInputSize(WString text) { inputSize = Narrowed(text); }
WString CTabSettings::GetAudioDeviceName() const { return Wide(audioDevice); }
void CTabSettings::SetAudioDeviceName(WString text) { audioDevice = Narrowed(text); }
void CTabSettings::SetAudioFormat(WString text) { audioFormat = Narrowed(text); }
WString CTabSettings::GetAudioSamplerate() const { return Wide(sampleRate); }
void CTabSettings::SetAudioSamplerate(WString text) { sampleRate = Narrowed(text); }
WString CTabSettings::GetAudioBitrate() const { return Wide(audioBitrate); }
void CTabSettings::SetAudioBitrate(WString text) { audioBitrate = Narrowed(text); }
WString CTabSettings::GetPrimaryURL() const { return Wide(primaryUrl); }
void CTabSettings::SetPrimaryURL(WString text) { primaryUrl = Narrowed(text); }
WString CTabSettings::GetBackupURL() const { return Wide(backupUrl); }
void CTabSettings::SetBackupURL(WString text) { backupUrl = Narrowed(text); }
WString CTabSettings::GetStream() const { return Wide(streamName); }
void CTabSettings::SetStream(WString text) { streamName = Narrowed(text); }
WString CTabSettings::GetOutputFileName() const { return Wide(outputFile); }
void CTabSettings::SetOutputFileName(WString text) { outputFile = Narrowed(text); }
WString CTabSettings::GetMaxFileSize() const { return Wide(maxFileSize); }
void CTabSettings::SetMaxFileSize(WString text) { maxFileSize = Narrowed(text); }
WString CTabSettings::GetAutoAdjustMaxBufferSize() const { return Wide(maxBufferSize); }
void CTabSettings::SetAutoAdjustMaxBufferSize(WString text) { maxBufferSize = Narrowed(text); }
WString CTabSettings::GetAutoAdjustMinBitrate() const { return Wide(minVideoBitrate); }
void CTabSettings::SetAutoAdjustMinBitrate(WString text) { minVideoBitrate = Narrowed(text); }

// Reads the label from the button itself; without a button the text is empty.
WString CTabSettings::GetCnctDiscBtnText() const {
    return connect_btn ? WString(connect_btn->text().toStdWString()) : WString();
}

// The row is tested for being negative before the cast to size_t, which would turn -1 into a huge
// index. A row outside the list gives an empty reference, so callers have to test the result.
CTabSettings::Ref<mrkui::controls::UI_NumberField> CTabSettings::GetOutputWidthEdit(int row) const {
    return row >= 0 && row < int(rowWidths.size()) ? rowWidths[size_t(row)] : Ref<mrkui::controls::UI_NumberField>();
}

// Bounded by the height list's own size, so it does not rely on both lists being equally long.
CTabSettings::Ref<mrkui::controls::UI_NumberField> CTabSettings::GetOutputHeightEdit(int row) const {
    return row >= 0 && row < int(rowHeights.size()) ? rowHeights[size_t(row)] : Ref<mrkui::controls::UI_NumberField>();
}

// The focus setters use their control directly, so they may be called only once the panel's
// controls exist.
void CTabSettings::SetFocusPrimaryServer() { primary_url_edit->SetKeyboardFocus(); }
void CTabSettings::SetFocusBackupServer() { backup_url_edit->SetKeyboardFocus(); }
void CTabSettings::SetFocusEditStream() { stream_edit->SetKeyboardFocus(); }
void CTabSettings::SetFocusEditFile() { save_to_file_edit->SetKeyboardFocus(); }
void CTabSettings::SetFocusLimitFileSizeCombo() { limit_by_size_combo->SetKeyboardFocus(); }
void CTabSettings::SetFocusLimitDurHours() { limit_by_dur_hrs->SetKeyboardFocus(); }
