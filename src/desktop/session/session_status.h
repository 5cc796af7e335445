// What the main window shows of a session: the status picture and text from the servers' and
// files' states, the connect and DVR buttons that follow them, and the DVR record or pause
// command the DVR button sends.
//
// Contract: pure functions; no state; any thread. The caller asks the engine for the states and
// applies the result to the controls on the UI thread.
#pragma once

#include <string>

#include "engine/config/core_config.h"

namespace SessionStatus {

// Engine connection states: 1 connected, 2 attempting to reconnect, anything else not connected.
struct Input {
    bool streamOn = false;
    bool saveOn = false;
    int graphMode = 0;  // 1 while an encoding graph runs
    std::wstring primaryUrl;
    std::wstring backupUrl;
    int primaryConnection = 0;
    int backupConnection = 0;
    bool primaryStreaming = false;  // some stream name publishes on the primary
    bool backupStreaming = false;
    bool fileActive = false;        // some output file is being written
};

struct Indicator {
    bool visible = false;      // picture and text shown; when false `picture` is to be left as it is
    std::wstring picture;      // "encnstream", "encoding", "streaming" or "connected"
    std::wstring text;
    bool connected = false;    // a server is connected or reconnecting: the connect button reads "Disconnect"
    std::wstring connectButtonText;
    bool streamCheckEnabled = false;  // "stream_to_server_check"
    bool urlsEnabled = false;         // the server URL fields
    bool dvrButtonEnabled = false;
};

Indicator Compute(const Input& input);

// The DVR button pressed while it reads `buttonText` ("Record" or "Pause").
struct DvrCommand {
    TWCore::tTidewellCoreConfig::tDVRInfo record{};
    bool start = false;          // recording starts (else it pauses)
    std::wstring newButtonText;  // "Pause" after a start, "Record" after a pause
    std::wstring logLine;        // "Start DVR command received" or "Stop DVR command received"
    const wchar_t* usageEvent = nullptr;  // "DVR_Record" or "DVR_Pause"
};
DvrCommand RecordPause(const std::wstring& buttonText, bool firstDvrCommand);

}  // namespace SessionStatus
