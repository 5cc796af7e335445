// A session's run: the encoding graph built and run, the statistics refreshed each second, the
// status picture and text from the servers' and files' states, DVR record and pause, the stop
// back to the preview, and the enabling of the main window's own controls.
#include <QApplication>

#include "base/system/assertion.h"
#include "base/text/text_conversion.h"
#include "desktop/preview/dialog_preview.h"
#include "desktop/session/encoding_log.h"
#include "desktop/dialogs/error_dlg_box.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/session/session_status.h"
#include "desktop/session/stats_panels.h"
#include "desktop/shell/tidewell_dlg.h"
#include "engine/outputs/connection_config.h"
#include "engine/outputs/output_interfaces.h"
#include "settings/graph_debug.h"

namespace {

std::string Utf8(const std::wstring& text) {
    std::string out;
    PlatformStringConversion::PlatformUTF32ToUTF8(text, out);
    return out;
}

std::wstring Wide(const std::u16string& text) { return mrkutils::ConvertToWstring(text); }

// The line that frames the profile in the session log: 68 equal signs and a line end.
const std::wstring kLogRule = std::wstring(68, L'=') + L"\r\n";

}  // namespace

// Starts a session in fixed steps: stop the engine, hand over a fresh description, let the engine
// build the graph, log it, switch the preview, run. A negative result means that no session is
// running; the steps after a failed build are skipped.
int32_t CTidewellDlg::SetupCaptureGraph() {
    if (!pCore) return E_FAIL;
    pCore->TWStop();
    TWCore::tTidewellCoreConfig config;
    CreateCoreConfig(config);
    pCore->TWSetConfig(config);
    // The engine builds the graph and reaches the servers, which can take minutes: Stop calls the
    // start off meanwhile, as the engine's stop request ends its waits at once.
    HRESULT result = E_FAIL;
    TWCore::ITidewellCore* core = pCore;
    m_startCalledOff = false;
    // While this is set, OnBnClickedStop calls the start off instead of stopping a session. Both
    // flags must be in place before the Stop button is enabled, or an early click would take the
    // wrong path or be forgotten.
    m_startWaiting = true;
    EnableStopBtn(true);
    const bool returned =
        WaitForServers(stop_btn.get(), [core, &result] { result = core->TWEncode(); }, [core] { core->TWRequestStop(); });
    // Cleared as soon as the wait ends, so that a later click on Stop ends the session in the
    // normal way.
    m_startWaiting = false;
    EnableStopBtn(false);
    if (!returned) return E_FAIL;  // the program quits
    // Called off as the engine finished: what it built goes as a refused start's graph does.
    if (m_startCalledOff && result >= 0) result = E_FAIL;
    InitializeProfileParams();
    {
        // The profile goes into the session log with the user information of its URLs masked.
        std::lock_guard lock(m_logFileMutex);
        // Written before the result is tested, so a refused start leaves its profile in the log
        // too. The lock is needed because OnStatus writes log lines to the file from engine
        // threads.
        logFile.Write(L"\r\n\r\n" + kLogRule);
        if (logFile.IsOpen()) startupProfile.WriteMasked(logFile.File());
        logFile.Write(kLogRule);
        if (logFile.IsOpen()) {
            if (auto settings = QueryEngine<TWCore::ICoreSettings>()) {
                kaze::com_ptr<IGraphBuilder> graph;
                if (SUCCEEDED(settings->GetGraphBuilder(graph.out())) && graph) {
                    DumpGraphLOG(logFile.File(), graph.get(), false);
                    DumpGraphLOG(logFile.File(), graph.get(), true);
                }
            }
        }
    }
    if (result < 0) return result;
    // Set before TWRun: a failure reported by the run must find 1 here, or OnGraphRunUnSuccessful
    // would only refresh the status and leave the session's state in place.
    graphMode = 1;
    if (pPreview) {
        pPreview->SetModeToPreview(false);
        pPreview->FillPreviewStreamComboBox(pTabSettings ? pTabSettings->GetNoOfMBRSettingsInUse() : 0);
        UpdatePreview(true);
    }
    result = pCore->TWRun();
    if (result >= 0) {
        InitializeLumetrak();
        usageLogger.LogCoreConfig(config);
    }
    return result;
}

// Ends the engine's run and records the closing figures. The timer goes first, so no periodic
// refresh falls into the stop. The result is TWStop's alone, S_OK without an engine; missing
// statistics do not change it.
int32_t CTidewellDlg::StopEncoding() {
    KillCustomTimer(kStatsTimer);
    const HRESULT result = pCore ? pCore->TWStop() : S_OK;
    if (pTabLog && pTabLog->EncodingStats()) {
        LUMETRAK::tLumetrakEncStats stats{};
        const std::wstring text = pTabLog->EncodingStats()->GetStats(stats);
        // An empty text means there is nothing to report, so neither log gets an entry.
        if (!text.empty()) {
            LogToFile(text, false);
            usageLogger.LogEncodingStats(stats);
        }
    }
    if (pTabSettings && pTabSettings->streamOn && pTabLog && pTabLog->ServerStats()) {
        LUMETRAK::tLumetrakPubStats stats{};
        const std::wstring text = pTabLog->ServerStats()->GetStats(stats);
        if (!text.empty()) {
            LogToFile(text, true);
            usageLogger.LogPublishingStats(stats);
        }
    }
    return result;
}

