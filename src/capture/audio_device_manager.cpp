// Audio device manager: lists the sound inputs and probes each one's format and sample rates.
#include "capture/audio_device_manager.h"

#include <algorithm>

#include "capture/dshow_utils.h"
#include "graph/check.h"
#include "graph/com_ptr.h"
#include "graph/graph_manager.h"
#include "graph/media_type.h"
#include "graph/published_ids.h"
#include "platform/capture_devices/capture_backend.h"

namespace TWCore {

using kaze::com_ptr;

namespace {

// Keeps a process-wide record of sound inputs, with each one's format code and usable sample
// rates. A refresh lists the devices, puts each one in a temporary graph, asks its stream
// configuration interface what it offers, and gathers the answers in a new map that replaces the
// old one in a single swap. The query methods copy out of that map under its lock, so they wait
// for the swap but not for slow device probing. A separate lock covers creating and deleting the
// instance.
std::mutex g_instanceLock;
AudioDeviceManager* g_instance = nullptr;

// Asks the graph builder for the capture pin's interface first and falls back to searching the
// filter's output pins for audio. The result is empty when an argument is null or both searches
// fail, so callers test it before use.
com_ptr<IAMStreamConfig> SoundConfig(IBaseFilter* filter, ICaptureGraphBuilder2* builder) {
    com_ptr<IAMStreamConfig> config;
    if (!filter || !builder) return config;
    if (SUCCEEDED(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, filter, IID_IAMStreamConfig,
                                         reinterpret_cast<void**>(config.out()))) &&
        config)
        return config;
    // Drops whatever the first search left behind before the pointer is filled a second time.
    config.reset();
    if (FAILED(DShowUtils::GetOutpinInterface(filter, reinterpret_cast<void**>(config.out()), MEDIATYPE_Audio,
                                              IID_IAMStreamConfig)))
        config.reset();
    return config;
}

}  // namespace

// Probing walks this table in order, which is what makes the rate lists descending. A rate outside
// it, such as 96000, is not reported even if the device offers it.
const int AudioDeviceManager::arrSampleRate[8] = {48000, 44100, 32000, 22050, 16000, 11025, 8000, 5512};

AudioDeviceManager::AudioDeviceManager() = default;

AudioDeviceManager* AudioDeviceManager::GetInstance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance) g_instance = new AudioDeviceManager();
    return g_instance;
}

// Pointers obtained earlier from GetInstance dangle after this. A later GetInstance builds a new
// instance with an empty map, which needs Initialize again.
void AudioDeviceManager::DestroyInstance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

AudioDeviceManager::DeviceList AudioDeviceManager::PopulateAudioDeviceList() {
    DeviceList names;
    for (const capdev::DeviceInfo& device : capdev::ListCaptureDevices(capdev::MediaKind::Sound)) {
        if (!device.available) continue;
        for (const std::string& input : device.inputs) names.emplace_back(DShowUtils::WidenDeviceName(input), false);
    }
    return names;
}

void AudioDeviceManager::Initialize(const DeviceName& name) {
    std::lock_guard<std::mutex> refresh(m_refreshLock);
    DeviceList devices = PopulateAudioDeviceList();
    // A requested device that the listing lacks is still probed. If it cannot be opened and has no
    // earlier entry, it stays out of the map.
    if (!name.empty() &&
        std::none_of(devices.begin(), devices.end(), [&](const auto& d) { return d.first == name; }))
        devices.emplace_back(name, false);

    com_ptr<IGraphBuilder> graph;
    com_ptr<ICaptureGraphBuilder2> builder;
    // Without a probe graph the previous map stays in place untouched.
    if (!DShowUtils::CreateProbeGraph(graph, builder)) return;

    // Only Initialize writes the map and refreshes do not overlap, so reading it here needs no lock.
    const DeviceMap& old = m_map;
    DeviceMap fresh;
    for (const auto& [device, fromVideo] : devices) {
        tStructDeviceDetails details;
        details.audioFromVideoDevice = fromVideo;
        IBaseFilter* raw = nullptr;
        const HRESULT made = DShowUtils::FilterInstance(CLSID_AudioInputDeviceCategory, device, raw);
        com_ptr<IBaseFilter> filter;
        filter.attach(raw);
        if (FAILED(made)) {
            // A device that cannot be opened now keeps its last known details; one never probed
            // successfully is left out.
            if (const auto it = old.find(device); it != old.end()) fresh.emplace(device, it->second);
            continue;
        }
        graph->AddFilter(filter, L"AUDIO SOURCE");
        details.audioFormat = PopulateAudioFormat(filter, builder);
        PopulateSuppSamplerates(details.sampleRates.first, details.sampleRates.second, filter, builder);
        // Taken out again so that the next device is probed without this one in the graph.
        graph->RemoveFilter(filter);
        fresh[device] = std::move(details);
    }
    {
        std::lock_guard<std::mutex> lock(m_mapLock);
        m_map.swap(fresh);
    }  // the old map is freed outside the lock
}

