// The settings panel's video choices (device, capture size, frame rate, codec, the video switch) and
// the steps every choice handler shares: marking the preset "Custom", deferring the preview while a
// cascade of handlers runs, and picking the list entry nearest to a remembered value.
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <limits>

#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/panel_devices.h"
#include "desktop/settings_panel/settings_dialogs.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/settings_panel/tab_settings_text.h"
#include "desktop/shell/tidewell_dlg.h"

using namespace mrkui::controls;
using TabSettingsText::Decimal;

namespace {

// Handlers copy a list's selection into the matching member and then refresh whatever depends on
// it. A null message marks a call from code, which carries on even when the value did not change;
// a message from the user stops early in that case. Choosing a device refills sizes and frame
// rates, whose handlers may run in turn, so m_deferPreview holds back their preset marking and
// preview rebuilds until the outer step is done. Members are stored before that flag is tested, so
// a deferred change is still remembered.
constexpr int kListOpening = mrkui::ui::kChangeListOpening;
constexpr int kCommitted = mrkui::ui::kChangeCommitted;

// The text is cut at 63 characters to fit the buffer, then widened one character at a time, which
// suits the plain digits produced here: 30 with "%.2f" becomes "30.00".
std::u16string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return mrkutils::ConvertToUTF16(std::wstring(text, text + std::char_traits<char>::length(text)));
}

// The first entry nearest to `wanted` by `distance`; an exact text wins at once.
template <typename Distance>
void SelectNearest(UI_PopupList* list, const std::u16string& wanted, Distance distance) {
    if (!list) return;
    const int exact = list->FindItem(wanted);
    if (exact >= 0) {
        list->SetValue(exact);
        return;
    }
    int best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int i = 0; i < list->GetItemCount(); ++i) {
        const double d = distance(list->GetItemText(i));
        // The strict comparison keeps the earlier entry on a tie: wanting 25 from 20 and 30 gives
        // 20.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    list->SetValue(best);
}

}  // namespace

bool CTabSettings::RowEnabled(int row) const {
    return row >= 0 && row < int(bitrateRows.size()) && bitrateRows[row].enabled;
}

// A deferred change normally leaves the preset alone; evenDeferred overrides that. The name is
// read back from the list, so the member matches what is displayed.
void CTabSettings::MarkCustom(bool evenDeferred) {
    if (m_deferPreview && !evenDeferred) return;
    TabSettingsText::SelectByText(preset_combo.get(), u"Custom");
    presetName = preset_combo->GetText();
}

// Returns true just for the call that raised the flag. The result must be handed to EndCascade, so
// that a nested cascade does not lower the flag while the outer one is still running.
bool CTabSettings::BeginCascade() {
    if (m_deferPreview) return false;
    m_deferPreview = true;
    return true;
}

void CTabSettings::EndCascade(bool began) {
    if (began) m_deferPreview = false;
}

void CTabSettings::RebuildPreview() {
    if (m_owner) m_owner->SetupPreviewGraph(true);
}

void CTabSettings::Log(const std::wstring& text) {
    if (m_owner) m_owner->LogString(text, false);
}

void CTabSettings::ErrorBox(const std::wstring& title, const std::wstring& text) {
    if (m_owner) m_owner->ErrorDialog(title.c_str(), text.c_str(), true, false, 5, true);
}

void CTabSettings::FillVideoDeviceComboBox() {
    // FillDeviceList only appends, so the old entries must go first.
    video_device_combo->Clear();
    if (m_owner && m_owner->pCore)
        m_owner->pCore->TWRefreshVideoDevicesList(velkor::common::TWString<wchar_t>(mrkutils::ConvertToWstring(videoDevice)));
    FillDeviceList(*video_device_combo.get(), videoDevice, m_devices->AttachedVideoDevices());
}

// The chosen name is both input and output. With "B" remembered and only "A" and "C" listed, "A"
// is selected and replaces "B" in the caller's member.
void CTabSettings::FillDeviceList(UI_PopupList& list, std::u16string& chosen, const std::vector<std::u16string>& names) {
    for (const std::u16string& name : names)
        if (!name.empty()) list.AddItem(name);
    // The remembered device, else the first: the member always names a listed device or nothing.
    if (list.GetItemCount() == 0) {
        list.SetValue(-1);
    } else {
        const int entry = list.FindItem(chosen);
        list.SetValue(entry >= 0 ? entry : 0);
    }
    chosen = list.GetValue() >= 0 ? list.GetText() : std::u16string();
}

