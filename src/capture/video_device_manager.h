// TWCore::VideoDeviceManager: the process-wide list of video capture devices with what each one
// can do (format code, accepted frame sizes, offered frame rates), probed through a throw-away
// graph with a capture source per device.
//
// Contract: GetInstance creates the single instance on first use; DestroyInstance deletes it (the
// engine, when it exits, once no other thread asks any more). Initialize runs on the engine's
// thread and opens every device; two Initialize calls never overlap (a refresh lock). The queries
// may run on any thread at any time: a refresh builds its new map aside and swaps it in under the
// map lock, and a query copies its answer under that lock, so it sees the old or the new list,
// never a half-built one. The map lock is held only for the swap and the copies.
#pragma once

#include <mutex>
#include <map>
#include <utility>
#include <vector>

#include "base/text/string.h"
#include "graph/interfaces.h"

namespace TWCore {

using DeviceName = velkor::common::TWString<wchar_t>;

// Format codes of a device's video or sound.
enum : int {
    kFormatUncompressed = 1,
    kFormatMpeg1 = 3,
    kFormatMpeg2 = 4,
    kFormatMpeg2Program = 5,
    kFormatMpeg2Transport = 6,
    kFormatUnknown = 8,
};

// The code of one capability; kFormatUnknown when no row matches.
int VideoFormatCodeOf(const AM_MEDIA_TYPE& type);
int SoundFormatCodeOf(const AM_MEDIA_TYPE& type);

class VideoDeviceManager {
public:
    struct tStructDeviceDetails {
        int videoFormat = kFormatUnknown;
        std::vector<double> frameRates;
        std::vector<std::pair<int, int>> frameSizes;  // sorted, no duplicates
        bool audioFromVideoDevice = false;
        int audioFormat = kFormatUnknown;
        std::vector<int> monoSampleRates;
        std::vector<int> stereoSampleRates;
    };
    using DeviceMap = std::map<DeviceName, tStructDeviceDetails>;

    static VideoDeviceManager* GetInstance();
    static void DestroyInstance();

    // Refreshes the map; `name` is the device the profile selects (may be empty): when it is not
    // listed now it keeps the details of the last refresh that could open it.
    void Initialize(const DeviceName& name);

    std::vector<DeviceName> GetAttachedVideoDeviceList() const;
    int GetVideoDeviceFormat(const DeviceName& name) const;
    std::vector<double> GetSupportedVideoFramerate(const DeviceName& name) const;
    std::vector<std::pair<int, int>> GetSupportedVideoFrameSizes(const DeviceName& name) const;
    bool IsAudioFromVideoDevice(const DeviceName& name) const;
    int GetAudioDeviceFormat(const DeviceName& name) const;
    void GetSupportedSamplerates(const DeviceName& name, std::vector<int>& mono, std::vector<int>& stereo) const;

    // The probes, on a capture source already in `builder`'s graph.
    static std::vector<DeviceName> PupulateVideoDeviceList();
    static int PupulateVideoFormat(IBaseFilter* filter, ICaptureGraphBuilder2* builder);
    static void PupulateSupportedSizes(std::vector<std::pair<int, int>>& sizes, IBaseFilter* filter,
                                       ICaptureGraphBuilder2* builder);

    static const std::vector<std::pair<int, int>>& commonVideoSizes();
    static const std::vector<std::pair<int, int>>& commonHDVideoSizes();
    static const std::vector<double>& offeredFrameRates();

private:
    VideoDeviceManager();
    // The details of `name` in the published map, or null.
    static const tStructDeviceDetails* Find(const DeviceMap& map, const DeviceName& name);

    std::mutex m_refreshLock;    // one Initialize at a time
    // Written only by Initialize (a swap under m_mapLock); queries read under m_mapLock.
    mutable std::mutex m_mapLock;
    DeviceMap m_map;
};

}  // namespace TWCore
