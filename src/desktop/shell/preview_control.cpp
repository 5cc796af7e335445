// The main window's preview functions: the engine's preview graph, the panel's re-layout bracketed
// by taking the views' callbacks out of the preview filters, crop, mute and volume, and what a
// preview start tells the settings panel.
#include "base/system/assertion.h"
#include "desktop/preview/dialog_preview.h"
#include "desktop/dialogs/error_dlg_box.h"
#include "desktop/preview/preview_rules.h"
#include "desktop/shell/tidewell_dlg.h"
#include "filters/audio_level.h"
#include "filters/renderer.h"

namespace {

// The engine's filters are looked up by these exact names; one that matches nothing yields no
// filter, and the callers then leave that preview alone.
constexpr const wchar_t* kInputRenderer = L"Input Video Renderer";
constexpr const wchar_t* kOutputRenderer = L"Output Video Renderer";
constexpr const wchar_t* kAudioMonitor = L"Audio Monitor";
constexpr unsigned int kRequestPreviewSelection = 7;

}  // namespace

void CTidewellDlg::SetPreviewDialogInstance(DialogPreview* panel) {
    // The filters must not keep callables into a panel that goes.
    if (pPreview && panel != pPreview.get() && pCore) {
        if (auto* settings = CoreSettings()) {
            for (const wchar_t* name : {kInputRenderer, kOutputRenderer})
                if (IVideoWindow* window = PreviewRenderer(name)) {
                    // Both callables are emptied here, unlike in DisableVideoPreviewCallbacks,
                    // which leaves the filter one that belongs to the panel.
                    window->SetDisplayCallback(false, {}, {});
                    window->Release();
                }
            IBaseFilter* filter = nullptr;
            if (SUCCEEDED(settings->GetFilterByName(kAudioMonitor, &filter)) && filter) {
                brixds::IAudioLevel* level = nullptr;
                if (SUCCEEDED(filter->QueryInterface(brixds::IID_IAudioLevel, reinterpret_cast<void**>(&level))) && level) {
                    level->set_callbacks({brixds::LevelCallback(), brixds::LevelCallback()});
                    level->Release();
                }
                filter->Release();
            }
            settings->Release();
        }
    }
    // Takes ownership of the new panel and destroys the old one, which is why the filters are
    // cleared first.
    pPreview.reset(panel);
}

// A non-null result carries a reference the caller must release. Null means there is no engine, or
// that it did not give the interface; only the second case is logged.
TWCore::ICoreSettings* CTidewellDlg::CoreSettings() {
    if (!pCore) return nullptr;
    TWCore::ICoreSettings* settings = nullptr;
    if (FAILED(pCore->QueryInterface(TWCore::IID_ICoreSettings, reinterpret_cast<void**>(&settings))) || !settings) {
        WriteToLog(__FILE__, __LINE__, "m_p != 0");
        return nullptr;
    }
    return settings;
}

// The window holds a reference of its own from QueryInterface, so the filter and the settings can
// be released here. The caller releases the window; null covers every failure.
IVideoWindow* CTidewellDlg::PreviewRenderer(const wchar_t* name) {
    TWCore::ICoreSettings* settings = CoreSettings();
    if (!settings) return nullptr;
    IBaseFilter* filter = nullptr;
    IVideoWindow* window = nullptr;
    if (SUCCEEDED(settings->GetFilterByName(name, &filter)) && filter) {
        if (FAILED(filter->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window)))) window = nullptr;
        filter->Release();
    }
    settings->Release();
    return window;
}

