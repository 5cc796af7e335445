// Applying a preset to the settings panel: the values of one `Preset` pushed into the panel's
// controls in a fixed order, through the same handlers a user's choices run, with one preview
// rebuild at the end.
//
// Contract
// - `PresetPanel` is what the settings panel offers the preset: its popups, check boxes and number
//   edits by control id, its change handlers by name, and the main window's calls it needs. The
//   settings panel implements it over its controls; tests implement it over a record of calls.
// - ApplyPreset runs on the UI thread only, synchronously; it sets the panel's defer-preview flag
//   for the whole application and clears it before the single preview rebuild.
// - The panel has three bit-rate rows: a preset with more entries applies the first three and
//   logs that the others were left.
#pragma once

#include <string>
#include <utility>

#include "base/text/string.h"
#include "settings/presets.h"

class PresetPanel {
public:
    using WString = velkor::common::TWString<wchar_t>;

    // What a popup does when no entry has exactly the wanted text.
    enum class eMissing { kFirstEntry, kTypedText };

    virtual ~PresetPanel() = default;

    // Chooses the entry of popup `id` whose text is exactly `text`; when there is none, entry 0 or
    // the text typed into the popup's field. Silent: no change handler runs.
    virtual void ChoosePopupText(const char* id, const WString& text, eMissing missing) = 0;
    virtual void ChoosePopupIndex(const char* id, int index) = 0;
    virtual void SetCheck(const char* id, bool checked) = 0;
    virtual void SetNumber(const char* id, int value) = 0;

    virtual void SetDeferPreview(bool defer) = 0;
    virtual void SetH264Options(int profile, int level, int keyframe) = 0;
    virtual void SetVP6Options(const EncoderSettings& settings) = 0;
    // The capture size as width and height: 320 and 240 unless the size text reads as width x height.
    virtual std::pair<int, int> InputSize() const = 0;
    virtual bool VideoOn() const = 0;
    virtual bool AudioOn() const = 0;
    virtual bool AutoAdjustOn() const = 0;
    virtual void SetAutoAdjustOn(bool on) = 0;

    virtual void SelectNearestVideoSize(const WString& size) = 0;
    virtual void OnCbnSelChangeVideoFormat() = 0;
    virtual void OnCbnSelChangeVideoSize() = 0;
    virtual void OnCbnSelChangeVideoFramerate() = 0;
    virtual void UpdateMBRData() = 0;
    virtual void OnCbnSelChangeAudioSampleRate() = 0;
    virtual void OnCbnSelChangeAudioChannels() = 0;
    virtual void OnCbnSelChangeAudioFormat() = 0;
    virtual void OnCbnSelChangeAudioBitrate() = 0;
    virtual void EnableVideoControls(bool enable, bool deviceChosen) = 0;
    virtual void EnableAudioControls(bool enable, bool deviceChosen, bool checkChannels) = 0;
    virtual void UpdateTotalBitrate() = 0;

    // The main window's message box (logged as well), session log line and preview rebuild.
    virtual void ErrorDialog(const WString& title, const WString& text) = 0;
    virtual void LogMessage(const WString& text) = 0;
    virtual void SetupPreviewGraph() = 0;
};

namespace PresetApplication {

inline constexpr int kBitrateRows = 3;
inline constexpr const wchar_t* kCustom = L"Custom";
inline constexpr const wchar_t* kAutoAdjustTitle = L"Auto Adjust Not Supported";
inline constexpr const wchar_t* kAutoAdjustText = L"Auto Adjust is not supported if you stream multiple bit rates";

// The index of the preset's H.264 level among the 16 level texts; 9 (3.1) when it is none of them.
int LevelIndex(const H264EncoderSettings& settings);

// The channel entry a preset's text chooses: 1 (stereo) for exactly "2", else 0 (mono).
int ChannelIndex(const velkor::common::TWString<wchar_t>& text);

// Applies `preset` to `panel`. A preset named "Custom" applies nothing.
void ApplyPreset(PresetPanel& panel, const Preset& preset);

// Reads the presets file at `path` into `presets`. A file that cannot be opened or is larger than
// kMaxPresetsFileBytes adds nothing; at most kMaxPresets presets are kept.
inline constexpr long long kMaxPresetsFileBytes = 1 << 20;
inline constexpr size_t kMaxPresets = 256;
void ReadPresets(const std::wstring& path, Presets& presets);

}  // namespace PresetApplication