void CTabSettings::OnCbnSelChangeVideoDevice(Msg message) {
    if (message) {
        if (message->kind == kListOpening) {
            // Opening the list refreshes it: a camera plugged in since shows up.
            if (VideoDeviceChosen()) videoDevice = video_device_combo->GetText();
            FillVideoDeviceComboBox();
            return;
        }
        // Any other kind of notification is ignored, while a null message skips this whole block
        // and applies the current selection.
        if (message->kind != kCommitted) return;
    }
    const bool chosen = VideoDeviceChosen();
    // The device list itself stays usable without a selection, or the user could never choose one.
    EnableVideoControls(true, chosen);
    if (!chosen) {
        // An audio device missing from its list is replaced by the first entry, and the member
        // follows it.
        if (audio_device_combo->FindItem(audioDevice) < 0) {
            audio_device_combo->SetValue(0);
            audioDevice = audio_device_combo->GetText();
        }
        videoDevice.clear();
        return;
    }
    videoDevice = video_device_combo->GetText();
    Log(L"Selected video input device: " + mrkutils::ConvertToWstring(videoDevice));
    // Refilling sizes and rates can call their handlers, each of which would rebuild the preview.
    // The cascade reduces that to the single rebuild below, or to none if an outer cascade is
    // running, because the flag then stays raised.
    const bool began = BeginCascade();
    FillVideoFrameSizeComboBox();
    FillVideoFramerateComboBox();
    // Repeated here because the size handler does not run when the new device keeps the same size.
    if (cropOn) VerifyCropValues();
    CurrentCropLimits();
    EndCascade(began);
    if (!m_deferPreview) RebuildPreview();
}

void CTabSettings::FillVideoFrameSizeComboBox() {
    std::vector<std::pair<int, int>> sizes;
    // A device that cannot tell its sizes keeps the sizes listed before.
    if (m_devices->SupportedVideoSizes(video_device_combo->GetText(), sizes) >= 0) {
        input_size_combo->Clear();
        for (auto [w, h] : sizes) input_size_combo->AddItem(Decimal(w) + u"x" + Decimal(h));
    }
    SelectNearestVideoSize(inputSize);
    // The remembered size may not be offered by this device. The null message makes the handler
    // take over the selected one.
    if (inputSize != input_size_combo->GetText()) OnCbnSelChangeVideoSize(nullptr);
}

// The row must be within the control arrays, but may lie past the end of bitrateRows, in which
// case only the fields are set. "640x480" gives 640 and 480; text without both numbers, such as
// "640", gives 320x240. An empty size gives 0x0 if emptyIsZero is set.
void CTabSettings::SetRowSizeToInput(int row, bool emptyIsZero) {
    int width = 320, height = 240;
    if (emptyIsZero && inputSize.empty()) {
        width = height = 0;
    } else {
        int w = 0, h = 0;
        if (std::swscanf(mrkutils::ConvertToWstring(inputSize).c_str(), L"%dx%d", &w, &h) == 2) {
            width = w;
            height = h;
        }
    }
    rowWidths[row]->SetValue(width);
    rowHeights[row]->SetValue(height);
    if (row < int(bitrateRows.size())) {
        bitrateRows[row].width = width;
        bitrateRows[row].height = height;
    }
}

void CTabSettings::OnCbnSelChangeVideoSize(Msg message) {
    // With nothing selected the remembered size is kept, so a later refill can still look for it.
    if (input_size_combo->GetValue() < 0) return;
    const std::u16string old = inputSize;
    inputSize = input_size_combo->GetText();
    const bool changed = old != inputSize;
    if (message && !changed) return;
    // Whether deinterlacing is offered depends on the capture size, so it is decided anew before
    // the deferral test.
    EnableDeinterlace(true);
    if (cropOn) VerifyCropValues();
    CurrentCropLimits();
    Log(L"Video Size  changed.");
    // Inside a cascade the size, deinterlacing and crop state are already up to date; row sizes,
    // preset and preview are left to the outer step.
    if (m_deferPreview) return;
    if (changed) {
        AdjustAllOutputVideoHeight();
        // Disabled rows take the capture size as their starting value, while enabled rows keep the
        // width set for them.
        for (int row = 0; row < kRows; ++row)
            if (!RowEnabled(row)) SetRowSizeToInput(row, false);
        MarkCustom();
    }
    RebuildPreview();
}

void CTabSettings::FillVideoFramerateComboBox() {
    // Cleared before the query, so a device that cannot tell its rates leaves an empty list,
    // unlike the frame sizes.
    framerate_combo->Clear();
    std::vector<double> rates;
    if (m_devices->SupportedFrameRates(video_device_combo->GetText(), rates) >= 0)
        for (double rate : rates) framerate_combo->AddItem(Format("%.2f", rate));
    SelectNearestDoubleValueInCombo(framerate_combo.get(), frameRate);
    // Texts are compared, not numbers: a remembered "30" selects "30.00" at distance 0, and the
    // handler then stores the listed spelling.
    if (frameRate != framerate_combo->GetText()) OnCbnSelChangeVideoFramerate(nullptr);
}