int AudioDeviceManager::PopulateAudioFormat(IBaseFilter* filter, ICaptureGraphBuilder2* builder) {
    return DShowUtils::FirstCapabilityCode(SoundConfig(filter, builder), sizeof(AUDIO_STREAM_CONFIG_CAPS),
                                           SoundFormatCodeOf, kFormatUnknown);
}

void AudioDeviceManager::PopulateSuppSamplerates(std::vector<int>& mono, std::vector<int>& stereo, IBaseFilter* filter,
                                                 ICaptureGraphBuilder2* builder) {
    mono.clear();
    stereo.clear();
    com_ptr<IAMStreamConfig> config = SoundConfig(filter, builder);
    if (!config) return;
    int count = 0, size = 0;
    if (FAILED(config->GetNumberOfCapabilities(&count, &size))) return;
    // The buffer follows the size the pin reports but never falls below the standard structure, so
    // a reported size of 0 still leaves room for one.
    std::vector<BYTE> caps(std::max<size_t>(sizeof(AUDIO_STREAM_CONFIG_CAPS), size > 0 ? size_t(size) : 0));
    // Only 16-bit capabilities with exactly this rate count. If a pin offers 44100 in one and two
    // channels and 22050 in one, mono becomes 44100, 22050 and stereo becomes 44100. The inner
    // loop ends early once both channel counts are found.
    for (const int rate : arrSampleRate) {
        bool one = false, two = false;
        for (int i = 0; i < count && !(one && two); ++i) {
            DShowUtils::ScopedMediaType cap;
            // A pin that stops answering ends the probe with what it told so far.
            if (config->GetStreamCaps(i, &cap.p, caps.data()) != S_OK || !cap.p) return;
            const WAVEFORMATEX* wfx = kaze::ds_waveformatex(*cap.p);
            KAZE_CHECK_TEXT(wfx, "pwfx");
            if (!wfx || wfx->nSamplesPerSec != static_cast<DWORD>(rate) || wfx->wBitsPerSample != 16) continue;
            one = one || wfx->nChannels == 1;
            two = two || wfx->nChannels == 2;
        }
        if (one) mono.push_back(rate);
        if (two) stereo.push_back(rate);
    }
}

// Names come out in the map's key order, not in the order the devices were listed.
std::vector<DeviceName> AudioDeviceManager::GetAttachedAudioDeviceList() const {
    std::vector<DeviceName> names;
    std::lock_guard<std::mutex> lock(m_mapLock);
    for (const auto& entry : m_map) names.push_back(entry.first);
    return names;
}

int AudioDeviceManager::GetAudioDeviceFormat(const DeviceName& name) const {
    std::lock_guard<std::mutex> lock(m_mapLock);
    const auto it = m_map.find(name);
    return it == m_map.end() ? kFormatUnknown : it->second.audioFormat;
}

// Returns a copy, so the caller's list stays valid when a refresh replaces the map.
std::vector<int> AudioDeviceManager::GetSupportedSamplerates(const DeviceName& name, int channels) const {
    std::lock_guard<std::mutex> lock(m_mapLock);
    const auto it = m_map.find(name);
    if (it == m_map.end()) return {};
    if (channels == 1) return it->second.sampleRates.first;
    if (channels == 2) return it->second.sampleRates.second;
    return {};
}

}  // namespace TWCore
