// TWCore::DShowUtils device questions: which capture devices are attached, whether a named device
// is among them, and what sizes, frame rates, sample rates and format codes a device supports,
// answered from the video and audio device managers.
//
// Contract: free functions on the caller's thread, no state of their own. They reach the managers
// through GetInstance (created on first use, empty until the engine's Initialize); each answer
// reads one published device map, so a refresh running meanwhile is safe.
#pragma once

#include <utility>
#include <vector>

#include "capture/video_device_manager.h"

namespace TWCore::DShowUtils {

HRESULT GetAttachedVideoDevices(std::vector<DeviceName>& devices);
HRESULT GetAttachedAudioDevices(std::vector<DeviceName>& devices);
// True and the name at `index` (from 0) when inside the list and not empty; else false, `name` untouched.
bool GetAttachedVideoDeviceNameFromIndex(int index, DeviceName& name);
bool GetAttachedAudioDeviceNameFromIndex(int index, DeviceName& name);
// True when a listed device equals `name` without regard to case. A name carrying the
// " [n]" suffix that tells same-named devices apart ("Cam [2]", "Cam [2]: Composite") that
// matches no device is tried again without it; on a match `name` becomes that shorter form.
bool IsAttachedVideoDevice(DeviceName& name);
bool IsAttachedAudioDevice(DeviceName& name);

HRESULT GetSupportedFrameRate(const DeviceName& name, std::vector<double>& rates);
HRESULT GetSupportedVideoSize(const DeviceName& name, std::vector<std::pair<int, int>>& sizes);
HRESULT GetSupportedSampleRate(const DeviceName& name, std::vector<int>& rates, int channels);
int GetVideoSourceFormat(const DeviceName& name);
int GetAudioSourceFormat(const DeviceName& name, bool unused);

// The name without the uniqueness suffix; empty when it carries none.
DeviceName NameWithoutUniqueSuffix(const DeviceName& name);

}  // namespace TWCore::DShowUtils
