/*
 * Turns the engine's text notifications into calls on the main window. OnStatus picks by category,
 * then by event: display and file log lines are handled at once on the calling thread, while the
 * rest goes through Post to the UI thread. The CTidewellDlg handlers below therefore run on the UI
 * thread and may touch controls and graphMode. Those for failed or broken-off graphs end the
 * session through StopEncodingFinal, and the others refresh the status, the preview or the frame
 * rate shown.
 */
#include "desktop/shell/core_sink.h"

#include <algorithm>
#include <cwctype>

#include "desktop/session/encoding_log.h"
#include "desktop/dialogs/error_dlg_box.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/shell/tidewell_dlg.h"

namespace {
// The sizes are compared first because std::equal with three iterators would read past the end of
// a shorter second text.
bool Same(const std::wstring& a, const wchar_t* b) {
    const std::wstring other(b);
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(wint_t(x)) == std::towlower(wint_t(y));
           });
}
}  // namespace

void CoreSink::Post(std::function<void()> call) {
    // Without a node manager there is no executor to run the call, and it is dropped.
    if (auto* manager = mrkui::ui::UI_NodeManager::Get(false))
        manager->GetExecutor().Post(m_owner->AliveToken(), std::move(call));
}

void CoreSink::OnStatus(const std::wstring& category, const std::wstring& event, const std::wstring& text1,
                        const std::wstring& text2) {
    // The lambdas capture this plain pointer, so they do not depend on the sink; the alive token
    // given in Post guards the window.
    CTidewellDlg* dlg = m_owner;
    if (Same(category, L"Log")) {
        if (Same(event, L"DisplayLog")) dlg->LogToDisplay(text1, true);
        else if (Same(event, L"FileLog")) dlg->LogToFile(text1, true);
        else if (Same(event, L"LumetrakLog")) Post([dlg] { dlg->LogLumetrakDVFixInvoked(); });
        return;
    }
    if (Same(category, L"DShowEvent")) {
        struct Row {
            const wchar_t* event;
            void (CTidewellDlg::*handler)();
        };
        // A null handler marks an event that is known but needs no action: "Graph.Stop.Success"
        // matches its row, posts nothing and ends the search.
        static const Row kRows[] = {
            {L"Graph.Run.Success", &CTidewellDlg::OnGraphRunSuccessful},
            {L"Graph.Run.Failed", &CTidewellDlg::OnGraphRunUnSuccessful},
            {L"Graph.Stop.Success", nullptr},
            {L"Graph.Stop.Failed", nullptr},
            {L"Graph.Stopped.WrongSampleTimeStamp", &CTidewellDlg::OnWrongSampleTimestamp},
            {L"Graph.Stopped.H264InternalError", &CTidewellDlg::OnH264InternalError},
            {L"Graph.Stopped.DeviceLost", &CTidewellDlg::OnDeviceLost},
            {L"Graph.Stopped.Attached", &CTidewellDlg::OnDeviceAttached},
            {L"Graph.Stopped.InsufficientDiskSpace", &CTidewellDlg::OnInsufficientDiskSpace},
            {L"Graph.Stopped.NoOutput", &CTidewellDlg::OnNoOutput},
        };
        // Handled apart from the table because it carries two texts, while the table's handlers
        // take no arguments.
        if (Same(event, L"Error")) {
            // The engine's texts are shown as they are, never used as formats.
            Post([dlg, text1, text2] {
                dlg->OnErrorDialog(text1, text2, true, true, ErrorDlgBox::kExclamation | ErrorDlgBox::kOkOnly);
            });
            return;
        }
        for (const Row& row : kRows) {
            if (!Same(event, row.event)) continue;
            if (row.handler) Post([dlg, handler = row.handler] { (dlg->*handler)(); });
            return;
        }
        return;
    }
    if (Same(category, L"CoreEvent")) {
        // The text is captured by value: the parameter is a reference that need not outlive
        // OnStatus, and the call runs later.
        if (Same(event, L"Core.Update.Framerate")) Post([dlg, text1] { dlg->OnCoreUpdateFramerate(text1); });
        return;
    }
    // The event's name does not matter here, since OnUpdateStatus asks the engine for the current
    // states itself.
    if (Same(category, L"ConnectionEvents")) Post([dlg] { dlg->OnUpdateStatus(); });
}

void CTidewellDlg::OnGraphRunSuccessful() { UpdateStatusIndicator(); }

void CTidewellDlg::OnUpdateStatus() { UpdateStatusIndicator(); }

void CTidewellDlg::OnGraphRunUnSuccessful() {
    // SetupCaptureGraph sets graphMode to 1 before it runs the graph, so 1 here means that a
    // session failed and has to be taken down. In other modes only the status is refreshed.
    if (graphMode == 1) {
        StopEncodingFinal(false);
        graphMode = 0;
    } else {
        UpdateStatusIndicator();
    }
}

void CTidewellDlg::OnWrongSampleTimestamp() { StopEncodingFinal(true); }
void CTidewellDlg::OnH264InternalError() { StopEncodingFinal(true); }
void CTidewellDlg::OnInsufficientDiskSpace() { StopEncodingFinal(true); }
void CTidewellDlg::OnNoOutput() { StopEncodingFinal(true); }

void CTidewellDlg::OnDeviceLost() {
    // Kept before the stop, because StopEncodingFinal sets graphMode to 0 and OnError still has to
    // learn whether a session was running.
    const bool encoding = graphMode == 1;
    if (encoding) StopEncodingFinal(false);
    OnError(kErrorDeviceLost, encoding);
}

void CTidewellDlg::OnDeviceAttached() { SetupPreviewGraph(true); }

void CTidewellDlg::OnCoreUpdateFramerate(const std::wstring& text) {
    // The settings panel shows the device's real frame rate.
    m_deviceFramerate = text;
    if (pTabSettings) pTabSettings->SetFramerate(text, true);
}

void CTidewellDlg::LogLumetrakDVFixInvoked() {
    LogString(L"Restarting DV source due to gap in tape", false);
    usageLogger.LogEvent("During_Encoding", "Bug_Fix", "DV_Fix_Invoked");
}
