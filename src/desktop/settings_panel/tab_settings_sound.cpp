// The settings panel's sound choices: device, codec, channel mode, sample rate and bit rate, each
// list filled from the sound tables by the choices before it, and the sound switch.
#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/panel_devices.h"
#include "desktop/settings_panel/sound_choice_tables.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/settings_panel/tab_settings_text.h"
#include "desktop/shell/tidewell_dlg.h"

using namespace mrkui::controls;
using TabSettingsText::Decimal;

namespace {

constexpr int kListOpening = mrkui::ui::kChangeListOpening;
constexpr int kCommitted = mrkui::ui::kChangeCommitted;
constexpr char16_t kParametricStereo[] = u"Parametric Stereo";

}  // namespace

// Has the core refresh its devices before the list is filled, so that devices plugged in or
// removed since the last time are taken into account.
void CTabSettings::FillAudioDeviceComboBox() {
    audio_device_combo->Clear();
    if (m_owner && m_owner->pCore)
        m_owner->pCore->TWRefreshAudioDevicesList(velkor::common::TWString<wchar_t>(mrkutils::ConvertToWstring(audioDevice)));
    FillDeviceList(*audio_device_combo.get(), audioDevice, m_devices->AttachedAudioDevices());
}

// Serves three cases. Opening the list only refills it, a committed choice or a null message (a
// call from the panel itself) applies the device, and any other message is ignored.
void CTabSettings::OnCbnSelChangeAudioDevice(Msg message) {
    if (message) {
        if (message->kind == kListOpening) {
            // The current choice is saved first because the refill clears the list and uses
            // audioDevice to fill it again.
            if (AudioDeviceChosen()) audioDevice = audio_device_combo->GetText();
            FillAudioDeviceComboBox();
            return;
        }
        if (message->kind != kCommitted) return;
    }
    // Another device starts unmuted.
    if (m_owner) m_owner->SetMute(false);
    SetMuted(false);
    const bool chosen = AudioDeviceChosen();
    EnableAudioControls(true, chosen, true);
    if (!chosen) {
        audioDevice.clear();
        return;
    }
    audioDevice = audio_device_combo->GetText();
    Log(L"Selected audio input device: " + mrkutils::ConvertToWstring(audioDevice));
    // The refill can run further handlers, so it is bracketed as a cascade. The result of
    // BeginCascade has to be handed to EndCascade.
    const bool began = BeginCascade();
    FillAudioSamplerateComboBox();
    if (m_devices->IsSourceMSDV(audioDevice) && sample_rate_combo->GetItemCount() > 0) {
        // DV sound comes at the DV rates only.
        const std::u16string selected = sample_rate_combo->GetText();
        for (const char16_t* rate : {u"16000", u"5512"}) {
            const int entry = sample_rate_combo->FindItem(rate);
            if (entry >= 0) sample_rate_combo->RemoveItem(entry);
        }
        if (selected == u"16000" || selected == u"5512") {
            // If the selected rate was removed, the first remaining one takes its place, or none
            // if the list is empty. The handler is then called directly so that sampleRate and the
            // bit-rate list follow.
            sample_rate_combo->SetValue(sample_rate_combo->GetItemCount() > 0 ? 0 : -1);
            OnCbnSelChangeAudioSampleRate(nullptr);
        }
    }
    EndCascade(began);
    if (m_deferPreview) return;
    RebuildPreview();
    if (m_owner) m_owner->SetAudioInputVolume(volume);
}

// The codecs on offer depend on whether video is on and on its format. If the stored codec is no
// longer among them, the first entry is chosen and its handler is run to refill the lists that
// depend on it.
void CTabSettings::FillAudioFormatComboBox() {
    audio_format_combo->Clear();
    for (const auto& format : SoundChoices::Formats(videoOn, GetVideoFormat())) audio_format_combo->AddItem(format);
    const int entry = audio_format_combo->FindItem(audioFormat);
    if (entry >= 0) {
        audio_format_combo->SetValue(entry);
        return;
    }
    audio_format_combo->SetValue(0);
    OnCbnSelChangeAudioFormat(nullptr);
}