// Stops the engine, hands it a fresh configuration and starts the preview, then checks the
// timecode choices against the device. The result is 0 on every path, so a caller can't learn from
// it whether the preview started.
int CTidewellDlg::SetupPreviewGraph(bool reportErrors) {
    if (!pCore) return 0;
    pCore->TWStop();
    // Set before UpdatePreview runs below, which reads it both for the output size and for the
    // panel's last argument.
    graphMode = 0;
    TWCore::tTidewellCoreConfig config;
    CreateCoreConfig(config);
    pCore->TWSetConfig(config);
    HRESULT video = 0, audio = 0;
    const HRESULT started = pCore->TWPreview(reportErrors, &video, &audio);
    CTabSettings* panel = pTabSettings.get();
    // The call's own result decides whether the graph runs; the separate video and audio results
    // only decide which panel controls change.
    if (started >= 0) {
        if (panel) {
            if (const auto others = PreviewRules::VideoControls(panel->videoOn, video))
                panel->EnableVideoControls(true, *others);
            if (const auto a = PreviewRules::AudioControls(panel->audioOn, audio))
                panel->EnableAudioControls(a->enable, a->deviceChosen, a->checkChannels);
        }
        if (pPreview) pPreview->SetModeToPreview(true);
        // Drops the frames kept from the old graph and hangs the callbacks on the new renderers
        // before TWRun sets the graph going.
        UpdatePreview(true);
        pCore->TWRun();
    }
    if (!panel) return 0;

    PreviewRules::tTimecode values{panel->timecodeOn, panel->systemTimecode, panel->deviceTimecode,
                                   panel->burnTimecode};
    // Only timecode taken from the device needs the check. It is reached even when the preview did
    // not start.
    if (!values.on || !values.device) return 0;
    const PreviewRules::tTimecodeCheck check =
        PreviewRules::CheckTimecode(values, IsSupportedTimecode(), IsSupportedBurnTimecode());
    // The checked values are stored before any message is shown, so the panel already holds them
    // while a dialog is open.
    panel->timecodeOn = check.values.on;
    panel->systemTimecode = check.values.system;
    panel->deviceTimecode = check.values.device;
    panel->burnTimecode = check.values.burn;
    if (check.disableControls) panel->EnableTimecodeControls(false);
    for (const auto& message : check.messages)
        ErrorDialog(message.title.c_str(), message.text.c_str(), true, false,
                    ErrorDlgBox::kInformation | ErrorDlgBox::kOkOnly, true);
    if (check.disableControls) panel->UpdateData(false);
    return 0;
}

// Brings the preview panel in line with the settings, the preview switches and the graph mode. The
// callbacks are out while sizes and crop change and return at the end; dropLastFrames also
// discards the frames the views still hold.
void CTidewellDlg::UpdatePreview(bool dropLastFrames) {
    if (!pPreview || !pTabSettings) return;
    const CTabSettings& panel = *pTabSettings;
    DisablePreviewCallbacks();
    if (dropLastFrames) pPreview->MakeLastIMediaSampleNULL();

    int inW = 0, inH = 0;
    panel.InputSize(inW, inH);
    // Each side is replaced on its own and only when negative: -1 x 480 becomes 320 x 480, while 0
    // stays 0.
    if (inW < 0) inW = 320;
    if (inH < 0) inH = 240;
    std::vector<PreviewRules::tStream> streams;
    // Disabled rows are copied too, so a stream's position in the list is its row's position.
    for (const auto& row : panel.bitrateRows) streams.push_back({row.enabled, row.width, row.height});
    const auto out = PreviewRules::OutputSize(graphMode == 1, streams, pPreview->GetSelectedPreviewIndex(),
                                              {inW, inH}, panel.cropOn, panel.cropLeft, panel.cropRight,
                                              panel.cropTop, panel.cropBottom);
    CPreviewView::tStructCrop crop;
    // Without both video and cropping the crop keeps its default value, whatever the panel's crop
    // fields hold.
    if (panel.videoOn && panel.cropOn) crop = {panel.cropLeft, panel.cropRight, panel.cropTop, panel.cropBottom};
    // Any count other than 1 is shown as two channels.
    const int channels = panel.GetAudioChannels() == 1 ? 1 : 2;
    // A preview shows only when its own switch and its source are both on, so turning video off
    // hides both pictures without losing the switches.
    pPreview->UpdatePreview(previewInputVideo && panel.videoOn, previewOutputVideo && panel.videoOn,
                            previewAudio && panel.audioOn, inW, inH, out.width, out.height, panel.cropOn, crop,
                            channels, graphMode == 0);
    EnablePreviewCallbacks();
}

