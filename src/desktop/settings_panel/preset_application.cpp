// Applying a preset to the settings panel in the panel's fixed order.
#include "desktop/settings_panel/preset_application.h"

#include <algorithm>
#include <memory>

#include "base/files/file_system.h"
#include "settings/encoder_setting_texts.h"

namespace PresetApplication {

namespace {

using WString = PresetPanel::WString;
using eMissing = PresetPanel::eMissing;

constexpr int kDefaultLevelIndex = 9;  // "3.1"
// Bit rate put into the rows a preset does not fill.
constexpr const wchar_t* kRestRowBitrate = L"200";

// The control id of row `row` (0 to 2) from a pattern holding one "%d" for rows 1 to 3.
std::string RowId(const char* pattern, int row) {
    // The pattern must contain "%d"; without it the replace would throw std::out_of_range. Row 0
    // with "video_bitrate%d_combo" gives "video_bitrate1_combo".
    std::string id(pattern);
    const size_t at = id.find("%d");
    id.replace(at, 2, std::to_string(row + 1));
    return id;
}

// A preset without a format leaves the panel's choice alone. The comparison with "H.264" ignores
// case, and every other name is treated as VP6. The options are set before the change handler
// runs, so the handler already finds the new ones.
void ApplyVideoFormat(PresetPanel& panel, const Preset& preset) {
    if (preset.m_videoFormat.empty()) return;
    if (preset.m_videoFormat.EqualNoCase(WString(L"H.264"))) {
        panel.ChoosePopupText("video_format_combo", WString(L"H.264"), eMissing::kFirstEntry);
        const H264EncoderSettings& h264 = preset.m_h264Settings;
        panel.SetH264Options(h264.m_profile, LevelIndex(h264), h264.m_keyframeFrequency);
    } else {
        panel.ChoosePopupText("video_format_combo", WString(L"VP6"), eMissing::kFirstEntry);
        panel.SetVP6Options(preset.m_vp6Settings);
    }
    panel.OnCbnSelChangeVideoFormat();
}

void SetRow(PresetPanel& panel, int row, bool enabled, const WString& bitrate, int width, int height) {
    panel.SetCheck(RowId("bitrate_size_%d_chk", row).c_str(), enabled);
    panel.ChoosePopupText(RowId("video_bitrate%d_combo", row).c_str(), bitrate, eMissing::kTypedText);
    panel.SetNumber(RowId("outputwidth%d_edit", row).c_str(), width);
    panel.SetNumber(RowId("outputheight%d_edit", row).c_str(), height);
}

// Sets all the rows, not just those the preset lists, so nothing from an earlier preset remains.
// One entry fills row 0 and leaves rows 1 and 2 unchecked with "200" and the input size; entries
// beyond kBitrateRows are only mentioned in the log.
void ApplyBitrateRows(PresetPanel& panel, const Preset& preset) {
    const int entries = static_cast<int>(preset.m_bitrateSizes.size());
    const int applied = std::min(entries, kBitrateRows);
    for (int row = 0; row < applied; ++row) {
        const Preset::tBitrateSizeInfo& info = preset.m_bitrateSizes[static_cast<size_t>(row)];
        SetRow(panel, row, true, info.m_bitrate, info.m_size.m_width.GetInteger(), info.m_size.m_height.GetInteger());
    }
    // Read here, after ApplyPreset has chosen the preset's video size, so the unused rows follow
    // the new input size, not the previous one.
    const auto [width, height] = panel.InputSize();
    for (int row = applied; row < kBitrateRows; ++row) SetRow(panel, row, false, WString(kRestRowBitrate), width, height);
    if (entries > kBitrateRows) {
        WString line;
        line.Format(L"Preset \"%ls\" lists %d bit rates; the panel has %d rows, so the first %d were applied and "
                    L"the others left.",
                    preset.m_name.c_str(), entries, kBitrateRows, kBitrateRows);
        panel.LogMessage(line);
    }
    panel.UpdateMBRData();
}

// Each field is optional: an empty one keeps the panel's setting and its handler is not called. A
// handler runs right after its own choice, before the next field is chosen.
void ApplyAudio(PresetPanel& panel, const Preset& preset) {
    if (!preset.m_sampleRate.empty()) {
        panel.ChoosePopupText("sample_rate_combo", preset.m_sampleRate, eMissing::kFirstEntry);
        panel.OnCbnSelChangeAudioSampleRate();
    }
    if (!preset.m_channels.empty()) {
        panel.ChoosePopupIndex("channels_combo", ChannelIndex(preset.m_channels));
        panel.OnCbnSelChangeAudioChannels();
    }
    if (!preset.m_audioFormat.empty()) {
        panel.ChoosePopupText("audio_format_combo", preset.m_audioFormat, eMissing::kFirstEntry);
        panel.OnCbnSelChangeAudioFormat();
    }
    if (!preset.m_audioDatarate.empty()) {
        panel.ChoosePopupText("audio_bitrate_combo", preset.m_audioDatarate, eMissing::kFirstEntry);
        panel.OnCbnSelChangeAudioBitrate();
    }
}

}  // namespace

int LevelIndex(const H264EncoderSettings& settings) {
    // The record keeps the level as its index in the shared list, so "1b" never depends on how
    // 1.6 rounds.
    const int index = settings.LevelIndex();
    return index >= 0 && index < static_cast<int>(EncoderSettingTexts::str_h264_supported_levels.size())
               ? index
               : kDefaultLevelIndex;
}

// Only the exact text "2" selects the second entry; any other text, "1" included, selects the
// first.
int ChannelIndex(const WString& text) { return text == L"2" ? 1 : 0; }

void ApplyPreset(PresetPanel& panel, const Preset& preset) {
    // The custom entry stands for the panel's own settings, so there is nothing to apply; it
    // returns before the preview is deferred.
    if (preset.m_name == kCustom) return;
    // Stays on while the change handlers below run, and is switched off near the end. A new early
    // return in between would leave the preview deferred.
    panel.SetDeferPreview(true);

    ApplyVideoFormat(panel, preset);
    if (!preset.m_frameSize.empty()) {
        panel.SelectNearestVideoSize(preset.m_frameSize);
        panel.OnCbnSelChangeVideoSize();
    }
    if (!preset.m_frameRate.empty()) {
        panel.ChoosePopupText("framerate_combo", preset.m_frameRate, eMissing::kFirstEntry);
        panel.OnCbnSelChangeVideoFramerate();
    }
    if (!preset.m_bitrateSizes.empty()) ApplyBitrateRows(panel, preset);
    ApplyAudio(panel, preset);

    // Auto-adjust is not kept together with several bit rates. The count is the preset's own, and
    // the user is told first; then both the setting and its check box are cleared so that they
    // agree.
    if (panel.VideoOn() && preset.m_bitrateSizes.size() >= 2 && panel.AutoAdjustOn()) {
        panel.ErrorDialog(WString(kAutoAdjustTitle), WString(kAutoAdjustText));
        panel.SetAutoAdjustOn(false);
        panel.SetCheck("autoadjust_chk", false);
    }
    // Comes after the choices above, so the controls are enabled according to the final video and
    // audio state.
    panel.EnableVideoControls(panel.VideoOn(), panel.VideoOn());
    panel.EnableAudioControls(panel.AudioOn(), panel.AudioOn(), true);
    panel.UpdateTotalBitrate();

    // Deferral has to end before the explicit set-up that follows, which builds the preview once
    // for all the changes.
    panel.SetDeferPreview(false);
    panel.SetupPreviewGraph();
}

// A file that cannot be opened, cannot tell its size or is too large leaves presets as it was,
// with no error reported to the caller.
void ReadPresets(const std::wstring& path, Presets& presets) {
    std::unique_ptr<ITWFileReadOnly> file(PlatformFileManager::FileOpenReadOnly(path));
    if (!file) return;
    long long size = 0;
    // The file ships beside the program, but a replaced or damaged one must not make the panel
    // read without bound.
    if (!file->Size(size) || size > kMaxPresetsFileBytes) return;
    // The parser only borrows the file; the unique_ptr closes it on return. Presets beyond
    // kMaxPresets are cut from the end afterwards, so the first ones in the list stay.
    presets.parse(file.get());
    if (presets.m_presets.size() > kMaxPresets) presets.m_presets.resize(kMaxPresets);
}

}  // namespace PresetApplication