// A user message that changes nothing ends here, but a null message refills the lists even for the
// same codec, because something else they depend on may have changed.
void CTabSettings::OnCbnSelChangeAudioFormat(Msg message) {
    if (audio_device_combo->GetItemCount() == 0) return;
    const std::u16string old = audioFormat;
    audioFormat = audio_format_combo->GetText();
    const bool changed = old != audioFormat;
    if (message && !changed) return;
    // The order matters: the sample rates depend on the codec and the channel mode, and the bit
    // rates on both of these and on the selected sample rate.
    FillAudioChannelsComboBox();
    FillAudioSamplerateComboBox();
    FillAudioBitrateComboBox();
    if (changed) MarkCustom();
}

// Fits the channel list to the codec: NellyMoser forces the first mode, and Parametric Stereo is
// added for HE-AAC and removed for the remaining codecs.
void CTabSettings::FillAudioChannelsComboBox() {
    if (audioFormat == u"NellyMoser") {
        if (channelIndex != 0) {
            // With channelIndex set beforehand, the handler sees no change: it still refills the
            // lists and may rebuild the preview, but does not mark the preset as custom.
            channelIndex = 0;
            channels_combo->SetValue(0);
            OnCbnSelChangeAudioChannels(nullptr);
        }
        return;
    }
    const int parametric = channels_combo->FindItem(kParametricStereo);
    if (audioFormat == u"HE-AAC") {
        if (parametric < 0) channels_combo->AddItem(kParametricStereo);
        return;
    }
    if (parametric < 0) return;
    // Must be read before RemoveItem, as the index no longer stands for the same entry afterwards.
    const bool wasChosen = channels_combo->GetValue() == parametric;
    channels_combo->RemoveItem(parametric);
    if (!wasChosen) return;
    const int mono = channels_combo->FindItem(u"Mono");
    channels_combo->SetValue(mono >= 0 ? mono : 0);
    OnCbnSelChangeAudioChannels(nullptr);
}

// Stores the mode and refills the rates that depend on it. Unless the preview is deferred, a null
// message rebuilds it even when the mode is unchanged, while marking as custom needs a real
// change.
void CTabSettings::OnCbnSelChangeAudioChannels(Msg message) {
    const int old = channelIndex;
    channelIndex = channels_combo->GetValue();
    const bool changed = old != channelIndex;
    if (message && !changed) return;
    FillAudioSamplerateComboBox();
    FillAudioBitrateComboBox();
    if (m_deferPreview) return;
    RebuildPreview();
    if (!changed) return;
    MarkCustom();
    UpdateTotalBitrate();
}

void CTabSettings::FillAudioSamplerateComboBox() {
    // Modes 1 and 2 ask the device for two channels, every other index for one.
    const int channels = (channelIndex == 1 || channelIndex == 2) ? 2 : 1;
    // A negative answer means the device cannot be used. The sound controls are switched off and
    // the function returns before the list is cleared.
    if (m_devices->SupportedSampleRates(audioDevice, channels) < 0) {
        wchar_t text[1024];
        std::swprintf(text, std::size(text),
                      L"The selected audio device \"%ls\" is either disconnected, or does not support any sample "
                      L"rate. Please check if your selected audio device is connected to the system, or choose "
                      L"another audio device.",
                      mrkutils::ConvertToWstring(audioDevice).c_str());
        ErrorBox(L"Audio Device Error", text);
        EnableAudioControls(false, false, true);
        // Another device can still be chosen.
        audio_device_combo->Enable(true);
        return;
    }
    sample_rate_combo->Clear();
    const bool nelly = audioFormat == u"NellyMoser";
    for (int rate : SoundChoices::SampleRates(audioFormat, channelIndex, nelly && m_devices->IsSourceMSDV(audioDevice)))
        sample_rate_combo->AddItem(Decimal(rate));
    const bool channelsOffered = !nelly && (audioFormat == u"Mp3" || audioFormat == u"AAC" || audioFormat == u"HE-AAC");
    // For a codec outside those named above, the channel controls keep the enabled state they had.
    if (nelly || channelsOffered) {
        channels_combo->Enable(channelsOffered);
        channels_static->Enable(channelsOffered);
    }
    if (sample_rate_combo->GetItemCount() == 0) {
        wchar_t text[512];
        std::swprintf(text, std::size(text),
                      L" The selected audio device \"%ls\" does not provide any supported sample rate. Taking "
                      L"default sample rate 44100 Hz.",
                      mrkutils::ConvertToWstring(audioDevice).c_str());
        Log(text);
        // Keeps the list from staying empty; OnCbnSelChangeAudioSampleRate does nothing with an
        // empty list, so sampleRate would keep a rate that is not offered.
        sample_rate_combo->AddItem(u"44100");
    }
    SelectNearestIntValueInCombo(sample_rate_combo.get(), sampleRate);
    // Runs the handler only if the selection differs from the stored rate. If 48000 was stored and
    // 44100 is now selected, the handler stores 44100 and refills the bit rates.
    if (sampleRate != sample_rate_combo->GetText()) OnCbnSelChangeAudioSampleRate(nullptr);
}

