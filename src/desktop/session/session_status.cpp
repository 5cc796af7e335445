/*
 * Turns a snapshot of connection, streaming and file states into the picture, text and button
 * states to show, and turns a press of the DVR button into a command. Compute first masks the
 * server states with streamOn and the file state with saveOn, so stale states of a switched-off
 * output have no effect. It then builds the text, picks the picture and derives the buttons.
 */
#include "desktop/session/session_status.h"

namespace SessionStatus {

Indicator Compute(const Input& in) {
    const bool priConnected = in.streamOn && in.primaryConnection == 1;
    const bool bakConnected = in.streamOn && in.backupConnection == 1;
    const bool priReconnecting = in.streamOn && in.primaryConnection == 2;
    const bool bakReconnecting = in.streamOn && in.backupConnection == 2;
    const bool priStreaming = in.streamOn && in.primaryStreaming;
    const bool bakStreaming = in.streamOn && in.backupStreaming;
    const bool anyStreaming = priStreaming || bakStreaming;
    const bool anyReconnecting = priReconnecting || bakReconnecting;
    const bool fileActive = in.saveOn && in.fileActive;

    std::wstring priText, bakText;
    if (anyStreaming || anyReconnecting) {
        // Reconnecting wins over streaming when a server reports both.
        auto part = [](bool reconnecting, bool streaming) {
            return std::wstring(reconnecting ? L"Attempting to reconnect" : streaming ? L"Streaming" : L"");
        };
        if (!in.primaryUrl.empty()) priText = part(priReconnecting, priStreaming);
        if (!in.backupUrl.empty()) bakText = part(bakReconnecting, bakStreaming);
    }
    Indicator out;
    std::wstring text = fileActive ? L"Encoding to file" : L"";
    auto append = [&text](const std::wstring& piece) { text += (text.empty() ? L"" : L" and ") + piece; };
    // Equal states share one phrase: a file plus both servers streaming gives "Encoding to file
    // and Streaming to Primary and Backup...".
    if (!priText.empty() && priText == bakText) {
        append(priText + L" to Primary and Backup");
    } else {
        if (!priText.empty()) append(priText + L" to Primary");
        if (!bakText.empty()) append(bakText + L" to Backup");
    }
    if (!text.empty()) text += L"...";

    out.visible = true;
    // The order sets the priority, with the combined case first because each later test would also
    // match it.
    if (fileActive && anyStreaming) {
        out.picture = L"encnstream";
    } else if (fileActive) {
        out.picture = L"encoding";
    } else if (anyStreaming) {
        out.picture = L"streaming";
    } else if (anyReconnecting) {
        out.picture = L"connected";
    } else if (priConnected || bakConnected) {
        out.picture = L"connected";
        text = L"Connected";
    } else {
        out.visible = false;
    }
    out.text = text;

    // Reconnecting counts as connected here, so the user can still press Disconnect during the
    // attempts.
    out.connected = priConnected || bakConnected || anyReconnecting;
    if (out.connected) {
        out.connectButtonText = L"Disconnect";
        out.dvrButtonEnabled = in.graphMode == 1;
    } else {
        const bool idle = in.graphMode == 0;
        out.connectButtonText = L"Connect";
        out.streamCheckEnabled = idle;
        out.urlsEnabled = in.streamOn && idle;
    }
    return out;
}

DvrCommand RecordPause(const std::wstring& buttonText, bool firstDvrCommand) {
    DvrCommand c;
    // Any text other than "Record" is taken as a pause.
    c.start = buttonText == L"Record";
    c.record.startRecNow = c.start;
    c.record.stopRecNow = !c.start;
    c.record.startRec = -1;
    c.record.stopRec = -1;
    c.record.begOffset = 0;
    c.record.endOffset = 0;
    c.record.maxLen = 0;
    // Only the first DVR command starts afresh; later ones append.
    c.record.append = !firstDvrCommand;
    c.newButtonText = c.start ? L"Pause" : L"Record";
    c.logLine = c.start ? L"Start DVR command received" : L"Stop DVR command received";
    c.usageEvent = c.start ? L"DVR_Record" : L"DVR_Pause";
    return c;
}

}  // namespace SessionStatus
