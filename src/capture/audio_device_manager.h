// TWCore::AudioDeviceManager: the process-wide list of sound capture devices with each one's format
// code and the sample rates it keeps in one and in two channels, probed through a throw-away graph
// with a sound capture source per device.
//
// Contract: as VideoDeviceManager: GetInstance creates the instance on first use, DestroyInstance
// deletes it; Initialize runs on the engine's thread (one at a time) and swaps each new map in
// whole under the map lock, so the queries may run on any thread, even during a refresh.
#pragma once

#include <mutex>
#include <map>
#include <utility>
#include <vector>

#include "capture/video_device_manager.h"

namespace TWCore {

class AudioDeviceManager {
public:
    struct tStructDeviceDetails {
        bool audioFromVideoDevice = false;
        int audioFormat = kFormatUnknown;
        std::pair<std::vector<int>, std::vector<int>> sampleRates;  // one channel, two channels; descending
    };
    using DeviceMap = std::map<DeviceName, tStructDeviceDetails>;
    using DeviceList = std::vector<std::pair<DeviceName, bool>>;  // bool: sound of a video device

    static AudioDeviceManager* GetInstance();
    static void DestroyInstance();

    void Initialize(const DeviceName& name);

    std::vector<DeviceName> GetAttachedAudioDeviceList() const;
    int GetAudioDeviceFormat(const DeviceName& name) const;
    // Channels 1 or 2; anything else, or an unknown name, gives an empty list.
    std::vector<int> GetSupportedSamplerates(const DeviceName& name, int channels) const;

    static DeviceList PopulateAudioDeviceList();
    static int PopulateAudioFormat(IBaseFilter* filter, ICaptureGraphBuilder2* builder);
    static void PopulateSuppSamplerates(std::vector<int>& mono, std::vector<int>& stereo, IBaseFilter* filter,
                                        ICaptureGraphBuilder2* builder);

    static const int arrSampleRate[8];

private:
    AudioDeviceManager();

    std::mutex m_refreshLock;
    // Written only by Initialize (a swap under m_mapLock); queries read under m_mapLock.
    mutable std::mutex m_mapLock;
    DeviceMap m_map;
};

}  // namespace TWCore