void CTabSettings::OnCbnSelChangeVideoFramerate(Msg message) {
    if (framerate_combo->GetValue() < 0) return;
    const std::u16string old = frameRate;
    frameRate = framerate_combo->GetText();
    const bool changed = old != frameRate;
    // The member is already stored, so a deferred call loses just the preset marking and the
    // rebuild.
    if ((message && !changed) || m_deferPreview) return;
    if (changed) MarkCustom();
    RebuildPreview();
}

// Distances are squared differences in double precision, so no wanted value overflows them.
void CTabSettings::SelectNearestIntValueInCombo(UI_PopupList* list, const std::u16string& text) {
    // wcstol reads the leading integer and yields 0 for text without one, so such text selects the
    // entry nearest to 0. Wanting 1100 from 800 and 1200 compares 90000 with 10000 and picks 1200.
    const double wanted = std::wcstol(mrkutils::ConvertToWstring(text).c_str(), nullptr, 10);
    SelectNearest(list, text, [&](const std::u16string& entry) {
        const double d = double(std::wcstol(mrkutils::ConvertToWstring(entry).c_str(), nullptr, 10)) - wanted;
        return d * d;
    });
    if (list) list->Redraw();
}

void CTabSettings::SelectNearestDoubleValueInCombo(UI_PopupList* list, const std::u16string& text) {
    const double wanted = std::wcstod(mrkutils::ConvertToWstring(text).c_str(), nullptr);
    SelectNearest(list, text, [&](const std::u16string& entry) {
        const double d = std::wcstod(mrkutils::ConvertToWstring(entry).c_str(), nullptr) - wanted;
        return d * d;
    });
}

void CTabSettings::OnCbnSelChangeVideoFormat(Msg message) {
    const std::u16string old = videoFormat;
    videoFormat = video_format_combo->GetText();
    const bool changed = old != videoFormat;
    if (message && !changed) return;
    // Both lists are refilled for the newly stored format. A null message forces this even when
    // the format is unchanged.
    FillVideoBitrateComboBox();
    FillAudioFormatComboBox();
    if (changed) MarkCustom();
}

void CTabSettings::OnBnClickedEncodeVideo(Msg) {
    videoOn = video_check->IsChecked();
    // An empty list is filled once more before giving up, so a camera connected since the last
    // attempt can be found.
    if (videoOn && !m_deferPreview && video_device_combo->GetItemCount() == 0) {
        FillVideoDeviceComboBox();
        if (video_device_combo->GetItemCount() == 0) {
            ErrorBox(L"No video capture device detected",
                     L"Please check if video devices are connected properly and are not used by any other "
                     L"application.");
            // The switch and its box go back together, and the return leaves the dependent
            // controls and the preview untouched.
            videoOn = false;
            video_check->SetChecked(false);
            return;
        }
        // The flag can be set and cleared directly because the condition above has established
        // that no cascade is running.
        m_deferPreview = true;
        FillVideoFramerateComboBox();
        FillVideoFrameSizeComboBox();
        m_deferPreview = false;
    }
    if (m_owner) m_owner->EnableVideoPreviewControls(videoOn);
    EnableVideoControls(videoOn, videoOn && VideoDeviceChosen());
    if (m_owner) {
        m_owner->OnBnClickedPreviewVideoIn();
        m_owner->OnBnClickedPreviewVideoOut();
    }
    FillAudioFormatComboBox();
    UpdateTotalBitrate();
    if (m_deferPreview) return;
    RebuildPreview();
    // Switching video off rebuilds the preview but leaves the preset name as it was.
    if (videoOn) MarkCustom();
}

void CTabSettings::OnBnClickedVideoDeviceSettings(Msg) {
    if (m_owner) m_owner->ShowVideoDevicePropertyPage();
}

// The dialog edits a copy, so cancelling leaves the members unchanged. After confirmation only the
// group for the current format is written back: format 2 uses profile, level and keyframe, the
// others use the five vp6 values.
void CTabSettings::OnBnClickedVideoCodecSettings(Msg) {
    SettingsDialogs::tCodecValues values;
    values.h264 = GetVideoFormat() == 2;
    std::copy(vp6Options.begin(), vp6Options.end(), values.vp6);
    values.profile = h264Profile;
    values.level = h264Level;
    values.keyframe = h264Keyframe;
    const SettingsDialogs::tCodecOutcome outcome = SettingsDialogs::RunCodecSettings(values);
    if (!outcome.ok) return;
    if (values.h264) {
        h264Profile = values.profile;
        h264Level = values.level;
        h264Keyframe = values.keyframe;
        // The bitrate list is refilled after the new profile and level are stored, and only if the
        // dialog's outcome asks for it.
        if (outcome.refillBitrates) FillVideoBitrateComboBox();
    } else {
        std::copy(values.vp6, values.vp6 + 5, vp6Options.begin());
    }
    // The codec's own settings make the preset custom even inside a deferred change.
    if (outcome.markCustom) MarkCustom(true);
}
