// Start: the checks over the settings panel's values with their corrections applied to the panel,
// the session's file and stream names stored, and the encoding graph run.
#include <QApplication>

#include "base/text/text_conversion.h"
#include "desktop/session/encoding_log.h"
#include "desktop/dialogs/error_dlg_box.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/session/start_checks.h"
#include "desktop/session/stats_panels.h"
#include "desktop/shell/tidewell_dlg.h"
#include "engine/outputs/connection_config.h"
#include "graph/com_ptr.h"

namespace {

// Read as a signed 32-bit number this is negative, so it falls on the failure side of the same
// "result < 0" test that StartEncoding puts to SetupCaptureGraph.
constexpr int32_t kStartFailed = static_cast<int32_t>(0x80000008u);

std::wstring Wide(const std::u16string& text) { return mrkutils::ConvertToWstring(text); }

}  // namespace

// Qt keeps override cursors on a stack: the constructor pushes one and the destructor pops one, so
// an inner scope that ends brings back the cursor of the scope around it.
BusyCursor::BusyCursor(bool windowLive) { QApplication::setOverrideCursor(windowLive ? Qt::BusyCursor : Qt::WaitCursor); }
BusyCursor::~BusyCursor() { QApplication::restoreOverrideCursor(); }

void CTidewellDlg::OnBnClickedStart() {
    // Tested before anything else, so a click that is ignored here leaves the connections
    // untouched.
    if (graphMode == 1 || WaitingForServers()) return;
    // Connections made by hand stay for the session; any others start afresh.
    if (pTabSettings && pTabSettings->GetCnctDiscBtnText() == L"Connect") {
        // The button's caption is the only sign used here that no connection was made by hand. If
        // the engine does not offer the interface, the start goes on without a reset.
        if (auto connections = QueryEngine<TWCore::IConnectionConfig>())
            connections->ResetConnections();
    }
    StartEncoding();
}

// Without a panel the answer is false, and FileExtension then falls back to ".flv".
bool CTidewellDlg::IsF4VOutput() const {
    const CTabSettings* panel = pTabSettings.get();
    return panel && StartChecks::IsF4VOutput(panel->videoOn, panel->GetVideoFormat(), panel->audioOn,
                                             panel->GetAudioFormat());
}

std::wstring CTidewellDlg::FileExtension() const { return IsF4VOutput() ? L".f4v" : L".flv"; }

// Judges the stored streamNames, not the text in the panel, so it is of use only after
// StartEncoding has stored the names of this start.
void CTidewellDlg::CheckIfStreamHasMP4Prefix() {
    const CTabSettings* panel = pTabSettings.get();
    if (!panel) return;
    if (auto warning = StartChecks::MP4PrefixWarning(streamNames, panel->videoOn, panel->GetVideoFormat(),
                                                     panel->audioOn, panel->GetAudioFormat()))
        LogString(*warning, false);
}

// GetConnectionTimeout does not look at these flags itself; this tells whether its value comes
// from a loaded and configured profile.
bool CTidewellDlg::IsConnectionTimeout() const {
    return configProfile.m_loaded && configProfile.m_rtmpConfigured && configProfile.m_connectionTimeoutConfigured;
}

int32_t CTidewellDlg::GetConnectionTimeout() const {
    const long long seconds = CConfigProfile::WString(configProfile.m_connectionTimeout).GetInteger();
    // The product is formed in long long and then clamped, so it cannot wrap when narrowed:
    // 3000000 seconds give 3000000000 ms, which becomes 2147483647.
    return int32_t(std::clamp<long long>(seconds * 1000, INT32_MIN, INT32_MAX));
}

