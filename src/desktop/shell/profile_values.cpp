// The main window's side of the profile exchange: its panels' values gathered for the exchange and
// given back after it, its defaults and its own check boxes.
#include "desktop/preview/dialog_preview.h"
#include "desktop/session/encoding_log.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/metadata_panel.h"
#include "desktop/settings_panel/profile_exchange.h"
#include "desktop/shell/tidewell_dlg.h"

// Both directions of the exchange start here: InitializeDlgParams seeds its copy with these
// values, so whatever ToPanels leaves unset goes back unchanged, and InitializeProfileParams hands
// them over as the source. Without a settings or log panel the matching fields keep what
// WindowValues starts with.
WindowValues CTidewellDlg::GatherWindowValues() {
    WindowValues w;
    w.previewInputVideo = previewInputVideo;
    w.previewOutputVideo = previewOutputVideo;
    w.previewAudio = previewAudio;
    // Without the preview panel the profile's zooms stay as they are.
    w.inputZoom = pPreview ? mrkutils::ConvertToWstring(pPreview->GetInputZoom()) : std::wstring(startupProfile.m_inputZoom);
    w.outputZoom = pPreview ? mrkutils::ConvertToWstring(pPreview->GetOutputZoom()) : std::wstring(startupProfile.m_outputZoom);
    if (pTabSettings) w.metadata = pTabSettings->Metadata().Items();
    w.reconnectEnabled = reconnectEnabled;
    w.reconnectAttempts = reconnectAttempts;
    w.reconnectInterval = reconnectInterval;
    if (pTabLog) {
        w.logToFile = pTabLog->LogToFile();
        w.logDirectory = pTabLog->GetLogDir();
    }
    return w;
}

// Moves startupProfile into the members and panels. InitControls has to follow, as it does at
// start-up and in Open Profile, because its UpdateData(false) calls are what push the values on to
// the controls.
int CTidewellDlg::InitializeDlgParams() {
    WindowValues w = GatherWindowValues();
    // Takes the settings when there is no settings panel, and is then dropped.
    SettingsValues spare;
    ProfileExchange::ToPanels(startupProfile, pTabSettings ? *pTabSettings : spare, w);
    previewInputVideo = w.previewInputVideo;
    previewOutputVideo = w.previewOutputVideo;
    previewAudio = w.previewAudio;
    if (pPreview) {
        pPreview->SetInputZoom(mrkutils::ConvertToUTF16(w.inputZoom));
        pPreview->SetOutputZoom(mrkutils::ConvertToUTF16(w.outputZoom));
    }
    if (pTabSettings) pTabSettings->Metadata().Items() = std::move(w.metadata);
    reconnectEnabled = w.reconnectEnabled;
    reconnectAttempts = w.reconnectAttempts;
    reconnectInterval = w.reconnectInterval;
    if (pTabLog) {
        pTabLog->SetLogToFile(w.logToFile);
        pTabLog->SetLogDir(w.logDirectory);
    }
    return 0;
}

// The controls are read first, so the profile gets what is on screen rather than what was last
// loaded. Only startupProfile in memory changes; the callers then name the file with Initialize
// and call Write.
int CTidewellDlg::InitializeProfileParams() {
    ExtractControls();
    if (pTabSettings) pTabSettings->Metadata().ExtractControls();
    SettingsValues spare;
    ProfileExchange::ToProfile(pTabSettings ? *pTabSettings : spare, GatherWindowValues(), startupProfile);
    return 0;
}

// Stands in for InitializeDlgParams when the profile could not be loaded, so InitControls must
// follow here too.
void CTidewellDlg::Default(bool on) {
    if (pTabSettings) pTabSettings->Default(on);
    previewInputVideo = previewOutputVideo = previewAudio = on;
    if (pPreview) pPreview->Default(on);
    if (pTabLog) pTabLog->Default(on);
}