void CTidewellDlg::DisablePreviewCallbacks() {
    // While a start waits, TWEncode rebuilds the graph on another thread: the window's re-layouts
    // leave its filters alone, and the start hangs the callbacks on its renderers when it ends.
    if (!pTabSettings || m_startWaiting) return;
    // A source that is off is skipped, so its filters are not touched.
    if (pTabSettings->videoOn) DisableVideoPreviewCallbacks();
    if (pTabSettings->audioOn) DisableAudioPreviewCallbacks();
}

void CTidewellDlg::EnablePreviewCallbacks() {
    // Tests the same conditions as DisablePreviewCallbacks, so during a waiting start neither half
    // of the pair acts.
    if (!pTabSettings || m_startWaiting) return;
    if (pTabSettings->videoOn) EnableVideoPreviewCallbacks();
    if (pTabSettings->audioOn) EnableAudioPreviewCallbacks();
}

void CTidewellDlg::DisableVideoPreviewCallbacks() {
    if (!pPreview) return;
    IVideoWindow* input = PreviewRenderer(kInputRenderer);
    if (!input) return;
    // Turns the display off and withdraws the frame callable, but still passes the one that clears
    // the view's last sample.
    input->SetDisplayCallback(false, pPreview->GetInputMakeLastIMediaSampleNullCallback(), {});
    input->Release();
    IVideoWindow* output = PreviewRenderer(kOutputRenderer);
    if (!output) return;
    output->SetDisplayCallback(false, pPreview->GetOutputMakeLastIMediaSampleNullCallback(), {});
    output->Release();
}

// Only ever switches displays on. A preview that is unticked stays off because
// DisableVideoPreviewCallbacks ran before, so the two must be called in that order.
void CTidewellDlg::EnableVideoPreviewCallbacks() {
    if (!pPreview) return;
    IVideoWindow* input = PreviewRenderer(kInputRenderer);
    if (!input) return;
    if (previewInputVideo)
        input->SetDisplayCallback(true, pPreview->GetInputMakeLastIMediaSampleNullCallback(),
                                  pPreview->GetInputPreviewCallback());
    input->Release();
    IVideoWindow* output = PreviewRenderer(kOutputRenderer);
    if (!output) return;
    if (previewOutputVideo)
        output->SetDisplayCallback(true, pPreview->GetOutputMakeLastIMediaSampleNullCallback(),
                                   pPreview->GetOutputPreviewCallback());
    output->Release();
}

namespace {

// Borrows settings: the caller keeps its reference and releases it. The list holds one callable
// for each of the two channel meters, and empty ones detach them.
void SetLevelCallbacks(TWCore::ICoreSettings* settings, std::vector<brixds::LevelCallback> callbacks) {
    IBaseFilter* filter = nullptr;
    if (FAILED(settings->GetFilterByName(kAudioMonitor, &filter)) || !filter) return;
    brixds::IAudioLevel* level = nullptr;
    if (SUCCEEDED(filter->QueryInterface(brixds::IID_IAudioLevel, reinterpret_cast<void**>(&level))) && level) {
        level->set_callbacks(std::move(callbacks));
        level->Release();
    }
    filter->Release();
}

}  // namespace

void CTidewellDlg::DisableAudioPreviewCallbacks() {
    TWCore::ICoreSettings* settings = CoreSettings();
    if (!settings) return;
    SetLevelCallbacks(settings, {brixds::LevelCallback(), brixds::LevelCallback()});
    settings->Release();
}

void CTidewellDlg::EnableAudioPreviewCallbacks() {
    if (!pPreview) return;
    TWCore::ICoreSettings* settings = CoreSettings();
    if (!settings) return;
    // Hidden meters still take levels, so showing them needs no new callbacks.
    SetLevelCallbacks(settings, {pPreview->GetAudioChannel1Callback(), pPreview->GetAudioChannel2Callback()});
    settings->Release();
}