void CTabSettings::OnCbnSelChangeAudioSampleRate(Msg message) {
    if (sample_rate_combo->GetItemCount() == 0) return;
    const std::u16string old = sampleRate;
    sampleRate = sample_rate_combo->GetText();
    const bool changed = old != sampleRate;
    if (message && !changed) return;
    FillAudioBitrateComboBox();
    if (changed) MarkCustom();
}

// Reads the sample rate from the list, not from sampleRate, so the rate list must be filled first.
// An empty text gives a rate of 0.
void CTabSettings::FillAudioBitrateComboBox() {
    const int rate = int(std::wcstol(mrkutils::ConvertToWstring(sample_rate_combo->GetText()).c_str(), nullptr, 10));
    audio_bitrate_combo->Clear();
    for (int bitrate : SoundChoices::Bitrates(audioFormat, channelIndex, rate))
        audio_bitrate_combo->AddItem(Decimal(bitrate));
    SelectNearestIntValueInCombo(audio_bitrate_combo.get(), audioBitrate);
    if (audioBitrate != audio_bitrate_combo->GetText()) OnCbnSelChangeAudioBitrate(nullptr);
}

// The new value is stored even while the preview is deferred; only marking as custom and the total
// wait. Storing it also keeps FillAudioBitrateComboBox from calling here again for the same value.
void CTabSettings::OnCbnSelChangeAudioBitrate(Msg) {
    if (audio_bitrate_combo->GetItemCount() == 0) return;
    const std::u16string old = audioBitrate;
    audioBitrate = audio_bitrate_combo->GetText();
    if (old == audioBitrate || m_deferPreview) return;
    MarkCustom();
    UpdateTotalBitrate();
}

// Switches sound on or off. The device list is filled here if it is still empty when sound is
// switched on; if no device turns up, the box is cleared and nothing further runs.
void CTabSettings::OnBnClickedEncodeAudio(Msg) {
    audioOn = audio_check->IsChecked();
    if (audioOn && !m_deferPreview && audio_device_combo->GetItemCount() == 0) {
        FillAudioDeviceComboBox();
        if (audio_device_combo->GetItemCount() == 0) {
            ErrorBox(L"No audio capture device detected",
                     L"Please check if audio devices are connected properly and are not used by any other "
                     L"application.");
            audioOn = false;
            audio_check->SetChecked(false);
            return;
        }
        // A change of channel mode during these fills would rebuild the preview; deferring leaves
        // that to the single rebuild below. Resetting to false is right because this branch is
        // entered only when the flag was false.
        m_deferPreview = true;
        FillAudioChannelsComboBox();
        FillAudioSamplerateComboBox();
        FillAudioBitrateComboBox();
        m_deferPreview = false;
    }
    if (m_owner) m_owner->EnableAudioPreviewControls(audioOn);
    EnableAudioControls(audioOn, audioOn && AudioDeviceChosen(), true);
    // The total depends on audioOn, so it is updated even when the preview is deferred.
    UpdateTotalBitrate();
    if (m_deferPreview) return;
    RebuildPreview();
    if (audioOn) MarkCustom();
}