// Gathers the panel into one input, lets StartChecks::Run judge it, applies the outcome and only
// then builds the graph. Returns kStartFailed when there is no panel or a check fails, else the
// result of SetupCaptureGraph, where a negative value is a failure.
int32_t CTidewellDlg::StartEncoding() {
    if (!pTabSettings) return kStartFailed;
    CTabSettings& panel = *pTabSettings;
    ExtractControls();
    if (pTabLog && pTabLog->EncodingStats()) pTabLog->EncodingStats()->ResetCounters();
    std::vector<CTabSettings::tBitrateSizeInfo> streams;
    GetCompleteStreamList(streams);

    StartChecks::Input in;
    in.videoOn = panel.videoOn;
    in.audioOn = panel.audioOn;
    in.saveOn = panel.saveOn;
    in.streamOn = panel.streamOn;
    in.videoFormat = panel.GetVideoFormat();
    in.audioFormat = panel.GetAudioFormat();
    in.videoDevice = Wide(panel.videoDevice);
    in.audioDevice = Wide(panel.audioDevice);
    std::tie(in.inputWidth, in.inputHeight) = panel.InputSize({0, 0});
    for (const auto& row : streams) in.streams.push_back({row.enabled, Wide(row.bitrate), row.width, row.height});
    in.cropOn = panel.cropOn;
    in.cropLeft = panel.cropLeft;
    in.cropRight = panel.cropRight;
    in.cropTop = panel.cropTop;
    in.cropBottom = panel.cropBottom;
    in.limitBySize = panel.limitBySizeOn;
    in.limitSizeText = Wide(panel.maxFileSize);
    in.limitByDuration = panel.limitByDurationOn;
    in.limitHours = std::to_wstring(panel.durationHours);
    in.limitMinutes = std::to_wstring(panel.durationMinutes);
    in.fileName = Wide(panel.outputFile);
    in.videoFolder = videoFolder;
    in.primaryUrl = Wide(panel.primaryUrl);
    in.backupUrl = Wide(panel.backupUrl);
    in.streamText = Wide(panel.streamName);
    in.prefixes = configProfile.m_allowedPrefixes;
    // Holds the local stream list by reference, so the function must not be kept or called after
    // this method returns.
    in.replaceTags = [&](const std::wstring& name, size_t k) { return ReplaceTags(name, k, streams); };
    const StartChecks::Outcome out = StartChecks::Run(in);

    // Corrections reach the panel as the user would have typed them. A stream's size fields are
    // those of the panel row it came from: the k-th enabled row.
    for (size_t index : out.evenedRows) {
        const auto& row = out.streams[index];
        // Counts enabled rows only, because the && skips the increment for a disabled one. With
        // rows on, off, on and index 1, row 0 compares 0 and moves on, row 1 is not counted, and
        // row 2 compares 1 and gets the size.
        size_t enabled = 0;
        for (int i = 0; i < int(panel.bitrateRows.size()); ++i) {
            if (!panel.bitrateRows[i].enabled || enabled++ != index) continue;
            panel.bitrateRows[i].width = row.width;
            panel.bitrateRows[i].height = row.height;
            // The row's values and its edit boxes are set together so that the two agree; a box
            // may be absent, and the row is still corrected.
            if (auto width = panel.GetOutputWidthEdit(i)) width->SetValue(row.width);
            if (auto height = panel.GetOutputHeightEdit(i)) height->SetValue(row.height);
            break;
        }
    }
    if (out.fileNameChanged) {
        // The edit box below is filled from panel.outputFile, so the panel has to be given the
        // name first.
        panel.SetOutputFileName(out.fileName);
        if (panel.save_to_file_edit) panel.save_to_file_edit->SetText(panel.outputFile);
    }
    // Names that were not resolved leave those of an earlier start in place. This comes before the
    // test of out.ok, so a start that is then refused can still have replaced them.
    if (out.outputFilesResolved) outputFileNames = out.outputFileNames;
    if (out.streamNamesResolved) streamNames = out.streamNames;
    for (const std::wstring& line : out.logLines) LogString(line, false);
    // Messages are shown whether or not the checks passed, so a start that goes on can show some
    // too. Type 6 gets the exclamation icon, any other type the information icon.
    for (const StartChecks::Message& message : out.shown)
        ErrorDialog(message.title.c_str(), message.text.c_str(), true, message.toDisplay,
                    message.type == 6 ? ErrorDlgBox::kExclamation | ErrorDlgBox::kOkOnly
                                      : ErrorDlgBox::kInformation | ErrorDlgBox::kOkOnly,
                    true);
    if (!out.ok) {
        // The focus moves after the messages have been shown, to the field that the checks named;
        // None leaves it where it is.
        switch (out.focus) {
            case StartChecks::Focus::LimitFileSize: panel.SetFocusLimitFileSizeCombo(); break;
            case StartChecks::Focus::LimitDurHours: panel.SetFocusLimitDurHours(); break;
            case StartChecks::Focus::EditFile: panel.SetFocusEditFile(); break;
            case StartChecks::Focus::PrimaryServer: panel.SetFocusPrimaryServer(); break;
            case StartChecks::Focus::BackupServer: panel.SetFocusBackupServer(); break;
            case StartChecks::Focus::EditStream: panel.SetFocusEditStream(); break;
            case StartChecks::Focus::None: break;
        }
        return kStartFailed;
    }

    const int32_t result = SetupCaptureGraph();
    // Zero and positive results both count as a running graph; a negative one is handed back to
    // the caller unchanged after the preview is set up again.
    if (result < 0) {
        if (m_quitDuringWait) return result;  // the program ends: no preview to build
        SetupPreviewGraph(false);
        // A start called off said "Stopping...": the status row tells what is left.
        if (m_startCalledOff) UpdateStatusIndicator();
        return result;
    }
    // Reached only with the graph running, so the failure returns above never switch the buttons
    // to their encoding state.
    EnableControls(false);
    EnableStartBtn(false);
    EnableStopBtn(true);
    if (panel.streamOn && IsDVRAutoStart()) {
        firstDvrCommand = false;
        if (dvr_record_pause_btn) dvr_record_pause_btn->SetText(u"Pause");
        // Relies on streamNames having been stored above. In this method the warning is logged
        // only for a streaming start with DVR auto start.
        CheckIfStreamHasMP4Prefix();
    }
    SetupCustomTimer(kStatsTimer, 1.0f);
    if (stop_btn) stop_btn->SetKeyboardFocus();
    return result;
}