void CTidewellDlg::ChangeOutputPreview(int index) {
    if (!pCore) return;
    DisablePreviewCallbacks();
    if (pCore->TWDynamicRequest(kRequestPreviewSelection, &index) >= 0) {
        // UpdatePreview enables the callbacks itself; the failure path below has to do it by hand.
        UpdatePreview(true);
        return;
    }
    // The previews stay on what they showed rather than going dark until the next update.
    EnablePreviewCallbacks();
}

void CTidewellDlg::UpdateCropValues(int top, int bottom, int left, int right) {
    // Stored first, because UpdatePreview takes the crop from the settings panel.
    if (pTabSettings) pTabSettings->UpdateCropValues(top, bottom, left, right);
    UpdatePreview(false);
}

void CTidewellDlg::OnBnClickedPreviewVideoIn() {
    // The switch is kept in a member that UpdatePreview and the enabling of callbacks read;
    // without the check box it keeps its last value.
    if (input_video_preview_check) previewInputVideo = input_video_preview_check->IsChecked();
    UpdatePreview(false);
}

void CTidewellDlg::OnBnClickedPreviewVideoOut() {
    if (output_video_preview_check) previewOutputVideo = output_video_preview_check->IsChecked();
    UpdatePreview(false);
}

void CTidewellDlg::OnBnClickedPreviewAudio() {
    if (audio_preview_check) previewAudio = audio_preview_check->IsChecked();
    UpdatePreview(false);
}

HRESULT CTidewellDlg::SetAudioInputVolume(int volume) {
    TWCore::ICoreSettings* settings = CoreSettings();
    if (!settings) return E_FAIL;
    const HRESULT hr = settings->SetAudioVolume(volume);
    settings->Release();
    return hr;
}

void CTidewellDlg::OnMute(bool mute) {
    // Muting sends 0 to the engine but leaves the panel's volume alone, so unmuting can restore
    // it: 70 goes to 0 and back to 70.
    SetAudioInputVolume(mute ? 0 : (pTabSettings ? pTabSettings->volume : 0));
    // The panel locks its volume slider while muted.
    if (pTabSettings) pTabSettings->SetMuted(mute);
}

bool CTidewellDlg::IsMute() const { return pPreview && pPreview->IsMute(); }

// Passes the state to the preview and settings panels; unlike OnMute it makes no volume call of
// its own.
void CTidewellDlg::SetMute(bool mute) {
    if (pPreview) pPreview->SetMute(mute);
    if (pTabSettings) pTabSettings->SetMuted(mute);
}

namespace {

// What the capture device offers for timecode; nothing without the engine's settings face.
TWCore::tTimecodeInfo TimecodeInfo(TWCore::ICoreSettings* settings) {
    TWCore::tTimecodeInfo info;
    if (!settings) return info;
    // A failed call may have filled part of the structure, so it is reset and reads as nothing
    // supported.
    if (FAILED(settings->GetTimecodeInfo(info))) info = {};
    // Releases the reference the caller got from CoreSettings, which lets the two functions below
    // pass that result straight in, null included.
    settings->Release();
    return info;
}

}  // namespace

// Asked anew at each call, so the answer follows the device in use at that moment.
bool CTidewellDlg::IsSupportedTimecode() { return TimecodeInfo(CoreSettings()).timecodeSupported; }
bool CTidewellDlg::IsSupportedBurnTimecode() { return TimecodeInfo(CoreSettings()).burnSupported; }

// Changes only whether the boxes can be used; the stored preview switches keep their values.
void CTidewellDlg::EnableVideoPreviewControls(bool enable) {
    if (input_video_preview_check) input_video_preview_check->Enable(enable);
    if (output_video_preview_check) output_video_preview_check->Enable(enable);
}

void CTidewellDlg::EnableAudioPreviewControls(bool enable) {
    if (audio_preview_check) audio_preview_check->Enable(enable);
}
