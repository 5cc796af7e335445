// Per-device capture settings: control values a camera gets before capture starts, kept for every
// device in one XML file in the user's configuration folder and keyed by the device name.
//
// Contract: plain functions, any thread; each call reads (and Save rewrites) the whole file, so
// callers on several threads see whole files. Device names are ordinary element text: the XML
// writer escapes them, so any name round-trips.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TWCore {

using DeviceControls = std::vector<std::pair<std::string, int32_t>>;

// "devicesettings.xml" in the product's folder (kProductFolder) in the user configuration folder;
// empty where that folder is unknown, or refused as the start-up profile's is
// (PlatformFileManager::DirEnsurePrivate): nothing is then read, and a save fails.
std::wstring DeviceSettingsPath();
// The controls stored for `device`; empty when none (or no readable file).
DeviceControls LoadDeviceSettings(const std::string& device);
// Replaces the entry of `device`, keeping every other device's entry.
bool SaveDeviceSettings(const std::string& device, const DeviceControls& controls);

}  // namespace TWCore
