// Device questions answered from the video and audio device managers.
#include "capture/device_query.h"

#include "capture/audio_device_manager.h"
#include "capture/dshow_utils.h"
#include "platform/capture_devices/capture_backend.h"

namespace TWCore::DShowUtils {

namespace {

// Answers questions about capture devices by asking the video or audio manager's instance on each
// call. The index and is-it-attached questions share NameFromIndex and IsAttached, so pictures and
// sound follow the same rules, and IsAttached turns to NameWithoutUniqueSuffix when the full name
// is not listed. The functions returning HRESULT answer S_OK even for an empty list, so callers
// have to look at the vector.
bool NameFromIndex(const std::vector<DeviceName>& devices, int index, DeviceName& name) {
    if (index < 0 || static_cast<size_t>(index) >= devices.size() || devices[size_t(index)].empty()) return false;
    name = devices[size_t(index)];
    return true;
}

bool IsAttached(const std::vector<DeviceName>& devices, DeviceName& name) {
    // The full name is tried against the whole list first, so a listed "Cam [2]" is never
    // shortened to "Cam". A match here leaves the caller's spelling as it is, even when the case
    // differs.
    for (const DeviceName& d : devices)
        if (d.EqualNoCase(name)) return true;
    if (name.rfind(L'[') == DeviceName::npos) return false;
    const DeviceName shorter = NameWithoutUniqueSuffix(name);
    if (shorter.empty()) return false;
    for (const DeviceName& d : devices) {
        if (d.EqualNoCase(shorter)) {
            // The caller gets its own name shortened, not the list's spelling, which may differ in
            // case.
            name = shorter;
            return true;
        }
    }
    return false;
}

}  // namespace

DeviceName NameWithoutUniqueSuffix(const DeviceName& name) {
    // The backends append " [n]" to the second and later devices of one name; a camera with several
    // inputs then names each "Cam [2]: Input".
    const std::string narrow = NarrowDeviceName(name);
    // A suffix at the very end is taken off here; an unchanged name means there was none, and the
    // search goes on inside the name.
    if (const std::string plain = capdev::NameWithoutSuffix(narrow); plain != narrow) return WidenDeviceName(plain);
    const size_t close = narrow.find("]: ");
    if (close == std::string::npos) return {};
    const size_t open = narrow.rfind(" [", close);
    if (open == std::string::npos) return {};
    // In "Cam [2]: Input" the bracket closes at 6 and " [" starts at 3, so "Cam" and ": Input" are
    // joined to "Cam: Input".
    return WidenDeviceName(narrow.substr(0, open) + narrow.substr(close + 1));
}

HRESULT GetAttachedVideoDevices(std::vector<DeviceName>& devices) {
    devices = VideoDeviceManager::GetInstance()->GetAttachedVideoDeviceList();
    return S_OK;
}

HRESULT GetAttachedAudioDevices(std::vector<DeviceName>& devices) {
    devices = AudioDeviceManager::GetInstance()->GetAttachedAudioDeviceList();
    return S_OK;
}

bool GetAttachedVideoDeviceNameFromIndex(int index, DeviceName& name) {
    return NameFromIndex(VideoDeviceManager::GetInstance()->GetAttachedVideoDeviceList(), index, name);
}

bool GetAttachedAudioDeviceNameFromIndex(int index, DeviceName& name) {
    return NameFromIndex(AudioDeviceManager::GetInstance()->GetAttachedAudioDeviceList(), index, name);
}

bool IsAttachedVideoDevice(DeviceName& name) {
    return IsAttached(VideoDeviceManager::GetInstance()->GetAttachedVideoDeviceList(), name);
}

bool IsAttachedAudioDevice(DeviceName& name) {
    return IsAttached(AudioDeviceManager::GetInstance()->GetAttachedAudioDeviceList(), name);
}

HRESULT GetSupportedFrameRate(const DeviceName& name, std::vector<double>& rates) {
    rates = VideoDeviceManager::GetInstance()->GetSupportedVideoFramerate(name);
    return S_OK;
}

HRESULT GetSupportedVideoSize(const DeviceName& name, std::vector<std::pair<int, int>>& sizes) {
    sizes = VideoDeviceManager::GetInstance()->GetSupportedVideoFrameSizes(name);
    return S_OK;
}

HRESULT GetSupportedSampleRate(const DeviceName& name, std::vector<int>& rates, int channels) {
    rates = AudioDeviceManager::GetInstance()->GetSupportedSamplerates(name, channels);
    return S_OK;
}

int GetVideoSourceFormat(const DeviceName& name) {
    VideoDeviceManager* manager = VideoDeviceManager::GetInstance();
    return manager ? manager->GetVideoDeviceFormat(name) : kFormatUnknown;
}

int GetAudioSourceFormat(const DeviceName& name, bool) {
    AudioDeviceManager* manager = AudioDeviceManager::GetInstance();
    return manager ? manager->GetAudioDeviceFormat(name) : kFormatUnknown;
}

}  // namespace TWCore::DShowUtils
