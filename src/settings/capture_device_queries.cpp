// The validator's device questions answered from the capture layer's device lists.
#include "capture/device_query.h"
#include "settings/device_queries.h"

namespace {

namespace du = TWCore::DShowUtils;
using TWCore::DeviceName;

// The listed spelling of `name`: the device layer keys its details by the exact name, while a
// profile may write it in another case.
DeviceName Listed(const std::vector<DeviceName>& devices, const DeviceName& name) {
    // The first entry that matches without regard to case wins, so list order decides between
    // names that differ only in case.
    for (const DeviceName& device : devices)
        if (device.EqualNoCase(name)) return device;
    // With no match, or an empty list, the name goes on as the caller wrote it, so the device
    // layer still gets a name to look up.
    return name;
}

// Fetches the device list anew on each call and caches nothing, so every details query below pays
// for one enumeration.
DeviceName ListedVideo(const DeviceName& name) {
    std::vector<DeviceName> devices;
    du::GetAttachedVideoDevices(devices);
    return Listed(devices, name);
}

class CCaptureDeviceQueries final : public IDeviceQueries {
public:
    bool GetAttachedVideoDeviceNameFromIndex(int index, WString& name) override {
        return du::GetAttachedVideoDeviceNameFromIndex(index, name);
    }
    bool IsAttachedVideoDevice(WString& name) override {
        if (!du::IsAttachedVideoDevice(name)) return false;
        // `name` is in and out: once the device is found, the caller's text is replaced by the
        // listed spelling, so "usb camera" comes back as "USB Camera" if that is how the list has
        // it.
        name = ListedVideo(name);
        return true;
    }
    int GetVideoSourceFormat(const WString& name) override { return du::GetVideoSourceFormat(ListedVideo(name)); }
    std::vector<std::pair<int, int>> GetSupportedVideoSize(const WString& name) override {
        std::vector<std::pair<int, int>> sizes;
        // A negative result drops whatever was filled in before the failure, so callers get an
        // empty list and cannot tell a failed query from a device that reports no sizes.
        if (du::GetSupportedVideoSize(ListedVideo(name), sizes) < 0) sizes.clear();
        return sizes;
    }
    std::vector<double> GetSupportedFrameRate(const WString& name) override {
        std::vector<double> rates;
        if (du::GetSupportedFrameRate(ListedVideo(name), rates) < 0) rates.clear();
        return rates;
    }
    bool GetAttachedAudioDeviceNameFromIndex(int index, WString& name) override {
        return du::GetAttachedAudioDeviceNameFromIndex(index, name);
    }
    bool IsAttachedAudioDevice(WString& name) override {
        if (!du::IsAttachedAudioDevice(name)) return false;
        std::vector<DeviceName> devices;
        du::GetAttachedAudioDevices(devices);
        name = Listed(devices, name);
        return true;
    }
};

}  // namespace

IDeviceQueries& CaptureDeviceQueries() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // It has no fields, and the language makes its first construction thread-safe.
    static CCaptureDeviceQueries queries;
    return queries;
}
