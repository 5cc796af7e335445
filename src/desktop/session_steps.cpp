// The session steps engine reports lead to: stopping an encoding session, rebuilding the preview
// graph, refreshing the status row; and what the capture device offers for timecode.
#include "desktop/tidewell_dlg.h"

void CTidewellDlg::StopEncodingFinal(bool rebuildPreview) {
    if (pCore) pCore->TWStop();
    graphMode = 0;
    SetupPreviewGraph(rebuildPreview);
    UpdateStatusIndicator();
}

void CTidewellDlg::SetupPreviewGraph(bool reportErrors) {
    if (!pCore) return;
    TWCore::tTidewellCoreConfig config;
    CreateCoreConfig(config);
    pCore->TWSetConfig(config);
    HRESULT video = 0, audio = 0;
    pCore->TWPreview(reportErrors, &video, &audio);
}

namespace {

TWCore::tTimecodeInfo TimecodeInfo(TWCore::ITidewellCore* core) {
    TWCore::tTimecodeInfo info;
    TWCore::ICoreSettings* settings = nullptr;
    if (!core || FAILED(core->QueryInterface(TWCore::IID_ICoreSettings, reinterpret_cast<void**>(&settings))) ||
        !settings)
        return info;
    settings->GetTimecodeInfo(info);
    settings->Release();
    return info;
}

}  // namespace

bool CTidewellDlg::IsSupportedTimecode() { return TimecodeInfo(pCore).timecodeSupported; }
bool CTidewellDlg::IsSupportedBurnTimecode() { return TimecodeInfo(pCore).burnSupported; }

void CTidewellDlg::UpdateStatusIndicator() {
    if (enc_status_image) enc_status_image->Redraw();
}
