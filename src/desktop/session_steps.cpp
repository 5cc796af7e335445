// The session steps engine reports lead to: stopping an encoding session and refreshing the status
// row.
#include "desktop/tidewell_dlg.h"

void CTidewellDlg::StopEncodingFinal(bool rebuildPreview) {
    if (pCore) pCore->TWStop();
    graphMode = 0;
    SetupPreviewGraph(rebuildPreview);
    UpdateStatusIndicator();
}

void CTidewellDlg::UpdateStatusIndicator() {
    if (enc_status_image) enc_status_image->Redraw();
}
