// The two copies between the session profile and the live settings: into the panels after a
// profile was read, into the profile before it is written. The settings panel's values are its
// SettingsValues; the rest (the main window's preview and reconnection members, the preview
// panel's zooms, the metadata rows, the log panel's switch and folder) travel in WindowValues.
//
// Contract: pure functions over plain values; used on the UI thread by the main window, which
// brings the values up to date from the controls (ExtractControls) before ToProfile and pushes them
// into the controls (InitControls) after ToPanels.
#pragma once

#include <string>

#include "desktop/settings_panel/metadata_items.h"
#include "desktop/settings_panel/settings_values.h"
#include "settings/startup_profile.h"

struct WindowValues {
    // Main window and preview panel.
    bool previewInputVideo = true;
    bool previewOutputVideo = true;
    bool previewAudio = true;
    std::wstring inputZoom;
    std::wstring outputZoom;
    MetadataItems metadata;
    // Main window's reconnection members.
    bool reconnectEnabled = false;
    int reconnectAttempts = -1;
    int reconnectInterval = 5;
    // Log panel.
    bool logToFile = false;
    std::wstring logDirectory;
};

namespace ProfileExchange {

// Profile to panels. Rows follow the profile's first three bit rates when it has any, padded to
// three with disabled rows at the input size; an empty list leaves the rows.
void ToPanels(const CStartupProfile& profile, SettingsValues& settings, WindowValues& window);

// Panels to profile. The enabled rows replace the first three bit rates; entries beyond the third
// (a profile may carry more than the panel shows) stay. The preset description and restart
// interval are left as they are.
void ToProfile(const SettingsValues& settings, const WindowValues& window, CStartupProfile& profile);

}  // namespace ProfileExchange