void CTidewellDlg::ShowStopping() {
    if (!enc_status_text) return;
    enc_status_text->SetText(u"Stopping...");
    enc_status_text->Show(true);
    // repaint draws at once. An ordinary update would wait for the event loop, which does not run
    // while the stop that follows blocks the UI thread.
    enc_status_text->repaint();
}

// The one way back from a session to the preview. Both buttons are disabled first, so that no
// second start or stop can begin halfway, and Start comes back only after the preview is set up.
// The usage session is closed last because the steps before it still log to it.
void CTidewellDlg::StopEncodingFinal(bool rebuildPreview) {
    ShowStopping();
    EnableStartBtn(false);
    EnableStopBtn(false);
    // A "Pause" label means that recording is on. The pause has to be sent before StopEncoding,
    // while the engine still runs the session.
    if (pTabSettings && pTabSettings->streamOn && DvrButtonText() == u"Pause") OnBnClickedRecordPause();
    {
        BusyCursor busy;
        StopEncoding();
    }
    // Must come after the pause above, as OnBnClickedRecordPause clears the flag; the next
    // session's first command has to count as first again.
    firstDvrCommand = true;
    EnableControls(true);
    SetupPreviewGraph(rebuildPreview);
    graphMode = 0;
    EnableVideoPreviewControls(true);
    EnableAudioPreviewControls(true);
    EnableStartBtn(true);
    EnableStopBtn(false);
    if (start_btn) start_btn->SetKeyboardFocus();
    // Reads graphMode, so it comes after the mode is back to 0.
    UpdateStatusIndicator();
    usageLogger.CloseSession();
}

void CTidewellDlg::OnBnClickedStop() {
    if (m_startWaiting) {
        CallOffStart();
        return;
    }
    StopEncodingFinal(true);
}

void CTidewellDlg::CallOffStart() {
    // A second click changes nothing, as the request has already been sent.
    if (m_startCalledOff || !pCore) return;
    m_startCalledOff = true;
    ShowStopping();
    EnableStopBtn(false);
    // Any thread: the engine ends its waits for the servers and starts no session; the start's
    // own code then goes back to the preview.
    pCore->TWRequestStop();
}

// Copies the engine's current figures into the log tab's panels. The encoding figures are shown
// only if the engine delivers them, the server figures only while streaming is chosen.
void CTidewellDlg::RefreshStatistics() {
    auto settings = QueryEngine<TWCore::ICoreSettings>();
    if (!settings || !pTabLog) return;
    TWCore::tEncodingStats stats{};
    if (pTabLog->EncodingStats() && SUCCEEDED(settings->GetEncodingStatistics(stats)))
        pTabLog->EncodingStats()->UpdateStats(&stats, pTabSettings && pTabSettings->videoOn,
                                              pTabSettings && pTabSettings->audioOn);
    if (pTabSettings && pTabSettings->streamOn && pTabLog->ServerStats()) {
        std::map<std::string, ConnectionModule::tConnectionStatistics> connections;
        settings->GetConnectionStatistics(connections);
        pTabLog->ServerStats()->UpdateStats(&connections, Wide(pTabSettings->primaryUrl),
                                            Wide(pTabSettings->backupUrl));
    }
}

// 0 is the state UpdateStatusIndicator counts as streaming, so the answer without an engine
// interface is 1, not 0.
int32_t CTidewellDlg::GetStreamState(const std::wstring& url, const std::wstring& stream) {
    auto connections = QueryEngine<TWCore::IConnectionConfig>();
    return connections ? connections->GetStreamStatus(Utf8(url), Utf8(stream)) : 1;
}

int32_t CTidewellDlg::GetConnectionState(const std::wstring& url) {
    auto connections = QueryEngine<TWCore::IConnectionConfig>();
    return connections ? connections->GetConnectionStatus(Utf8(url)) : 0;
}

// Here 1 is the active state, so 0 stands in when the engine cannot be asked.
int32_t CTidewellDlg::GetFileState(const std::wstring& file) {
    auto files = QueryEngine<TWCore::IFileConfig>();
    return files ? files->GetFileState(file) : 0;
}

