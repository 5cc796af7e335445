// The session steps engine reports lead to: stopping an encoding session, rebuilding the preview
// graph and refreshing the status row.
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

void CTidewellDlg::UpdateStatusIndicator() {
    if (enc_status_image) enc_status_image->Redraw();
}
