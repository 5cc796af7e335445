// The live settings as the panels hold them (the settings panel's texts, indexes and flags, the
// log panel's, the preview panel's and the main window's own), and the two copies between them and
// the session profile: into the panels after a profile was read, into the profile before it is
// written.
//
// Contract: plain values and pure functions; used on the UI thread by the main window, which takes
// the controls into a PanelValues (its panels' UpdateData) before ToProfile and pushes the values
// into the controls after ToPanels.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "desktop/metadata_items.h"
#include "desktop/start_checks.h"
#include "settings/startup_profile.h"

struct PanelValues {
    // Main window and preview panel.
    bool previewInputVideo = true;
    bool previewOutputVideo = true;
    bool previewAudio = true;
    std::wstring inputZoom;
    std::wstring outputZoom;
    // Settings panel.
    std::wstring preset;
    bool videoOn = true;
    std::wstring videoDevice;
    std::wstring videoFormat;  // "VP6", "H.264" or empty
    int vp6KeyframeFrequency = 0, vp6Quality = 0, vp6NoiseReduction = 0, vp6DatarateWindow = 0, vp6CpuUsage = 0;
    int h264Profile = 0;       // 0 Baseline, 1 Main
    int h264Level = 9;         // index into the level list (9 is 3.1)
    int h264KeyframeFrequency = 4;
    std::wstring frameRate;    // as shown
    std::wstring inputSize;    // "<width>x<height>"
    bool maintainAspect = false;
    std::vector<StartChecks::StreamRow> rows;
    bool cropOn = false;
    int cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    bool deinterlace = false;
    bool timecodeOn = false;
    int timecodeFrameInterval = 0;
    bool systemTimecode = false;
    bool deviceTimecode = false;
    int verticalLine = 0;
    bool burnTimecode = false;
    int timecodeRow = 0, timecodeColumn = 0;
    bool audioOn = true;
    std::wstring audioDevice;
    std::wstring audioFormat;  // "Mp3", "NellyMoser", "AAC", "HE-AAC" or empty
    int channelIndex = 0;      // 0 mono, 1 stereo, 2 parametric stereo
    std::wstring sampleRate;
    std::wstring audioBitrate;
    int volume = 0;
    bool streamOn = false;
    std::wstring primaryUrl, backupUrl, stream;
    bool saveOn = false;
    std::wstring filePath;
    bool limitBySize = false;
    std::wstring maxFileSize;
    bool limitByDuration = false;
    int durationHours = 0, durationMinutes = 0;
    bool autoAdjustOn = false;
    std::wstring maxBufferSize;
    bool dropFrames = true;  // else the degrade-quality radio
    std::wstring minVideoBitrate;
    bool preservePFQ = false;
    MetadataItems metadata;
    // Main window's reconnection members.
    bool reconnectEnabled = false;
    int reconnectAttempts = -1;
    int reconnectInterval = 5;
    // Log panel.
    bool logToFile = false;
    std::wstring logDirectory;

    // 1 VP6 (also for an unknown text), 2 H.264.
    int VideoFormatNumber() const;
    // 1 MP3 (also for an unknown text) to 4 HE-AAC.
    int AudioFormatNumber() const;
    // The input size's width and height; `start` when the text does not read as width x height,
    // (0, 0) when it is empty.
    std::pair<int, int> InputSize(std::pair<int, int> start) const;
};

namespace ProfileExchange {

// Profile to panels. Rows follow the profile's first three bit rates when it has any, padded to
// three with disabled rows at the input size; an empty list leaves the rows.
void ToPanels(const CStartupProfile& profile, PanelValues& panel);

// Panels to profile. The enabled rows replace the first three bit rates; entries beyond the third
// (a profile may carry more than the panel shows) stay. The preset description and restart
// interval are left as they are.
void ToProfile(const PanelValues& panel, CStartupProfile& profile);

}  // namespace ProfileExchange