// Collects the panel's choices and the engine's states, lets SessionStatus::Compute decide, then
// applies the result to the controls. Nothing is remembered between calls apart from the picture's
// name, so it can be called after any change.
void CTidewellDlg::UpdateStatusIndicator() {
    SessionStatus::Input in;
    in.graphMode = graphMode;
    if (const CTabSettings* panel = pTabSettings.get()) {
        in.streamOn = panel->streamOn;
        in.saveOn = panel->saveOn;
        in.primaryUrl = Wide(panel->primaryUrl);
        in.backupUrl = Wide(panel->backupUrl);
    }
    // Without streaming the engine is not asked, and the connection fields keep their defaults.
    if (in.streamOn) {
        in.primaryConnection = GetConnectionState(in.primaryUrl);
        in.backupConnection = GetConnectionState(in.backupUrl);
        for (const std::wstring& name : streamNames) {
            // One running stream is enough. The || also saves queries: if the first of three names
            // returns 0, the other two are not asked about on this server.
            in.primaryStreaming = in.primaryStreaming || GetStreamState(in.primaryUrl, name) == 0;
            in.backupStreaming = in.backupStreaming || GetStreamState(in.backupUrl, name) == 0;
        }
    }
    if (in.saveOn)
        for (const std::wstring& file : outputFileNames) in.fileActive = in.fileActive || GetFileState(file) == 1;
    const SessionStatus::Indicator shown = SessionStatus::Compute(in);

    // When the indicator is hidden the last name stays, so statusImageName does not tell whether a
    // picture is visible.
    if (shown.visible) statusImageName = shown.picture;
    if (enc_status_image) enc_status_image->Show(shown.visible);
    if (enc_status_text) {
        enc_status_text->Show(shown.visible);
        enc_status_text->SetText(mrkutils::ConvertToUTF16(shown.text));
    }
    if (pTabSettings)
        pTabSettings->EnableStreamingControlsFromUpdateStatus(shown.streamCheckEnabled, shown.urlsEnabled,
                                                              mrkutils::ConvertToUTF16(shown.connectButtonText));
    EnableDVRRecPauseBtn(shown.dvrButtonEnabled);
    if (enc_status_image) enc_status_image->Redraw();
}

// Without a button the text is empty, so StopEncodingFinal's comparison with "Pause" fails and no
// pause is sent.
std::u16string CTidewellDlg::DvrButtonText() const {
    return dvr_record_pause_btn ? dvr_record_pause_btn->text().toStdU16String() : std::u16string();
}

// The button's label is the recording state: it goes into SessionStatus::RecordPause, which
// returns the next label, the log line and the engine's record. The label changes even without an
// engine, but logging and the request need one.
void CTidewellDlg::OnBnClickedRecordPause() {
    SessionStatus::DvrCommand command = SessionStatus::RecordPause(Wide(DvrButtonText()), firstDvrCommand);
    if (dvr_record_pause_btn) dvr_record_pause_btn->SetText(mrkutils::ConvertToUTF16(command.newButtonText));
    if (!pCore) return;
    LogString(command.logLine, false);
    if (command.start) CheckIfStreamHasMP4Prefix();
    usageLogger.LogEvent("During_Encoding", "DVR", Utf8(command.usageEvent));
    pCore->TWDynamicRequest(8, &command.record);
    // Cleared only once a command has gone to the engine; StopEncodingFinal sets it again.
    firstDvrCommand = false;
}

void CTidewellDlg::EnableDVRCheckBox(bool enable) {
    if (!dvr_chk) return;
    // With streaming off the tick follows `enable`, so disabling the box also clears it. With
    // streaming on the user's tick is left alone.
    if (pTabSettings && !pTabSettings->streamOn) dvr_chk->SetChecked(enable);
    dvr_chk->Enable(enable);
}

void CTidewellDlg::EnableStartBtn(bool enable) {
    if (start_btn) start_btn->Enable(enable);
}

void CTidewellDlg::EnableStopBtn(bool enable) {
    if (stop_btn) stop_btn->Enable(enable);
}

void CTidewellDlg::EnableDVRRecPauseBtn(bool enable) {
    if (dvr_record_pause_btn) dvr_record_pause_btn->Enable(enable);
}

// `enable` is true when no session runs. The box and the button are opposites: with streaming on,
// false disables the box and enables Record/Pause, and true does the reverse. With streaming off
// both are disabled.
void CTidewellDlg::EnableDVRControls(bool enable) {
    const bool streamOn = pTabSettings && pTabSettings->streamOn;
    EnableDVRCheckBox(enable && streamOn);
    EnableDVRRecPauseBtn(!enable && streamOn);
}

// Called with true when a session has ended. The preview controls also need their medium switched
// on in the panel, so without a panel they are disabled here.
void CTidewellDlg::EnableControls(bool enable) {
    if (preview_check_static) preview_check_static->Enable(enable);
    EnableVideoPreviewControls(enable && pTabSettings && pTabSettings->videoOn);
    EnableAudioPreviewControls(enable && pTabSettings && pTabSettings->audioOn);
    if (pTabSettings) pTabSettings->EnableControls(enable);
    if (pTabLog) pTabLog->EnableControls(enable);
    EnableDVRControls(enable);
}
